/*
 * Lists the files this process holds open below a folder by reading the links in /proc/self/fd,
 * and polls that list until it empties or a deadline passes. Link targets are compared byte-wise
 * with the folder's encoded real path.
 */
#include "app/openfiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <climits>

#include <dirent.h>
#include <unistd.h>

namespace orv::core {

QStringList openFilesBelow(const QString &folder)
{
    // The kernel names open files by their real path.
    QString base = QFileInfo(folder).canonicalFilePath();
    // A folder that no longer exists has no canonical path, so the cleaned absolute path is
    // matched instead.
    if (base.isEmpty())
        base = QDir::cleanPath(QDir(folder).absolutePath());
    const QByteArray prefix = QFile::encodeName(base);

    QStringList paths;
    DIR *descriptors = ::opendir("/proc/self/fd");
    if (!descriptors)
        return paths;
    const int own = ::dirfd(descriptors);
    while (const dirent *entry = ::readdir(descriptors)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(own, entry->d_name, target, sizeof target - 1);
        if (length <= 0)
            continue;
        const QByteArray path(target, int(length));
        // The '/' check keeps a sibling like /a/bc from matching /a/b; at() stays in range because
        // such a path is longer than the prefix.
        if (path == prefix || (path.startsWith(prefix) && path.at(prefix.size()) == '/')) {
            const QString name = QFile::decodeName(path);
            if (!paths.contains(name))
                paths.append(name);
        }
    }
    ::closedir(descriptors);
    return paths;
}

bool waitUntilClosedBelow(const QString &folder, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!openFilesBelow(folder).isEmpty()) {
        if (deadline.hasExpired())
            return false;
        // Each poll rereads the whole descriptor table, 20 ms apart.
        QThread::msleep(20);
    }
    return true;
}

} // namespace orv::core
