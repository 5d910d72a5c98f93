#pragma once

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
        const core::ProfileInfo &info, const QByteArray &key, const core::VaultHeader &header);

    void lock();
    void saveLocked();
    void clearWorkdir();
    void writeOpenMarker();
    QString containerPath() const;

    // Guarded by m_mutex: m_key, m_header, m_lastSaved, m_closed, m_info.protection.
    core::ProfileInfo m_info;
    QByteArray m_key;
    core::VaultHeader m_header;
    QString m_workdir;
    std::unique_ptr<QLockFile> m_lock;
    mutable QMutex m_mutex;
    QDateTime m_lastSaved;
    bool m_recovered = false;
    bool m_closed = false;
};

} // namespace orv::app
