#include "profile/profilekey.h"

#include "app/sessionbus.h"
#include "profile/cryptolibrary.h"
#include "profile/profilestore.h"
#include "profile/vaulterror.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLoggingCategory>
#include <QSaveFile>

#include <dlfcn.h>

#include <mutex>
#include <optional>

Q_LOGGING_CATEGORY(lcKeyring, "orv.profile.keyring")

namespace orv::core {

namespace {

// The parts of libsecret's and GLib's C API that are used here, declared by hand because the
// library is loaded at run time.
struct GError
{
    quint32 domain;
    int code;
    char *message;
};

struct SecretSchemaAttribute
{
    const char *name;
    int type; // 0: string
};

struct SecretSchema
{
    const char *name;
    int flags; // 0: none
    SecretSchemaAttribute attributes[32];
    int reserved;
    void *reserved1;
    void *reserved2;
    void *reserved3;
    void *reserved4;
    void *reserved5;
    void *reserved6;
    void *reserved7;
};

using StoreFn = int (*)(const SecretSchema *, const char *collection, const char *label,
    const char *password, void *cancellable, GError **error, ...);
using LookupFn = char *(*)(const SecretSchema *, void *cancellable, GError **error, ...);
using ClearFn = int (*)(const SecretSchema *, void *cancellable, GError **error, ...);
using FreeFn = void (*)(char *);
using ErrorFreeFn = void (*)(GError *);

// An item names the profile by its identity and the folder it lives in, so that a copy of the
// folder (a restored backup) that opened once has an item of its own: storing or removing the
// key of one copy leaves the other's. Items of older versions name the profile by its id alone;
// a lookup by the id therefore never finds an item of the current form.
const char *const identityAttribute = "kennung";
const char *const folderAttribute = "ordner";
const char *const idAttribute = "profil";
const char *const defaultCollection = "default";

const SecretSchema &schema()
{
    static const SecretSchema instance = [] {
        SecretSchema s {};
        s.name = "de.tessmark.Orvane.Profil";
        s.flags = 0;
        s.attributes[0] = {idAttribute, 0};
        s.attributes[1] = {identityAttribute, 0};
        s.attributes[2] = {folderAttribute, 0};
        s.attributes[3] = {nullptr, 0};
        return s;
    }();
    return instance;
}

struct Secret
{
    StoreFn store = nullptr;
    LookupFn lookup = nullptr;
    ClearFn clear = nullptr;
    FreeFn free = nullptr;
    ErrorFreeFn errorFree = nullptr;
    bool ok = false;
};

const Secret &libsecret()
{
    static Secret instance;
    static std::once_flag once;
    std::call_once(once, [] {
        void *handle = dlopen("libsecret-1.so.0", RTLD_NOW);
        if (!handle) {
            qCDebug(lcKeyring) << "libsecret not found";
            return;
        }
        instance.store = reinterpret_cast<StoreFn>(dlsym(handle, "secret_password_store_sync"));
        instance.lookup = reinterpret_cast<LookupFn>(dlsym(handle, "secret_password_lookup_sync"));
        instance.clear = reinterpret_cast<ClearFn>(dlsym(handle, "secret_password_clear_sync"));
        instance.free = reinterpret_cast<FreeFn>(dlsym(handle, "secret_password_free"));
        instance.errorFree = reinterpret_cast<ErrorFreeFn>(dlsym(handle, "g_error_free"));
        instance.ok = instance.store && instance.lookup && instance.clear && instance.free
            && instance.errorFree;
    });
    return instance;
}

void releaseError(const Secret &secret, GError *error)
{
    if (!error)
        return;
    qCDebug(lcKeyring) << "keyring:" << (error->message ? error->message : "");
    secret.errorFree(error);
}

// Which items a keyring call means: those with one or two attributes of these values.
struct ItemMatch
{
    const char *name = nullptr;
    QByteArray value;
    const char *secondName = nullptr; // none: the first attribute alone decides
    QByteArray secondValue;
};

ItemMatch matching(const char *name, const QString &value)
{
    ItemMatch match;
    match.name = name;
    match.value = value.toUtf8();
    return match;
}

// The item of an older version: the id alone.
ItemMatch olderItem(const ProfileInfo &profile)
{
    return matching(idAttribute, profile.id);
}

// The item of any copy of the profile.
ItemMatch anyCopysItem(const ProfileInfo &profile)
{
    return matching(identityAttribute, profile.identity);
}

// The item of this copy: the identity and the folder of the key file.
ItemMatch ownItem(const ProfileInfo &profile, const QString &keyFilePath)
{
    ItemMatch match = anyCopysItem(profile);
    if (!keyFilePath.isEmpty()) {
        match.secondName = folderAttribute;
        match.secondValue = QFileInfo(keyFilePath).absolutePath().toUtf8();
    }
    return match;
}

// The key of an item that matches; empty when there is none. libsecret reads attribute pairs
// until a null name, so a match of one attribute ends the list at its second name.
QByteArray keyringLookup(const ItemMatch &match)
{
    const Secret &secret = libsecret();
    GError *error = nullptr;
    char *found = secret.lookup(&schema(), nullptr, &error, match.name, match.value.constData(),
        match.secondName, match.secondValue.constData(), nullptr);
    releaseError(secret, error);
    if (!found)
        return {};
    QByteArray encoded(found);
    const QByteArray key = QByteArray::fromBase64(encoded);
    secureWipe(encoded);
    secret.free(found); // libsecret wipes the secret's memory itself
    return key;
}

void keyringClear(const ItemMatch &match)
{
    const Secret &secret = libsecret();
    GError *error = nullptr;
    secret.clear(&schema(), nullptr, &error, match.name, match.value.constData(), match.secondName,
        match.secondValue.constData(), nullptr);
    releaseError(secret, error);
}

// Stores the key as this copy's item; true when it reads back.
bool keyringStore(const ProfileInfo &profile, const QString &keyFilePath, const QByteArray &key)
{
    const Secret &secret = libsecret();
    const ItemMatch item = ownItem(profile, keyFilePath);
    const QByteArray label = QStringLiteral("Veilport – Profil „%1“").arg(profile.id).toUtf8();
    QByteArray encoded = key.toBase64();
    GError *error = nullptr;
    const int stored = secret.store(&schema(), defaultCollection, label.constData(),
        encoded.constData(), nullptr, &error, item.name, item.value.constData(), item.secondName,
        item.secondValue.constData(), nullptr);
    secureWipe(encoded);
    const bool failed = error != nullptr;
    releaseError(secret, error);
    if (!stored || failed)
        return false;
    QByteArray readBack = keyringLookup(item);
    const bool same = readBack == key;
    secureWipe(readBack);
    return same;
}

// The key file's key; nothing when there is no such file or it does not open.
std::optional<QByteArray> readKeyFile(const QString &keyFilePath)
{
    if (keyFilePath.isEmpty() || !QFileInfo::exists(keyFilePath))
        return std::nullopt;
    QFile file(keyFilePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray encoded = file.readAll();
    const QByteArray key = QByteArray::fromBase64(encoded.trimmed());
    secureWipe(encoded);
    return key;
}

} // namespace

bool keyringAvailable()
{
    if (qgetenv("VEILPORT_NO_KEYRING") == "1")
        return false;
    // Never the library's own idea of the session bus: without one it would launch a bus
    // daemon that outlives the program. No bus, no keyring: the key file takes over.
    const QString address = sessionBusAddress();
    if (address.isEmpty())
        return false;
    if (!libsecret().ok)
        return false;
    QDBusConnection bus =
        QDBusConnection::connectToBus(address, QStringLiteral("orv-keyring ") + address);
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
}

void storeProfileKey(const ProfileInfo &profile, const QString &keyFilePath, const QByteArray &key)
{
    // Without an identity the item could not be told from that of a profile of the same name
    // in another data folder.
    if (!profile.identity.isEmpty() && keyringAvailable()
        && keyringStore(profile, keyFilePath, key))
        return;

    QByteArray encoded = key.toBase64();
    QSaveFile file(keyFilePath);
    if (!file.open(QIODevice::WriteOnly)) {
        secureWipe(encoded);
        throw VaultError(
            QStringLiteral("Schlüssel konnte nicht gespeichert werden: ") + file.errorString());
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(encoded);
    secureWipe(encoded);
    if (!file.commit())
        throw VaultError(QStringLiteral("Schlüssel konnte nicht gespeichert werden"));
}

QByteArray loadProfileKey(const ProfileInfo &profile, const QString &keyFilePath)
{
    if (std::optional<QByteArray> fileKey = readKeyFile(keyFilePath))
        return *fileKey;
    if (!keyringAvailable())
        return {};
    if (!profile.identity.isEmpty()) {
        // A copy that never opened yet finds the key of the folder it was copied from.
        for (const ItemMatch &item : {ownItem(profile, keyFilePath), anyCopysItem(profile)}) {
            QByteArray key = keyringLookup(item);
            if (!key.isEmpty())
                return key;
        }
    }
    return keyringLookup(olderItem(profile));
}

void adoptProfileKey(const ProfileInfo &profile, const QString &keyFilePath, const QByteArray &key)
{
    if (profile.identity.isEmpty() || key.isEmpty()
        || (!keyFilePath.isEmpty() && QFileInfo::exists(keyFilePath)) || !keyringAvailable())
        return;
    QByteArray current = keyringLookup(ownItem(profile, keyFilePath));
    const bool kept = current == key;
    secureWipe(current);
    if (!kept && !keyringStore(profile, keyFilePath, key))
        qCDebug(lcKeyring) << "the key could not be kept as this folder's item";
}

void removeProfileKey(
    const ProfileInfo &profile, const QString &keyFilePath, const QByteArray &ownKey)
{
    QList<QByteArray> own;
    if (!ownKey.isEmpty())
        own.append(ownKey);
    if (std::optional<QByteArray> fileKey = readKeyFile(keyFilePath);
        fileKey && !fileKey->isEmpty())
        own.append(*fileKey);
    if (!keyFilePath.isEmpty())
        QFile::remove(keyFilePath);
    if (keyringAvailable()) {
        if (!profile.identity.isEmpty()) {
            const ItemMatch item = ownItem(profile, keyFilePath);
            if (QByteArray itemKey = keyringLookup(item); !itemKey.isEmpty())
                own.append(itemKey);
            keyringClear(item);
        }
        QByteArray older = keyringLookup(olderItem(profile));
        if (!older.isEmpty() && own.contains(older))
            keyringClear(olderItem(profile));
        secureWipe(older);
    }
    for (QByteArray &key : own)
        secureWipe(key);
}

QString keyLocationText(const ProfileInfo &info)
{
    if (info.protection != ProfileProtection::LinuxAccount)
        return {};
    const QString path = ProfileStore().keyFilePath(info.id);
    if (QFileInfo::exists(path))
        return path;
    return QStringLiteral("Schlüsselbund des Benutzers");
}

} // namespace orv::core
