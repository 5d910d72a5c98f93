#include "profile/profilesession.h"

#include "app/paths.h"
#include "profile/cryptolibrary.h"
#include "profile/profilekey.h"
#include "profile/profilestore.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QThread>

Q_LOGGING_CATEGORY(lcSession, "orv.profile.session")

namespace orv::app {

using core::ProfileInfo;
using core::ProfileProtection;
using core::ProfileStore;
using core::VaultAuthenticationError;
using core::VaultError;
using core::VaultHeader;

namespace {

const QString lockName = QStringLiteral(".sperre");
const QString markerName = QStringLiteral(".offen");

const QString keyMissingMessage = QStringLiteral(
    "Der Schlüssel dieses Profils wurde nicht gefunden – weder im Schlüsselbund noch im "
    "Profilordner. Ist der Schlüsselbund gesperrt oder wurde das Profil von einem anderen "
    "Benutzer kopiert?");
const QString windowsAccountMessage = QStringLiteral(
    "Dieses Profil ist an ein Windows-Konto gebunden und lässt sich unter Linux nicht öffnen. "
    "Profile mit Passwort funktionieren auf beiden Systemen.");
const QString inUseMessage =
    QStringLiteral("Dieses Profil ist bereits in einem anderen Veilport-Fenster geöffnet.");

// Wipes a key buffer however the scope is left.
struct WipeOnExit
{
    QByteArray &key;
    ~WipeOnExit() { core::secureWipe(key); }
};

} // namespace

ProfileSession::ProfileSession(
    const ProfileInfo &info, const QByteArray &key, const VaultHeader &header)
    : m_info(info)
    , m_key(key)
    , m_header(header)
    , m_workdir(core::sessionDir(info.id))
{ }

ProfileSession::~ProfileSession()
{
    if (m_lock) {
        m_lock->unlock();
        m_lock.reset();
    }
    core::secureWipe(m_key);
}

bool ProfileSession::excluded(const QString &relativePath)
{
    if (relativePath.startsWith(lockName) || relativePath == markerName
        || relativePath.endsWith(QLatin1String(".tmp")))
        return true;
    return core::defaultExcluded(relativePath);
}

QString ProfileSession::containerPath() const
{
    return ProfileStore().containerPath(m_info.id);
}

void ProfileSession::lock()
{
    core::ensurePrivateDir(m_workdir);
    auto lockFile = std::make_unique<QLockFile>(m_workdir + QLatin1Char('/') + lockName);
    lockFile->setStaleLockTime(0);
    if (!lockFile->tryLock(0)) {
        lockFile->removeStaleLockFile();
        if (!lockFile->tryLock(0))
            throw VaultError(inUseMessage);
    }
    m_lock = std::move(lockFile);
}

void ProfileSession::clearWorkdir()
{
    QDir dir(m_workdir);
    const auto hidden = QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QString &sub : dir.entryList(QDir::Dirs | hidden)) {
        // A link to a folder is removed as a link; its target is not ours.
        const QString path = dir.filePath(sub);
        if (QFileInfo(path).isSymLink())
            QFile::remove(path);
        else
            QDir(path).removeRecursively();
    }
    for (const QString &file : dir.entryList(QDir::Files | hidden)) {
        if (!file.startsWith(lockName))
            dir.remove(file);
    }
}

void ProfileSession::writeOpenMarker()
{
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    if (!core::writeFileAtomic(m_workdir + QLatin1Char('/') + markerName, now.toUtf8()))
        qCWarning(lcSession) << "could not write the open marker";
}

std::unique_ptr<ProfileSession> ProfileSession::create(
    const QString &name, bool useAccount, const QString &password)
{
    const ProfileStore store;
    const ProfileProtection protection =
        useAccount ? ProfileProtection::LinuxAccount : ProfileProtection::Password;
    const ProfileInfo info = store.createProfile(name, protection);
    std::unique_ptr<ProfileSession> session;
    try {
        const VaultHeader header = core::newVaultHeader(core::vaultDefaultIterations);
        QByteArray key;
        const WipeOnExit wipeKey {key};
        if (useAccount) {
            core::ensureCrypto();
            key = core::randomBytes(32);
            core::storeProfileKey(info.id, store.keyFilePath(info.id), key);
        } else {
            key = core::deriveVaultKey(password, header);
        }
        session.reset(new ProfileSession(info, key, header));
        session->lock();
        session->clearWorkdir();
        QDir().mkpath(session->m_workdir + QStringLiteral("/qtwebengine"));
        QDir().mkpath(session->m_workdir + QStringLiteral("/veilport"));
        session->writeOpenMarker();
        session->save();
    } catch (...) {
        // A working folder that this call locked belongs to the profile being undone.
        const QString workdir = session && session->m_lock ? session->m_workdir : QString();
        session.reset();
        if (!workdir.isEmpty())
            QDir(workdir).removeRecursively();
        core::removeProfileKey(info.id, store.keyFilePath(info.id));
        store.removeProfile(info.id);
        throw;
    }
    return session;
}

std::unique_ptr<ProfileSession> ProfileSession::open(
    const ProfileInfo &info, const QString &password)
{
    const ProfileStore store;
    const QString container = store.containerPath(info.id);
    const bool exists = QFileInfo::exists(container);
    const VaultHeader header = exists ? core::readVaultHeader(container)
                                      : core::newVaultHeader(core::vaultDefaultIterations);

    QByteArray key;
    const WipeOnExit wipeKey {key};
    switch (info.protection) {
    case ProfileProtection::LinuxAccount:
        key = core::loadProfileKey(info.id, store.keyFilePath(info.id));
        if (key.size() != 32)
            throw VaultError(keyMissingMessage);
        break;
    case ProfileProtection::WindowsAccount:
        throw VaultError(windowsAccountMessage);
    case ProfileProtection::Password:
        key = core::deriveVaultKey(password, header);
        break;
    }
    if (exists && !core::keyOpensVault(container, key))
        throw VaultAuthenticationError(QStringLiteral("Passwort falsch"));

    std::unique_ptr<ProfileSession> session(new ProfileSession(info, key, header));
    session->lock();

    const QString workdir = session->m_workdir;
    if (QFileInfo::exists(workdir + QLatin1Char('/') + markerName)
        && QFileInfo(workdir + QStringLiteral("/veilport")).isDir()) {
        session->m_recovered = true;
        qCInfo(lcSession) << "taking over the working folder of an earlier run";
    } else {
        session->clearWorkdir();
        if (exists)
            core::openVault(container, session->m_key, workdir);
    }
    session->writeOpenMarker();
    QDir().mkpath(workdir + QStringLiteral("/qtwebengine"));
    QDir().mkpath(workdir + QStringLiteral("/veilport"));

    session->m_info.lastUsed = QDateTime::currentDateTimeUtc();
    store.writeProfileInfo(session->m_info);
    return session;
}

bool ProfileSession::isInUse(const QString &id)
{
    const QString path = core::sessionDir(id) + QLatin1Char('/') + lockName;
    if (!QFileInfo::exists(path))
        return false;
    QLockFile lockFile(path);
    lockFile.setStaleLockTime(0);
    if (lockFile.tryLock(0)) {
        lockFile.unlock();
        return false;
    }
    return lockFile.error() == QLockFile::LockFailedError;
}

void ProfileSession::save()
{
    QMutexLocker locker(&m_mutex);
    // A save that comes after close (a late periodic save) finds the working folder gone; the
    // container already holds the final state.
    if (m_closed)
        return;
    saveLocked();
}

void ProfileSession::saveLocked()
{
    // Packing a vanished working folder would replace the container with an empty one.
    if (!QFileInfo(m_workdir).isDir())
        throw VaultError(QStringLiteral("Profil konnte nicht gespeichert werden"));
    core::writeVault(m_workdir, containerPath(), m_key, m_header, &ProfileSession::excluded);
    m_lastSaved = QDateTime::currentDateTimeUtc();
}

void ProfileSession::changePassword(const QString &password)
{
    QMutexLocker locker(&m_mutex);
    if (m_closed || !QFileInfo(m_workdir).isDir())
        throw VaultError(QStringLiteral("Profil konnte nicht gespeichert werden"));
    const VaultHeader newHeader = core::newVaultHeader(core::vaultDefaultIterations);
    QByteArray newKey = core::deriveVaultKey(password, newHeader);
    const WipeOnExit wipeNewKey {newKey};
    core::writeVault(m_workdir, containerPath(), newKey, newHeader, &ProfileSession::excluded);
    core::secureWipe(m_key);
    m_key = newKey;
    m_header = newHeader;
    m_lastSaved = QDateTime::currentDateTimeUtc();
    if (m_info.protection == ProfileProtection::LinuxAccount) {
        const ProfileStore store;
        core::removeProfileKey(m_info.id, store.keyFilePath(m_info.id));
        m_info.protection = ProfileProtection::Password;
        store.writeProfileInfo(m_info);
    }
}

void ProfileSession::close()
{
    QMutexLocker locker(&m_mutex);
    if (m_closed)
        return;
    saveLocked();
    m_closed = true;
    QFile::remove(m_workdir + QLatin1Char('/') + markerName);
    if (m_lock) {
        m_lock->unlock();
        m_lock.reset();
    }
    for (int attempt = 0; attempt < 15; ++attempt) {
        QDir(m_workdir).removeRecursively();
        if (!QFileInfo::exists(m_workdir))
            break;
        QThread::msleep(200);
    }
}

ProfileInfo ProfileSession::info() const
{
    QMutexLocker locker(&m_mutex);
    return m_info;
}

QDateTime ProfileSession::lastSaved() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastSaved;
}

} // namespace orv::app
