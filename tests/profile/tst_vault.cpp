/*
 * Exercises the encrypted profile container: writeVault packs a folder into a ZIP archive that is
 * cut into chunks of up to 1 MiB, each sealed with AES-GCM under a key derived from a password,
 * and openVault checks a container and unpacks it into a folder. initTestCase builds one shared
 * four-chunk container and records its expected content, which later slots read and mutate in
 * memory. Otherwise each slot works under its own names inside one temporary directory. Helpers
 * snapshot folder trees for comparison, walk chunk boundaries, reseal archives chosen by the test,
 * and turn the two exception types into a Failure value so that error kind and message can both be
 * compared.
 */
#include "app/paths.h"
#include "profile/cryptolibrary.h"
#include "profile/vault.h"
#include "support/testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace orv::core;

namespace {

// Test iterations: the real 600 000 cost up to a second per derivation.
constexpr int testIterations = 10'000;

// Fills size/4 32-bit words from a generator seeded with seed, so the same seed and size repeat
// the same words; random bytes also barely compress, which the chunk-count checks below rely on.
QByteArray randomData(qsizetype size, quint32 seed = 7)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    return data;
}

// Relative path -> content of every file below root.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> files;
    // QDir::System lists special files such as the FIFO in roundTrip, and a symbolic link to a
    // file is listed and read like a file; without FollowSymlinks the iterator does not descend
    // through a linked folder.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative to root, so the trees of two different folders compare equal when
        // their layout and content match.
        files.insert(QDir(root).relativeFilePath(path), readFile(path));
    }
    return files;
}

// An independent writer of the container format, used to wrap archives of our choosing.
QByteArray sealContainer(
    const QByteArray &archive, const QByteArray &key, const VaultHeader &header)
{
    // Layout: the header, then per chunk a 4-byte little-endian length, the ciphertext and a
    // 16-byte tag.
    const QByteArray headerBytes = vaultHeaderBytes(header);
    QByteArray out = headerBytes;
    const qsizetype chunk = 1 << 20;
    quint64 index = 0;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype length = qMin(chunk, archive.size() - pos);
        // A chunk shorter than 1 MiB ends the container, so an archive whose size is a multiple of
        // 1 MiB, including an empty one, gets a trailing zero-length chunk: 1 MiB gives lengths
        // 1048576 and 0.
        const bool final = length < chunk;
        QByteArray nonce = header.nonceBase;
        // Bytes 4..11 of the nonce base, read as a big-endian 64-bit value, are XORed with the
        // chunk index, so each chunk gets a distinct nonce; index 2 flips bit 1 of the last byte.
        qToBigEndian(qFromBigEndian<quint64>(nonce.constData() + 4) ^ index, nonce.data() + 4);
        QByteArray aad = headerBytes;
        // Associated data is the 41 header bytes grown to 50: bytes 41..48 hold the big-endian
        // index and byte 49 the final flag, so editing the header, reordering chunks or cutting
        // the container breaks authentication.
        aad.resize(50);
        qToBigEndian(index, aad.data() + 41);
        aad[49] = final ? 1 : 0;
        QByteArray ciphertext, tag;
        // A sealing failure yields an empty array instead of a partial container.
        if (!aesGcmSeal(key, nonce, archive.constData() + pos, length, aad, ciphertext, tag))
            return {};
        char lengthBytes[4];
        qToLittleEndian(quint32(length), lengthBytes);
        out.append(lengthBytes, 4).append(ciphertext).append(tag);
        pos += length;
        ++index;
        if (final)
            return out;
    }
}

// Offsets of the chunks of a container (start of each length field).
QList<qsizetype> chunkOffsets(const QByteArray &container)
{
    QList<qsizetype> offsets;
    qsizetype pos = vaultHeaderSize;
    // Length fields are trusted as they stand, so this is only meaningful on well-formed
    // containers; each step skips 4 + length + 16 bytes. For the shared container the offsets are
    // 41, then 41 + 4 + 1048576 + 16 = 1048637, and so on.
    while (pos + 4 <= container.size()) {
        offsets.append(pos);
        pos += 4 + qFromLittleEndian<quint32>(container.constData() + pos) + 16;
    }
    return offsets;
}

// Outcome of an open or a write; kind 0 with an empty message means nothing was thrown.
struct Failure
{
    int kind = 0; // 0 none, 1 VaultError, 2 VaultAuthenticationError
    QString message;
};

// Reports which of the two exception types escaped openVault, so a data row can check both kind
// and message; any other exception still propagates.
Failure tryOpen(const QString &path, const QByteArray &key, const QString &target)
{
    try {
        openVault(path, key, target);
    } catch (const VaultError &e) {
        return {1, e.message()};
    } catch (const VaultAuthenticationError &e) {
        return {2, e.message()};
    }
    return {};
}

// Same for writeVault, where only VaultError is caught.
Failure tryWrite(
    const QString &source, const QString &target, const QByteArray &key, const VaultHeader &header)
{
    try {
        writeVault(source, target, key, header);
    } catch (const VaultError &e) {
        return {1, e.message()};
    }
    return {};
}

} // namespace

// QtTest runs initTestCase once first, then the other slots in declaration order; each _data slot
// supplies rows to the slot of the same name.
class TestVault : public QObject
{
    Q_OBJECT

private:
    // Holds every file the slots create and is removed together with the test object.
    QTemporaryDir m_dir;
    QByteArray m_key;
    // Header template passed to every write; writeVault still gives each container its own nonce
    // base, as headerAndKey checks.
    VaultHeader m_header;
    QString m_tamperSource; // a container of four chunks
    // Expected snapshot for any container written from tamper-src.
    QMap<QString, QByteArray> m_tamperContent;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void initTestCase();
    void headerAndKey();
    void roundTrip();
    void defaultExcluded_data();
    void defaultExcluded();
    void relativeFolders();
    void missingSourceFolder();
    void exactMebibyteEndsWithEmptyChunk();
    void freshNoncesEverySave();
    void tampering_data();
    void tampering();
    void appendedBytesAreIgnored();
    void wrongKeyStopsAtFirstChunk();
    void entriesOutsideTheFolderAreSkipped();
    void uncreatableTargetLeavesNothing();
    void killedWriterLeavesOldContainer();
    void fullDisk();
};

void TestVault::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The lowered iteration count is stored in the header, so every later derivation from this
    // header uses the same cost.
    m_header = newVaultHeader(testIterations);
    m_key = deriveVaultKey(QStringLiteral("geheim"), m_header);

    const QString source = path(QStringLiteral("tamper-src"));
    // 3 MiB plus 123 random bytes fill three full chunks and a short final one; the count check at
    // the end guards that assumption.
    QVERIFY(
        orv::test::writeFile(source + QStringLiteral("/a.bin"), randomData(3 * 1024 * 1024 + 123)));
    QVERIFY(orv::test::writeFile(source + QStringLiteral("/b.txt"), "klein"));
    m_tamperSource = path(QStringLiteral("tamper.orvane"));
    writeVault(source, m_tamperSource, m_key, m_header);
    m_tamperContent = snapshot(source);
    QCOMPARE(chunkOffsets(readFile(m_tamperSource)).size(), 4);
}

void TestVault::headerAndKey()
{
    // The header read back must keep the salt and iteration count of m_header but not its nonce
    // base.
    const VaultHeader header = readVaultHeader(m_tamperSource);
    QCOMPARE(header.iterations, testIterations);
    QCOMPARE(header.salt, m_header.salt);
    QCOMPARE(header.nonceBase.size(), 12);
    QVERIFY(header.nonceBase != m_header.nonceBase); // every write draws its own
    // The derived key must equal PBKDF2-SHA256 over the password with the header's salt and
    // iteration count, 32 bytes long.
    QCOMPARE(deriveVaultKey(QStringLiteral("geheim"), header),
        pbkdf2Sha256("geheim", m_header.salt, testIterations, 32));
    QVERIFY(keyOpensVault(m_tamperSource, m_key));
    // Passwords are case-sensitive, and a missing file makes keyOpensVault return false rather
    // than throw.
    QVERIFY(!keyOpensVault(m_tamperSource, deriveVaultKey(QStringLiteral("Geheim"), header)));
    QVERIFY(!keyOpensVault(path(QStringLiteral("fehlt.orvane")), m_key));
}

void TestVault::roundTrip()
{
    // The source mixes what must survive (nested, hidden, empty and non-ASCII names, a binary log)
    // with what must not (a cache file, LOCK, symbolic links, a FIFO).
    const QString source = path(QStringLiteral("rt-src"));
    QVERIFY(orv::test::writeFile(
        source + QStringLiteral("/veilport/lesezeichen.json"), "{\"Bookmarks\": []}"));
    QVERIFY(orv::test::writeFile(source + QStringLiteral("/.versteckt"), "hidden"));
    QVERIFY(orv::test::writeFile(source + QStringLiteral("/leer"), {}));
    QVERIFY(orv::test::writeFile(source + QStringLiteral("/Grüße/Straße.txt"), "Umlaute"));
    QVERIFY(orv::test::writeFile(
        source + QStringLiteral("/qtwebengine/Default/Local Storage/leveldb/000003.log"),
        randomData(70000)));
    QVERIFY(orv::test::writeFile(
        source + QStringLiteral("/qtwebengine/Default/Cache/data_0"), "cache"));
    QVERIFY(orv::test::writeFile(source + QStringLiteral("/qtwebengine/Default/LOCK"), {}));
    QVERIFY(QFile::link(source + QStringLiteral("/leer"), source + QStringLiteral("/verweis")));
    QVERIFY(QFile::link(
        source + QStringLiteral("/veilport"), source + QStringLiteral("/ordnerverweis")));
    // A pipe nobody writes to would block the save if it were opened.
    QCOMPARE(::mkfifo(QFile::encodeName(source + QStringLiteral("/rohr")).constData(), 0600), 0);
    // A fixed past time lets the last comparison tell a restored modification time from the time
    // of extraction.
    const QDateTime stamp(QDate(2022, 2, 2), QTime(10, 20, 30));
    {
        QFile file(source + QStringLiteral("/veilport/lesezeichen.json"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    }

    const QString container = path(QStringLiteral("rt.orvane"));
    writeVault(source, container, m_key, m_header);
    struct stat status
    { };
    QCOMPARE(::stat(QFile::encodeName(container).constData(), &status), 0);
    // The container must carry owner read and write permission only.
    QCOMPARE(status.st_mode & 0777, 0600u);
    QVERIFY(!QFile::exists(container + QStringLiteral(".neu")));

    const QString target = path(QStringLiteral("rt-out"));
    openVault(container, m_key, target);
    QVERIFY(QFile::remove(source + QStringLiteral("/rohr"))); // snapshot() would block on it
    // Expected content is the source without the default-excluded cache file and LOCK, and without
    // the file link, which is not stored.
    auto expected = snapshot(source);
    expected.remove(QStringLiteral("qtwebengine/Default/Cache/data_0"));
    expected.remove(QStringLiteral("qtwebengine/Default/LOCK"));
    expected.remove(QStringLiteral("verweis"));
    QCOMPARE(snapshot(target), expected);
    QCOMPARE(
        QFileInfo(target + QStringLiteral("/veilport/lesezeichen.json")).lastModified(), stamp);
}

void TestVault::defaultExcluded_data()
{
    // Paths are relative to the profile folder. The rows require that Cache and Code Cache match
    // case-insensitively and only as folder names, that Service Worker keeps Database but drops
    // CacheStorage, that LOCK and lockfile match only as whole names, and that chrome_debug.log is
    // dropped in any folder.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("excluded");
    QTest::newRow("cache at the top") << "Cache/data_1" << true;
    QTest::newRow("cache below") << "qtwebengine/Default/Cache/index" << true;
    QTest::newRow("case-insensitive") << "qtwebengine/default/cache/index" << true;
    QTest::newRow("code cache") << "qtwebengine/Default/Code Cache/js/x" << true;
    QTest::newRow("service worker cache storage")
        << "Default/Service Worker/CacheStorage/a/b" << true;
    QTest::newRow("service worker database") << "Default/Service Worker/Database/x" << false;
    QTest::newRow("lock file") << "qtwebengine/Default/LOCK" << true;
    QTest::newRow("lock at the top") << "lockfile" << true;
    QTest::newRow("similar name") << "qtwebengine/Default/LOCKED" << false;
    QTest::newRow("folder name only as file") << "Cache" << false;
    QTest::newRow("name ending in cache") << "MyCache/x" << false;
    QTest::newRow("debug log") << "a/chrome_debug.log" << true;
    QTest::newRow("bookmarks") << "veilport/lesezeichen.json" << false;
}

void TestVault::defaultExcluded()
{
    QFETCH(QString, path);
    QFETCH(bool, excluded);
    // The qualified name reaches the library function, not this slot of the same name.
    QCOMPARE(orv::core::defaultExcluded(path), excluded);
}

void TestVault::relativeFolders()
{
    QVERIFY(orv::test::writeFile(path(QStringLiteral("rel/quelle/a/b.txt")), "relativ"));
    const QString saved = QDir::currentPath();
    // Both writeVault and openVault receive paths relative to the working directory, which points
    // at rel during the two calls.
    QVERIFY(QDir::setCurrent(path(QStringLiteral("rel"))));
    writeVault(QStringLiteral("quelle"), QStringLiteral("rel.orvane"), m_key, m_header);
    openVault(QStringLiteral("rel.orvane"), m_key, QStringLiteral("ziel"));
    // Restored before the comparison, since a failing QCOMPARE returns at once.
    QDir::setCurrent(saved);
    QMap<QString, QByteArray> expected;
    expected.insert(QStringLiteral("a/b.txt"), "relativ");
    QCOMPARE(snapshot(path(QStringLiteral("rel/ziel"))), expected);
}

void TestVault::missingSourceFolder()
{
    const QString container = path(QStringLiteral("leer.orvane"));
    // A source folder that doesn't exist is saved as an empty profile instead of raising an error;
    // the expected size is 41 + 4 + 22 + 16 = 83 bytes.
    writeVault(path(QStringLiteral("gibt-es-nicht")), container, m_key, m_header);
    // Header, one final chunk holding an empty archive (its end record alone), tag.
    QCOMPARE(QFileInfo(container).size(), 41 + 4 + 22 + 16);
    const QString target = path(QStringLiteral("leer-out"));
    openVault(container, m_key, target);
    QVERIFY(snapshot(target).isEmpty());
}

void TestVault::exactMebibyteEndsWithEmptyChunk()
{
    // Deflate's overhead on random data is small and steady: adjust the file until the archive
    // is exactly 1 MiB.
    const QString source = path(QStringLiteral("mib-src"));
    const QString container = path(QStringLiteral("mib.orvane"));
    // Starts 200 bytes short and adds the measured shortfall each round, e.g. an archive of
    // 1048500 bytes raises size by 76; if eight rounds don't converge, the chunk checks below
    // fail.
    qsizetype size = 1024 * 1024 - 200;
    QByteArray bytes;
    for (int attempt = 0; attempt < 8; ++attempt) {
        QVERIFY(orv::test::writeFile(source + QStringLiteral("/x"), randomData(size, 99)));
        writeVault(source, container, m_key, m_header);
        bytes = readFile(container);
        // Archive size is the container minus the 41-byte header and 20 bytes per chunk for the
        // length field and tag.
        const qsizetype archive = bytes.size() - 41 - 20 * chunkOffsets(bytes).size();
        if (archive == 1024 * 1024)
            break;
        size += 1024 * 1024 - archive;
    }
    const QList<qsizetype> offsets = chunkOffsets(bytes);
    // An archive of exactly 1 MiB fills chunk 0, so the end must be marked by a second, empty
    // chunk.
    QCOMPARE(offsets.size(), 2);
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + offsets.at(0)), 1024u * 1024u);
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + offsets.at(1)), 0u);
    const QString target = path(QStringLiteral("mib-out"));
    openVault(container, m_key, target);
    QCOMPARE(snapshot(target), snapshot(source));
}

void TestVault::freshNoncesEverySave()
{
    // Same source, key and header template twice: the containers must match in size and header
    // prefix yet differ in nonce base and therefore in ciphertext.
    const QString source = path(QStringLiteral("tamper-src"));
    const QString first = path(QStringLiteral("eins.orvane"));
    const QString second = path(QStringLiteral("zwei.orvane"));
    writeVault(source, first, m_key, m_header);
    writeVault(source, second, m_key, m_header);
    const QByteArray a = readFile(first);
    const QByteArray b = readFile(second);
    QCOMPARE(a.size(), b.size());
    QCOMPARE(a.left(29), b.left(29)); // magic, version, iterations, salt
    QVERIFY(a.mid(29, 12) != b.mid(29, 12));
    // Offset 45 skips the header and chunk 0's length field; with distinct nonces the first 64
    // ciphertext bytes must differ.
    QVERIFY(a.mid(41 + 4, 64) != b.mid(41 + 4, 64));
    openVault(first, m_key, path(QStringLiteral("eins-out")));
    openVault(second, m_key, path(QStringLiteral("zwei-out")));
    QCOMPARE(snapshot(path(QStringLiteral("eins-out"))), m_tamperContent);
    QCOMPARE(snapshot(path(QStringLiteral("zwei-out"))), m_tamperContent);
}

void TestVault::tampering_data()
{
    // Each row names an edit that tampering() applies to the shared four-chunk container, the
    // expected Failure kind and the exact message.
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");

    const QString notOurs = QStringLiteral("Keine Veilport-Profildatei");
    const QString invalid = QStringLiteral("Ungültige Profildatei");
    const QString wrongPassword = QStringLiteral("Passwort falsch");
    const QString manipulated = QStringLiteral("Profildatei ist beschädigt oder manipuliert");
    const QString incomplete = QStringLiteral("Profildatei ist unvollständig");
    const QString damaged = QStringLiteral("Profildatei ist beschädigt");

    QTest::newRow("magic") << "byte 0" << 1 << notOurs;
    QTest::newRow("version") << "byte 8" << 1 << notOurs;
    // 9999 and 50000001 are refused as invalid, while 20000 passes the header check and only
    // derives another key, caught on chunk 0 as a wrong password.
    QTest::newRow("iterations 9999") << "iterations 9999" << 1 << invalid;
    QTest::newRow("iterations 50000001") << "iterations 50000001" << 1 << invalid;
    QTest::newRow("iterations in range") << "iterations 20000" << 2 << wrongPassword;
    // Changed salt or nonce-base bytes alter the key, nonce or associated data, so chunk 0 fails
    // and this reads as a wrong password.
    QTest::newRow("salt") << "byte 20" << 2 << wrongPassword;
    QTest::newRow("nonce base") << "byte 40" << 2 << wrongPassword;
    QTest::newRow("header cut") << "cut 40" << 1 << notOurs;
    // Chunk 0 holds exactly 1 MiB, so +1 exceeds the chunk size and is refused as damage; -1
    // shifts the tag, and an authentication failure on chunk 0 reads as a wrong password.
    QTest::newRow("chunk 0 length above 1 MiB") << "length 0 +1" << 2 << damaged;
    QTest::newRow("chunk 0 length smaller") << "length 0 -1" << 2 << wrongPassword;
    // Authentication failures on later chunks, including chunks 1 and 2 swapped, whose index is
    // bound into nonce and associated data, read as manipulation.
    QTest::newRow("chunk 1 length smaller") << "length 1 -1" << 2 << manipulated;
    // A length running past the end of the file, like every cut before the final tag is complete,
    // reads as incomplete.
    QTest::newRow("chunk 3 length larger") << "length 3 +1" << 2 << incomplete;
    QTest::newRow("chunk 0 ciphertext") << "ciphertext 0" << 2 << wrongPassword;
    QTest::newRow("chunk 0 tag") << "tag 0" << 2 << wrongPassword;
    QTest::newRow("chunk 1 ciphertext") << "ciphertext 1" << 2 << manipulated;
    QTest::newRow("chunk 2 tag") << "tag 2" << 2 << manipulated;
    QTest::newRow("final chunk ciphertext") << "ciphertext 3" << 2 << manipulated;
    QTest::newRow("final chunk tag") << "tag 3" << 2 << manipulated;
    QTest::newRow("chunks 1 and 2 swapped") << "swap" << 2 << manipulated;
    QTest::newRow("cut after chunk 0") << "after 0" << 2 << incomplete;
    QTest::newRow("cut after chunk 1") << "after 1" << 2 << incomplete;
    QTest::newRow("cut after chunk 2") << "after 2" << 2 << incomplete;
    QTest::newRow("cut inside chunk 2") << "inside 2" << 2 << incomplete;
    QTest::newRow("cut inside final tag") << "inside tag 3" << 2 << incomplete;
}

void TestVault::tampering()
{
    QFETCH(QString, change);
    QFETCH(int, kind);
    QFETCH(QString, message);

    QByteArray bytes = readFile(m_tamperSource);
    const QList<qsizetype> chunks = chunkOffsets(bytes);
    // The first word of change picks the edit; the other words give an offset, a value or a chunk
    // number.
    const QStringList words = change.split(QLatin1Char(' '));
    // End of chunk i after its tag; the rows that use it leave every length field unchanged.
    const auto chunkEnd = [&](int i) {
        return chunks.at(i) + 4 + qFromLittleEndian<quint32>(bytes.constData() + chunks.at(i)) + 16;
    };
    const QString what = words.at(0);
    if (what == QLatin1String("byte")) {
        const int at = words.at(1).toInt();
        // Flips bit 5 of one header byte.
        bytes[at] = char(bytes.at(at) ^ 0x20);
    } else if (what == QLatin1String("iterations")) {
        // The iteration count is the little-endian 32-bit field at offset 9, right after magic and
        // version byte.
        qToLittleEndian(words.at(1).toUInt(), bytes.data() + 9);
    } else if (what == QLatin1String("cut")) {
        bytes.truncate(words.at(1).toInt());
    } else if (what == QLatin1String("length")) {
        char *field = bytes.data() + chunks.at(words.at(1).toInt());
        const quint32 length = qFromLittleEndian<quint32>(field);
        qToLittleEndian(words.at(2) == QLatin1String("+1") ? length + 1 : length - 1, field);
    } else if (what == QLatin1String("ciphertext")) {
        // Flips one bit in the sixth ciphertext byte of chunk i.
        const qsizetype at = chunks.at(words.at(1).toInt()) + 4 + 5;
        bytes[at] = char(bytes.at(at) ^ 0x01);
    } else if (what == QLatin1String("tag")) {
        // Three bytes before the chunk end lies inside the 16-byte tag.
        const qsizetype at = chunkEnd(words.at(1).toInt()) - 3;
        bytes[at] = char(bytes.at(at) ^ 0x80);
    } else if (what == QLatin1String("swap")) {
        // Whole chunks, length field through tag, are exchanged, so every length stays consistent
        // and only the order is wrong.
        const QByteArray one = bytes.mid(chunks.at(1), chunks.at(2) - chunks.at(1));
        const QByteArray two = bytes.mid(chunks.at(2), chunks.at(3) - chunks.at(2));
        bytes = bytes.left(chunks.at(1)) + two + one + bytes.mid(chunks.at(3));
    } else if (what == QLatin1String("after")) {
        bytes.truncate(chunkEnd(words.at(1).toInt()));
    } else if (what == QLatin1String("inside")) {
        const int chunk = words.last().toInt();
        // inside tag keeps 11 of the final tag's 16 bytes; otherwise the file ends 1000 bytes into
        // chunk i, 996 bytes into its ciphertext.
        bytes.truncate(
            words.at(1) == QLatin1String("tag") ? chunkEnd(chunk) - 5 : chunks.at(chunk) + 1000);
    }
    const QString container = path(QStringLiteral("tampered.orvane"));
    QFile::remove(container);
    QVERIFY(orv::test::writeFile(container, bytes));

    // Each row gets its own target, so output left by one row cannot affect another row's
    // emptiness check.
    const QString target = path(QStringLiteral("tampered-out-") + QString::number(qHash(change)));
    const Failure failure = tryOpen(container, m_key, target);
    QCOMPARE(failure.message, message);
    QCOMPARE(failure.kind, kind);
    // No plaintext reaches the folder, not even the temporary archive.
    QVERIFY(snapshot(target).isEmpty());
}

void TestVault::appendedBytesAreIgnored()
{
    QByteArray bytes = readFile(m_tamperSource);
    // Reading stops at the chunk flagged final, so bytes after it, whether random or copied from
    // chunk 0, must not change the result.
    bytes.append(randomData(5000, 3));
    bytes.append(bytes.mid(41, 2000)); // even something that looks like a chunk
    const QString container = path(QStringLiteral("appended.orvane"));
    QVERIFY(orv::test::writeFile(container, bytes));
    const QString target = path(QStringLiteral("appended-out"));
    openVault(container, m_key, target);
    QCOMPARE(snapshot(target), m_tamperContent);
}

void TestVault::wrongKeyStopsAtFirstChunk()
{
    // Chunks after the first are garbage: a wrong key must be refused on chunk 0 already, and
    // the key check must not look further.
    QByteArray bytes = readFile(m_tamperSource);
    const QList<qsizetype> chunks = chunkOffsets(bytes);
    // Keeps chunk 0 whole plus only the length field of chunk 1, so the rest of the container is
    // unreadable.
    bytes.truncate(chunks.at(1) + 4);
    const QString container = path(QStringLiteral("first-only.orvane"));
    QVERIFY(orv::test::writeFile(container, bytes));
    // The right key still passes, so keyOpensVault must decide on chunk 0 alone.
    QVERIFY(keyOpensVault(container, m_key));
    QByteArray wrong = m_key;
    wrong[0] = char(wrong.at(0) ^ 1);
    QVERIFY(!keyOpensVault(container, wrong));
    // openVault must report the key failure on chunk 0 before it notices the truncated rest.
    const Failure failure = tryOpen(container, wrong, path(QStringLiteral("first-only-out")));
    QCOMPARE(failure.kind, 2);
    QCOMPARE(failure.message, QStringLiteral("Passwort falsch"));
}

void TestVault::entriesOutsideTheFolderAreSkipped()
{
    // The fixture's archive is wrapped with sealContainer, since writeVault only packs what a real
    // folder holds.
    const QByteArray archive =
        orv::test::readFixture(QStringLiteral("profile/zip-path-traversal.zip"));
    const QString container = path(QStringLiteral("traversal.orvane"));
    QVERIFY(orv::test::writeFile(container, sealContainer(archive, m_key, m_header)));
    const QString sandbox = path(QStringLiteral("sandbox"));
    // The target sits three levels below sandbox, so an entry escaping by a few levels still lands
    // where the sandbox snapshot sees it.
    const QString target = sandbox + QStringLiteral("/a/b/ziel");
    openVault(container, m_key, target);

    QMap<QString, QByteArray> expected;
    expected.insert(QStringLiteral("a/b/ziel/ok.txt"), "ok");
    expected.insert(QStringLiteral("a/b/ziel/win/pfad.txt"), "backslash");
    expected.insert(QStringLiteral("a/b/ziel/abs/evil3.txt"), "evil 3"); // inside the folder
    // Exactly these three files may exist anywhere under sandbox.
    QCOMPARE(snapshot(sandbox), expected);
    QVERIFY(!QFile::exists(path(QStringLiteral("evil1.txt"))));
    QVERIFY(!QFile::exists(QStringLiteral("/abs/evil3.txt")));

    // An entry named like the temporary archive must not overwrite it while it is read.
    const QString source = path(QStringLiteral("tmpname-src"));
    // 300000 random bytes stored under the temporary archive's name; after opening, only
    // danach.txt may appear, which also shows that extraction went on past that entry.
    QVERIFY(
        orv::test::writeFile(source + QStringLiteral("/.profil.zip.tmp"), randomData(300000, 11)));
    QVERIFY(orv::test::writeFile(source + QStringLiteral("/danach.txt"), "danach"));
    writeVault(source, path(QStringLiteral("tmpname.orvane")), m_key, m_header);
    const QString out = path(QStringLiteral("tmpname-out"));
    openVault(path(QStringLiteral("tmpname.orvane")), m_key, out);
    QCOMPARE(snapshot(out).keys(), QStringList {QStringLiteral("danach.txt")});
}

void TestVault::uncreatableTargetLeavesNothing()
{
    // Two missing parent folders: writeVault doesn't create them and must fail without leaving any
    // file.
    const QString target = path(QStringLiteral("fehlt/ordner/daten.orvane"));
    const Failure failure = tryWrite(path(QStringLiteral("tamper-src")), target, m_key, m_header);
    QCOMPARE(failure.kind, 1);
    QVERIFY2(failure.message.startsWith(QStringLiteral("Profil konnte nicht gespeichert werden: ")),
        qPrintable(failure.message));
    QVERIFY(!QFile::exists(target + QStringLiteral(".neu")));
    QVERIFY(!QFile::exists(target));
}

void TestVault::killedWriterLeavesOldContainer()
{
    const QString oldSource = path(QStringLiteral("kill-old"));
    QVERIFY(orv::test::writeFile(oldSource + QStringLiteral("/stand.txt"), "alter Stand"));
    const QString container = path(QStringLiteral("kill.orvane"));
    writeVault(oldSource, container, m_key, m_header);

    const QString newSource = path(QStringLiteral("kill-new"));
    // Six 8 MiB random files give a container of about 48 MiB, slow enough to write that it can be
    // caught partway.
    for (int i = 0; i < 6; ++i)
        QVERIFY(orv::test::writeFile(
            newSource + QStringLiteral("/teil%1.bin").arg(i), randomData(8 << 20, 100 + i)));

    // Kill the writer once the new container is well under way but far from complete. Should
    // a busy machine let it finish before that is seen, the old container is put back and the
    // writer started again.
    const QString temporary = container + QStringLiteral(".neu");
    const QByteArray oldContainer = readFile(container);
    bool killed = false;
    // Each attempt removes the temporary file and restores the old container, in case the previous
    // writer finished and replaced it.
    for (int attempt = 0; attempt < 3 && !killed; ++attempt) {
        QFile::remove(temporary);
        QFile::remove(container);
        QVERIFY(orv::test::writeFile(container, oldContainer));
        QProcess child;
        // The writer runs in a helper process, so it can be killed without ending the test; the
        // key travels as hex.
        child.start(QStringLiteral(PROFILE_HELPER),
            {QStringLiteral("write"), newSource, container, QString::fromLatin1(m_key.toHex())});
        QVERIFY(child.waitForStarted());
        QDeadlineTimer deadline(60000);
        // Polls every 5 ms until the temporary file passes 4 MiB, the writer exits, or 60 s pass;
        // a missing file counts as size 0.
        while (child.state() == QProcess::Running && QFileInfo(temporary).size() <= (4 << 20)
            && !deadline.hasExpired())
            QTest::qWait(5);
        if (child.state() == QProcess::Running) {
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished(10000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            killed = true;
        } else {
            QVERIFY2(child.exitCode() == 0, child.readAll().constData());
        }
    }
    QVERIFY(killed);
    // The temporary file must be smaller than the full new data, so the kill came before the
    // container was complete.
    QVERIFY(QFileInfo(temporary).size() < 48 << 20);

    const QString target = path(QStringLiteral("kill-out"));
    openVault(container, m_key, target);
    // The old container still opens to the old content, so a save replaces it only once the new
    // one is done.
    QCOMPARE(snapshot(target), snapshot(oldSource));

    // The next save replaces the stale temporary file and succeeds.
    writeVault(oldSource, container, m_key, m_header);
    QVERIFY(!QFile::exists(temporary));
    QVERIFY(keyOpensVault(container, m_key));
}

void TestVault::fullDisk()
{
    const QString mountPoint = path(QStringLiteral("klein"));
    QDir().mkpath(mountPoint);
    // Mounting needs privileges; the result tells the cleanup whether to unmount.
    const bool mounted = QProcess::execute(QStringLiteral("mount"),
                             {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                 QStringLiteral("size=1m"), QStringLiteral("tmpfs"), mountPoint})
        == 0;
    // The destructor unmounts and restores the file size limit even when a check returns early.
    struct Cleanup
    {
        bool mounted;
        QString mountPoint;
        rlimit saved {};
        bool limited = false;
        ~Cleanup()
        {
            if (mounted)
                QProcess::execute(QStringLiteral("umount"), {mountPoint});
            if (limited)
                setrlimit(RLIMIT_FSIZE, &saved);
        }
    } cleanup {mounted, mountPoint};

    const QString container = mountPoint + QStringLiteral("/daten.orvane");
    const QString oldSource = path(QStringLiteral("voll-old"));
    QVERIFY(orv::test::writeFile(oldSource + QStringLiteral("/stand.txt"), "alter Stand"));
    // The old container is written before any limit, so it fits; the 3 MiB random source written
    // next cannot.
    writeVault(oldSource, container, m_key, m_header);
    const QString newSource = path(QStringLiteral("voll-new"));
    QVERIFY(orv::test::writeFile(newSource + QStringLiteral("/gross.bin"), randomData(3 << 20, 5)));

    if (mounted) {
        qInfo("disk: a 1 MiB tmpfs");
    } else {
        // Without the right to mount, a file size limit makes the writes fail the same way.
        qInfo("disk: no tmpfs (mount refused), a 1 MiB file size limit instead");
        // Going past RLIMIT_FSIZE raises SIGXFSZ, which would end the process; with it ignored,
        // the write fails with an error instead.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &cleanup.saved);
        rlimit small = cleanup.saved;
        small.rlim_cur = 1 << 20;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        cleanup.limited = true;
    }
    const Failure failure = tryWrite(newSource, container, m_key, m_header);
    // Lifted right after the write, so openVault and the snapshots below run without the limit.
    if (cleanup.limited) {
        setrlimit(RLIMIT_FSIZE, &cleanup.saved);
        cleanup.limited = false;
    }
    QCOMPARE(failure.kind, 1);
    QVERIFY2(failure.message.startsWith(QStringLiteral("Schreiben fehlgeschlagen: ")),
        qPrintable(failure.message));
    // A failed save must remove its temporary file and leave the old container readable.
    QVERIFY(!QFile::exists(container + QStringLiteral(".neu")));
    const QString target = path(QStringLiteral("voll-out"));
    openVault(container, m_key, target);
    QCOMPARE(snapshot(target), snapshot(oldSource));
}

// Builds main around a QCoreApplication, since these tests need no GUI.
QTEST_GUILESS_MAIN(TestVault)
#include "tst_vault.moc"
