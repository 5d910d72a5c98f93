#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orv::core {

// What the command line asks of this start.
struct CommandLine
{
    QStringList startUrls; // every argument not beginning with "--", in order
    bool forceChooser = false; // "--profilwahl": always show the profile window
    bool printVersion = false; // "--version"
};

// The value after "--render-icon" when the option appears among the arguments with a value
// behind it. `arguments` includes the program name at index 0; the last argument is never
// taken as the option itself.
std::optional<QString> renderIconArgument(const QStringList &arguments);

// Classifies the arguments after the program name.
CommandLine parseCommandLine(const QStringList &arguments);

} // namespace orv::core
