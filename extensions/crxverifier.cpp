/*
 * Parses CRX3 headers with a bounds-checked protocol-buffer field walker and checks the signatures
 * of CRX2 and CRX3 packages through verifySignature. FieldReader yields one field at a time.
 * parseCrx3Header uses it to collect proofs through parseProof, and the signed header with its
 * crx_id through parseSignedData. verifyCrx3 then rebuilds the signed message from a fixed
 * context, the signed header's length, the signed header and the archive. It requires every proof
 * to verify and one proof's key to hash to crx_id. verifyCrx2 checks one RSA-SHA1 signature over
 * the archive and derives the id from the key.
 */
#include "extensions/crxverifier.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <utility>

namespace orv::core {

namespace {

// CrxFileHeader, AsymmetricKeyProof and SignedData field numbers.
constexpr quint64 rsaProofField = 2;
constexpr quint64 ecdsaProofField = 3;
constexpr quint64 signedHeaderField = 10000;
constexpr quint64 proofKeyField = 1;
constexpr quint64 proofSignatureField = 2;
constexpr quint64 crxIdField = 1;
// A crx_id of 16 bytes yields a 32-letter id, one letter per half-byte, in extensionIdOfCrxId.
constexpr qsizetype crxIdBytes = 16;

// Tags whose low three bits are not one of these make next() fail.
enum WireType { Varint = 0, Fixed64 = 1, LengthDelimited = 2, Fixed32 = 5 };

// Walks the fields of one protocol-buffer message. Every read is checked against the end, so
// a hostile message can only end the walk early.
class FieldReader
{
public:
    explicit FieldReader(QByteArrayView data)
        : m_data(data)
    { }

    // Moves to the next field; false at the end and on malformed input (then failed() is true).
    bool next()
    {
        // A clean end returns false without setting failed, so an empty message parses as one with
        // no fields.
        if (m_pos >= m_data.size())
            return false;
        quint64 tag = 0;
        // A tag carries the field number above its three wire-type bits. For example, tag byte
        // 0x12 gives field 2 with wire type 2.
        if (!readVarint(&tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1FFFFFFF)
            return fail();
        number = tag >> 3;
        wireType = int(tag & 7);
        // Cleared for every field so that a varint or fixed field never shows the slice of an
        // earlier length-delimited one.
        value = {};
        switch (wireType) {
        case Varint: {
            quint64 ignored = 0;
            // The value is read only to move past it. The "|| fail()" form returns true on success
            // and otherwise false with failed set.
            return readVarint(&ignored) || fail();
        }
        case Fixed64:
            return skip(8) || fail();
        case Fixed32:
            return skip(4) || fail();
        case LengthDelimited: {
            quint64 length = 0;
            // The length is compared in 64 bits against the bytes left, so a huge length cannot
            // wrap into a small qsizetype. For example, with 5 bytes left a length of 6 fails.
            if (!readVarint(&length) || length > quint64(m_data.size() - m_pos))
                return fail();
            // value views the caller's data, so the parse functions copy it with toByteArray
            // before keeping it.
            value = m_data.sliced(m_pos, qsizetype(length));
            m_pos += qsizetype(length);
            return true;
        }
        default: // groups (3, 4) and the unused types 6 and 7
            return fail();
        }
    }

    bool failed() const { return m_failed; }

    quint64 number = 0;
    int wireType = 0;
    QByteArrayView value; // the contents of a length-delimited field

private:
    // Jumping to the end makes every later next() return false without reading again.
    bool fail()
    {
        m_failed = true;
        m_pos = m_data.size();
        return false;
    }

    // At most ten bytes, the last of which may carry only the top bit of 64.
    bool readVarint(quint64 *out)
    {
        quint64 result = 0;
        for (int i = 0; i < 10; ++i) {
            if (m_pos >= m_data.size())
                return false;
            const quint8 byte = quint8(m_data.at(m_pos++));
            // By the tenth byte 63 bits are filled, so only 0 or 1 fits. Ten 0xFF bytes fail here.
            if (i == 9 && byte > 1)
                return false;
            result |= quint64(byte & 0x7F) << (7 * i);
            if (!(byte & 0x80)) {
                *out = result;
                return true;
            }
        }
        // Ten bytes that all carry a continuation bit are malformed.
        return false;
    }

    bool skip(qsizetype count)
    {
        // Compared as bytes left minus count, so no position sum can overflow.
        if (m_data.size() - m_pos < count)
            return false;
        m_pos += count;
        return true;
    }

    QByteArrayView m_data;
    qsizetype m_pos = 0;
    bool m_failed = false;
};

// Takes fields 1 and 2 as key and signature and skips every other field. A wrong wire type, a
// repeat or an oversized value rejects the whole proof.
bool parseProof(QByteArrayView data, SignatureScheme scheme, CrxProof *out)
{
    out->scheme = scheme;
    FieldReader reader(data);
    while (reader.next()) {
        if (reader.number != proofKeyField && reader.number != proofSignatureField)
            continue;
        if (reader.wireType != LengthDelimited)
            return false;
        QByteArray &target = reader.number == proofKeyField ? out->publicKey : out->signature;
        const qsizetype bound =
            reader.number == proofKeyField ? maxCrxKeyBytes : maxCrxSignatureBytes;
        // A null target means the field has not been seen yet, so a second occurrence is caught
        // here.
        if (!target.isNull() || reader.value.size() > bound)
            return false;
        target = reader.value.toByteArray();
        if (target.isNull())
            target = QByteArray(""); // present but empty, still counts as given
    }
    return !reader.failed();
}

// Reads only crx_id. Other SignedData fields are skipped, while a repeated or non-length-delimited
// crx_id rejects the header.
bool parseSignedData(QByteArrayView data, QByteArray *crxId)
{
    FieldReader reader(data);
    while (reader.next()) {
        if (reader.number != crxIdField)
            continue;
        if (reader.wireType != LengthDelimited || !crxId->isNull())
            return false;
        *crxId = reader.value.toByteArray();
        if (crxId->isNull())
            *crxId = QByteArray("");
    }
    return !reader.failed();
}

// Returns an empty string so callers can write "return setError(...)" where an empty result means
// failure.
QString setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return {};
}

// Signature checks need libcrypto; without it nothing can be accepted.
bool verificationAvailable(QString *error)
{
    QString reason;
    if (signatureVerificationAvailable(&reason))
        return true;
    setError(error, QStringLiteral("Signatur nicht prüfbar: ") + reason);
    return false;
}

const QString broken = QStringLiteral("Beschädigte CRX-Datei");
const QString badSignature = QStringLiteral("Die Signatur des CRX-Pakets ist ungültig");

} // namespace

// out is reset first. On false it may still hold fields read before the fault, so callers must not
// use it then.
bool parseCrx3Header(QByteArrayView header, Crx3Header *out)
{
    *out = {};
    bool haveSignedHeader = false;
    FieldReader reader(header);
    while (reader.next()) {
        if (reader.number == rsaProofField || reader.number == ecdsaProofField) {
            // At most maxCrxProofs proofs are kept in total: a 17th proof field of either kind
            // returns false.
            if (reader.wireType != LengthDelimited || out->proofs.size() >= maxCrxProofs)
                return false;
            CrxProof proof;
            if (!parseProof(reader.value,
                    reader.number == rsaProofField ? SignatureScheme::RsaPkcs1Sha256
                                                   : SignatureScheme::EcdsaP256Sha256,
                    &proof))
                return false;
            out->proofs.append(proof);
        } else if (reader.number == signedHeaderField) {
            if (reader.wireType != LengthDelimited || haveSignedHeader)
                return false;
            haveSignedHeader = true;
            // The raw bytes are kept because the signatures cover exactly these bytes.
            out->signedHeaderData = reader.value.toByteArray();
            if (!parseSignedData(reader.value, &out->crxId))
                return false;
        }
    }
    return !reader.failed();
}

QString extensionIdOfCrxId(const QByteArray &crxId)
{
    if (crxId.size() != crxIdBytes)
        return {};
    QString id;
    id.reserve(2 * crxIdBytes);
    for (const char byte : crxId) {
        // Each byte gives two letters, high half first. Byte 0x3A becomes "d" then "k".
        id.append(QLatin1Char(char('a' + ((quint8(byte) >> 4) & 0xF))));
        id.append(QLatin1Char(char('a' + (quint8(byte) & 0xF))));
    }
    return id;
}

QString extensionIdOfKey(const QByteArray &publicKey)
{
    // The id is made from the first 16 bytes of the SHA-256 of the key bytes exactly as stored.
    return extensionIdOfCrxId(
        QCryptographicHash::hash(publicKey, QCryptographicHash::Sha256).left(crxIdBytes));
}

QString verifyCrx3(QByteArrayView header, QByteArrayView archive, QString *error)
{
    Crx3Header parsed;
    if (header.size() > maxCrxHeaderBytes || !parseCrx3Header(header, &parsed))
        return setError(error, broken);
    // A missing proof or an empty crx_id is reported as unsigned, while a crx_id of the wrong size
    // is reported as damaged.
    if (parsed.proofs.isEmpty() || parsed.crxId.isEmpty())
        return setError(error, QStringLiteral("Das CRX-Paket ist nicht signiert"));
    if (parsed.crxId.size() != crxIdBytes)
        return setError(error, broken);
    // This check comes after parsing, so a damaged or unsigned package gets its own message even
    // when no crypto library is present. verificationAvailable has already written the error.
    if (!verificationAvailable(error))
        return {};

    // The explicit length keeps the trailing NUL byte as part of the context.
    static const QByteArrayView context("CRX3 SignedData\0", 16);
    char length[4];
    // For example, a signed header of 300 bytes gives the bytes 2C 01 00 00.
    qToLittleEndian(quint32(parsed.signedHeaderData.size()), length);
    // In this order the pieces form the signed message. The archive stays a view rather than being
    // joined into one buffer.
    const QList<QByteArrayView> message {
        context, QByteArrayView(length, 4), parsed.signedHeaderData, archive};
    const QString id = extensionIdOfCrxId(parsed.crxId);
    bool idProven = false;
    // Every proof must hold, as Chromium wants it; one of them must be the extension's own.
    for (const CrxProof &proof : std::as_const(parsed.proofs)) {
        if (!verifySignature(proof.scheme, proof.publicKey, message, proof.signature))
            return setError(error, badSignature);
        // Any one proof whose key hashes to crx_id is enough here, but every proof must still have
        // verified.
        idProven = idProven || extensionIdOfKey(proof.publicKey) == id;
    }
    if (!idProven)
        return setError(error,
            QStringLiteral("Das CRX-Paket ist nicht mit dem Schlüssel seiner ID %1 signiert")
                .arg(id));
    return id;
}

QString verifyCrx2(const QByteArray &publicKey, const QByteArray &signature, QByteArrayView archive,
    QString *error)
{
    // An empty key or signature counts as unsigned rather than damaged.
    if (publicKey.isEmpty() || signature.isEmpty())
        return setError(error, QStringLiteral("Das CRX-Paket ist nicht signiert"));
    if (publicKey.size() > maxCrxKeyBytes || signature.size() > maxCrxSignatureBytes)
        return setError(error, broken);
    if (!verificationAvailable(error))
        return {};
    if (!verifySignature(SignatureScheme::RsaPkcs1Sha1, publicKey, {archive}, signature))
        return setError(error, badSignature);
    // CRX2 carries no crx_id, so the id comes straight from the verified key.
    return extensionIdOfKey(publicKey);
}

} // namespace orv::core
