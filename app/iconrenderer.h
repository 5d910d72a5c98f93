#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace orv::app {

// "size:path" -> (size, path); the path is everything after the first colon. The size is 0
// when the part before the colon is not a whole number.
std::pair<int, QString> parseIconArgument(const QString &argument);

// The icon-rendering mode ("--render-icon size:path"): writes the application icon as a PNG
// of size x size, without a display. Returns the exit code, 0 on success and 1 otherwise.
int runIconRendering(const QString &argument, int &argc, char **argv);

} // namespace orv::app
