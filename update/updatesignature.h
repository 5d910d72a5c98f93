#pragma once

#include <QByteArray>

#include <cstddef>

// Signatures of the update list: ECDSA on the NIST P-256 curve over the SHA-256 digest of the
// list's exact bytes. The curve arithmetic is our own, works on fixed-size numbers on the stack
// and needs no crypto library, so updates can be checked even where libcrypto is missing.
namespace orv::core {

// Result codes of ecdsaP256Verify.
inline constexpr int kEcdsaOk = 0;
inline constexpr int kEcdsaInvalidKey = -2;
inline constexpr int kEcdsaInvalidSignature = -4;

// The maker's public key built into the browser: X then Y, 32 bytes big-endian each.
QByteArray builtInUpdateKey();

// Whether signatureText (Base64 of a DER ECDSA-Sig-Value, surrounding white space allowed) is a
// valid signature of message under publicKey (64 bytes X then Y); the built-in key when
// publicKey is empty. Every malformed input gives false.
bool verifyUpdateSignature(
    const QByteArray &message, const QByteArray &signatureText, const QByteArray &publicKey = {});

// Raw verification: signature is r then s (32 bytes big-endian each), publicKey X then Y (32
// bytes each). A hash longer than 32 bytes contributes its first 32. Returns kEcdsaOk,
// kEcdsaInvalidKey (coordinate not below p or point off the curve) or kEcdsaInvalidSignature.
// No heap allocation.
int ecdsaP256Verify(const unsigned char *signature, const unsigned char *publicKey,
    const unsigned char *hash, std::size_t hashLength);

namespace detail {
// Strict DER ECDSA-Sig-Value to the 64-byte raw form; false for any encoding that is not the
// minimal one (long-form or wrong lengths, negative or padded integers, trailing bytes).
bool derToRawSignature(const QByteArray &der, unsigned char raw[64]);
} // namespace detail

} // namespace orv::core
