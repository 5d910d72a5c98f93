/*
 * Checks the update signature verifier against the Wycheproof P-256 vectors, hand-built DER
 * variants of one known signature, raw edge values and signatures made by the openssl command.
 * verifyUpdateSignature takes a message, Base64 DER text and an optional 64-byte x||y key; with no
 * key it uses the built-in one. ecdsaP256Verify takes raw r||s and returns the kEcdsa result
 * codes. Each *_data slot fills rows that its matching slot fetches. m_signer's key pair is
 * created once in initTestCase and used only by opensslSignatures.
 */
#include "support/opensslsigner.h"
#include "update/updatesignature.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orv::core;

namespace {

// Wycheproof's first vector: a valid signature over the empty message whose r needs 33 bytes.
const QByteArray kKey =
    QByteArray::fromHex("04aaec73635726f213fb8a9e64da3b8632e41495a944d0045b522eba7240fad5"
                        "87d9315798aaa3a5ba01775787ced05eaaf7b4e09fc81d6d1aa546e8365d525d");
// kR and kS are the raw 32-byte big-endian r and s. kR starts with 0xb2, so its DER form needs a
// leading 0x00 and takes 33 bytes.
const QByteArray kR =
    QByteArray::fromHex("b292a619339f6e567a305c951c0dcbcc42d16e47f219f9e98e76e09d8770b34a");
const QByteArray kS =
    QByteArray::fromHex("0177e60492c5a8242f76f07bfe3661bde59ec2a17ce5bd2dab2abebdf89a62e2");
// The rows use kOrder and kPrime where the verifier must refuse a value equal to n, or a
// coordinate equal to p.
const QByteArray kOrder =
    QByteArray::fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
const QByteArray kPrime =
    QByteArray::fromHex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");

// Writes the content as it is, behind tag 0x02 and a one-byte short-form length, so rows can build
// non-minimal or negative integers on purpose. Content longer than 127 bytes would not encode
// correctly.
QByteArray derInteger(const QByteArray &content)
{
    return QByteArray(1, '\x02') + char(content.size()) + content;
}

// Tag 0x30 with the same one-byte short-form length as derInteger.
QByteArray derSequence(const QByteArray &content)
{
    return QByteArray(1, '\x30') + char(content.size()) + content;
}

// The minimal DER encoding of the raw values (big-endian, 32 bytes each).
QByteArray minimalDer(QByteArray r, QByteArray s)
{
    // Strips leading zero bytes but keeps at least one, then adds 0x00 when the top bit is set,
    // because DER integers are signed. kR becomes 33 bytes and kS stays 32, so the sequence length
    // is 2+33+2+32 = 69.
    for (QByteArray *v : {&r, &s}) {
        while (v->size() > 1 && v->at(0) == 0)
            v->remove(0, 1);
        if (uchar(v->at(0)) >= 0x80)
            v->prepend('\0');
    }
    return derSequence(derInteger(r) + derInteger(s));
}

// Passes a 64-byte r||s and a 64-byte key by pointer, so every row must supply buffers of those
// sizes. Only the hash carries an explicit length.
int rawVerify(const QByteArray &raw, const QByteArray &key, const QByteArray &hash)
{
    return ecdsaP256Verify(reinterpret_cast<const uchar *>(raw.constData()),
        reinterpret_cast<const uchar *>(key.constData()),
        reinterpret_cast<const uchar *>(hash.constData()), std::size_t(hash.size()));
}

QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

} // namespace

class TestUpdateSignature : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void wycheproof_data();
    void wycheproof();
    void derEncoding_data();
    void derEncoding();
    void rawResultCodes_data();
    void rawResultCodes();
    void keyLength();
    void builtInKeyIsOnTheCurve();
    void opensslSignatures_data();
    void opensslSignatures();

private:
    orv::test::OpensslSigner m_signer; // the key pair made for this run
};

// Fails the run with the signer's message when creation fails even though openssl is present.
void TestUpdateSignature::initTestCase()
{
    // Without the openssl command only the comparison with its signatures is skipped.
    if (!m_signer.create())
        QVERIFY2(!m_signer.available(), qPrintable(m_signer.error()));
}

void TestUpdateSignature::wycheproof_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("der");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("valid");

    QFile file(QStringLiteral(ORV_TEST_DATA "/update/wycheproof_ecdsa_secp256r1_sha256_test.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    int rows = 0;
    for (const QJsonValue group : root.value(QStringLiteral("testGroups")).toArray()) {
        const QJsonObject g = group.toObject();
        // Wycheproof gives 0x04||x||y (65 bytes). mid(1) drops the prefix, because the verifier
        // takes 64 bytes, as keyLength shows.
        const QByteArray point = QByteArray::fromHex(g.value(QStringLiteral("publicKey"))
                                                         .toObject()
                                                         .value(QStringLiteral("uncompressed"))
                                                         .toString()
                                                         .toLatin1());
        QCOMPARE(point.size(), 65);
        const QByteArray key = point.mid(1);
        for (const QJsonValue test : g.value(QStringLiteral("tests")).toArray()) {
            const QJsonObject t = test.toObject();
            const QString result = t.value(QStringLiteral("result")).toString();
            // The file has no "acceptable" cases; should a later copy bring some (BER leniency
            // and the like), the strict parser refuses them, so they count as invalid here.
            QVERIFY(result == QLatin1String("valid") || result == QLatin1String("invalid")
                || result == QLatin1String("acceptable"));
            const int id = t.value(QStringLiteral("tcId")).toInt();
            QTest::addRow("tc%d %s", id, qPrintable(t.value(QStringLiteral("comment")).toString()))
                << QByteArray::fromHex(t.value(QStringLiteral("msg")).toString().toLatin1())
                << QByteArray::fromHex(t.value(QStringLiteral("sig")).toString().toLatin1()) << key
                << (result == QLatin1String("valid"));
            ++rows;
        }
    }
    // Matching numberOfTests makes a truncated or reshaped file fail instead of quietly testing
    // fewer vectors.
    QCOMPARE(rows, root.value(QStringLiteral("numberOfTests")).toInt());
}

void TestUpdateSignature::wycheproof()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, der);
    QFETCH(QByteArray, key);
    QFETCH(bool, valid);
    // The vector's hex DER is decoded and re-encoded as Base64, since the verifier only accepts
    // the text form.
    QCOMPARE(verifyUpdateSignature(message, der.toBase64(), key), valid);
}

void TestUpdateSignature::derEncoding_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");

    const QByteArray good = minimalDer(kR, kS);
    QCOMPARE(good.at(3), '\x21'); // r takes 33 bytes, the first one 0x00
    QTest::newRow("minimal") << good.toBase64() << true;
    // White space around the text is accepted. White space alone (next rows) is not.
    QTest::newRow("surrounding white space") << " \n\t" + good.toBase64() + "\r\n " << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("only white space") << QByteArray(" \n ") << false;
    QByteArray badChar = good.toBase64();
    // '*' is in neither Base64 alphabet.
    badChar[4] = '*';
    QTest::newRow("character outside the alphabet") << badChar << false;
    QTest::newRow("url-safe alphabet")
        << QByteArray::fromHex("30060201ff0201ff").toBase64(QByteArray::Base64UrlEncoding) << false;
    QTest::newRow("trailing byte") << (good + '\0').toBase64() << false;
    // good.mid(2) is the two integers. The extra zero byte is wrapped so that the sequence length
    // covers it.
    QTest::newRow("trailing byte inside the sequence")
        << derSequence(good.mid(2) + '\0').toBase64() << false;
    QByteArray longer = good;
    // A length one larger claims a byte that is not there. One smaller leaves the last byte
    // outside the sequence.
    longer[1] = char(longer.at(1) + 1);
    QTest::newRow("sequence length too long") << longer.toBase64() << false;
    QByteArray shorter = good;
    shorter[1] = char(shorter.at(1) - 1);
    QTest::newRow("sequence length too short") << shorter.toBase64() << false;
    // 0x81 brings a long-form length, which DER forbids for lengths below 128.
    QTest::newRow("long-form sequence length")
        << (QByteArray("\x30\x81", 2) + char(good.size() - 2) + good.mid(2)).toBase64() << false;
    // Without the 0x00, kR's top bit makes it negative.
    QTest::newRow("negative r") << derSequence(derInteger(kR) + derInteger(kS)).toBase64() << false;
    QTest::newRow("33-byte r not starting with 0x00")
        << derSequence(derInteger('\x01' + kR) + derInteger(kS)).toBase64() << false;
    // kS starts with 0x01, so a leading 0x00 is not minimal.
    QTest::newRow("s with a needless leading zero")
        << derSequence(derInteger('\0' + kR) + derInteger('\0' + kS)).toBase64() << false;
    QTest::newRow("s of 34 bytes")
        << derSequence(derInteger('\0' + kR) + derInteger(QByteArray(2, '\0') + kS)).toBase64()
        << false;
    QTest::newRow("empty integer")
        << derSequence(derInteger('\0' + kR) + derInteger(kS) + QByteArray("\x02\x00", 2))
               .toBase64()
        << false;
    QTest::newRow("one integer only") << derSequence(derInteger('\0' + kR)).toBase64() << false;
    QByteArray wrongTag = good;
    wrongTag[2] = '\x03';
    QTest::newRow("wrong integer tag") << wrongTag.toBase64() << false;
    QByteArray wrongSeq = good;
    wrongSeq[0] = '\x31';
    QTest::newRow("set instead of sequence") << wrongSeq.toBase64() << false;
    // The second integer claims 0x21 bytes but only 32 follow.
    QTest::newRow("integer length past the end")
        << derSequence(derInteger('\0' + kR) + QByteArray("\x02\x21", 2) + kS).toBase64() << false;
}

void TestUpdateSignature::derEncoding()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    // The empty message and kKey match the known vector, so only the encoding decides each row.
    QCOMPARE(verifyUpdateSignature(QByteArray(), text, kKey), valid);
}

void TestUpdateSignature::rawResultCodes_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("hash");
    QTest::addColumn<int>("result");

    const QByteArray key = kKey;
    // The hash of the empty message is what kR and kS sign.
    const QByteArray hash = sha256(QByteArray());
    const QByteArray zero(32, '\0');
    QTest::newRow("valid") << kR + kS << key << hash << kEcdsaOk;
    QTest::newRow("hash longer than 32 bytes uses its first 32")
        << kR + kS << key << hash + QByteArray("more") << kEcdsaOk;
    QByteArray changed = hash;
    // Flipping the lowest bit of the last byte yields a different hash.
    changed[31] = char(changed.at(31) ^ 1);
    QTest::newRow("other hash") << kR + kS << key << changed << kEcdsaInvalidSignature;
    QTest::newRow("r = 0") << zero + kS << key << hash << kEcdsaInvalidSignature;
    QTest::newRow("s = 0") << kR + zero << key << hash << kEcdsaInvalidSignature;
    QTest::newRow("s = n") << kR + kOrder << key << hash << kEcdsaInvalidSignature;
    QTest::newRow("r = n") << kOrder + kS << key << hash << kEcdsaInvalidSignature;
    QTest::newRow("s all ones") << kR + QByteArray(32, '\xff') << key << hash
                                << kEcdsaInvalidSignature;
    // Only the named coordinate is replaced by p. The other keeps its real value.
    QTest::newRow("x = p") << kR + kS << kPrime + key.mid(32) << hash << kEcdsaInvalidKey;
    QTest::newRow("y = p") << kR + kS << key.left(32) + kPrime << hash << kEcdsaInvalidKey;
    QByteArray offCurve = key;
    offCurve[63] = char(offCurve.at(63) ^ 1);
    QTest::newRow("point off the curve") << kR + kS << offCurve << hash << kEcdsaInvalidKey;
    QTest::newRow("zero point") << kR + kS << QByteArray(64, '\0') << hash << kEcdsaInvalidKey;
    // Both parts are faulty here, so the code shows that the signature is checked before the key.
    QTest::newRow("bad signature checked before the key")
        << zero + kS << offCurve << hash << kEcdsaInvalidSignature;
}

void TestUpdateSignature::rawResultCodes()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, hash);
    QFETCH(int, result);
    QCOMPARE(rawVerify(raw, key, hash), result);
}

void TestUpdateSignature::keyLength()
{
    const QByteArray text = minimalDer(kR, kS).toBase64();
    QVERIFY(verifyUpdateSignature(QByteArray(), text, kKey));
    // The 65-byte prefixed form and a 63-byte key are both refused.
    QVERIFY(!verifyUpdateSignature(QByteArray(), text, '\x04' + kKey)); // with the 0x04 prefix
    QVERIFY(!verifyUpdateSignature(QByteArray(), text, kKey.left(63)));
    QVERIFY(!verifyUpdateSignature(QByteArray(), text)); // the built-in key is another one
}

void TestUpdateSignature::builtInKeyIsOnTheCurve()
{
    // The key must be the 64-byte x||y form.
    const QByteArray key = builtInUpdateKey();
    QCOMPARE(key.size(), 64);
    // A well-formed signature that does not match: the key itself must pass its checks.
    QCOMPARE(rawVerify(kR + kS, key, sha256(QByteArray())), kEcdsaInvalidSignature);
}

void TestUpdateSignature::opensslSignatures_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("base64Lines");

    // The fill is deterministic, so every run signs the same bytes. For example, i = 8 gives (1048
    // + 1) & 0xff = 25.
    QByteArray big(100 * 1024, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char((i * 131 + i / 7) & 0xff);
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("short") << QByteArray("Veilport 1.2.3\n") << false;
    QTest::newRow("4 KiB") << big.left(4096) << true;
    QTest::newRow("100 KiB") << big << true;
    // Eight short messages, each signed anew by openssl.
    for (int i = 0; i < 8; ++i)
        QTest::addRow("list %d", i) << QByteArray("version=1.") + QByteArray::number(i) << true;
}

void TestUpdateSignature::opensslSignatures()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, base64Lines);
    // Each row skips alone, because initTestCase lets the run go on without openssl.
    if (!m_signer.available())
        QSKIP("the openssl command is not installed");

    const QByteArray der = m_signer.sign(message);
    QVERIFY2(!der.isEmpty(), qPrintable(m_signer.error()));
    QByteArray text = der.toBase64();
    // The trailing newline mimics Base64 written as text lines.
    if (base64Lines)
        text = text + '\n';

    QVERIFY(verifyUpdateSignature(message, text, m_signer.publicKey()));
    // The built-in key is not the key made for this run, so the check must fail.
    QVERIFY(!verifyUpdateSignature(message, text)); // built-in key
    QVERIFY(!verifyUpdateSignature(message + 'x', text, m_signer.publicKey()));
    if (!message.isEmpty()) {
        QByteArray changed = message;
        // Flips the low bit of the middle byte, for example index 7 of the 15-byte short message.
        // Empty messages have no byte to change.
        changed[changed.size() / 2] = char(changed.at(changed.size() / 2) ^ 0x01);
        QVERIFY(!verifyUpdateSignature(changed, text, m_signer.publicKey()));
    }
}

QTEST_GUILESS_MAIN(TestUpdateSignature)
#include "tst_updatesignature.moc"
