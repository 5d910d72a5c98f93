#pragma once

#include <QString>

#include <functional>

// File names for downloads: what a server suggests becomes one harmless name inside the download
// folder that clashes with nothing there.
namespace orv::core {

// Longest file name in bytes (UTF-8) that Linux file systems take.
inline constexpr int maxFileNameBytes = 255;
// Longest name given to a download: until the file is complete the web engine writes to the
// name with a suffix added (".download"), and that name must fit as well.
inline constexpr int maxDownloadNameBytes = maxFileNameBytes - 16;

// The suggested name as one file name: path separators and the characters "\/:*?"<>|" become
// "_", control and format characters (bidirectional controls, zero-width characters) go,
// surrounding white space and dots go, and a name longer than maxDownloadNameBytes is shortened
// before its extension. Nothing left gives "download".
QString cleanDownloadName(const QString &suggested);

// folder + "/" + name, or when taken(path) says that path is in use, the first free
// "name (2).ext", "name (3).ext", … (the extension being what follows the last dot). Each
// candidate stays within maxDownloadNameBytes.
QString uniqueDownloadPath(
    const QString &folder, const QString &name, const std::function<bool(const QString &)> &taken);
// Whether something (a file, a folder, or a link even when it points nowhere) sits at path.
bool pathInUse(const QString &path);

// "1023 B", "1,5 KB", "3,0 MB", "2,00 GB" (German number format).
QString formatDownloadSize(qint64 bytes);

} // namespace orv::core
