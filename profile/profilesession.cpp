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

#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcSession, "orv.profile.session")

namespace orv::app {

using core::LockedKey;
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
const QString lockDeniedMessage = QStringLiteral(
    "Das Profil kann nicht gesperrt werden: Im Arbeitsordner „%1“ fehlt die Schreibberechtigung.");
const QString lockUnwritableMessage =
    QStringLiteral("Das Profil kann nicht gesperrt werden: Im Arbeitsordner „%1“ lässt sich "
                   "nichts anlegen (Datenträger voll oder schreibgeschützt?).");
const QString notCreatedMessage =
    QStringLiteral("Der Arbeitsordner „%1“ konnte nicht angelegt werden.");
const QString notPrivateMessage =
    QStringLiteral("Der Arbeitsordner „%1“ gehört einem anderen Benutzer oder ist für andere "
                   "zugänglich. Das Profil wird dort nicht entschlüsselt.");
const QString markerMessage =
    QStringLiteral("Das Profil konnte nicht geöffnet werden: Die Markierung „.offen“ im "
                   "Arbeitsordner ließ sich nicht schreiben. Ohne sie gingen die Änderungen "
                   "dieser Sitzung nach einem Absturz verloren.");

// Deletes everything in a working folder but its lock file (links as links, never their
// targets). True when nothing else is left.
bool clearAllButLock(const QString &workdir)
{
    QDir dir(workdir);
    const auto filter = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QFileInfo &entry : dir.entryInfoList(filter)) {
        if (entry.fileName() == lockName)
            continue;
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
    const QStringList left = dir.entryList(filter);
    return left.isEmpty() || left == QStringList {lockName};
}

} // namespace

ProfileSession::ProfileSession(const ProfileInfo &info, LockedKey key, const VaultHeader &header)
    : m_info(info)
    , m_key(std::move(key))
    , m_header(header)
    , m_workdir(core::sessionDir(info.id))
{ }

ProfileSession::~ProfileSession()
{
    if (m_lock) {
        m_lock->unlock();
        m_lock.reset();
    }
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

std::unique_ptr<QLockFile> ProfileSession::acquireLock(const QString &workdir)
{
    auto lockFile = std::make_unique<QLockFile>(workdir + QLatin1Char('/') + lockName);
    lockFile->setStaleLockTime(0);
    if (lockFile->tryLock(0))
        return lockFile;
    // The lock of a process that has died is taken over; a live holder's lock stays.
    if (lockFile->error() == QLockFile::LockFailedError) {
        lockFile->removeStaleLockFile();
        if (lockFile->tryLock(0))
            return lockFile;
    }
    switch (lockFile->error()) {
    case QLockFile::LockFailedError:
        throw VaultError(inUseMessage);
    case QLockFile::PermissionError:
        throw VaultError(lockDeniedMessage.arg(workdir));
    case QLockFile::NoError:
    case QLockFile::UnknownError:
        break;
    }
    throw VaultError(lockUnwritableMessage.arg(workdir));
}

void ProfileSession::lock()
{
    for (const QString &dir : {QFileInfo(m_workdir).path(), m_workdir}) {
        if (!core::ensurePrivateDir(dir).isEmpty())
            continue;
        if (!QFileInfo(dir).isDir())
            throw VaultError(notCreatedMessage.arg(dir));
        throw VaultError(notPrivateMessage.arg(dir));
    }
    m_lock = acquireLock(m_workdir);
}

void ProfileSession::discard()
{
    if (!m_lock)
        return;
    if (!m_recovered)
        clearAllButLock(m_workdir);
    m_lock->unlock();
    m_lock.reset();
    QDir().rmdir(m_workdir); // only when empty: a taken-over folder stays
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
    // Without the marker a crash would not be recovered and the session's changes would be
    // lost, so a session that cannot write it does not open.
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    if (!core::writeFileAtomic(m_workdir + QLatin1Char('/') + markerName, now.toUtf8()))
        throw VaultError(markerMessage);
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
        LockedKey key;
        if (useAccount) {
            core::ensureCrypto();
            QByteArray random = core::randomBytes(32);
            key = LockedKey::takeFrom(random);
            core::storeProfileKey(info.id, store.keyFilePath(info.id), key.bytes());
        } else {
            QByteArray derived = core::deriveVaultKey(password, header);
            key = LockedKey::takeFrom(derived);
        }
        session.reset(new ProfileSession(info, std::move(key), header));
        session->lock();
        session->clearWorkdir();
        QDir().mkpath(session->m_workdir + QStringLiteral("/qtwebengine"));
        QDir().mkpath(session->m_workdir + QStringLiteral("/veilport"));
        session->writeOpenMarker();
        session->save();
    } catch (...) {
        // A working folder that this call locked belongs to the profile being undone.
        if (session)
            session->discard();
        session.reset();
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

    LockedKey key;
    switch (info.protection) {
    case ProfileProtection::LinuxAccount: {
        QByteArray loaded = core::loadProfileKey(info.id, store.keyFilePath(info.id));
        key = LockedKey::takeFrom(loaded);
        if (key.size() != 32)
            throw VaultError(keyMissingMessage);
        break;
    }
    case ProfileProtection::WindowsAccount:
        throw VaultError(windowsAccountMessage);
    case ProfileProtection::Password: {
        QByteArray derived = core::deriveVaultKey(password, header);
        key = LockedKey::takeFrom(derived);
        break;
    }
    }
    if (exists && !core::keyOpensVault(container, key.bytes()))
        throw VaultAuthenticationError(QStringLiteral("Passwort falsch"));

    std::unique_ptr<ProfileSession> session(new ProfileSession(info, std::move(key), header));
    session->lock();

    const QString workdir = session->m_workdir;
    try {
        if (QFileInfo::exists(workdir + QLatin1Char('/') + markerName)
            && QFileInfo(workdir + QStringLiteral("/veilport")).isDir()) {
            session->m_recovered = true;
            qCInfo(lcSession) << "taking over the working folder of an earlier run";
        } else {
            session->clearWorkdir();
            if (exists)
                core::openVault(container, session->m_key.bytes(), workdir);
        }
        session->writeOpenMarker();
    } catch (...) {
        // No decrypted files stay behind a failed opening (a taken-over folder keeps its
        // marker and its unsaved changes for the next attempt).
        session->discard();
        throw;
    }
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
    core::writeVault(
        m_workdir, containerPath(), m_key.bytes(), m_header, &ProfileSession::excluded);
    m_lastSaved = QDateTime::currentDateTimeUtc();
}

void ProfileSession::changePassword(const QString &password)
{
    QMutexLocker locker(&m_mutex);
    if (m_closed || !QFileInfo(m_workdir).isDir())
        throw VaultError(QStringLiteral("Profil konnte nicht gespeichert werden"));
    const VaultHeader newHeader = core::newVaultHeader(core::vaultDefaultIterations);
    QByteArray derived = core::deriveVaultKey(password, newHeader);
    LockedKey newKey = LockedKey::takeFrom(derived);
    core::writeVault(
        m_workdir, containerPath(), newKey.bytes(), newHeader, &ProfileSession::excluded);
    m_key = std::move(newKey); // the old key's page is wiped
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
    // The decrypted files go while the lock is still held: a second opener that got the lock
    // in between would take over a half-deleted folder.
    for (int attempt = 0; attempt < 15; ++attempt) {
        if (clearAllButLock(m_workdir))
            break;
        QThread::msleep(200);
    }
    if (m_lock) {
        m_lock->unlock();
        m_lock.reset();
    }
    QDir().rmdir(m_workdir);
}

void ProfileSession::remove(const QString &id)
{
    if (!ProfileStore::isValidId(id))
        return;
    // Every working folder this profile may have is locked first, so that nobody opens the
    // profile while it goes; one that cannot be locked stops the deletion before anything is
    // gone.
    std::vector<std::pair<QString, std::unique_ptr<QLockFile>>> held;
    QStringList links;
    for (const QString &base : core::sessionBaseCandidates()) {
        const QString workdir = base + QLatin1Char('/') + id;
        const QFileInfo entry(workdir);
        if (entry.isSymLink())
            links.append(workdir); // not ours to empty; only the link goes
        else if (entry.isDir())
            held.emplace_back(workdir, acquireLock(workdir));
    }
    for (const auto &[workdir, lock] : held)
        clearAllButLock(workdir);
    for (const QString &link : links)
        QFile::remove(link);
    const ProfileStore store;
    core::removeProfileKey(id, store.keyFilePath(id));
    store.removeProfile(id);
    for (auto &[workdir, lock] : held) {
        lock->unlock();
        lock.reset();
        QDir().rmdir(workdir);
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
