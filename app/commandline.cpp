#include "app/commandline.h"

namespace orv::core {

std::optional<QString> renderIconArgument(const QStringList &arguments)
{
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--render-icon"))
            return arguments.at(i + 1);
    }
    return std::nullopt;
}

CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine result;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--profilwahl"))
            result.forceChooser = true;
        else if (argument == QLatin1String("--version"))
            result.printVersion = true;
        else if (!argument.startsWith(QLatin1String("--")))
            result.startUrls.append(argument);
    }
    return result;
}

} // namespace orv::core
