#pragma once

#include "profile/lockedkey.h"
#include "profile/profileinfo.h"
#include "profile/vault.h"

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QString>

#include <memory>

class QLockFile;

namespace orv::app {

// One open profile: its decrypted working folder, the container key and the lock that keeps a
// second browser process away. Saved back periodically and at close; a working folder left by a
// crashed run is taken over at the next opening.
//
// create() and open() run on a pool thread; afterwards save() and close() may run on the pool
// while the GUI thread calls changePassword(): the mutex keeps them apart.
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
    // profile). Throws VaultError; on failure the old key and container stay.
    void changePassword(const QString &password);
    // Final save, then the working folder is removed and the lock released. If the save throws,
    // the working folder stays for the next start.
    void close();

    core::ProfileInfo info() const;
    QString workdir() const { return m_workdir; }
    QDateTime lastSaved() const;
    bool recovered() const { return m_recovered; }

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
    void clearWorkdir();
    void writeOpenMarker();
    QString containerPath() const;

    // Guarded by m_mutex: m_key, m_header, m_lastSaved, m_closed, m_info.protection.
    core::ProfileInfo m_info;
    core::LockedKey m_key;
    core::VaultHeader m_header;
    QString m_workdir;
    std::unique_ptr<QLockFile> m_lock;
    mutable QMutex m_mutex;
    QDateTime m_lastSaved;
    bool m_recovered = false;
    bool m_closed = false;
};

} // namespace orv::app
