#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// AES-256-GCM, PBKDF2-HMAC-SHA256, random bytes and signature checks from OpenSSL's libcrypto,
// which is loaded at run time on first use. Without the library the program still runs: the
// operations fail softly and cryptoAvailable() tells why.
namespace orv::core {

// True when libcrypto and all its functions were found; otherwise the German reason lands in
// *message (which is cleared on success).
bool cryptoAvailable(QString *message = nullptr);

// Encrypts length bytes at plaintext. ciphertext gets the same length, tag 16 bytes. False when
// the library is missing, the key is not 32 bytes or a library call fails.
[[nodiscard]] bool aesGcmSeal(const QByteArray &key, const QByteArray &iv, const char *plaintext,
    qint64 length, const QByteArray &aad, QByteArray &ciphertext, QByteArray &tag);

// Decrypts and verifies. On any failure plaintext is all zero bytes, never unauthenticated data.
[[nodiscard]] bool aesGcmOpen(const QByteArray &key, const QByteArray &iv,
    const QByteArray &ciphertext, const QByteArray &tag, const QByteArray &aad,
    QByteArray &plaintext);

// The derived key, or empty when the library is missing or the derivation fails.
QByteArray pbkdf2Sha256(
    const QByteArray &password, const QByteArray &salt, int iterations, int keyLength);

// Exactly count random bytes: libcrypto's generator, else the operating system's.
QByteArray randomBytes(int count);

// Zero-fills the buffer and clears it. A buffer that shares its memory (a copy of another array,
// or raw memory it does not own) is only cleared: its owner wipes the memory.
void secureWipe(QByteArray &buffer);

// Signature schemes of extension packages.
enum class SignatureScheme {
    RsaPkcs1Sha256, // RSA, PKCS#1 v1.5 padding, SHA-256
    RsaPkcs1Sha1, // the same with SHA-1, as CRX2 packages carry it
    EcdsaP256Sha256, // ECDSA on P-256 with SHA-256, the signature DER-encoded
};

// True when libcrypto offers what signature checks need; otherwise the German reason lands in
// *message. Independent of cryptoAvailable(): a library too old for checks still opens profiles.
bool signatureVerificationAvailable(QString *message = nullptr);

// Whether signature is a valid signature of the concatenated parts under publicKey, a DER
// SubjectPublicKeyInfo with nothing after it. A key of another kind than the scheme wants (an
// EC key for RSA, a curve other than P-256), a missing library or malformed input gives false.
[[nodiscard]] bool verifySignature(SignatureScheme scheme, const QByteArray &publicKey,
    const QList<QByteArrayView> &parts, const QByteArray &signature);

namespace detail {
// The loader's verdict for the given library names and symbols, without touching the
// process-wide provider: empty when everything resolves, else the German reason.
QString probeCryptoLibrary(
    const QList<QByteArray> &libraryNames, const QList<QByteArray> &symbolNames);
// The symbols the provider resolves, in its order.
QList<QByteArray> cryptoSymbolNames();
// The symbols signature checks need, resolved apart from those above.
QList<QByteArray> verifySymbolNames();
// The fallback generator used when libcrypto is unavailable.
QByteArray systemRandomBytes(int count);
} // namespace detail

} // namespace orv::core
