#include "app/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>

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

} // namespace detail

QString ensurePrivateDir(const QString &path)
{
    QDir().mkpath(path);
    QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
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
        return ensurePrivateDir(QFileInfo(current).absoluteFilePath());
    }();
    return dir;
}

QString profilesDir()
{
    return ensurePrivateDir(dataDir() + QStringLiteral("/profile"));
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
        if (detail::runtimeDirUsable(runtime, onDisk, available))
            return runtime + QStringLiteral("/veilport");
        return QFileInfo(cacheBase() + QStringLiteral("/Veilport/Sitzung")).absoluteFilePath();
    }();
    return dir;
}

bool sessionInMemory()
{
    return !sessionBaseDir().endsWith(QStringLiteral("/Sitzung"));
}

QString sessionDir(const QString &name)
{
    ensurePrivateDir(sessionBaseDir());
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
