#include "profile/profilekey.h"

#include "app/sessionbus.h"
#include "profile/cryptolibrary.h"
#include "profile/profilestore.h"
#include "profile/vaulterror.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

#include <dlfcn.h>

#include <mutex>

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

const char *const attributeName = "profil";
const char *const defaultCollection = "default";

const SecretSchema &schema()
{
    static const SecretSchema instance = [] {
        SecretSchema s {};
        s.name = "de.tessmark.Orvane.Profil";
        s.flags = 0;
        s.attributes[0] = {attributeName, 0};
        s.attributes[1] = {nullptr, 0};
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

QByteArray keyringLookup(const QString &id)
{
    const Secret &secret = libsecret();
    const QByteArray idBytes = id.toUtf8();
    GError *error = nullptr;
    char *value =
        secret.lookup(&schema(), nullptr, &error, attributeName, idBytes.constData(), nullptr);
    releaseError(secret, error);
    if (!value)
        return {};
    QByteArray encoded(value);
    const QByteArray key = QByteArray::fromBase64(encoded);
    secureWipe(encoded);
    secret.free(value); // libsecret wipes the secret's memory itself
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

void storeProfileKey(const QString &id, const QString &keyFilePath, const QByteArray &key)
{
    QByteArray encoded = key.toBase64();
    if (keyringAvailable()) {
        const Secret &secret = libsecret();
        const QByteArray idBytes = id.toUtf8();
        const QByteArray label = QStringLiteral("Veilport – Profil „%1“").arg(id).toUtf8();
        GError *error = nullptr;
        const int stored = secret.store(&schema(), defaultCollection, label.constData(),
            encoded.constData(), nullptr, &error, attributeName, idBytes.constData(), nullptr);
        const bool failed = error != nullptr;
        releaseError(secret, error);
        if (stored && !failed) {
            QByteArray readBack = keyringLookup(id);
            const bool same = readBack == key;
            secureWipe(readBack);
            if (same) {
                secureWipe(encoded);
                return;
            }
        }
    }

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

QByteArray loadProfileKey(const QString &id, const QString &keyFilePath)
{
    if (!keyFilePath.isEmpty() && QFileInfo::exists(keyFilePath)) {
        QFile file(keyFilePath);
        if (file.open(QIODevice::ReadOnly)) {
            QByteArray encoded = file.readAll();
            const QByteArray key = QByteArray::fromBase64(encoded.trimmed());
            secureWipe(encoded);
            return key;
        }
    }
    if (keyringAvailable())
        return keyringLookup(id);
    return {};
}

void removeProfileKey(const QString &id, const QString &keyFilePath)
{
    if (!keyFilePath.isEmpty())
        QFile::remove(keyFilePath);
    if (keyringAvailable()) {
        const Secret &secret = libsecret();
        const QByteArray idBytes = id.toUtf8();
        GError *error = nullptr;
        secret.clear(&schema(), nullptr, &error, attributeName, idBytes.constData(), nullptr);
        releaseError(secret, error);
    }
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
