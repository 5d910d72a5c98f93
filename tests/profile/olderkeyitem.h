#pragma once

#include <QByteArray>
#include <QString>

// Keyring items in the form older versions stored them: the schema of today, but named by the
// profile's id alone ("profil"), without the identity. For the helper process of the keyring
// tests; talks to libsecret directly, as those versions did.
namespace orv::test {

bool storeOlderKeyItem(const QString &id, const QByteArray &key);
bool olderKeyItemExists(const QString &id);
void clearOlderKeyItem(const QString &id);

} // namespace orv::test
