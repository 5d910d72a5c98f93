#pragma once

#include "profile/lockedkey.h"
#include "profile/profileinfo.h"
#include "profile/vault.h"

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>

class QLockFile;

namespace orv::app {

// One open profile: its decrypted working folder, the container key and the lock that keeps a
// second browser process away. Saved back periodically and at close; a working folder left by a
// crashed run is taken over at the next opening.
//
// create() and open() run on a pool thread; afterwards save(), close() and the protection
// changes may run on any thread: the save lock keeps them apart. info() never waits for it.
class ProfileSession
{
public:
    ~ProfileSession();
    ProfileSession(const ProfileSession &) = delete;
    ProfileSession &operator=(const ProfileSession &) = delete;

    // Creates the profile, its key and its first container. Throws VaultError or
    // VaultAuthenticationError; a failed create leaves no profile and no key behind.
    static std::unique_ptr<ProfileSession> create(
        const QString &name, bool useAccount, const QString &password);
    // Opens an existing profile; the password is ignored for account-protected profiles.
    // Throws VaultError or VaultAuthenticationError ("Passwort falsch").
    static std::unique_ptr<ProfileSession> open(
        const core::ProfileInfo &info, const QString &password);
    // Whether another process holds the profile's lock.
    static bool isInUse(const QString &id);
    // Deletes the profile: its key, its folder with the container, and the working folders an
    // earlier run may have left (decrypted data of a crash), all under the profile's lock.
    // Throws VaultError when another process has the profile open or a working folder cannot
    // be locked; nothing is deleted then.
    static void remove(const QString &id);

    // Packs and encrypts the working folder into the container. Throws VaultError, also when
    // the working folder has vanished (the container is then left as it is). Does nothing
    // after close().
    void save();
    // Re-keys the container with a password (an account-protected profile becomes a password
    // profile). Callable from any thread; takes as long as a save plus the key derivation.
    // Throws VaultError with a German message; on failure the old container, key and
    // "profil.json" stay, and at no instant, a crash included, does the profile stop opening
    // with the old or the new secret.
    void changePassword(const QString &password);
    // Re-keys the container with a fresh random key kept in the keyring or the key file (a
    // password profile becomes an account profile). Same guarantees as changePassword().
    void protectWithAccount();

    // The steps of a protection change, in order. A step a change does not need is skipped.
    enum class ChangeStep {
        KeyStored, // the new account key is stored and reads back
        ContainerWritten, // the new container lies next to the old one
        DescriptionWritten, // "profil.json" names the new protection
        ContainerReplaced, // the new container has replaced the old one
        OldKeyRemoved, // the old account key is gone
    };
    // For tests: called after each step of a protection change, on the changing thread with
    // the save lock held. The program never sets it. Set it before any session works.
    static void setChangeStepHook(std::function<void(ChangeStep)> hook);
    // For tests: called at the start of every save, on the saving thread with the save lock
    // held. The program never sets it. Set it while no save runs.
    static void setSaveHook(std::function<void()> hook);
    // Final save, then the working folder is removed and the lock released. If the save throws,
    // the working folder stays for the next start.
    void close();

    // The profile's description; never waits for a running save or protection change.
    core::ProfileInfo info() const;
    QString workdir() const { return m_workdir; }
    // Time of the last successful save (UTC), invalid before the first; never waits either.
    QDateTime lastSaved() const;
    bool recovered() const { return m_recovered; }

    // The message of an account profile whose key is neither in the keyring nor in the key file.
    static QString keyMissingText();

    // Whether a path relative to the working folder stays out of the container.
    static bool excluded(const QString &relativePath);

private:
    ProfileSession(
        const core::ProfileInfo &info, core::LockedKey key, const core::VaultHeader &header);

    // Locks a working folder: the in-use message for a live holder, an own message for a lock
    // file that cannot be written.
    static std::unique_ptr<QLockFile> acquireLock(const QString &workdir);
    // Makes the working folder (and its base) private and locks it; refuses a folder that is
    // not ours alone.
    void lock();
    // After a failed opening: the decrypted files go while the lock is held (a taken-over
    // folder stays for the next attempt), then the lock and the empty folder.
    void discard();
    void saveLocked();
    // The order of a protection change: see the .cpp file.
    void changeProtection(core::ProfileProtection target, const QString &password);
    // Makes a changed m_info visible to info().
    void publishInfo();
    void clearWorkdir();
    void writeOpenMarker();
    QString containerPath() const;

    // Guarded by m_mutex: m_key, m_header, m_closed, m_info.protection.
    core::ProfileInfo m_info;
    // What info() hands out: a copy of m_info, replaced whole after each change.
    std::atomic<std::shared_ptr<const core::ProfileInfo>> m_published;
    core::LockedKey m_key;
    core::VaultHeader m_header;
    QString m_workdir;
    std::unique_ptr<QLockFile> m_lock;
    mutable QMutex m_mutex;
    // Milliseconds since the epoch (UTC) of the last successful save; none before the first.
    static constexpr qint64 neverSaved = std::numeric_limits<qint64>::min();
    std::atomic<qint64> m_lastSaved {neverSaved};
    bool m_recovered = false;
    bool m_closed = false;
};

} // namespace orv::app
