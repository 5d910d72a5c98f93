#pragma once

#include <QString>
#include <QStringList>

// What this process holds open, read from /proc: the web engine closes its databases on its own
// threads after its profile was deleted, and the profile may only be packed once it has.
namespace orv::core {

// The paths of the files and folders below folder (or folder itself) that this process has
// open, each once. Empty when there are none or /proc cannot be read.
QStringList openFilesBelow(const QString &folder);

// Waits, polling, until this process holds nothing below folder open any more. False when
// something still was after timeoutMs. Blocks the calling thread: not for the GUI thread.
bool waitUntilClosedBelow(const QString &folder, int timeoutMs);

} // namespace orv::core
