#pragma once

#include <QDateTime>
#include <QString>

namespace orv::core {

// How a profile's container key is obtained.
enum class ProfileProtection {
    Password = 0, // derived from the user's password; opens on any computer
    LinuxAccount = 1, // random key in the keyring or the key file; only for this user
    WindowsAccount = 2, // bound to a Windows account; listed but not openable here
};

// A profile's description, kept in its folder's "profil.json".
struct ProfileInfo
{
    QString id; // folder name below the profiles folder
    // A random id of this profile alone, unlike the id, which a profile of the same name in
    // another data folder shares. Names the profile's keyring item. Empty in the descriptions
    // of older versions until the profile is opened.
    QString identity;
    QString name;
    QString color = QStringLiteral("#00E5FF");
    ProfileProtection protection = ProfileProtection::Password;
    QDateTime created; // UTC
    QDateTime lastUsed; // UTC; invalid while never opened
};

} // namespace orv::core
