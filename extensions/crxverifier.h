#pragma once

#include "profile/cryptolibrary.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// The signatures of CRX packages. A CRX3 header is a CrxFileHeader protocol buffer: proofs
// (sha256_with_rsa = 2, sha256_with_ecdsa = 3, each an AsymmetricKeyProof with public_key = 1
// and signature = 2) and signed_header_data = 10000, a SignedData message whose crx_id = 1 names
// the extension (the first 16 bytes of the SHA-256 of the extension's public key). Every proof
// signs "CRX3 SignedData\0", the signed header data's length (32-bit little-endian), the signed
// header data and the archive. A CRX2 header carries one key and its RSA-SHA1 signature of the
// archive. Every length read from a header is bounded; nothing is read outside the input.
namespace orv::core {

// Headers, keys and signatures larger than these are refused as damaged.
inline constexpr qsizetype maxCrxHeaderBytes = 262144;
inline constexpr qsizetype maxCrxKeyBytes = 8192;
inline constexpr qsizetype maxCrxSignatureBytes = 4096;
inline constexpr qsizetype maxCrxProofs = 16;

// One signature in a CRX3 header.
struct CrxProof
{
    SignatureScheme scheme = SignatureScheme::RsaPkcs1Sha256;
    QByteArray publicKey; // DER SubjectPublicKeyInfo
    QByteArray signature;
};

// The fields of a CRX3 header that the checks read.
struct Crx3Header
{
    QList<CrxProof> proofs;
    QByteArray signedHeaderData; // as it is signed; empty when the header has none
    QByteArray crxId; // SignedData.crx_id as found; empty when missing
};

// Reads a CRX3 header. False for malformed protocol buffers (truncated varints or fields,
// lengths past the end, group or unknown wire types, field number 0), a known field of the
// wrong wire type, a repeated signed header or crx_id, or more than the bounds above allow.
// Unknown fields are skipped as the protocol-buffer rules want.
bool parseCrx3Header(QByteArrayView header, Crx3Header *out);

// The extension id of a 16-byte crx_id: each half-byte as a letter a-p; empty for other sizes.
QString extensionIdOfCrxId(const QByteArray &crxId);
// The extension id of a DER public key.
QString extensionIdOfKey(const QByteArray &publicKey);

// Checks a CRX3 package's proofs over its archive: the header must parse, hold a 16-byte
// crx_id and at least one proof, every proof must verify, and one of them must be made with
// the key crx_id names. Returns the proven extension id, or empty with the German reason.
QString verifyCrx3(QByteArrayView header, QByteArrayView archive, QString *error);
// Checks a CRX2 package's one signature (RSA-SHA1 of the archive under the header's key).
// Returns the key's extension id, or empty with the German reason.
QString verifyCrx2(const QByteArray &publicKey, const QByteArray &signature, QByteArrayView archive,
    QString *error);

} // namespace orv::core
