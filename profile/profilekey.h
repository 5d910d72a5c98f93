#pragma once

#include "profile/profileinfo.h"

#include <QByteArray>
#include <QString>

// Where the random key of an account-protected profile lives: the desktop keyring (Secret
// Service through libsecret, loaded at run time) or, failing that, the profile's key file.
//
// A keyring item names the profile by its identity (ProfileInfo::identity) and by the folder
// of its key file (the profile's folder), so that a profile of the same name in another data
// folder (another XDG_DATA_HOME, a restored backup) keeps an item of its own, and so does a
// copy of the same profile once it has opened. Items of older versions name only the profile's
// id; they are still found, and a key found there is kept in an item of the current form.
namespace orv::core {

// False when "VEILPORT_NO_KEYRING" is "1", libsecret or one of its functions is missing, or no
// secrets service runs on the session bus. Asked anew on every call.
bool keyringAvailable();

// `keyFilePath` is always the key file in the profile's folder: its folder names the item.
//
// Keyring first (read back to confirm), key file (0600, Base64) otherwise; a profile without
// an identity always gets the key file. Throws VaultError when the key file is needed and
// cannot be written.
void storeProfileKey(const ProfileInfo &profile, const QString &keyFilePath, const QByteArray &key);
// The key file's content when it exists, else the keyring's item of this folder, of another
// copy of the profile, or of an older version (named by the id); empty when none has it.
QByteArray loadProfileKey(const ProfileInfo &profile, const QString &keyFilePath);
// Call after `key` opened the profile: unless the key file holds it, the key becomes this
// folder's own item when it came from another copy's item or from an item of an older
// version. Those stay: copies that never opened since (a backup) still need them.
void adoptProfileKey(const ProfileInfo &profile, const QString &keyFilePath, const QByteArray &key);
// Deletes the key file and this folder's keyring item. An item of an older version goes only
// when it holds one of this profile's keys (`ownKey`, the key file's or this folder's item's):
// one that a profile of the same name in another folder uses stays.
void removeProfileKey(const ProfileInfo &profile, const QString &keyFilePath,
    const QByteArray &ownKey = QByteArray());
// For an account-protected profile, where its key is kept (shown in the settings); empty for
// other profiles.
QString keyLocationText(const ProfileInfo &info);

} // namespace orv::core
