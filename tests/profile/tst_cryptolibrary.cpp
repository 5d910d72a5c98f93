/*
 * Tests the crypto functions of orv::core against known answers and failure cases. The AES-256-GCM
 * rows come from a JSON fixture of test groups, and each valid row must both open and seal back to
 * the same bytes. Further cases cover key and tag sizes, an empty message, single-bit tampering, a
 * PBKDF2-HMAC-SHA256 answer and random bytes. The detail-level probe is run against absent
 * libraries, missing symbols and the separate signature symbols, and secureWipe is checked on a
 * shared buffer. initTestCase runs before every other case, so none of them runs against a library
 * that cryptoAvailable reports as missing.
 */
#include "profile/cryptolibrary.h"
#include "support/testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orv::core;

class TestCryptoLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void wycheproof_data();
    void wycheproof();
    void wrongKeySize_data();
    void wrongKeySize();
    void emptyPlaintext();
    void tamperedInputGivesZeros_data();
    void tamperedInputGivesZeros();
    void pbkdf2KnownAnswer();
    void randomBytes();
    void missingLibrary();
    void missingSymbolsNameTheFirst();
    void verifySymbolsApart();
    void secureWipeDetaches();
};

void TestCryptoLibrary::initTestCase()
{
    QString message;
    QVERIFY2(cryptoAvailable(&message), qPrintable(message));
    QVERIFY(message.isEmpty());
}

void TestCryptoLibrary::wycheproof_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QByteArray>("aad");
    QTest::addColumn<QByteArray>("msg");
    QTest::addColumn<QByteArray>("ct");
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<bool>("valid");

    // The fixture groups rows under "testGroups", each holding a "tests" array. An unreadable or
    // missing file parses to an empty object, and the check on the next lines then fails instead
    // of adding no rows.
    const QJsonObject root =
        QJsonDocument::fromJson(orv::test::readFixture("profile/wycheproof_aes_gcm_256_96.json"))
            .object();
    const QJsonArray groups = root.value(QLatin1String("testGroups")).toArray();
    QVERIFY(!groups.isEmpty());
    for (const QJsonValue &group : groups) {
        for (const QJsonValue &value : group.toObject().value(QLatin1String("tests")).toArray()) {
            const QJsonObject t = value.toObject();
            const auto hex = [&t](const char *key) {
                // A field missing from a row reads as an empty string, so hex() returns an empty
                // array for it, for example when a row has no "aad".
                return QByteArray::fromHex(t.value(QLatin1String(key)).toString().toLatin1());
            };
            const QString result = t.value(QLatin1String("result")).toString();
            // Rows are named from the id and result, e.g. "tc7-valid". Only "invalid" counts as
            // failure, so any other result, such as "acceptable", is expected to open.
            QTest::addRow("tc%d-%s", t.value(QLatin1String("tcId")).toInt(), qPrintable(result))
                << hex("key") << hex("iv") << hex("aad") << hex("msg") << hex("ct") << hex("tag")
                << (result != QLatin1String("invalid"));
        }
    }
}

void TestCryptoLibrary::wycheproof()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    QFETCH(QByteArray, aad);
    QFETCH(QByteArray, msg);
    QFETCH(QByteArray, ct);
    QFETCH(QByteArray, tag);
    QFETCH(bool, valid);

    QByteArray plaintext;
    // aesGcmOpen must report exactly the row's verdict: true for a valid row, false for a tampered
    // or malformed one.
    QCOMPARE(aesGcmOpen(key, iv, ct, tag, aad, plaintext), valid);
    if (valid) {
        QCOMPARE(plaintext, msg);
        QByteArray ciphertext, sealedTag;
        // Sealing the same message with the same key and IV must reproduce the fixture's
        // ciphertext and tag, which checks encryption as well as decryption.
        QVERIFY(aesGcmSeal(key, iv, msg.constData(), msg.size(), aad, ciphertext, sealedTag));
        QCOMPARE(ciphertext, ct);
        QCOMPARE(sealedTag, tag);
    } else {
        // A rejected open must leave a buffer of ct.size() zero bytes, never a partly decrypted
        // message.
        QCOMPARE(plaintext, QByteArray(ct.size(), '\0'));
    }
}

void TestCryptoLibrary::wrongKeySize_data()
{
    QTest::addColumn<int>("size");
    // 31 and 33 bytes sit on either side of the required 32. 16 bytes is a valid AES key length in
    // general, but these functions must still refuse it.
    QTest::newRow("31") << 31;
    QTest::newRow("33") << 33;
    QTest::newRow("16") << 16;
}

void TestCryptoLibrary::wrongKeySize()
{
    QFETCH(int, size);
    const QByteArray key(size, 'k');
    const QByteArray iv(12, 'i');
    QByteArray ciphertext, tag;
    QVERIFY(!aesGcmSeal(key, iv, "abc", 3, {}, ciphertext, tag));
    QByteArray plaintext;
    // The tag here has the required 16 bytes, so only the key size can cause the refusal.
    QVERIFY(!aesGcmOpen(key, iv, QByteArray("abc"), QByteArray(16, 't'), {}, plaintext));
    // A 32-byte key with a tag of the wrong size is refused as well.
    QVERIFY(!aesGcmOpen(
        QByteArray(32, 'k'), iv, QByteArray("abc"), QByteArray(15, 't'), {}, plaintext));
}

void TestCryptoLibrary::emptyPlaintext()
{
    const QByteArray key(32, 'k');
    const QByteArray iv(12, 'i');
    // The output is filled with "junk" beforehand, so an empty result after sealing shows that the
    // output is replaced, not appended to.
    QByteArray ciphertext("junk"), tag;
    QVERIFY(aesGcmSeal(key, iv, nullptr, 0, "header", ciphertext, tag));
    QVERIFY(ciphertext.isEmpty());
    // Even with no plaintext, the tag still authenticates the "header" AAD and has the full 16
    // bytes.
    QCOMPARE(tag.size(), 16);
    QByteArray plaintext("junk");
    QVERIFY(aesGcmOpen(key, iv, ciphertext, tag, "header", plaintext));
    QVERIFY(plaintext.isEmpty());
    // The AAD differs from "header" only in the case of its first letter, and that alone must make
    // authentication fail.
    QVERIFY(!aesGcmOpen(key, iv, ciphertext, tag, "Header", plaintext));
}

void TestCryptoLibrary::tamperedInputGivesZeros_data()
{
    QTest::addColumn<int>("part"); // 0 aad, 1 iv, 2 ciphertext, 3 tag
    QTest::addColumn<int>("index");
    QTest::newRow("aad first") << 0 << 0;
    QTest::newRow("aad last") << 0 << 49;
    QTest::newRow("iv") << 1 << 11;
    QTest::newRow("ciphertext first") << 2 << 0;
    QTest::newRow("ciphertext last") << 2 << 999;
    QTest::newRow("tag") << 3 << 15;
}

void TestCryptoLibrary::tamperedInputGivesZeros()
{
    QFETCH(int, part);
    QFETCH(int, index);
    const QByteArray key = orv::core::randomBytes(32);
    QByteArray iv = orv::core::randomBytes(12);
    QByteArray aad(50, 'a');
    const QByteArray message(1000, 'm');
    QByteArray ciphertext, tag;
    QVERIFY(aesGcmSeal(key, iv, message.constData(), message.size(), aad, ciphertext, tag));
    // The order of this array matches the "part" column, so part 2 picks the ciphertext.
    QByteArray *parts[] = {&aad, &iv, &ciphertext, &tag};
    QByteArray &target = *parts[part];
    // Flipping the lowest bit changes one byte by the smallest amount; for example 'a' (0x61)
    // becomes 0x60.
    target[index] = char(target.at(index) ^ 0x01);
    QByteArray plaintext;
    QVERIFY(!aesGcmOpen(key, iv, ciphertext, tag, aad, plaintext));
    // Tampering with any of the four parts must leave the same all-zero output as an invalid
    // fixture row.
    QCOMPARE(plaintext, QByteArray(ciphertext.size(), '\0'));
}

void TestCryptoLibrary::pbkdf2KnownAnswer()
{
    // RFC 7914, section 11: PBKDF2-HMAC-SHA256 ("passwd", "salt", c = 1, dkLen = 64).
    const QByteArray expected =
        QByteArray::fromHex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    // A 64-byte output is longer than one SHA-256 block, so the answer also checks how the blocks
    // are joined.
    QCOMPARE(pbkdf2Sha256("passwd", "salt", 1, 64), expected);
    // An iteration count of zero yields an empty result instead of a key.
    QVERIFY(pbkdf2Sha256("passwd", "salt", 0, 32).isEmpty());
}

void TestCryptoLibrary::randomBytes()
{
    const QByteArray a = orv::core::randomBytes(32);
    const QByteArray b = orv::core::randomBytes(32);
    QCOMPARE(a.size(), 32);
    // Two independent 32-byte draws that match would point to a stuck source; the chance of a true
    // collision is negligible.
    QVERIFY(a != b);
    QCOMPARE(orv::core::randomBytes(0).size(), 0);
    // The system source in detail is checked the same way: right length, and two draws differ.
    const QByteArray fallback = detail::systemRandomBytes(32);
    QCOMPARE(fallback.size(), 32);
    QVERIFY(fallback != detail::systemRandomBytes(32));
}

void TestCryptoLibrary::missingLibrary()
{
    // When no candidate name loads, the probe returns a German message naming the package to
    // install.
    QCOMPARE(detail::probeCryptoLibrary(
                 {"libcrypto-absent.so.3", "libcrypto-absent.so"}, detail::cryptoSymbolNames()),
        QStringLiteral("Die OpenSSL-Bibliothek (libcrypto.so.3, Paket libssl3) fehlt."));
    // A loadable library later in the list is enough; the absent first name does not matter.
    QVERIFY(detail::probeCryptoLibrary(
        {"libcrypto-absent.so", "libcrypto.so.3"}, detail::cryptoSymbolNames())
                .isEmpty());
}

void TestCryptoLibrary::missingSymbolsNameTheFirst()
{
    QList<QByteArray> names = detail::cryptoSymbolNames();
    // The provider needs exactly 13 symbols. Changing that list also means changing this count.
    QCOMPARE(names.size(), 13);
    // Two names are broken, but only the one at index 4, the earlier of the two, appears in the
    // message.
    names[4] = "EVP_NoSuchInit";
    names[11] = "PKCS5_NoSuchDerivation";
    QCOMPARE(detail::probeCryptoLibrary({"libcrypto.so.3"}, names),
        QStringLiteral("OpenSSL-Funktion fehlt: EVP_NoSuchInit"));
}

// Signature checks resolve their own symbols: this libcrypto has them all, and a library
// without them would still leave the provider's thirteen (and so the profiles) usable.
void TestCryptoLibrary::verifySymbolsApart()
{
    const QList<QByteArray> names = detail::verifySymbolNames();
    QVERIFY(detail::probeCryptoLibrary({"libcrypto.so.3"}, names).isEmpty());
    for (const QByteArray &name : names)
        QVERIFY2(!detail::cryptoSymbolNames().contains(name), name.constData());
    // The message starts as a non-empty marker, so comparing it with an empty string afterwards
    // shows that success clears it.
    QString message = QStringLiteral("unberührt");
    QVERIFY(orv::core::signatureVerificationAvailable(&message));
    QCOMPARE(message, QString());
    // Malformed input is refused, not passed to the library as a key.
    QVERIFY(!orv::core::verifySignature(
        orv::core::SignatureScheme::RsaPkcs1Sha256, QByteArray("kein Schlüssel"), {"x"}, "sig"));
    // An empty key must be refused for ECDSA as well, not only a malformed RSA key.
    QVERIFY(!orv::core::verifySignature(
        orv::core::SignatureScheme::EcdsaP256Sha256, QByteArray(), {"x"}, "sig"));
}

void TestCryptoLibrary::secureWipeDetaches()
{
    QByteArray key(32, 'k');
    const QByteArray copy = key; // shares the buffer
    // The copy still holds all 32 'k' bytes afterwards, so secureWipe must not zero a buffer that
    // another QByteArray shares; it only empties this one.
    secureWipe(key);
    QVERIFY(key.isEmpty());
    QCOMPARE(copy, QByteArray(32, 'k'));
}

QTEST_GUILESS_MAIN(TestCryptoLibrary)
#include "tst_cryptolibrary.moc"
