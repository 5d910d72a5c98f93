#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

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
// room and its "veilport" folder is private, else below the cache base. Decided on the first
// call.
QString sessionBaseDir();
// Every base a working folder may have been put in by this or an earlier run (the runtime one
// when XDG_RUNTIME_DIR is an absolute path, then the one below the cache base); not created.
QStringList sessionBaseCandidates();
// sessionBaseDir() + "/" + name; creates the base (owner-only), not the folder itself.
QString sessionDir(const QString &name);
// True when the working folders live in memory: their base is on a memory file system.
bool sessionInMemory();
// True when the path lies on a file system kept in memory only (tmpfs, ramfs), so that nothing
// written there reaches a disk (unless the system swaps). False when it cannot be told.
bool onMemoryFileSystem(const QString &path);
// The user's download folder, as the desktop configures it.
QString downloadDir();
// Where a downloaded update package waits for the package installer: the cache base +
// "/Veilport/Update". Both folders below the cache base are made owner-only (0700) without
// following a link; empty when one of them is a link or no folder, belongs to another user or
// stays open to others.
QString updateDir();

// Creates the folder with its parents and makes it owner-only (0700). Returns the path unchanged
// when the folder belongs to this user and nobody else may enter it afterwards; an empty string
// when it is missing, owned by another user, or still open to group or others (the mode could
// not be changed). Such a folder must not hold decrypted data.
QString ensurePrivateDir(const QString &path);

// The whole file, or empty when it cannot be read.
QByteArray readFile(const QString &path);
// Replaces the file through a temporary file; false (target untouched) when that fails.
[[nodiscard]] bool writeFileAtomic(const QString &path, const QByteArray &data);

namespace detail {
// The decisions behind the folder helpers, as plain functions for tests.
QString baseFromEnvironment(const QByteArray &value, const QString &fallback);
bool runtimeDirUsable(const QString &runtimeDir, bool sessionOnDisk, qint64 bytesAvailable);
// The working-folder base for these conditions: runtimeDir + "/veilport" when the runtime
// folder is usable and that folder private, else cacheBase + "/Veilport/Sitzung".
QString chooseSessionBase(
    const QString &runtimeDir, bool sessionOnDisk, qint64 bytesAvailable, const QString &cacheBase);
} // namespace detail

} // namespace orv::core
