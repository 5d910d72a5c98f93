#pragma once

#include "profile/profileinfo.h"

#include <QByteArray>
#include <QString>

// Where the random key of an account-protected profile lives: the desktop keyring (Secret
// Service through libsecret, loaded at run time) or, failing that, the profile's key file.
namespace orv::core {

// False when "VEILPORT_NO_KEYRING" is "1", libsecret or one of its functions is missing, or no
// secrets service runs on the session bus. Asked anew on every call.
bool keyringAvailable();

// Keyring first (read back to confirm), key file (0600, Base64) otherwise. Throws VaultError
// when the key file is needed and cannot be written.
void storeProfileKey(const QString &id, const QString &keyFilePath, const QByteArray &key);
// The key file's content when it exists, else the keyring's item; empty when neither has it.
QByteArray loadProfileKey(const QString &id, const QString &keyFilePath);
// Deletes the key file (when a path is given) and the keyring item.
void removeProfileKey(const QString &id, const QString &keyFilePath);
// For an account-protected profile, where its key is kept (shown in the settings); empty for
// other profiles.
QString keyLocationText(const ProfileInfo &info);

} // namespace orv::core
