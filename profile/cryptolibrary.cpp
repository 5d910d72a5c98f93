/*
 * Loads libcrypto with dlopen on first use and calls it through function pointers looked up by
 * name, so the program still runs when the library is absent. provider() builds one process-wide
 * Provider under std::call_once. Each crypto function fetches it and checks ok() or canVerify();
 * when that check fails it returns false or an empty array, except randomBytes, which falls back
 * to the system generator. The cipher symbols and the signature symbols are resolved as two groups
 * with their own messages, so a library that lacks only the signature functions still serves
 * encryption. Cipher and digest contexts are freed by guard destructors on every return path.
 */
#include "profile/cryptolibrary.h"

#include <QRandomGenerator>

#include <dlfcn.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace orv::core {

namespace {

// OpenSSL's types are opaque here; only pointers to them pass through.
using Ctx = void;
using Cipher = void;
using Md = void;
using Engine = void;

using CtxNewFn = Ctx *(*)();
using CtxFreeFn = void (*)(Ctx *);
using CipherFn = const Cipher *(*)();
using MdFn = const Md *(*)();
using InitFn = int (*)(
    Ctx *, const Cipher *, Engine *, const unsigned char *, const unsigned char *);
using UpdateFn = int (*)(Ctx *, unsigned char *, int *, const unsigned char *, int);
using FinalFn = int (*)(Ctx *, unsigned char *, int *);
using CtrlFn = int (*)(Ctx *, int, int, void *);
using Pbkdf2Fn = int (*)(
    const char *, int, const unsigned char *, int, int, const Md *, int, unsigned char *);
using RandFn = int (*)(unsigned char *, int);

using PKey = void;
using MdCtx = void;
using PKeyCtx = void;
using D2iPubkeyFn = PKey *(*)(PKey **, const unsigned char **, long);
using PKeyFreeFn = void (*)(PKey *);
using PKeyBaseIdFn = int (*)(const PKey *);
using PKeyGroupNameFn = int (*)(const PKey *, char *, size_t, size_t *);
using MdCtxNewFn = MdCtx *(*)();
using MdCtxFreeFn = void (*)(MdCtx *);
using DigestVerifyInitFn = int (*)(MdCtx *, PKeyCtx **, const Md *, Engine *, PKey *);
using DigestUpdateFn = int (*)(MdCtx *, const void *, size_t);
using DigestVerifyFinalFn = int (*)(MdCtx *, const unsigned char *, size_t);
using ErrClearFn = void (*)();

// Commands for EVP_CIPHER_CTX_ctrl. The IV length is set before the key and IV are given, the tag
// is read after encryption, and the expected tag is set before decryption's final step. The tag is
// 16 bytes and the AES-256 key is 32 bytes.
constexpr int ctrlSetIvLength = 9;
constexpr int ctrlGetTag = 16;
constexpr int ctrlSetTag = 17;
constexpr int tagSize = 16;
constexpr int keySize = 32;

// Order matters: Provider::load casts each slot by its position, and it does the same with
// verifySymbolTable. An entry added or moved in either table must be matched there. The array
// sizes also size the buffers that load fills.
constexpr std::array<const char *, 13> symbolTable = {
    "EVP_CIPHER_CTX_new",
    "EVP_CIPHER_CTX_free",
    "EVP_aes_256_gcm",
    "EVP_sha256",
    "EVP_EncryptInit_ex",
    "EVP_EncryptUpdate",
    "EVP_EncryptFinal_ex",
    "EVP_DecryptInit_ex",
    "EVP_DecryptUpdate",
    "EVP_DecryptFinal_ex",
    "EVP_CIPHER_CTX_ctrl",
    "PKCS5_PBKDF2_HMAC",
    "RAND_bytes",
};

// What signature checks need beyond the table above (OpenSSL 3 names).
constexpr std::array<const char *, 11> verifySymbolTable = {
    "d2i_PUBKEY",
    "EVP_PKEY_free",
    "EVP_PKEY_get_base_id",
    "EVP_PKEY_get_group_name",
    "EVP_MD_CTX_new",
    "EVP_MD_CTX_free",
    "EVP_DigestVerifyInit",
    "EVP_DigestUpdate",
    "EVP_DigestVerifyFinal",
    "EVP_sha1",
    "ERR_clear_error",
};

// Compared with EVP_PKEY_get_base_id's result in verifySignature, so that a key of the wrong
// family is refused.
constexpr int pkeyRsa = 6; // EVP_PKEY_RSA
constexpr int pkeyEc = 408; // EVP_PKEY_EC

// load() and probeCryptoLibrary use this same text, so both report a missing library in the same
// words.
const QString missingLibraryMessage =
    QStringLiteral("Die OpenSSL-Bibliothek (libcrypto.so.3, Paket libssl3) fehlt.");

// Tries the names in order and keeps the first one that opens. RTLD_NOW binds the library's
// symbols at once, so a library that cannot be bound fails here and not during a later call.
void *openLibrary(const QList<QByteArray> &names)
{
    for (const QByteArray &name : names) {
        if (void *handle = dlopen(name.constData(), RTLD_NOW))
            return handle;
    }
    return nullptr;
}

// Resolves every symbol into out (null when missing); returns the message for the first miss.
QString resolveSymbols(void *handle, const QList<QByteArray> &names, void **out)
{
    QString message;
    // Goes on after a miss, so out still receives every symbol that exists. Only the first miss
    // names the message. When out is given, it must hold names.size() slots; when it is null, as
    // in probeCryptoLibrary, the symbols are only checked.
    for (qsizetype i = 0; i < names.size(); ++i) {
        void *symbol = dlsym(handle, names.at(i).constData());
        if (out)
            out[i] = symbol;
        if (!symbol && message.isEmpty())
            message = QStringLiteral("OpenSSL-Funktion fehlt: ") + QString::fromLatin1(names.at(i));
    }
    return message;
}

// One verdict per symbol group: message for the cipher group, verifyMessage for the signature
// group. Each pointer is null when its symbol was not found.
struct Provider
{
    void *handle = nullptr;
    QString message;
    CtxNewFn ctxNew = nullptr;
    CtxFreeFn ctxFree = nullptr;
    CipherFn aes256Gcm = nullptr;
    MdFn sha256 = nullptr;
    InitFn encryptInit = nullptr;
    UpdateFn encryptUpdate = nullptr;
    FinalFn encryptFinal = nullptr;
    InitFn decryptInit = nullptr;
    UpdateFn decryptUpdate = nullptr;
    FinalFn decryptFinal = nullptr;
    CtrlFn ctrl = nullptr;
    Pbkdf2Fn pbkdf2 = nullptr;
    RandFn randBytes = nullptr;

    QString verifyMessage; // empty when signature checks can run
    D2iPubkeyFn d2iPubkey = nullptr;
    PKeyFreeFn pkeyFree = nullptr;
    PKeyBaseIdFn pkeyBaseId = nullptr;
    PKeyGroupNameFn pkeyGroupName = nullptr;
    MdCtxNewFn mdCtxNew = nullptr;
    MdCtxFreeFn mdCtxFree = nullptr;
    DigestVerifyInitFn digestVerifyInit = nullptr;
    DigestUpdateFn digestUpdate = nullptr;
    DigestVerifyFinalFn digestVerifyFinal = nullptr;
    MdFn sha1 = nullptr;
    ErrClearFn errClear = nullptr;

    bool ok() const { return message.isEmpty(); }
    // Both groups are needed because verifySignature also calls sha256 from the cipher group.
    bool canVerify() const { return message.isEmpty() && verifyMessage.isEmpty(); }

    // Called once, from provider(). If no library opens, both messages are set and every pointer
    // stays null.
    void load()
    {
        handle =
            openLibrary({QByteArrayLiteral("libcrypto.so.3"), QByteArrayLiteral("libcrypto.so")});
        if (!handle) {
            message = verifyMessage = missingLibraryMessage;
            return;
        }
        // Zero-initialised, so a missing symbol leaves a null pointer. cryptoSymbolNames returns
        // symbolTable in its own order, which keeps the indexes below in step with it.
        std::array<void *, symbolTable.size()> symbols {};
        message = resolveSymbols(handle, detail::cryptoSymbolNames(), symbols.data());
        ctxNew = reinterpret_cast<CtxNewFn>(symbols[0]);
        ctxFree = reinterpret_cast<CtxFreeFn>(symbols[1]);
        aes256Gcm = reinterpret_cast<CipherFn>(symbols[2]);
        sha256 = reinterpret_cast<MdFn>(symbols[3]);
        encryptInit = reinterpret_cast<InitFn>(symbols[4]);
        encryptUpdate = reinterpret_cast<UpdateFn>(symbols[5]);
        encryptFinal = reinterpret_cast<FinalFn>(symbols[6]);
        decryptInit = reinterpret_cast<InitFn>(symbols[7]);
        decryptUpdate = reinterpret_cast<UpdateFn>(symbols[8]);
        decryptFinal = reinterpret_cast<FinalFn>(symbols[9]);
        ctrl = reinterpret_cast<CtrlFn>(symbols[10]);
        pbkdf2 = reinterpret_cast<Pbkdf2Fn>(symbols[11]);
        randBytes = reinterpret_cast<RandFn>(symbols[12]);

        std::array<void *, verifySymbolTable.size()> verify {};
        verifyMessage = resolveSymbols(handle, detail::verifySymbolNames(), verify.data());
        d2iPubkey = reinterpret_cast<D2iPubkeyFn>(verify[0]);
        pkeyFree = reinterpret_cast<PKeyFreeFn>(verify[1]);
        pkeyBaseId = reinterpret_cast<PKeyBaseIdFn>(verify[2]);
        pkeyGroupName = reinterpret_cast<PKeyGroupNameFn>(verify[3]);
        mdCtxNew = reinterpret_cast<MdCtxNewFn>(verify[4]);
        mdCtxFree = reinterpret_cast<MdCtxFreeFn>(verify[5]);
        digestVerifyInit = reinterpret_cast<DigestVerifyInitFn>(verify[6]);
        digestUpdate = reinterpret_cast<DigestUpdateFn>(verify[7]);
        digestVerifyFinal = reinterpret_cast<DigestVerifyFinalFn>(verify[8]);
        sha1 = reinterpret_cast<MdFn>(verify[9]);
        errClear = reinterpret_cast<ErrClearFn>(verify[10]);
    }
};

// Loaded once, on first use, and kept until the process ends (the handle is never closed).
const Provider &provider()
{
    // Held through a pointer, so the Provider is never destroyed. call_once makes concurrent first
    // callers wait until load() has finished.
    static Provider *instance = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        instance = new Provider;
        instance->load();
    });
    return *instance;
}

// OpenSSL's view of the array's bytes. It stays valid only while that array lives and is not
// changed.
auto bytes(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}

// Frees the cipher context on every path.
struct ContextGuard
{
    // The provider lives until the process ends, so this reference cannot dangle. A null ctx
    // (ctxNew failed) is skipped.
    const Provider &p;
    Ctx *ctx;
    ~ContextGuard()
    {
        if (ctx)
            p.ctxFree(ctx);
    }
};

} // namespace

namespace detail {

QList<QByteArray> cryptoSymbolNames()
{
    QList<QByteArray> names;
    for (const char *name : symbolTable)
        names.append(QByteArray(name));
    return names;
}

QList<QByteArray> verifySymbolNames()
{
    QList<QByteArray> names;
    for (const char *name : verifySymbolTable)
        names.append(QByteArray(name));
    return names;
}

// Opens a handle of its own and closes it again, so the shared provider is never loaded or changed
// by a probe.
QString probeCryptoLibrary(
    const QList<QByteArray> &libraryNames, const QList<QByteArray> &symbolNames)
{
    void *handle = openLibrary(libraryNames);
    if (!handle)
        return missingLibraryMessage;
    const QString message = resolveSymbols(handle, symbolNames, nullptr);
    dlclose(handle);
    return message;
}

// Each byte is the top 8 bits of one 32-bit value from Qt's system generator; count 3 means three
// generate() calls. A negative count gives an empty array.
QByteArray systemRandomBytes(int count)
{
    QByteArray out(qMax(0, count), Qt::Uninitialized);
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = char(QRandomGenerator::system()->generate() >> 24);
    return out;
}

} // namespace detail

bool cryptoAvailable(QString *message)
{
    const Provider &p = provider();
    if (message)
        *message = p.message;
    return p.ok();
}

bool aesGcmSeal(const QByteArray &key, const QByteArray &iv, const char *plaintext, qint64 length,
    const QByteArray &aad, QByteArray &ciphertext, QByteArray &tag)
{
    const Provider &p = provider();
    // The library takes an int length, so anything above INT_MAX is refused, and so is a negative
    // length.
    if (!p.ok() || key.size() != keySize || length < 0 || length > INT_MAX)
        return false;
    ContextGuard guard {p, p.ctxNew()};
    if (!guard.ctx)
        return false;
    Ctx *ctx = guard.ctx;
    ciphertext.resize(length);
    tag.resize(tagSize);
    // The cipher is chosen first without a key or IV, then the IV length is set, and only then are
    // the key and IV given. This way the iv's own length is used.
    if (p.encryptInit(ctx, p.aes256Gcm(), nullptr, nullptr, nullptr) != 1
        || p.ctrl(ctx, ctrlSetIvLength, int(iv.size()), nullptr) != 1
        || p.encryptInit(ctx, nullptr, nullptr, bytes(key), bytes(iv)) != 1)
        return false;
    int outLength = 0;
    // Update with a null output feeds additional data, which is authenticated but not encrypted.
    // An empty aad skips the call.
    if (!aad.isEmpty()
        && p.encryptUpdate(ctx, nullptr, &outLength, bytes(aad), int(aad.size())) != 1)
        return false;
    auto *out = reinterpret_cast<unsigned char *>(ciphertext.data());
    int produced = 0;
    // With length 0 the Update call is skipped, so plaintext may then be null. Final still runs,
    // giving an empty ciphertext and a 16-byte tag.
    if (length >= 1) {
        if (p.encryptUpdate(ctx, out, &outLength,
                reinterpret_cast<const unsigned char *>(plaintext), int(length))
            != 1)
            return false;
        produced = outLength;
    }
    if (p.encryptFinal(ctx, out + produced, &outLength) != 1)
        return false;
    // The tag can only be read once Final has run.
    return p.ctrl(ctx, ctrlGetTag, tagSize, tag.data()) == 1;
}

bool aesGcmOpen(const QByteArray &key, const QByteArray &iv, const QByteArray &ciphertext,
    const QByteArray &tag, const QByteArray &aad, QByteArray &plaintext)
{
    const Provider &p = provider();
    if (!p.ok() || key.size() != keySize || tag.size() != tagSize)
        return false;
    ContextGuard guard {p, p.ctxNew()};
    if (!guard.ctx)
        return false;
    Ctx *ctx = guard.ctx;
    plaintext.resize(ciphertext.size());
    // Every failure after plaintext was sized goes through fail. It zeroes plaintext, so bytes
    // decrypted before a tag mismatch never reach the caller.
    const auto fail = [&plaintext] {
        plaintext.fill('\0');
        return false;
    };
    if (p.decryptInit(ctx, p.aes256Gcm(), nullptr, nullptr, nullptr) != 1
        || p.ctrl(ctx, ctrlSetIvLength, int(iv.size()), nullptr) != 1
        || p.decryptInit(ctx, nullptr, nullptr, bytes(key), bytes(iv)) != 1)
        return fail();
    int outLength = 0;
    if (!aad.isEmpty()
        && p.decryptUpdate(ctx, nullptr, &outLength, bytes(aad), int(aad.size())) != 1)
        return fail();
    auto *out = reinterpret_cast<unsigned char *>(plaintext.data());
    int produced = 0;
    if (!ciphertext.isEmpty()) {
        if (p.decryptUpdate(ctx, out, &outLength, bytes(ciphertext), int(ciphertext.size())) != 1)
            return fail();
        produced = outLength;
    }
    QByteArray tagCopy = tag; // the library wants a writable buffer
    // The expected tag must be in place before Final, which compares it.
    if (p.ctrl(ctx, ctrlSetTag, tagSize, tagCopy.data()) != 1)
        return fail();
    // Final returns less than 1 when the computed tag differs. That happens when ciphertext or aad
    // was altered, or when the key or iv is wrong.
    if (p.decryptFinal(ctx, out + produced, &outLength) < 1)
        return fail();
    return true;
}

QByteArray pbkdf2Sha256(
    const QByteArray &password, const QByteArray &salt, int iterations, int keyLength)
{
    const Provider &p = provider();
    if (!p.ok() || keyLength <= 0 || iterations <= 0)
        return {};
    QByteArray out(keyLength, '\0');
    if (p.pbkdf2(password.constData(), int(password.size()), bytes(salt), int(salt.size()),
            iterations, p.sha256(), keyLength, reinterpret_cast<unsigned char *>(out.data()))
        != 1) {
        // Wipes whatever the failed derivation may have written before returning empty.
        secureWipe(out);
        return {};
    }
    return out;
}

QByteArray randomBytes(int count)
{
    const Provider &p = provider();
    // A request for zero or fewer bytes returns an empty array without touching the library.
    QByteArray out(qMax(0, count), '\0');
    if (out.isEmpty())
        return out;
    // If the library is missing or RAND_bytes fails, the system generator fills the request. Here
    // count equals out.size(), because count is positive at this point.
    if (p.ok() && p.randBytes(reinterpret_cast<unsigned char *>(out.data()), int(out.size())) == 1)
        return out;
    return detail::systemRandomBytes(count);
}

bool signatureVerificationAvailable(QString *message)
{
    const Provider &p = provider();
    // When the cipher group is missing, its message is reported, because that failure also stops
    // signature checks.
    if (message)
        *message = p.ok() ? p.verifyMessage : p.message;
    return p.canVerify();
}

bool verifySignature(SignatureScheme scheme, const QByteArray &publicKey,
    const QList<QByteArrayView> &parts, const QByteArray &signature)
{
    const Provider &p = provider();
    if (!p.canVerify() || publicKey.isEmpty() || signature.isEmpty())
        return false;
    // Whatever fails below leaves its reasons in the thread's error queue; they are of no use.
    struct Cleanup
    {
        const Provider &p;
        PKey *key = nullptr;
        MdCtx *ctx = nullptr;
        // ctx is freed before the key it was initialised with. The error queue is cleared on every
        // return, success included.
        ~Cleanup()
        {
            if (ctx)
                p.mdCtxFree(ctx);
            if (key)
                p.pkeyFree(key);
            p.errClear();
        }
    } cleanup {p};

    const unsigned char *cursor = bytes(publicKey);
    // d2i advances cursor past the bytes it parsed. Take a 100-byte key followed by 2 more bytes:
    // it parses, but cursor stops at offset 100 of 102, so the check below refuses it.
    cleanup.key = p.d2iPubkey(nullptr, &cursor, long(publicKey.size()));
    // One key and nothing after it: other bytes would give the same key another id.
    if (!cleanup.key || cursor != bytes(publicKey) + publicKey.size())
        return false;
    const int type = p.pkeyBaseId(cleanup.key);
    const Md *digest = nullptr;
    // The scheme decides both the key family that is accepted and the digest. A key of the wrong
    // family returns false before any digest context is made.
    switch (scheme) {
    case SignatureScheme::RsaPkcs1Sha256:
    case SignatureScheme::RsaPkcs1Sha1:
        if (type != pkeyRsa)
            return false;
        digest = scheme == SignatureScheme::RsaPkcs1Sha1 ? p.sha1() : p.sha256();
        break;
    case SignatureScheme::EcdsaP256Sha256: {
        // The name is compared with "prime256v1", OpenSSL's name for P-256, so any other curve is
        // refused.
        char group[32] = {};
        size_t length = 0;
        if (type != pkeyEc || p.pkeyGroupName(cleanup.key, group, sizeof group, &length) != 1
            || qstrcmp(group, "prime256v1") != 0)
            return false;
        digest = p.sha256();
        break;
    }
    }
    cleanup.ctx = p.mdCtxNew();
    // digest is null when sha1 or sha256 gave no digest; that case is refused here.
    if (!cleanup.ctx || !digest
        || p.digestVerifyInit(cleanup.ctx, nullptr, digest, nullptr, cleanup.key) != 1)
        return false;
    // The parts are hashed in order as one message, with empty parts skipped. So ["ab", "c"]
    // verifies the same as ["a", "bc"].
    for (const QByteArrayView part : parts) {
        if (!part.isEmpty() && p.digestUpdate(cleanup.ctx, part.data(), size_t(part.size())) != 1)
            return false;
    }
    // Only 1 means a valid signature; 0 and negative results give false.
    return p.digestVerifyFinal(cleanup.ctx, bytes(signature), size_t(signature.size())) == 1;
}

void secureWipe(QByteArray &buffer)
{
    // A buffer shared with another array (or borrowed raw memory, such as a LockedKey's page)
    // is only let go: detaching it would wipe a fresh copy and leave the original to its owner
    // anyway.
    if (buffer.isEmpty() || !buffer.isDetached()) {
        buffer.clear();
        return;
    }
    char *data = buffer.data();
    // Stores through a volatile pointer cannot be dropped by the optimizer, even though the buffer
    // is cleared right after.
    volatile char *p = data;
    for (qsizetype i = 0; i < buffer.size(); ++i)
        p[i] = 0;
    buffer.clear();
}

} // namespace orv::core
