// CRX signatures against packages signed by keys of the openssl command: what crxToZip accepts
// with and without an id asked for, and what the header parser makes of hostile fields.
#include "extensions/crxverifier.h"
#include "extensions/extensionpackage.h"
#include "support/crxbuilder.h"

#include <QTest>
#include <QtEndian>

using namespace orv::core;
using namespace orv::test;

namespace {

// The fixed messages crxToZip reports. packages and hostileHeaders compare message text exactly,
// so these must match the verifier's wording character for character.
const QString notSigned = QStringLiteral("Das CRX-Paket ist nicht signiert");
const QString badSignature = QStringLiteral("Die Signatur des CRX-Pakets ist ungültig");
const QString broken = QStringLiteral("Beschädigte CRX-Datei");

// Four bytes of value in little-endian order, for the hand-built CRX2 header in packages_data; for
// example, le32(2) gives the bytes 02 00 00 00.
QByteArray le32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A protobuf field key: the field number shifted left by three, with the wire type in the low
// three bits, passed to crx::varint. For example, tag(7, 0) has the value 56 and tag(2, 2) has the
// value 18.
QByteArray tag(quint64 number, int wireType)
{
    return crx::varint((number << 3) | quint64(wireType));
}

// The expected message when the package's own id differs from the one asked for; the package's id
// fills %1 and the asked id fills %2.
QString otherIdMessage(const QString &id, const QString &asked)
{
    return QStringLiteral("Das CRX-Paket gehört zu einer anderen Erweiterung (%1 statt %2)")
        .arg(id, asked);
}

// The expected message when a proof's key is not the key that crx_id names, whether or not an id
// was asked for.
QString notOwnKeyMessage(const QString &id)
{
    return QStringLiteral("Das CRX-Paket ist nicht mit dem Schlüssel seiner ID %1 signiert")
        .arg(id);
}

} // namespace

// packages runs crxToZip end to end on whole files. hostileHeaders feeds malformed header bodies
// to parseCrx3Header and crxToZip. headerFields checks the parsed fields of a good package and the
// header size limit. Keys and archive are made once in initTestCase and shared by every row.
class TestCrxVerifier : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void packages_data();
    void packages();
    void hostileHeaders_data();
    void hostileHeaders();
    void headerFields();

private:
    // A CRX3 file whose one proof, by signer, signs signedHeader and archive.
    QByteArray signedBy(CrxKey &signer, quint32 proofField, const QByteArray &signedHeader,
        const QByteArray &archive);

    // m_rsa and m_ecdsa sign the packages under test; m_other is a second RSA key for proofs and
    // ids that must not match.
    CrxKey m_rsa;
    CrxKey m_ecdsa;
    CrxKey m_other;
    QByteArray m_zip;
};

void TestCrxVerifier::initTestCase()
{
    // When the first RSA key cannot be made, the whole test is skipped instead of failed; once it
    // succeeds, the ECDSA key and the second RSA key must succeed too.
    if (!m_rsa.create(CrxKey::Kind::Rsa))
        QSKIP(qPrintable(m_rsa.error()));
    QVERIFY2(m_ecdsa.create(CrxKey::Kind::Ecdsa), qPrintable(m_ecdsa.error()));
    QVERIFY2(m_other.create(CrxKey::Kind::Rsa), qPrintable(m_other.error()));
    QString reason;
    // signatureVerificationAvailable fills reason when it returns false, and the test stops here
    // with that reason before any row tries to verify a signature.
    QVERIFY2(signatureVerificationAvailable(&reason), qPrintable(reason));
    // The one archive every package below wraps: a manifest and a script. The emptiness check
    // makes sure zipArchive produced bytes, because packages compares each successful payload
    // against exactly these bytes.
    m_zip = zipArchive({{QStringLiteral("manifest.json"),
                            R"({"manifest_version": 3, "name": "Test", "version": "1.0"})"},
        {QStringLiteral("js/popup.js"), "alert(1)"}});
    QVERIFY(!m_zip.isEmpty());
}

// Signs crx::signedMessage of signedHeader and archive with signer, then emits the proof under
// proofField followed by the signed-header field. The result is a header body for crx::file, not a
// whole file. proofField is a parameter so a row can file a proof under the wrong scheme's field.
QByteArray TestCrxVerifier::signedBy(
    CrxKey &signer, quint32 proofField, const QByteArray &signedHeader, const QByteArray &archive)
{
    const QByteArray signature = signer.sign(crx::signedMessage(signedHeader, archive));
    return crx::bytesField(proofField, crx::proof(signer.publicKey(), signature))
        + crx::bytesField(crx::signedHeaderField, signedHeader);
}

void TestCrxVerifier::packages_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("expectedId"); // empty: a file the user picked
    QTest::addColumn<QString>("error"); // empty: the payload is the archive

    const QString rsaId = m_rsa.extensionId();
    const QString ecdsaId = m_ecdsa.extensionId();
    const QString otherId = m_other.extensionId();
    const QByteArray rsaHeader = crx::signedData(m_rsa.crxId());
    const QByteArray rsaPackage = makeCrx3(m_zip, m_rsa).bytes;
    QVERIFY(!rsaPackage.isEmpty());

    QTest::newRow("rsa, id asked for") << rsaPackage << rsaId << QString();
    QTest::newRow("rsa, picked from disk") << rsaPackage << QString() << QString();
    QTest::newRow("ecdsa, id asked for") << makeCrx3(m_zip, m_ecdsa).bytes << ecdsaId << QString();
    QTest::newRow("ecdsa, picked from disk")
        << makeCrx3(m_zip, m_ecdsa).bytes << QString() << QString();
    QTest::newRow("zip picked from disk") << m_zip << QString() << QString();
    QTest::newRow("zip where an id is asked for")
        << m_zip << rsaId << QStringLiteral("Unsigniertes ZIP statt eines signierten CRX-Pakets");
    QTest::newRow("another extension's package")
        << rsaPackage << otherId << otherIdMessage(rsaId, otherId);
    // The asked id is compared as given, so the upper-case form of the right id is reported as
    // another extension.
    QTest::newRow("id asked for in upper case")
        << rsaPackage << rsaId.toUpper() << otherIdMessage(rsaId, rsaId.toUpper());

    QByteArray flipped = rsaPackage;
    // Flips the low bit of the 30th byte from the end, inside the archive that ends the package,
    // so the signed content no longer matches.
    flipped[flipped.size() - 30] = char(flipped.at(flipped.size() - 30) ^ 1);
    QTest::newRow("archive changed after signing") << flipped << rsaId << badSignature;
    QByteArray header = signedBy(m_rsa, crx::rsaProofField, rsaHeader, m_zip);
    header[40] = char(header.at(40) ^ 1); // inside the key: the key no longer parses or differs
    QTest::newRow("key damaged") << crx::file(header, m_zip) << rsaId << badSignature;
    // A valid signature over the real header and archive. badBytes flips one bit of it for the
    // damaged-signature rows, and the no-signed-header row reuses it unchanged.
    const QByteArray goodSignature = m_rsa.sign(crx::signedMessage(rsaHeader, m_zip));
    QByteArray badBytes = goodSignature;
    badBytes[10] = char(badBytes.at(10) ^ 1);
    QTest::newRow("signature damaged") << crx::file(
        crx::bytesField(crx::rsaProofField, crx::proof(m_rsa.publicKey(), badBytes))
            + crx::bytesField(crx::signedHeaderField, rsaHeader),
        m_zip) << rsaId << badSignature;
    QTest::newRow("signature of another archive")
        << crx::file(signedBy(m_rsa, crx::rsaProofField, rsaHeader, m_zip + "x"), m_zip) << rsaId
        << badSignature;
    // A signature over the bare archive, without the signed-header framing of crx::signedMessage,
    // is refused even though the key and archive are right.
    QTest::newRow("signature of the archive alone") << crx::file(
        crx::bytesField(crx::rsaProofField, crx::proof(m_rsa.publicKey(), m_rsa.sign(m_zip)))
            + crx::bytesField(crx::signedHeaderField, rsaHeader),
        m_zip) << QString() << badSignature;
    // The proof field names the scheme, so an RSA signature under the ECDSA field is refused, and
    // the reverse case too.
    QTest::newRow("rsa proof filed as ecdsa")
        << crx::file(signedBy(m_rsa, crx::ecdsaProofField, rsaHeader, m_zip), m_zip) << rsaId
        << badSignature;
    QTest::newRow("ecdsa proof filed as rsa") << crx::file(
        signedBy(m_ecdsa, crx::rsaProofField, crx::signedData(m_ecdsa.crxId()), m_zip), m_zip)
                                              << ecdsaId << badSignature;
    // The key with a byte after it would name another id for the same key.
    const QByteArray paddedKey = m_rsa.publicKey() + '\0';
    // paddedHeader names the crx_id of the padded key, so id and key agree and only the trailing
    // zero byte differs; the package is still refused.
    const QByteArray paddedHeader = crx::signedData(crx::crxIdOf(paddedKey));
    QTest::newRow("key with a byte after it") << crx::file(
        crx::bytesField(crx::rsaProofField,
            crx::proof(paddedKey, m_rsa.sign(crx::signedMessage(paddedHeader, m_zip))))
            + crx::bytesField(crx::signedHeaderField, paddedHeader),
        m_zip) << QString() << badSignature;

    // A valid proof by a key other than the one crx_id names proves nothing about the id.
    QTest::newRow("proof by another key, id asked for")
        << crx::file(signedBy(m_other, crx::rsaProofField, rsaHeader, m_zip), m_zip) << rsaId
        << notOwnKeyMessage(rsaId);
    // Even with no id asked for, a proof by a key other than the one crx_id names is refused, and
    // the message names crx_id's extension.
    QTest::newRow("proof by another key, picked from disk")
        << crx::file(signedBy(m_other, crx::rsaProofField, rsaHeader, m_zip), m_zip) << QString()
        << notOwnKeyMessage(rsaId);
    // A second proof (a publisher's, say) is welcome when it holds, and fatal when it does not.
    const QByteArray otherProof = crx::bytesField(crx::rsaProofField,
        crx::proof(m_other.publicKey(), m_other.sign(crx::signedMessage(rsaHeader, m_zip))));
    // The foreign proof comes first; its position does not matter, and with both proofs valid the
    // archive is returned.
    QTest::newRow("own proof and another valid one")
        << crx::file(otherProof + signedBy(m_rsa, crx::rsaProofField, rsaHeader, m_zip), m_zip)
        << rsaId << QString();
    // One proof with a damaged signature sinks the package even though the own proof after it
    // holds.
    QTest::newRow("own proof and a broken one") << crx::file(
        crx::bytesField(crx::rsaProofField, crx::proof(m_other.publicKey(), badBytes))
            + signedBy(m_rsa, crx::rsaProofField, rsaHeader, m_zip),
        m_zip) << rsaId << badSignature;
    // Field 7 as varint 300, field 8 as fixed64 with eight bytes, field 9 as fixed32 with four
    // bytes and field 11 as length-delimited are all skipped. So is an extra field 2 inside the
    // signed data, which the signature covers.
    QTest::newRow("unknown fields skipped") << crx::file(tag(7, 0) + crx::varint(300) + tag(8, 1)
            + QByteArray(8, 'f') + tag(9, 5) + QByteArray(4, 'g') + crx::bytesField(11, "unbekannt")
            + signedBy(m_rsa, crx::rsaProofField,
                crx::signedData(m_rsa.crxId()) + crx::bytesField(2, "mehr"), m_zip),
        m_zip) << rsaId << QString();

    // A missing proof or a missing signed header gives notSigned rather than broken.
    QTest::newRow("no proof") << crx::file(crx::bytesField(crx::signedHeaderField, rsaHeader),
        m_zip) << QString() << notSigned;
    QTest::newRow("no signed header") << crx::file(
        crx::bytesField(crx::rsaProofField, crx::proof(m_rsa.publicKey(), goodSignature)), m_zip)
                                      << QString() << notSigned;
    // A crx_id must be 16 bytes; with 15 the package counts as broken rather than badly signed.
    QTest::newRow("crx_id of 15 bytes") << crx::file(
        signedBy(m_rsa, crx::rsaProofField, crx::signedData(m_rsa.crxId().left(15)), m_zip), m_zip)
                                        << QString() << broken;

    // makeCrx2 builds the same archive in the older format, which must also yield the archive and
    // an id check.
    const QByteArray crx2Package = makeCrx2(m_zip, m_rsa).bytes;
    QVERIFY(!crx2Package.isEmpty());
    QTest::newRow("crx2, id asked for") << crx2Package << rsaId << QString();
    QTest::newRow("crx2, picked from disk") << crx2Package << QString() << QString();
    QTest::newRow("crx2, another extension's")
        << crx2Package << otherId << otherIdMessage(rsaId, otherId);
    QByteArray crx2Flipped = crx2Package;
    crx2Flipped[crx2Flipped.size() - 30] = char(crx2Flipped.at(crx2Flipped.size() - 30) ^ 1);
    QTest::newRow("crx2, archive changed") << crx2Flipped << QString() << badSignature;
    // Builds a CRX2 file by hand: "Cr24", version 2, key length and signature length, each
    // little-endian, then key, signature and archive. This lets a row pair any key with any
    // signature.
    const auto crx2With = [this](const QByteArray &key, const QByteArray &signature) {
        return "Cr24" + le32(2) + le32(quint32(key.size())) + le32(quint32(signature.size())) + key
            + signature + m_zip;
    };
    // The signature here comes from sign, not signSha1, so it is refused.
    QTest::newRow("crx2, SHA-256 instead of SHA-1")
        << crx2With(m_rsa.publicKey(), m_rsa.sign(m_zip)) << QString() << badSignature;
    QTest::newRow("crx2, another key's signature")
        << crx2With(m_rsa.publicKey(), m_other.signSha1(m_zip)) << QString() << badSignature;
    // An ECDSA key in a CRX2 file is refused even with a SHA-1 signature over the archive.
    QTest::newRow("crx2, ecdsa key")
        << crx2With(m_ecdsa.publicKey(), m_ecdsa.signSha1(m_zip)) << QString() << badSignature;
}

void TestCrxVerifier::packages()
{
    QFETCH(QByteArray, package);
    QFETCH(QString, expectedId);
    QFETCH(QString, error);
    QString message;
    // crxToZip returns the archive and leaves message empty on success; on failure it returns
    // nothing and sets message. Both results are compared against every row.
    const QByteArray payload = crxToZip(package, expectedId, &message);
    QCOMPARE(message, error);
    QCOMPARE(payload, error.isEmpty() ? m_zip : QByteArray());
}

void TestCrxVerifier::hostileHeaders_data()
{
    QTest::addColumn<QByteArray>("header");
    const QByteArray key = m_rsa.publicKey();
    // A proof with a three-byte signature and a well-formed signed header, so each row below is
    // malformed only in the part its name gives.
    const QByteArray proof = crx::bytesField(crx::rsaProofField, crx::proof(key, "sig"));
    const QByteArray signedHeader =
        crx::bytesField(crx::signedHeaderField, crx::signedData(m_rsa.crxId()));

    // A varint byte with its continuation bit set and nothing after it.
    QTest::newRow("tag varint cut off") << QByteArray("\x80");
    QTest::newRow("length varint cut off") << proof + tag(2, 2) + QByteArray("\x80");
    QTest::newRow("length past the end") << tag(2, 2) + crx::varint(5) + "abc";
    // A length of 2^63, far past the three bytes that follow; added to a read position it could
    // exceed a signed size.
    QTest::newRow("length of 2^63") << tag(2, 2) + crx::varint(quint64(1) << 63) + "abc";
    // Ten 0xFF bytes and then 0x01 make an eleven-byte varint, one byte more than a 64-bit value
    // can need.
    QTest::newRow("varint of eleven bytes")
        << tag(7, 0) + QByteArray(10, char(0xFF)) + QByteArray("\x01");
    // Nine 0xFF bytes carry 63 bits, so the tenth byte, 0x02, sets bit 64.
    QTest::newRow("varint past 64 bits") << tag(7, 0) + QByteArray(9, char(0xFF)) + "\x02";
    QTest::newRow("fixed64 cut off") << tag(7, 1) + QByteArray(7, 'x');
    QTest::newRow("fixed32 cut off") << tag(7, 5) + QByteArray(3, 'x');
    // Group wire types 3 and 4 are refused, as is the unused wire type 6 and field number 0.
    QTest::newRow("group") << tag(7, 3) + tag(7, 4);
    QTest::newRow("wire type 6") << tag(7, 6);
    QTest::newRow("field number 0") << tag(0, 2) + crx::varint(0);
    QTest::newRow("proof as varint") << tag(2, 0) + crx::varint(1) + signedHeader;
    QTest::newRow("signed header as fixed32") << proof + tag(10000, 5) + QByteArray(4, 'x');
    QTest::newRow("signed header twice") << proof + signedHeader + signedHeader;
    // Two crx_id fields inside one signed-data body are refused, just as two signed-header fields
    // are.
    QTest::newRow("crx_id twice") << proof
            + crx::bytesField(crx::signedHeaderField,
                crx::signedData(m_rsa.crxId()) + crx::signedData(m_rsa.crxId()));
    QTest::newRow("crx_id as varint")
        << proof + crx::bytesField(crx::signedHeaderField, tag(1, 0) + crx::varint(1));
    QTest::newRow("proof cut off inside")
        << crx::bytesField(crx::rsaProofField, tag(1, 2) + crx::varint(100) + "kurz")
            + signedHeader;
    QTest::newRow("signed data cut off inside")
        << proof + crx::bytesField(crx::signedHeaderField, tag(1, 2) + crx::varint(16) + "kurz");
    QTest::newRow("public key twice")
        << crx::bytesField(crx::rsaProofField, crx::proof(key, "sig") + crx::bytesField(1, key))
            + signedHeader;
    // One byte over maxCrxKeyBytes, and below that one byte over maxCrxSignatureBytes, is enough
    // to be refused.
    QTest::newRow("key too long") << crx::bytesField(crx::rsaProofField,
                                         crx::proof(QByteArray(maxCrxKeyBytes + 1, 'k'), "sig"))
            + signedHeader;
    QTest::newRow("signature too long")
        << crx::bytesField(
               crx::rsaProofField, crx::proof(key, QByteArray(maxCrxSignatureBytes + 1, 's')))
            + signedHeader;
    QByteArray many;
    // The loop runs for i from 0 to maxCrxProofs inclusive, so the header holds maxCrxProofs + 1
    // proofs, one over the limit.
    for (int i = 0; i <= maxCrxProofs; ++i)
        many += proof;
    QTest::newRow("too many proofs") << many + signedHeader;
}

void TestCrxVerifier::hostileHeaders()
{
    QFETCH(QByteArray, header);
    Crx3Header parsed;
    // Every row must be refused by the parser directly, and also by crxToZip with the broken
    // message, with no id asked for.
    QVERIFY(!parseCrx3Header(header, &parsed));
    QString message;
    QCOMPARE(crxToZip(crx::file(header, m_zip), QString(), &message), QByteArray());
    QCOMPARE(message, broken);
    // Cut short at every byte, the header never reads past its end (the sanitizer builds and
    // the fuzz target watch for that); each prefix is either refused or read as shorter.
    for (qsizetype length = 0; length < header.size(); ++length)
        parseCrx3Header(QByteArrayView(header).first(length), &parsed);
}

void TestCrxVerifier::headerFields()
{
    const QByteArray package = makeCrx3(m_zip, m_ecdsa).bytes;
    // The header length is read as four little-endian bytes at offset 8, and the header body
    // starts at offset 12, after the magic and version.
    const quint32 length = qFromLittleEndian<quint32>(package.constData() + 8);
    Crx3Header parsed;
    QVERIFY(parseCrx3Header(QByteArrayView(package).sliced(12, length), &parsed));
    QCOMPARE(parsed.proofs.size(), 1);
    // A package made with the ECDSA key is read as the EcdsaP256Sha256 scheme, with that key and
    // its crx_id.
    QCOMPARE(parsed.proofs.first().scheme, SignatureScheme::EcdsaP256Sha256);
    QCOMPARE(parsed.proofs.first().publicKey, m_ecdsa.publicKey());
    QCOMPARE(parsed.crxId, m_ecdsa.crxId());
    QCOMPARE(parsed.signedHeaderData, crx::signedData(m_ecdsa.crxId()));
    QCOMPARE(extensionIdOfKey(m_ecdsa.publicKey()), m_ecdsa.extensionId());
    // Sixteen bytes become 32 letters: sixteen zero bytes give all 'a' and sixteen 0xFF bytes give
    // all 'p', consistent with one letter per 4-bit half, from 'a' for 0 to 'p' for 15.
    QCOMPARE(extensionIdOfCrxId(QByteArray(16, '\0')), QString(32, QLatin1Char('a')));
    QCOMPARE(extensionIdOfCrxId(QByteArray(16, char(0xFF))), QString(32, QLatin1Char('p')));
    // The header limit: a large, otherwise valid header is refused before it is read.
    const QByteArray padding = crx::bytesField(11, QByteArray(maxCrxHeaderBytes, 'x'));
    // A field-11 padding of maxCrxHeaderBytes bytes, plus its key and length, pushes an otherwise
    // valid signed header over the limit, and it is refused as broken.
    QString message;
    const QByteArray signedHeader = crx::signedData(m_rsa.crxId());
    QCOMPARE(crxToZip(crx::file(padding + signedBy(m_rsa, crx::rsaProofField, signedHeader, m_zip),
                          m_zip),
                 QString(), &message),
        QByteArray());
    QCOMPARE(message, broken);
}

// No window is needed, since these tests only handle bytes and keys.
QTEST_GUILESS_MAIN(TestCrxVerifier)

#include "tst_crxverifier.moc"
