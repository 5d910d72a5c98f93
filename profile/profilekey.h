#pragma once

#include "profile/profileinfo.h"

#include <QByteArray>
#include <QString>

// Where the random key of an account-protected profile lives: the desktop keyring (Secret
// Service through libsecret, loaded at run time) or, failing that, the profile's key file.
//
// A keyring item names the profile by its identity (ProfileInfo::identity), so that a profile
// of the same name in another data folder (another XDG_DATA_HOME, a restored backup) keeps an
// item of its own. Items of older versions name only the profile's id; they are still found
// and are kept under the identity once their key has opened the profile.
namespace orv::core {

// False when "VEILPORT_NO_KEYRING" is "1", libsecret or one of its functions is missing, or no
// secrets service runs on the session bus. Asked anew on every call.
bool keyringAvailable();

// Keyring first (read back to confirm), key file (0600, Base64) otherwise; a profile without
// an identity always gets the key file. Throws VaultError when the key file is needed and
// cannot be written.
void storeProfileKey(const ProfileInfo &profile, const QString &keyFilePath, const QByteArray &key);
// The key file's content when it exists, else the keyring's item of the profile's identity,
// else an item of the older form for its id; empty when none has it.
QByteArray loadProfileKey(const ProfileInfo &profile, const QString &keyFilePath);
// Call after `key` opened the profile: when the keyring holds that key only in an item of the
// older form, it is stored again under the profile's identity. The older item stays, since a
// copy of the profile folder made before (a backup) knows no identity and still needs it.
void adoptProfileKey(const ProfileInfo &profile, const QString &keyFilePath, const QByteArray &key);
// Deletes the key file (when a path is given) and the keyring item of the profile's identity.
// An item of the older form goes only when it holds one of this profile's keys (`ownKey`, the
// key file's or the identity item's): one that another folder's profile of the same name uses
// stays.
void removeProfileKey(const ProfileInfo &profile, const QString &keyFilePath,
    const QByteArray &ownKey = QByteArray());
// For an account-protected profile, where its key is kept (shown in the settings); empty for
// other profiles.
QString keyLocationText(const ProfileInfo &info);

} // namespace orv::core
