#pragma once

#include "profile/profileinfo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orv::core {

// The profile folders below one base folder: each holds "profil.json", the container
// "daten.orvane" and, for account-protected profiles, possibly the key file "schluessel.linux".
class ProfileStore
{
public:
    // The store on profilesDir().
    ProfileStore();
    explicit ProfileStore(const QString &baseDir);

    QString baseDir() const { return m_base; }
    // The folder of a profile (not created).
    QString profileDir(const QString &id) const;
    // The container of a profile.
    QString containerPath(const QString &id) const;
    // The new container of a protection change, written next to the old one before it
    // replaces it. Left over only by a change that was interrupted.
    QString pendingContainerPath(const QString &id) const;

    // Every readable profile, most recently used (or created) first.
    QList<ProfileInfo> listProfiles() const;
    // Creates the folder (owner-only) and its "profil.json" with a fresh identity; an empty
    // colour takes the next accent colour in turn.
    ProfileInfo createProfile(
        const QString &name, ProfileProtection protection, const QString &color = {}) const;
    // The description of one profile, read from its "profil.json"; nullopt when the file is
    // missing, unparseable or an empty object.
    std::optional<ProfileInfo> readProfileInfo(const QString &id) const;
    // Writes "profil.json" atomically. False when it could not be written; callers that can
    // live with the old file ignore that.
    bool writeProfileInfo(const ProfileInfo &info) const;
    // Deletes the profile folder with everything in it. Ids that are empty, ".", ".." or
    // contain "/" delete nothing.
    void removeProfile(const QString &id) const;
    // A free folder name for a new profile of that name.
    QString makeProfileId(const QString &name) const;
    QString keyFilePath(const QString &id) const;

    // A fresh identity for a profile (see ProfileInfo::identity).
    static QString newIdentity();

    static QStringList accentColors();
    // Whether an id names a folder directly below the base: not empty, not "." or "..", no "/".
    static bool isValidId(const QString &id);

private:
    QString m_base;
};

} // namespace orv::core
