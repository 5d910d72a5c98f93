/*
 * Tests how extension packages are handled: finding a Web Store id in text, getting the ZIP out of
 * a CRX while checking its signature, unpacking into a target folder while refusing unsafe
 * archives, reading manifest fields and localised strings, and creating the per-process staging
 * folder. Archives are built in two ways. writeZip uses the project's ZipWriter for well-formed
 * input, and writeRawZip writes every header field by hand, so names, sizes, checksums and
 * attributes can disagree with the data. crx2 and crx3 wrap a ZIP in CRX headers with made-up
 * lengths and no real signature, while signed packages come from the shared test key. Each data
 * function supplies rows, and its test function runs the same checks on each row, usually once
 * more without an error pointer.
 */
#include "extensions/extensionpackage.h"
#include "profile/zipwriter.h"
#include "support/crxbuilder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QtEndian>

#include <zlib.h>

using namespace orv::core;

namespace {

// ZIP and CRX headers store integers little-endian. le32(3) gives the bytes 03 00 00 00.
QByteArray le32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The two-byte counterpart of le32, for ZIP's 16-bit fields.
QByteArray le16(quint16 value)
{
    QByteArray bytes(2, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A well-formed archive from the project's writer.
QByteArray writeZip(const QList<std::pair<QString, QByteArray>> &files)
{
    QByteArray archive;
    QBuffer sink(&archive);
    sink.open(QIODevice::WriteOnly);
    ZipWriter writer(&sink);
    for (const auto &[name, data] : files) {
        // QBuffer needs a non-const byte array, so each entry's data is copied before it is read.
        QByteArray copy = data;
        QBuffer source(&copy);
        source.open(QIODevice::ReadOnly);
        // A failing writer aborts the whole run. Every row built on its output would be
        // meaningless.
        if (!writer.addFile(name, &source, QDateTime::currentDateTime()))
            qFatal("ZIP writer failed");
    }
    if (!writer.finish())
        qFatal("ZIP writer failed");
    return archive;
}

// One entry written field by field, so that its name, sizes and attributes can lie.
struct RawEntry
{
    QByteArray name;
    QByteArray data; // as stored (deflated when method is 8)
    quint16 method = 0;
    // crc and uncompressedSize go into the headers exactly as set and are never checked against
    // data. This is how rows make an entry lie.
    quint32 crc = 0;
    quint32 uncompressedSize = 0;
    // The external attributes used for each entry unless a row sets others, as the symlink row
    // does.
    quint32 externalAttributes = 0x81A40000;
};

// An honest stored entry (method 0): the CRC is computed over data, and the declared size equals
// data's length. Rows then change single fields.
RawEntry stored(const QByteArray &name, const QByteArray &data)
{
    return {name, data, 0,
        quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()))),
        quint32(data.size())};
}

QByteArray rawDeflate(const QByteArray &data)
{
    const QByteArray zlibStream = qCompress(data, 9);
    // qCompress returns a 4-byte length, then a zlib stream of a 2-byte header, deflate data and a
    // 4-byte Adler-32. mid(6, size - 10) keeps only the raw deflate data that ZIP method 8
    // expects. For a 100-byte result, that is bytes 6 to 95.
    return zlibStream.mid(4 + 2, zlibStream.size() - 4 - 2 - 4); // length, zlib header, Adler-32
}

QByteArray writeRawZip(const QList<RawEntry> &entries)
{
    // All local headers with their data come first, then the central directory, then the end
    // record. The layout relies on this order.
    QByteArray local;
    QByteArray central;
    for (const RawEntry &e : entries) {
        // The position of this entry's local header. The central directory entry points back to
        // it.
        const quint32 offset = quint32(local.size());
        // The fields both headers share: flags, method, time, date, CRC, the real stored length,
        // the declared uncompressed size, the name length and a zero extra length.
        const QByteArray common = le16(0) + le16(e.method) + le16(0) + le16(0x52CF) + le32(e.crc)
            + le32(quint32(e.data.size())) + le32(e.uncompressedSize) + le16(quint16(e.name.size()))
            + le16(0);
        local += le32(0x04034B50) + le16(20) + common + e.name + e.data;
        // The central entry adds comment length, disk number, internal attributes, the external
        // attributes and the local header's offset.
        central += le32(0x02014B50) + le16(0x0314) + le16(20) + common + le16(0) + le16(0) + le16(0)
            + le32(e.externalAttributes) + le32(offset) + e.name;
    }
    // The end record gives the entry count twice, the central directory's size, and its offset,
    // which is local.size() because it follows the local part directly. With no entries, only this
    // 22-byte record remains.
    return local + central + le32(0x06054B50) + le16(0) + le16(0) + le16(quint16(entries.size()))
        + le16(quint16(entries.size())) + le32(quint32(central.size()))
        + le32(quint32(local.size())) + le16(0);
}

QByteArray crx3(const QByteArray &zip, quint32 headerLength, const QByteArray &header)
{
    // The header length is written as given, independent of header.size(), so rows can claim
    // lengths past the end or lengths that look negative.
    return QByteArray("Cr24") + le32(3) + le32(headerLength) + header + zip;
}

QByteArray crx2(const QByteArray &zip, quint32 keyLength, quint32 signatureLength,
    const QByteArray &keyAndSignature)
{
    // Key and signature lengths are also written as given. The bytes that follow are split by
    // those lengths, not by their real size.
    return QByteArray("Cr24") + le32(2) + le32(keyLength) + le32(signatureLength) + keyAndSignature
        + zip;
}

// The smallest manifest unpacking accepts. unpackGood reads its name back as "Test".
const QByteArray manifest = R"({"manifest_version": 3, "name": "Test", "version": "1.0"})";

QByteArray goodZip()
{
    // A file in a subfolder makes the unpacker create the js folder.
    return writeZip({{"manifest.json", manifest}, {"js/popup.js", "alert(1)"}});
}

void writeFile(const QString &path, const QByteArray &data)
{
    // cleanPath resolves "..", so the locale "../x" in localisation writes beside _locales. Parent
    // folders are created before the file is opened.
    const QString clean = QDir::cleanPath(path);
    QDir().mkpath(QFileInfo(clean).absolutePath());
    QFile file(clean);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // Returns an empty array when the file cannot be read, which is why rows using a fixture check
    // it is not empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every path below dir, links included, relative to it.
QStringList listTree(const QString &dir)
{
    QStringList result;
    // Without FollowSymlinks, links are listed but never entered, so a link to a folder outside
    // cannot pull its contents in. The sort makes comparisons independent of directory order.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        result.append(QDir(dir).relativeFilePath(it.next()));
    result.sort();
    return result;
}

} // namespace

class TestExtensionPackage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void extensionId_data();
    void extensionId();
    void crxPayload_data();
    void crxPayload();
    void unpackGood_data();
    void unpackGood();
    void unpackHostile_data();
    void unpackHostile();
    void unpackDoesNotFollowLinksInTarget();
    void manifestFields_data();
    void manifestFields();
    void localisation_data();
    void localisation();
    void stagingDir();
    void stagingDirRefusesForeignLink();
};

void TestExtensionPackage::extensionId_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("id");
    // An id is 32 letters from a to p. The rows test whitespace trimming, a path segment or query
    // value as the source, and rejection on a wrong letter, upper case, 31 or 33 letters, a letter
    // before it, or a dot after it.
    const QString id = QStringLiteral("abcdefghijklmnopabcdefghijklmnop");
    QTest::newRow("bare") << id << id;
    QTest::newRow("bare with spaces") << "  " + id + "\n" << id;
    QTest::newRow("detail link") << "https://chromewebstore.google.com/detail/name/" + id << id;
    QTest::newRow("detail link with query")
        << "https://chrome.google.com/webstore/detail/" + id + "?hl=de" << id;
    QTest::newRow("path then fragment") << "https://example.org/" + id + "#x" << id;
    QTest::newRow("query value") << "https://example.org/install?id=" + id + "&x=1" << id;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("letter outside a-p")
        << QStringLiteral("abcdefghijklmnopabcdefghijklmnoz") << QString();
    QTest::newRow("upper case") << id.toUpper() << QString();
    QTest::newRow("31 letters") << id.left(31) << QString();
    QTest::newRow("33 letters") << id + "a" << QString();
    QTest::newRow("inside a word") << "x" + id << QString();
    QTest::newRow("followed by a dot") << id + ".crx" << QString();
}

void TestExtensionPackage::extensionId()
{
    QFETCH(QString, input);
    QFETCH(QString, id);
    // An empty result means no id was found.
    QCOMPARE(extractExtensionId(input), id);
}

void TestExtensionPackage::crxPayload_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("error");
    const QByteArray zip = goodZip();
    // 37 bytes of 'h' cannot be read as a protocol buffer, so a CRX3 carrying this header counts
    // as broken rather than unsigned.
    const QByteArray header(37, 'h');
    // A ZIP passes through unchanged, with no error set.
    QTest::newRow("zip unchanged") << zip << zip << QString();
    // The layout alone no longer makes a package: its signature must prove its id.
    const QString broken = QStringLiteral("Beschädigte CRX-Datei");
    const QString notSigned = QStringLiteral("Das CRX-Paket ist nicht signiert");
    QTest::newRow("crx3 header not a protocol buffer")
        << crx3(zip, header.size(), header) << QByteArray() << broken;
    // An empty header holds no signature at all.
    QTest::newRow("crx3 empty header") << crx3(zip, 0, {}) << QByteArray() << notSigned;
    // Five key bytes and seven signature bytes, matching the lengths, but no real signature.
    QTest::newRow("crx2 unsigned") << crx2(zip, 5, 7, "KKKKKSSSSSSS") << QByteArray()
                                   << QStringLiteral("Die Signatur des CRX-Pakets ist ungültig");
    QTest::newRow("crx2 nothing signed") << crx2(zip, 0, 0, {}) << QByteArray() << notSigned;
    // The declared header length runs one byte past the end of the data.
    QTest::newRow("crx3 header past end")
        << crx3(zip, quint32(header.size() + zip.size() + 1), header) << QByteArray() << broken;
    // 0xFFFFFFF0 is -16 and 0xFFFFFFFF is -1 when read as signed 32-bit values. Either way they
    // must count as broken, never be used as an offset.
    QTest::newRow("crx3 header length negative")
        << crx3(zip, 0xFFFFFFF0u, header) << QByteArray() << broken;
    QTest::newRow("crx3 header length -1") << crx3(zip, 0xFFFFFFFFu, {}) << QByteArray() << broken;
    // 0x80000000 is the smallest negative 32-bit value.
    QTest::newRow("crx2 key length negative")
        << crx2(zip, 0x80000000u, 0, {}) << QByteArray() << broken;
    // 0xFFFFFFFF plus 1 wraps a 32-bit sum to 0. The lengths must still be refused.
    QTest::newRow("crx2 lengths wrap 32 bits")
        << crx2(zip, 0xFFFFFFFFu, 1, {}) << QByteArray() << broken;
    QTest::newRow("crx3 payload not zip")
        << crx3(QByteArray(64, 'x'), 0, {}) << QByteArray() << broken;
    // Three bytes cannot hold a ZIP, even though they start with PK.
    QTest::newRow("crx3 payload only PK")
        << crx3(QByteArray("PK\x03"), 0, QByteArray(1, 'h')) << QByteArray() << broken;
    // A header length of 1 with no header bytes makes the reader take the ZIP's first byte as the
    // header. The payload then starts at "K", which is no ZIP.
    QTest::newRow("crx3 header misses payload by one")
        << crx3(zip, 1, header.left(0)) << QByteArray() << broken;
    QTest::newRow("version 4") << QByteArray("Cr24" + le32(4) + le32(0) + zip) << QByteArray()
                               << QStringLiteral("Unbekannte CRX-Version 4");
    QTest::newRow("version 0") << QByteArray("Cr24" + le32(0) + le32(0) + zip) << QByteArray()
                               << QStringLiteral("Unbekannte CRX-Version 0");
    // The version is reported unsigned, so 0xFFFFFFFF appears as 4294967295.
    QTest::newRow("version huge") << QByteArray("Cr24" + le32(0xFFFFFFFFu) + le32(0) + zip)
                                  << QByteArray()
                                  << QStringLiteral("Unbekannte CRX-Version 4294967295");
    const QString neither = QStringLiteral("Keine CRX- oder ZIP-Datei");
    // Eight bytes are too short for a CRX3 header, so the data is neither CRX nor ZIP.
    QTest::newRow("truncated crx header")
        << QByteArray("Cr24" + le32(3) + le32(0)) << QByteArray() << neither;
    QTest::newRow("only magic") << QByteArray("Cr24") << QByteArray() << neither;
    QTest::newRow("empty") << QByteArray() << QByteArray() << neither;
    QTest::newRow("html") << QByteArray("<html>nicht gefunden</html>") << QByteArray() << neither;
    // An end-of-central-directory record alone, 22 bytes in all. Without a local header at the
    // start it is not taken as a ZIP.
    QTest::newRow("PK without local header")
        << QByteArray("PK\x05\x06" + QByteArray(18, '\0')) << QByteArray() << neither;
}

void TestExtensionPackage::crxPayload()
{
    QFETCH(QByteArray, package);
    QFETCH(QByteArray, payload);
    QFETCH(QString, error);
    // A sentinel text: a successful call must leave the error untouched.
    QString message = QStringLiteral("unberührt");
    QCOMPARE(crxToZip(package, QString(), &message), payload);
    QCOMPARE(message, error.isEmpty() ? QStringLiteral("unberührt") : error);
    // A null error pointer must give the same result.
    QCOMPARE(crxToZip(package, QString()), payload); // no error pointer
}

void TestExtensionPackage::unpackGood_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QStringList>("files");
    const QByteArray zip = goodZip();
    // listTree lists folders too, so js appears beside its file.
    const QStringList plain {
        QStringLiteral("js"), QStringLiteral("js/popup.js"), QStringLiteral("manifest.json")};
    QTest::newRow("zip") << zip << plain;
    orv::test::CrxKey &key = orv::test::sharedCrxKey();
    QVERIFY2(key.isValid(), qPrintable(key.error()));
    // Both CRX formats are signed with the shared key and must yield the same files as the bare
    // ZIP.
    QTest::newRow("crx3") << orv::test::makeCrx3(zip, key).bytes << plain;
    QTest::newRow("crx2") << orv::test::makeCrx2(zip, key).bytes << plain;
    // A single top folder holding the manifest becomes the root: its contents land at the target's
    // top, and files outside it are left out.
    QTest::newRow("one top folder, outside ignored")
        << writeZip({{"ext/", {}}, {"ext/manifest.json", manifest}, {"ext/js/popup.js", "alert(1)"},
               {"README.txt", "außerhalb"}, {"other/file.txt", "außerhalb"}})
        << plain;
    // A manifest at the archive's top makes the whole archive the root, so ext and its contents
    // are copied as ordinary files.
    QTest::newRow("top manifest wins over a folder")
        << writeZip({{"ext/manifest.json", "{}"}, {"manifest.json", manifest},
               {"js/popup.js", "alert(1)"}})
        << QStringList {QStringLiteral("ext"), QStringLiteral("ext/manifest.json"),
               QStringLiteral("js"), QStringLiteral("js/popup.js"),
               QStringLiteral("manifest.json")};
    // A directory entry alone creates no folder.
    QTest::newRow("directory entries skipped")
        << writeZip({{"manifest.json", manifest}, {"leer/", {}}})
        << QStringList {QStringLiteral("manifest.json")};
}

void TestExtensionPackage::unpackGood()
{
    QFETCH(QByteArray, package);
    QFETCH(QStringList, files);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    // The target lies two levels below base, and neither level exists yet. The unpacker must
    // create them.
    const QString target = base.filePath(QStringLiteral("staging/neu"));
    QString error;
    QVERIFY2(unpackExtension(package, target, QString(), &error), qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(listTree(target), files);
    // The pattern keeps only paths not starting with "staging", so the list is empty only when
    // nothing was written beside the target's folder.
    QCOMPARE(listTree(base.path()).filter(QRegularExpression("^(?!staging)")), QStringList());
    if (files.contains(QStringLiteral("js/popup.js")))
        QCOMPARE(readFile(target + "/js/popup.js"), QByteArray("alert(1)"));
    QCOMPARE(readExtensionManifest(target).name,
        files.contains(QStringLiteral("manifest.json")) ? QStringLiteral("Test") : QString());
}

void TestExtensionPackage::unpackHostile_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("error");
    // An honest manifest entry. Placing it first shows that a valid manifest does not let the
    // later bad entries through.
    const RawEntry man = stored("manifest.json", manifest);
    // A path error ends with the entry's name as given in the archive, or with the part after a
    // stripped root folder.
    const QString bad = QStringLiteral("Unzulässiger Pfad im Archiv: ");

    QTest::newRow("not a package")
        << QByteArray("hallo welt, kein archiv") << QStringLiteral("Keine CRX- oder ZIP-Datei");
    // 0x7FFFFFFF is the largest positive 32-bit value, far past the end of the data.
    QTest::newRow("crx3 header past end")
        << crx3(goodZip(), 0x7FFFFFFF, {}) << QStringLiteral("Beschädigte CRX-Datei");
    QByteArray fixture =
        readFile(QStringLiteral(ORV_TEST_DATA "/profile/zip-directory-past-end.zip"));
    QVERIFY(!fixture.isEmpty());
    QTest::newRow("zip directory past end (no local header)")
        << fixture << QStringLiteral("Keine CRX- oder ZIP-Datei");
    orv::test::CrxKey &key = orv::test::sharedCrxKey();
    QVERIFY2(key.isValid(), qPrintable(key.error()));
    // The "PK\x03\x04" prefix lets the payload pass the ZIP check, so the reader gets as far as
    // the broken directory.
    QTest::newRow("crx3 payload: directory past end")
        << orv::test::makeCrx3("PK\x03\x04" + fixture, key).bytes
        << QStringLiteral("ZIP nicht lesbar: ZIP-Verzeichnis ist beschädigt");
    QTest::newRow("only PK signature") << QByteArray("PK\x03\x04 and nothing")
                                       << QStringLiteral("ZIP nicht lesbar: Kein ZIP-Archiv");
    fixture = readFile(QStringLiteral(ORV_TEST_DATA "/profile/zip-path-traversal.zip"));
    QVERIFY(!fixture.isEmpty());
    QTest::newRow("traversal fixture, no manifest")
        << fixture << QStringLiteral("Im Archiv fehlt manifest.json");
    // An archive with only an end record is not recognised. With a local header signature in
    // front, as in the next row, it is read and fails for lack of a manifest.
    QTest::newRow("empty archive")
        << writeRawZip({}) << QStringLiteral("Keine CRX- oder ZIP-Datei");
    QTest::newRow("empty archive behind a local header signature") << QByteArray(
        "PK\x03\x04" + writeRawZip({})) << QStringLiteral("Im Archiv fehlt manifest.json");
    // The manifest is found only at the top or one folder down.
    QTest::newRow("manifest two folders deep") << writeZip({{"a/b/manifest.json", manifest}})
                                               << QStringLiteral("Im Archiv fehlt manifest.json");
    QTest::newRow("manifest with other name") << writeZip({{"xmanifest.json", manifest}})
                                              << QStringLiteral("Im Archiv fehlt manifest.json");

    QTest::newRow("dot-dot") << writeRawZip({man, stored("../evil.txt", "x")})
                             << bad + "../evil.txt";
    // Each row holds a ".." segment. Even "a/../b.txt", which stays inside, is refused.
    QTest::newRow("dot-dot inside")
        << writeRawZip({man, stored("a/../../evil.txt", "x")}) << bad + "a/../../evil.txt";
    QTest::newRow("dot-dot harmless looking")
        << writeRawZip({man, stored("a/../b.txt", "x")}) << bad + "a/../b.txt";
    QTest::newRow("absolute") << writeRawZip({man, stored("/tmp/evil.txt", "x")})
                              << bad + "/tmp/evil.txt";
    // Backslashes count as separators, so these ".." segments are caught too.
    QTest::newRow("backslash") << writeRawZip({man, stored("sub\\..\\..\\evil.txt", "x")})
                               << bad + "sub\\..\\..\\evil.txt";
    // The error names the path after the root folder "ext/" is stripped: "ext/../evil.txt" becomes
    // "../evil.txt", and "ext//etc/evil" becomes "/etc/evil".
    QTest::newRow("dot-dot under root folder")
        << writeRawZip({stored("ext/manifest.json", manifest), stored("ext/../evil.txt", "x")})
        << bad + "../evil.txt";
    QTest::newRow("absolute under root folder")
        << writeRawZip({stored("ext/manifest.json", manifest), stored("ext//etc/evil", "x")})
        << bad + "/etc/evil";
    // The link's data is its target. The following entry would write through it, but the error
    // names the link itself.
    RawEntry link = stored("link", "/etc");
    link.externalAttributes = 0xA1FF0000; // lrwxrwxrwx
    QTest::newRow("symlink") << writeRawZip({man, link, stored("link/passwd", "x")})
                             << bad + "link";

    RawEntry big = stored("big.bin", "x");
    // 0x20000001 is 512 MiB plus one byte, declared for a one-byte entry.
    big.uncompressedSize = 0x20000001;
    QTest::newRow("declared size over limit")
        << writeRawZip({man, big}) << QStringLiteral("Archiv ist zu groß");
    // Three entries of 0x10000000 (256 MiB) declare 768 MiB together, though each alone is smaller
    // than big's size.
    RawEntry half = stored("half.bin", "x");
    half.uncompressedSize = 0x10000000;
    RawEntry half2 = half;
    half2.name = "half2.bin";
    RawEntry half3 = half;
    half3.name = "half3.bin";
    QTest::newRow("sizes add up over limit")
        << writeRawZip({half, half2, man, half3}) << QStringLiteral("Archiv ist zu groß");
    QTest::newRow("sizes after top manifest count too")
        << writeRawZip({man, half, half2, half3}) << QStringLiteral("Archiv ist zu groß");
    // Five entries of 0xFFFFFFFF sum past 2^32, which a 32-bit total could not hold.
    RawEntry huge = stored("huge.bin", "x");
    huge.uncompressedSize = 0xFFFFFFFFu;
    QTest::newRow("sizes that would wrap")
        << writeRawZip({man, huge, huge, huge, huge, huge}) << QStringLiteral("Archiv ist zu groß");

    // A bomb that declares a small size: extraction stops at the declared size.
    const QByteArray zeros(8 * 1024 * 1024, '\0');
    // 8 MiB of zeros deflated, with the CRC over all 8 MiB but a declared size of 1024. Extraction
    // stops after 1024 bytes, whose checksum cannot match, so the error is the checksum mismatch.
    RawEntry bomb {"bomb.bin", rawDeflate(zeros), 8,
        quint32(crc32(0, reinterpret_cast<const Bytef *>(zeros.constData()), uInt(zeros.size()))),
        1024};
    QTest::newRow("bomb with lying size")
        << writeRawZip({man, bomb})
        << QStringLiteral("Entpacken fehlgeschlagen: bomb.bin (Prüfsumme stimmt nicht: bomb.bin)");
    RawEntry wrongCrc = stored("daten.txt", "inhalt");
    // Flipping the lowest bit of the correct CRC.
    wrongCrc.crc ^= 1;
    QTest::newRow("wrong crc")
        << writeRawZip({man, wrongCrc})
        << QStringLiteral(
               "Entpacken fehlgeschlagen: daten.txt (Prüfsumme stimmt nicht: daten.txt)");
    // The file "a" occupies the name that "a/b.txt" needs as a folder.
    QTest::newRow("file where a folder goes")
        << writeRawZip({man, stored("a", "datei"), stored("a/b.txt", "x")})
        << QStringLiteral("Ordner nicht anlegbar");
}

void TestExtensionPackage::unpackHostile()
{
    QFETCH(QByteArray, package);
    QFETCH(QString, error);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString staging = base.filePath(QStringLiteral("staging"));
    // Neither staging nor paket exists before the call.
    const QString target = staging + QStringLiteral("/paket");
    QString message;
    QVERIFY(!unpackExtension(package, target, QString(), &message));
    QCOMPARE(message, error);
    // Without an error pointer, the call must fail the same way.
    QVERIFY(!unpackExtension(package, target, QString())); // no error pointer
    // Nothing beside the staging folder; path rejections write nothing at all.
    QCOMPARE(listTree(base.path()).filter(QRegularExpression("^(?!staging)")), QStringList());
    // Rejected paths are caught before anything is written. listTree of a missing folder is also
    // empty.
    if (error.startsWith(QStringLiteral("Unzulässiger")))
        QCOMPARE(listTree(target), QStringList());
    // Whatever a failure left behind holds no symlink.
    const QStringList inside = listTree(staging);
    for (const QString &path : inside)
        QVERIFY2(!QFileInfo(staging + "/" + path).isSymLink(), qPrintable(path));
}

void TestExtensionPackage::unpackDoesNotFollowLinksInTarget()
{
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString target = base.filePath(QStringLiteral("ziel"));
    const QString outside = base.filePath(QStringLiteral("draussen"));
    QVERIFY(QDir().mkpath(target));
    QVERIFY(QDir().mkpath(outside));
    // The target already contains js as a link to a folder outside. The unpacker must not write
    // popup.js through it.
    QVERIFY(QFile::link(outside, target + "/js"));
    QString error;
    QVERIFY(!unpackExtension(goodZip(), target, QString(), &error));
    QCOMPARE(error, QStringLiteral("Unzulässiger Pfad im Archiv: js/popup.js"));
    // The outside folder stays empty.
    QCOMPARE(listTree(outside), QStringList());
}

void TestExtensionPackage::manifestFields_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("fields"); // name, version, description, popup, options, icon
    QTest::addColumn<int>("manifestVersion");
    QTest::addColumn<QStringList>("permissions");

    // Expected results: action wins over browser_action, options_ui.page over options_page, and
    // the icon with the largest numeric key, though listed between 16 and 48. Permissions keep
    // duplicates, and host permissions are appended after them.
    QTest::newRow("full") << QByteArray(R"({"manifest_version": 3, "name": "Blocker",
        "version": "2.1", "description": "Blockt", "action": {"default_popup": "popup.html"},
        "browser_action": {"default_popup": "alt.html"},
        "options_ui": {"page": "options.html"}, "options_page": "alt-options.html",
        "icons": {"16": "i16.png", "128": "i128.png", "48": "i48.png"},
        "permissions": ["storage", "tabs", "storage"], "host_permissions": ["<all_urls>"]})")
                          << QStringList {"Blocker", "2.1", "Blockt", "popup.html", "options.html",
                                 "i128.png"}
                          << 3 << QStringList {"storage", "tabs", "storage", "<all_urls>"};
    // Expected results: a leading BOM is skipped, browser_action serves when action is absent, and
    // an empty options_ui falls back to options_page. The key "x" is not a size, and the number 5
    // is dropped from permissions.
    QTest::newRow("with bom and fallbacks")
        << QByteArray("\xEF\xBB\xBF"
                      R"({"manifest_version": 2, "name": "Alt", "version": "1",
        "browser_action": {"default_popup": "b.html"}, "options_ui": {},
        "options_page": "o.html", "icons": {"x": "x.png", "19": "19.png"},
        "permissions": ["a", 5, "b"]})")
        << QStringList {"Alt", "1", "", "b.html", "o.html", "19.png"} << 2
        << QStringList {"a", "b"};
    // An action object without a popup still blocks the browser_action fallback. Missing fields
    // read as empty, and the version as 0.
    QTest::newRow("action present without popup")
        << QByteArray(R"({"action": {}, "browser_action": {"default_popup": "b.html"}})")
        << QStringList {"", "", "", "", "", ""} << 0 << QStringList();
    // Values of the wrong type are ignored. A version given as the string "3" reads as 0.
    QTest::newRow("wrong types") << QByteArray(R"({"manifest_version": "3", "name": 7,
        "icons": ["a.png"], "permissions": "storage"})")
                                 << QStringList {"", "", "", "", "", ""} << 0 << QStringList();
    QTest::newRow("broken json") << QByteArray(R"({"name": "Halb)")
                                 << QStringList {"", "", "", "", "", ""} << 0 << QStringList();
    QTest::newRow("array") << QByteArray(R"(["name"])") << QStringList {"", "", "", "", "", ""} << 0
                           << QStringList();
    QTest::newRow("missing") << QByteArray() << QStringList {"", "", "", "", "", ""} << 0
                             << QStringList();
}

void TestExtensionPackage::manifestFields()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, fields);
    QFETCH(int, manifestVersion);
    QFETCH(QStringList, permissions);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The "missing" row writes no manifest at all.
    if (!json.isEmpty())
        writeFile(dir.filePath("manifest.json"), json);
    const ExtensionManifest m = readExtensionManifest(dir.path());
    QCOMPARE(
        (QStringList {m.name, m.version, m.description, m.popup, m.optionsPage, m.icon}), fields);
    QCOMPARE(m.manifestVersion, manifestVersion);
    QCOMPARE(m.permissions, permissions);
}

void TestExtensionPackage::localisation_data()
{
    // Expected results: a plain string passes unchanged, and key lookup ignores case. German beats
    // the default locale, the default beats en, and en_US serves when nothing else does. A file
    // without the key is passed over. A placeholder stays as it is when no locale matches, the
    // messages are broken, the default locale points outside _locales, or the key is empty.
    QTest::addColumn<QStringList>("locales"); // locale=messages.json contents
    QTest::addColumn<QString>("defaultLocale");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    const QString msg = QStringLiteral("__MSG_ExtName__");
    QTest::newRow("plain text") << QStringList {"de={\"extname\":{\"message\":\"Deutsch\"}}"}
                                << "en"
                                << "Kein Platzhalter"
                                << "Kein Platzhalter";
    QTest::newRow("mixed-case key, german lower case")
        << QStringList {"de={\"extname\":{\"message\":\"Deutsch\"}}",
               "en={\"extName\":{\"message\":\"English\"}}"}
        << "en" << msg << "Deutsch";
    QTest::newRow("de_DE before default")
        << QStringList {"de_DE={\"EXTNAME\":{\"message\":\"Deutschland\"}}",
               "fr={\"extName\":{\"message\":\"Français\"}}"}
        << "fr" << msg << "Deutschland";
    QTest::newRow("default before en")
        << QStringList {"fr={\"extName\":{\"message\":\"Français\"}}",
               "en={\"extName\":{\"message\":\"English\"}}"}
        << "fr" << msg << "Français";
    QTest::newRow("en_US last") << QStringList {"en_US={\"extName\":{\"message\":\"American\"}}"}
                                << "" << msg << "American";
    QTest::newRow("german file without the key")
        << QStringList {"de={\"other\":{\"message\":\"Nein\"}}",
               "en={\"extName\":{\"message\":\"English\"}}"}
        << "" << msg << "English";
    QTest::newRow("bom in messages")
        << QStringList {"de=\xEF\xBB\xBF{\"extName\":{\"message\":\"Mit BOM\"}}"} << "" << msg
        << "Mit BOM";
    QTest::newRow("no matching locale")
        << QStringList {"ja={\"extName\":{\"message\":\"日本語\"}}"} << "" << msg << msg;
    QTest::newRow("broken messages") << QStringList {"de={\"extName\": "} << "" << msg << msg;
    QTest::newRow("default locale leaving _locales")
        << QStringList {"../x={\"extName\":{\"message\":\"Draußen\"}}"} << "../x" << msg << msg;
    QTest::newRow("empty key") << QStringList {"de={\"\":{\"message\":\"Leer\"}}"} << ""
                               << "__MSG___"
                               << "__MSG___";
}

void TestExtensionPackage::localisation()
{
    QFETCH(QStringList, locales);
    QFETCH(QString, defaultLocale);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString dir = base.filePath("ext");
    for (const QString &locale : locales) {
        // The locale name is the part before the first '='. The rest is written as that locale's
        // messages.json.
        const qsizetype eq = locale.indexOf(QLatin1Char('='));
        writeFile(
            dir + "/_locales/" + locale.left(eq) + "/messages.json", locale.mid(eq + 1).toUtf8());
    }
    QCOMPARE(localizeManifestString(value, dir, defaultLocale), expected);

    // The same through the manifest's name and description.
    writeFile(dir + "/manifest.json",
        QJsonDocument(QJsonObject {{"name", value}, {"description", value},
                          {"default_locale", defaultLocale}})
            .toJson());
    const ExtensionManifest m = readExtensionManifest(dir);
    QCOMPARE(m.name, expected);
    QCOMPARE(m.description, expected);
}

void TestExtensionPackage::stagingDir()
{
    const QString dir = extensionStagingDir();
    // The name includes the process id, so each process gets its own folder under the temporary
    // path.
    QCOMPARE(dir,
        QDir::tempPath() + "/veilport-erweiterungen-"
            + QString::number(QCoreApplication::applicationPid()));
    QVERIFY(QFileInfo(dir).isDir());
    // The mask keeps owner, group and other bits and drops Qt's separate user bits. The result
    // must be read, write and execute for the owner only.
    QCOMPARE(int(QFile::permissions(dir) & 0x7077),
        int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // Asked again after someone widened it: owner-only again.
    QVERIFY(QFile::setPermissions(dir,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::ExeOther));
    QCOMPARE(extensionStagingDir(), dir);
    QCOMPARE(int(QFile::permissions(dir) & 0x7077),
        int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // Unpacking into a new folder inside the staging folder must work.
    const QString target = dir + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(unpackExtension(goodZip(), target, QString()));
    QVERIFY(QFile::exists(target + "/manifest.json"));
    // The staging folder is not a QTemporaryDir, so nothing else removes it.
    QVERIFY(QDir(dir).removeRecursively());
}

void TestExtensionPackage::stagingDirRefusesForeignLink()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // qgetenv returns a null array when TMPDIR is unset. That lets the restore below tell "unset"
    // apart from "set but empty".
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // On Unix, QDir::tempPath follows TMPDIR, so the staging name now lies inside tmp.
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    const QString elsewhere = tmp.filePath("fremd");
    QVERIFY(QDir().mkpath(elsewhere));
    // A link at the expected staging name, pointing to a folder the code did not create.
    QVERIFY(QFile::link(elsewhere,
        tmp.filePath(
            "veilport-erweiterungen-" + QString::number(QCoreApplication::applicationPid()))));
    const QString dir = extensionStagingDir();
    // TMPDIR is restored before the comparison, because a failing QCOMPARE returns at once and
    // would leave it changed for later tests.
    if (oldTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
    // Finding a link there, the function returns an empty path instead of using it.
    QCOMPARE(dir, QString());
}

// No GUI application is needed; these tests only touch files and bytes.
QTEST_GUILESS_MAIN(TestExtensionPackage)
#include "tst_extensionpackage.moc"
