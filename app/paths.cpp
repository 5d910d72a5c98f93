#include "app/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPaths, "orv.app.paths")

namespace orv::core {

namespace {

constexpr qint64 minimumRuntimeBytes = 805'306'368; // 768 MiB

QString homeDir()
{
    return QDir::homePath();
}

QString dataBase()
{
    return detail::baseFromEnvironment(
        qgetenv("XDG_DATA_HOME"), homeDir() + QStringLiteral("/.local/share"));
}

QString cacheBase()
{
    return detail::baseFromEnvironment(
        qgetenv("XDG_CACHE_HOME"), homeDir() + QStringLiteral("/.cache"));
}

bool isExistingDir(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// Makes each of the names a folder below the previous one, starting at base, and each of them
// owner-only. Every step opens the folder it made relative to the one before and refuses to
// follow a link, so nobody can divert the last folder elsewhere. False when a step fails.
bool makePrivateChain(const QString &base, const QStringList &names)
{
    QDir().mkpath(base); // the user's own base, which may well be a link of the user's
    int parent = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return false;
    for (const QString &name : names) {
        const QByteArray native = QFile::encodeName(name);
        if (::mkdirat(parent, native.constData(), S_IRWXU) != 0 && errno != EEXIST) {
            ::close(parent);
            return false;
        }
        const int child =
            ::openat(parent, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(parent);
        if (child < 0) {
            qCWarning(lcPaths) << "not a folder of its own:" << base << names;
            return false;
        }
        parent = child;
        struct stat status
        { };
        if (::fstat(child, &status) != 0 || status.st_uid != ::geteuid()) {
            ::close(child);
            qCWarning(lcPaths) << "folder belongs to another user:" << base << names;
            return false;
        }
        if ((status.st_mode & 077) != 0
            && (::fchmod(child, S_IRWXU) != 0 || ::fstat(child, &status) != 0
                || (status.st_mode & 077) != 0)) {
            ::close(child);
            qCWarning(lcPaths) << "folder stays open to others:" << base << names;
            return false;
        }
    }
    ::close(parent);
    return true;
}

} // namespace

namespace detail {

QString baseFromEnvironment(const QByteArray &value, const QString &fallback)
{
    const QString path = QString::fromLocal8Bit(value);
    if (!path.isEmpty() && QDir::isAbsolutePath(path))
        return path;
    return fallback;
}

bool runtimeDirUsable(const QString &runtimeDir, bool sessionOnDisk, qint64 bytesAvailable)
{
    return !runtimeDir.isEmpty() && QDir::isAbsolutePath(runtimeDir)
        && QFileInfo(runtimeDir).isDir() && !sessionOnDisk && bytesAvailable > minimumRuntimeBytes;
}

QString chooseSessionBase(
    const QString &runtimeDir, bool sessionOnDisk, qint64 bytesAvailable, const QString &cacheBase)
{
    if (runtimeDirUsable(runtimeDir, sessionOnDisk, bytesAvailable)) {
        const QString base = runtimeDir + QStringLiteral("/veilport");
        if (!ensurePrivateDir(base).isEmpty())
            return base;
        qCWarning(lcPaths) << "runtime folder not private, working folders go to the disk:" << base;
    }
    return QFileInfo(cacheBase + QStringLiteral("/Veilport/Sitzung")).absoluteFilePath();
}

} // namespace detail

QString ensurePrivateDir(const QString &path)
{
    if (path.isEmpty())
        return {};
    QDir().mkpath(path);
    const QByteArray native = QFile::encodeName(path);
    struct stat status
    { };
    // Following a link is fine: what counts is the folder the data ends up in.
    if (::stat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return {};
    if (status.st_uid != ::geteuid()) {
        qCWarning(lcPaths) << "folder belongs to another user:" << path;
        return {};
    }
    if ((status.st_mode & 07777) != S_IRWXU) {
        // Read the mode back rather than trusting the call: some file systems accept chmod
        // and change nothing.
        (void)::chmod(native.constData(), S_IRWXU);
        if (::stat(native.constData(), &status) != 0 || (status.st_mode & 077) != 0) {
            qCWarning(lcPaths) << "folder stays open to others:" << path;
            return {};
        }
    }
    return path;
}

QString dataDir()
{
    static const QString dir = [] {
        const QString base = dataBase();
        const QString current = base + QStringLiteral("/Veilport");
        const QString earlier = base + QStringLiteral("/Orvane");
        // The data folder of the earlier product name is taken over as a whole.
        if (!QFileInfo::exists(current) && QFileInfo(earlier).isDir())
            QDir().rename(earlier, current);
        const QString absolute = QFileInfo(current).absoluteFilePath();
        // Only encrypted containers and settings live here; a folder that cannot be made
        // private is still used, and the working folders are checked on their own.
        if (ensurePrivateDir(absolute).isEmpty())
            qCWarning(lcPaths) << "data folder is not private:" << absolute;
        return absolute;
    }();
    return dir;
}

QString profilesDir()
{
    const QString dir = dataDir() + QStringLiteral("/profile");
    (void)ensurePrivateDir(dir);
    return dir;
}

QString filterDir()
{
    const QString dir = dataDir() + QStringLiteral("/filter");
    QDir().mkpath(dir);
    return dir;
}

QString sessionBaseDir()
{
    static const QString dir = [] {
        const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
        const bool onDisk = qgetenv("VEILPORT_SESSION_ON_DISK") == "1";
        qint64 available = 0;
        if (!onDisk && isExistingDir(runtime)) {
            const QStorageInfo storage(runtime);
            if (storage.isValid())
                available = storage.bytesAvailable();
        }
        return detail::chooseSessionBase(runtime, onDisk, available, cacheBase());
    }();
    return dir;
}

QStringList sessionBaseCandidates()
{
    QStringList bases {sessionBaseDir()};
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    const QStringList others {
        QDir::isAbsolutePath(runtime) ? runtime + QStringLiteral("/veilport") : QString(),
        QFileInfo(cacheBase() + QStringLiteral("/Veilport/Sitzung")).absoluteFilePath()};
    for (const QString &base : others) {
        if (!base.isEmpty() && !bases.contains(base))
            bases.append(base);
    }
    return bases;
}

bool sessionInMemory()
{
    // The runtime folder is usually a memory file system, but need not be.
    return onMemoryFileSystem(sessionBaseDir());
}

bool onMemoryFileSystem(const QString &path)
{
    // The file systems' magic numbers (linux/magic.h).
    constexpr decltype(statfs::f_type) tmpfsMagic = 0x01021994;
    constexpr decltype(statfs::f_type) ramfsMagic =
        static_cast<decltype(statfs::f_type)>(0x858458f6);
    struct statfs info
    { };
    if (path.isEmpty() || statfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return info.f_type == tmpfsMagic || info.f_type == ramfsMagic;
}

QString sessionDir(const QString &name)
{
    // Whether the base is private is checked again by whoever puts data below it.
    (void)ensurePrivateDir(sessionBaseDir());
    return sessionBaseDir() + QLatin1Char('/') + name;
}

QString downloadDir()
{
    static QString cached;
    if (isExistingDir(cached))
        return cached;

    const QString home = homeDir();
    QProcess xdg;
    xdg.start(QStringLiteral("xdg-user-dir"), {QStringLiteral("DOWNLOAD")});
    if (xdg.waitForFinished(2000)) {
        const QString answer = QString::fromLocal8Bit(xdg.readAllStandardOutput()).trimmed();
        if (!answer.isEmpty() && QDir::cleanPath(answer) != QDir::cleanPath(home)
            && isExistingDir(answer))
            return cached = answer;
    } else {
        xdg.kill();
        xdg.waitForFinished(100);
    }

    const QString standard = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (isExistingDir(standard))
        return cached = standard;
    for (const QString &name : {QStringLiteral("Downloads"), QStringLiteral("Download")}) {
        const QString candidate = home + QLatin1Char('/') + name;
        if (isExistingDir(candidate))
            return cached = candidate;
    }
    return cached = home;
}

QString updateDir()
{
    const QString base = QFileInfo(cacheBase()).absoluteFilePath();
    const QStringList names {QStringLiteral("Veilport"), QStringLiteral("Update")};
    if (!makePrivateChain(base, names))
        return {};
    return base + QLatin1Char('/') + names.join(QLatin1Char('/'));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool writeFileAtomic(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace orv::core
