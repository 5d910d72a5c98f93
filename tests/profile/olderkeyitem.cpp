/*
 * Writes, finds and deletes keyring items through libsecret's password functions, which are loaded
 * at run time with dlopen. If the library or any of the five symbols is missing, every function
 * reports failure or does nothing. Items use a fixed schema with one attribute, "profil", holding
 * the profile id, and the key is stored base64-encoded. Each call passes an error out-parameter,
 * which released frees.
 */
#include "olderkeyitem.h"

#include <dlfcn.h>

namespace orv::test {

namespace {

// Mirrors GError's layout (domain, code, message) so that g_error_free can take it.
struct Error
{
    unsigned domain;
    int code;
    char *message;
};

// Mirrors SecretSchema's layout. Zero-initialising it leaves the unused attribute names null,
// which ends the attribute list.
struct Schema
{
    const char *name;
    int flags;
    struct
    {
        const char *name;
        int type;
    } attributes[32];
    int reserved;
    void *reserved1[7];
};

using StoreFn = int (*)(
    const Schema *, const char *, const char *, const char *, void *, Error **, ...);
using LookupFn = char *(*)(const Schema *, void *, Error **, ...);
using ClearFn = int (*)(const Schema *, void *, Error **, ...);
using FreeFn = void (*)(char *);
using ErrorFreeFn = void (*)(Error *);

// Each pointer stays null when its symbol is not found.
struct Library
{
    StoreFn store = nullptr;
    LookupFn lookup = nullptr;
    ClearFn clear = nullptr;
    FreeFn free = nullptr;
    ErrorFreeFn errorFree = nullptr;
};

// Resolves the symbols once, in a function-local static. It returns null unless all five were
// found, so callers need only one check. The handle is never closed, so the pointers stay valid.
const Library *library()
{
    static const Library loaded = [] {
        Library l;
        void *handle = dlopen("libsecret-1.so.0", RTLD_NOW);
        if (!handle)
            return l;
        l.store = reinterpret_cast<StoreFn>(dlsym(handle, "secret_password_store_sync"));
        l.lookup = reinterpret_cast<LookupFn>(dlsym(handle, "secret_password_lookup_sync"));
        l.clear = reinterpret_cast<ClearFn>(dlsym(handle, "secret_password_clear_sync"));
        l.free = reinterpret_cast<FreeFn>(dlsym(handle, "secret_password_free"));
        l.errorFree = reinterpret_cast<ErrorFreeFn>(dlsym(handle, "g_error_free"));
        return l;
    }();
    const bool complete =
        loaded.store && loaded.lookup && loaded.clear && loaded.free && loaded.errorFree;
    return complete ? &loaded : nullptr;
}

const Schema &olderSchema()
{
    static const Schema schema = [] {
        Schema s {};
        s.name = "de.tessmark.Orvane.Profil";
        s.attributes[0] = {"profil", 0};
        return s;
    }();
    return schema;
}

// Returns true when no error was reported; otherwise frees the error and returns false.
bool released(const Library *secret, Error *error)
{
    if (!error)
        return true;
    secret->errorFree(error);
    return false;
}

} // namespace

bool storeOlderKeyItem(const QString &id, const QByteArray &key)
{
    const Library *secret = library();
    if (!secret)
        return false;
    const QByteArray idBytes = id.toUtf8();
    const QByteArray label = QStringLiteral("Veilport – Profil „%1“").arg(id).toUtf8();
    Error *error = nullptr;
    // The trailing arguments are attribute name/value pairs ending in nullptr. The base64
    // temporary lives until the call returns.
    const int stored = secret->store(&olderSchema(), "default", label.constData(),
        key.toBase64().constData(), nullptr, &error, "profil", idBytes.constData(), nullptr);
    // Succeeds only if no error was set and store returned nonzero.
    return released(secret, error) && stored;
}

bool olderKeyItemExists(const QString &id)
{
    const Library *secret = library();
    if (!secret)
        return false;
    const QByteArray idBytes = id.toUtf8();
    Error *error = nullptr;
    char *found =
        secret->lookup(&olderSchema(), nullptr, &error, "profil", idBytes.constData(), nullptr);
    // An error is freed and then treated as not found.
    released(secret, error);
    if (!found)
        return false;
    // The looked-up password is newly allocated, so it is freed with libsecret's own function.
    secret->free(found);
    return true;
}

void clearOlderKeyItem(const QString &id)
{
    const Library *secret = library();
    if (!secret)
        return;
    const QByteArray idBytes = id.toUtf8();
    Error *error = nullptr;
    // Both the result and any error are discarded.
    secret->clear(&olderSchema(), nullptr, &error, "profil", idBytes.constData(), nullptr);
    released(secret, error);
}

} // namespace orv::test
