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

// The start URLs as a running instance in another folder reads them: an argument that names an
// existing file or folder relative to `workingDir` (or an absolute one) becomes the "file" URL of
// its absolute path, fully encoded, so that it means the same file there and cannot break the
// line-based hand-over. Arguments beginning with "http" or "file:", and everything that names no
// existing file, stay as they are.
QStringList absoluteStartUrls(const QStringList &startUrls, const QString &workingDir);

} // namespace orv::core
