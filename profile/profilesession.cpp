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
#include <QTimeZone>

#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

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

const QString descriptionMessage =
    QStringLiteral("Der Schutz des Profils konnte nicht geändert werden: „profil.json“ ließ sich "
                   "nicht schreiben. Das Profil bleibt wie es war.");
const QString keyUnverifiedMessage =
    QStringLiteral("Schlüssel konnte nicht gespeichert werden: Er ließ sich nicht wieder lesen.");
const QString pendingLeftMessage =
    QStringLiteral("Das Profil konnte nicht geöffnet werden: Die abgebrochene Umstellung "
                   "„%1“ ließ sich nicht entfernen.");

std::function<void(ProfileSession::ChangeStep)> &changeStepHook()
{
    static std::function<void(ProfileSession::ChangeStep)> hook;
    return hook;
}

std::function<void()> &saveHook()
{
    static std::function<void()> hook;
    return hook;
}

void reachStep(ProfileSession::ChangeStep step)
{
    if (const auto &hook = changeStepHook())
        hook(step);
}

// Makes the renames and new files of a folder durable.
void syncFolder(const QString &folder)
{
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Replaces `to` by `from` in one step: afterwards `to` is the old or the new file, never none.
bool replaceFile(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return false;
    syncFolder(QFileInfo(to).absolutePath());
    return true;
}

// The secret that opened a profile and the container it opened.
struct Unlock
{
    LockedKey key;
    VaultHeader header;
    bool tested = false; // false: no container exists yet, nothing was checked
    bool account = false; // the account key opened it, not the password
    bool pending = false; // the new container of an interrupted protection change
};

// Finds the secret that opens a profile. A protection change that was interrupted can leave
// "profil.json" naming the new protection while the old container is still in place, or the
// new container next to the old one. So both secrets are tried, the one the description
// names first, and each on the new container before the old one.
Unlock unlockProfile(const ProfileInfo &info, const QString &password)
{
    if (info.protection == ProfileProtection::WindowsAccount)
        throw VaultError(windowsAccountMessage);
    const ProfileStore store;
    const QString container = store.containerPath(info.id);
    const QString pending = store.pendingContainerPath(info.id);

    struct Candidate
    {
        QString path;
        VaultHeader header;
        bool pending;
    };
    std::vector<Candidate> candidates;
    if (QFileInfo::exists(pending)) {
        try {
            candidates.push_back({pending, core::readVaultHeader(pending), true});
        } catch (const VaultError &) {
            // Unreadable: it is discarded once the profile opens.
        }
    }
    if (QFileInfo::exists(container))
        candidates.push_back({container, core::readVaultHeader(container), false});
    const bool account = info.protection == ProfileProtection::LinuxAccount;

    if (candidates.empty()) {
        // A profile whose first save never happened opens empty.
        Unlock unlock;
        unlock.header = core::newVaultHeader(core::vaultDefaultIterations);
        unlock.account = account;
        QByteArray bytes = account ? core::loadProfileKey(info, store.keyFilePath(info.id))
                                   : core::deriveVaultKey(password, unlock.header);
        unlock.key = LockedKey::takeFrom(bytes);
        if (account && unlock.key.size() != 32)
            throw VaultError(keyMissingMessage);
        return unlock;
    }

    bool accountKeyFound = false;
    const auto tryAccountKey = [&]() -> std::optional<Unlock> {
        QByteArray loaded = core::loadProfileKey(info, store.keyFilePath(info.id));
        LockedKey key = LockedKey::takeFrom(loaded);
        if (key.size() != 32)
            return std::nullopt;
        accountKeyFound = true;
        for (const Candidate &candidate : candidates) {
            if (core::keyOpensVault(candidate.path, key.bytes()))
                return Unlock {std::move(key), candidate.header, true, true, candidate.pending};
        }
        return std::nullopt;
    };
    const auto tryPassword = [&]() -> std::optional<Unlock> {
        for (const Candidate &candidate : candidates) {
            QByteArray derived = core::deriveVaultKey(password, candidate.header);
            LockedKey key = LockedKey::takeFrom(derived);
            if (core::keyOpensVault(candidate.path, key.bytes()))
                return Unlock {std::move(key), candidate.header, true, false, candidate.pending};
        }
        return std::nullopt;
    };

    std::optional<Unlock> found;
    if (account) {
        found = tryAccountKey();
        // A container that its account key does not open may have been given a password.
        if (!found && !password.isEmpty())
            found = tryPassword();
        if (!found && !accountKeyFound && password.isEmpty())
            throw VaultError(keyMissingMessage);
    } else {
        found = tryPassword();
        if (!found)
            found = tryAccountKey();
    }
    if (!found)
        throw VaultAuthenticationError(QStringLiteral("Passwort falsch"));
    return std::move(*found);
}

// The account key of a profile, when it opens one of the profile's containers; empty
// otherwise. A keyring item of an older version (named by the id alone) that holds this key is
// the profile's own, not that of a profile of the same name in another data folder.
QByteArray keyOpeningProfile(const ProfileStore &store, const ProfileInfo &profile)
{
    QByteArray key = core::loadProfileKey(profile, store.keyFilePath(profile.id));
    if (key.size() == 32) {
        for (const QString &path :
            {store.pendingContainerPath(profile.id), store.containerPath(profile.id)}) {
            try {
                if (QFileInfo::exists(path) && core::keyOpensVault(path, key))
                    return key;
            } catch (const VaultError &) {
                // Not a container this key could open.
            }
        }
    }
    core::secureWipe(key);
    return {};
}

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
    , m_published(std::make_shared<const ProfileInfo>(info))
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
            core::storeProfileKey(info, store.keyFilePath(info.id), key.bytes());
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
        core::removeProfileKey(info, store.keyFilePath(info.id));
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
    const QString pending = store.pendingContainerPath(info.id);
    const QString keyFile = store.keyFilePath(info.id);
    Unlock unlock = unlockProfile(info, password);

    // The profile is what its key says it is, whatever an interrupted change left in the
    // description.
    ProfileInfo opened = info;
    opened.protection =
        unlock.account ? ProfileProtection::LinuxAccount : ProfileProtection::Password;
    // A profile of an older version gets its identity now.
    const bool newIdentity = opened.identity.isEmpty();
    if (newIdentity)
        opened.identity = ProfileStore::newIdentity();
    std::unique_ptr<ProfileSession> session(
        new ProfileSession(opened, std::move(unlock.key), unlock.header));
    session->lock();

    const QString workdir = session->m_workdir;
    // A working folder that a crashed run left holds what that run changed since its last
    // save. It is taken over before anything else can fail, so that a failed opening leaves it
    // for the next attempt instead of clearing it like a fresh folder.
    session->m_recovered = QFileInfo::exists(workdir + QLatin1Char('/') + markerName)
        && QFileInfo(workdir + QStringLiteral("/veilport")).isDir();
    try {
        // Under the lock, an interrupted protection change is completed or discarded: its new
        // container replaces the old one when that is what opened, and goes otherwise.
        const bool hadPending = QFileInfo::exists(pending);
        if (unlock.tested) {
            const QString opener = unlock.pending ? pending : container;
            if (!core::keyOpensVault(opener, session->m_key.bytes()))
                throw VaultAuthenticationError(QStringLiteral("Passwort falsch"));
            if (unlock.pending && !replaceFile(pending, container))
                throw VaultError(QStringLiteral("Profil konnte nicht ersetzt werden"));
        }
        QFile::remove(pending + QStringLiteral(".neu"));
        if (QFileInfo::exists(pending) && !QFile::remove(pending))
            throw VaultError(pendingLeftMessage.arg(pending));
        if ((opened.protection != info.protection || newIdentity)
            && !store.writeProfileInfo(opened)) {
            qCWarning(lcSession) << "could not write the protection or identity to profil.json";
            // An identity that is not on disk would name a keyring item nobody finds again.
            if (newIdentity)
                session->m_info.identity.clear();
        }
        // The account key of a change to a password is no longer needed once the description
        // says so. Without a sign of such a change the keyring is left alone.
        if (!unlock.account
            && (hadPending || info.protection != ProfileProtection::Password
                || QFileInfo::exists(keyFile)))
            core::removeProfileKey(session->m_info, keyFile);
        // A key found in another copy's keyring item or in one of an older version becomes
        // this folder's own.
        if (unlock.account && unlock.tested)
            core::adoptProfileKey(session->m_info, keyFile, session->m_key.bytes());

        if (session->m_recovered) {
            qCInfo(lcSession) << "taking over the working folder of an earlier run";
        } else {
            session->clearWorkdir();
            if (QFileInfo::exists(container))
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
    // What the crashed run changed is in the container at once, not only after the next
    // periodic save. A failure here leaves the folder and its marker as they are: the next
    // save or opening tries again.
    if (session->m_recovered) {
        try {
            session->save();
        } catch (const VaultError &error) {
            qCWarning(lcSession) << "saving the recovered working folder failed:"
                                 << error.message();
        }
    }

    session->m_info.lastUsed = QDateTime::currentDateTimeUtc();
    session->publishInfo();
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
    if (const auto &hook = saveHook())
        hook();
    core::writeVault(
        m_workdir, containerPath(), m_key.bytes(), m_header, &ProfileSession::excluded);
    m_lastSaved = QDateTime::currentMSecsSinceEpoch();
}

void ProfileSession::setChangeStepHook(std::function<void(ChangeStep)> hook)
{
    changeStepHook() = std::move(hook);
}

void ProfileSession::setSaveHook(std::function<void()> hook)
{
    saveHook() = std::move(hook);
}

void ProfileSession::changePassword(const QString &password)
{
    changeProtection(ProfileProtection::Password, password);
}

void ProfileSession::protectWithAccount()
{
    changeProtection(ProfileProtection::LinuxAccount, QString());
}

// At every instant the files on disk open with the old or the new secret:
//  1. (to an account) the new key is stored and read back; a stale key file goes first, since
//     it would be read before the keyring;
//  2. the new container is written next to the old one ("daten.orvane.wechsel");
//  3. "profil.json" names the new protection and is read back;
//  4. the new container replaces the old one in one rename;
//  5. (from an account) the old key is deleted.
// A failure undoes 3, 2 and 1 and leaves the old container untouched. A crash leaves a state
// that open() settles: it tries the secret the description names and then the other one, on
// the new container before the old one, and completes or discards the change accordingly.
void ProfileSession::changeProtection(ProfileProtection target, const QString &password)
{
    QMutexLocker locker(&m_mutex);
    if (m_closed || !QFileInfo(m_workdir).isDir())
        throw VaultError(QStringLiteral("Profil konnte nicht gespeichert werden"));
    const ProfileProtection before = m_info.protection;
    const bool toAccount = target == ProfileProtection::LinuxAccount;
    if (toAccount && before == ProfileProtection::LinuxAccount)
        return;

    const ProfileStore store;
    const QString id = m_info.id;
    const QString container = store.containerPath(id);
    const QString pending = store.pendingContainerPath(id);
    const QString keyFile = store.keyFilePath(id);
    const VaultHeader newHeader = core::newVaultHeader(core::vaultDefaultIterations);
    LockedKey newKey;
    bool keyStored = false;
    bool described = false;
    try {
        if (toAccount) {
            core::ensureCrypto();
            QByteArray random = core::randomBytes(32);
            newKey = LockedKey::takeFrom(random);
            QFile::remove(keyFile);
            keyStored = true; // a keyring may hold the key even when storing throws
            core::storeProfileKey(m_info, keyFile, newKey.bytes());
            QByteArray readBack = core::loadProfileKey(m_info, keyFile);
            const bool same = readBack == newKey.bytes();
            core::secureWipe(readBack);
            if (!same)
                throw VaultError(keyUnverifiedMessage);
            reachStep(ChangeStep::KeyStored);
        } else {
            QByteArray derived = core::deriveVaultKey(password, newHeader);
            newKey = LockedKey::takeFrom(derived);
        }

        core::writeVault(m_workdir, pending, newKey.bytes(), newHeader, &ProfileSession::excluded);
        reachStep(ChangeStep::ContainerWritten);

        if (target != before) {
            ProfileInfo changed = m_info;
            changed.protection = target;
            // A write that fails leaves the old file; one that reads back wrong is undone.
            described = store.writeProfileInfo(changed);
            const std::optional<ProfileInfo> reread = store.readProfileInfo(id);
            if (!described || !reread || reread->protection != target)
                throw VaultError(descriptionMessage);
            syncFolder(store.profileDir(id));
        }
        reachStep(ChangeStep::DescriptionWritten);

        if (!replaceFile(pending, container))
            throw VaultError(QStringLiteral("Profil konnte nicht ersetzt werden"));
    } catch (...) {
        QFile::remove(pending);
        if (described && !store.writeProfileInfo(m_info))
            qCWarning(lcSession) << "could not restore profil.json after a failed change";
        if (keyStored)
            core::removeProfileKey(m_info, keyFile);
        throw;
    }
    reachStep(ChangeStep::ContainerReplaced);

    LockedKey oldKey = std::exchange(m_key, std::move(newKey)); // wiped when it goes
    m_header = newHeader;
    m_lastSaved = QDateTime::currentMSecsSinceEpoch();
    m_info.protection = target;
    publishInfo();
    if (before == ProfileProtection::LinuxAccount && !toAccount) {
        core::removeProfileKey(m_info, keyFile, oldKey.bytes());
        reachStep(ChangeStep::OldKeyRemoved);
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
    ProfileInfo profile = store.readProfileInfo(id).value_or(ProfileInfo {});
    profile.id = id;
    QByteArray own = keyOpeningProfile(store, profile);
    core::removeProfileKey(profile, store.keyFilePath(id), own);
    core::secureWipe(own);
    store.removeProfile(id);
    for (auto &[workdir, lock] : held) {
        lock->unlock();
        lock.reset();
        QDir().rmdir(workdir);
    }
}

QString ProfileSession::keyMissingText()
{
    return keyMissingMessage;
}

void ProfileSession::publishInfo()
{
    m_published.store(std::make_shared<const ProfileInfo>(m_info));
}

ProfileInfo ProfileSession::info() const
{
    return *m_published.load();
}

QDateTime ProfileSession::lastSaved() const
{
    const qint64 saved = m_lastSaved.load();
    return saved == neverSaved ? QDateTime()
                               : QDateTime::fromMSecsSinceEpoch(saved, QTimeZone::utc());
}

} // namespace orv::app
