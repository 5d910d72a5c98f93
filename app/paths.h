#pragma once

#include <QByteArray>
#include <QString>

// Where the browser keeps its files on a Linux desktop, and the two file helpers every store
// uses. All paths are absolute.
namespace orv::core {

// XDG_DATA_HOME (when absolute) or ~/.local/share, plus "/Veilport"; created owner-only.
// Decided on the first call.
QString dataDir();
// dataDir() + "/profile", created owner-only.
QString profilesDir();
// dataDir() + "/filter", created.
QString filterDir();
// Base of the decrypted profile working folders: in memory below XDG_RUNTIME_DIR when it has
// room, else below the cache base. Decided on the first call.
QString sessionBaseDir();
// sessionBaseDir() + "/" + name; creates the base (owner-only), not the folder itself.
QString sessionDir(const QString &name);
// True when the working folders live in memory (the runtime folder).
bool sessionInMemory();
// The user's download folder, as the desktop configures it.
QString downloadDir();

// Creates the folder with its parents, makes it owner-only (0700), returns the path unchanged.
QString ensurePrivateDir(const QString &path);

// The whole file, or empty when it cannot be read.
QByteArray readFile(const QString &path);
// Replaces the file through a temporary file; false (target untouched) when that fails.
[[nodiscard]] bool writeFileAtomic(const QString &path, const QByteArray &data);

namespace detail {
// The decisions behind the folder helpers, as plain functions for tests.
QString baseFromEnvironment(const QByteArray &value, const QString &fallback);
bool runtimeDirUsable(const QString &runtimeDir, bool sessionOnDisk, qint64 bytesAvailable);
} // namespace detail

} // namespace orv::core
