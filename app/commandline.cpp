/*
 * Reads the process arguments in three ways. renderIconArgument looks for the icon option before
 * anything else. parseCommandLine sorts the remaining arguments into start URLs and two flags.
 * absoluteStartUrls turns existing paths into file URLs before they are handed to another
 * instance.
 */
#include "app/commandline.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace orv::core {

std::optional<QString> renderIconArgument(const QStringList &arguments)
{
    // The bound i + 1 < size keeps a value behind the option, e.g. {prog, "--render-icon"} finds
    // nothing, since 2 < 2 fails at i = 1.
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
        // Other arguments beginning with "--" are ignored, and a repeated flag simply sets its
        // field again.
        if (argument == QLatin1String("--profilwahl"))
            result.forceChooser = true;
        else if (argument == QLatin1String("--version"))
            result.printVersion = true;
        else if (!argument.startsWith(QLatin1String("--")))
            result.startUrls.append(argument);
    }
    return result;
}

QStringList absoluteStartUrls(const QStringList &startUrls, const QString &workingDir)
{
    QStringList result;
    result.reserve(startUrls.size());
    const QDir base(workingDir);
    for (const QString &argument : startUrls) {
        // The receiving side opens an existing path as a file before anything else, but looks
        // for it in its own folder; "http" texts are never taken as files there.
        if (argument.isEmpty() || argument.startsWith(QLatin1String("http"))
            || argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            result.append(argument);
            continue;
        }
        // Resolves a relative argument against workingDir; an absolute argument is taken as it is.
        const QFileInfo file(base, argument);
        if (!file.exists()) {
            result.append(argument);
            continue;
        }
        result.append(
            QString::fromUtf8(QUrl::fromLocalFile(QDir::cleanPath(file.absoluteFilePath()))
                                  .toEncoded(QUrl::FullyEncoded)));
    }
    return result;
}

} // namespace orv::core
