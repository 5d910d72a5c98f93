#pragma once

#include <QProcess>
#include <QString>

namespace orv::bench {

// Starts Xvfb in the given process (killed with the bench, however it ends) and sets name to
// the display it chose, e.g. ":99". Returns an error text, empty on success.
QString startVirtualDisplay(QProcess &display, QString &name);

} // namespace orv::bench
