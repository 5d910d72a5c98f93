/*
 * Exercises ZipWriter and ZipReader with byte-exact layout checks, round trips, outside readers,
 * stored fixture archives and deliberately damaged input. writeArchive builds an archive in memory
 * by feeding each Source through a QBuffer into one ZipWriter and then calling finish. readArchive
 * reads the central directory first and then extracts every non-directory entry into a map of name
 * to content. Failures surface as the German text the reader or writer reports, and several tests
 * compare that text exactly. FailingDevice stands in for a full disk to drive the writer's error
 * path.
 */
#include "profile/zipreader.h"
#include "profile/zipwriter.h"
#include "support/testsupport.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace orv::core;

namespace {

// Accepts a fixed number of bytes, then refuses every write.
class FailingDevice : public QIODevice
{
public:
    // The device opens itself write-only at construction, so the writer can use it at once. The
    // error string is set once here, so every refused write reports the same text, which
    // shortWriteFails expects after the writer's prefix.
    explicit FailingDevice(qint64 capacity)
        : m_capacity(capacity)
    {
        open(QIODevice::WriteOnly);
        setErrorString(QStringLiteral("Kein Platz"));
    }

protected:
    // Reading is never expected; -1 reports an error to QIODevice.
    qint64 readData(char *, qint64) override { return -1; }
    // A chunk is taken whole or refused whole. With 100 bytes left, writes of 30 and then 80 bytes
    // first succeed and then fail, leaving 70 unused; a partial count is never returned.
    qint64 writeData(const char *, qint64 length) override
    {
        if (m_capacity < length)
            return -1;
        m_capacity -= length;
        return length;
    }

private:
    // Bytes still accepted before writes start failing; it never drops below zero.
    qint64 m_capacity;
};

// Random bytes barely compress under deflate, which makes them useful for size and stream tests.
QByteArray randomData(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    // A fresh generator with seed 42 restarts the sequence on each call, so the same size always
    // yields the same bytes and failures reproduce.
    QRandomGenerator generator(42);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(generator.generate());
    return data;
}

// One file to store: its entry name inside the archive and its contents.
struct Source
{
    QString name;
    QByteArray data;
};

// Writes all sources in order into one in-memory archive. Failures only print a warning, so
// callers detect broken output by reading it back. The default time is an invalid QDateTime,
// handed to addFile as is.
QByteArray writeArchive(const QList<Source> &sources, const QDateTime &time = {})
{
    QByteArray archive;
    QBuffer sink(&archive);
    sink.open(QIODevice::WriteOnly);
    ZipWriter writer(&sink);
    for (const Source &s : sources) {
        // QBuffer needs a non-const QByteArray, so each source is copied before it is wrapped.
        QByteArray data = s.data;
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        if (!writer.addFile(s.name, &source, time))
            qWarning("addFile: %s", qPrintable(writer.errorString()));
    }
    // The archive is returned even when finish fails, so the bytes may then be incomplete.
    if (!writer.finish())
        qWarning("finish: %s", qPrintable(writer.errorString()));
    return archive;
}

// Entry name -> content for every file entry; a failure leaves the message in error.
QMap<QString, QByteArray> readArchive(
    QIODevice *device, QString *error, QList<ZipEntry> *entries = nullptr)
{
    // On failure the map holds only the files extracted before the error.
    QMap<QString, QByteArray> files;
    ZipReader reader(device);
    // The directory is read first; entries() and extract() are used only after this succeeded.
    if (!reader.readDirectory()) {
        *error = reader.errorString();
        return files;
    }
    // Entries are copied before extraction, so a test can inspect names and methods even when a
    // later extraction fails.
    if (entries)
        *entries = reader.entries();
    for (const ZipEntry &entry : reader.entries()) {
        // Names ending in a slash are directory entries with no content. They are left out of the
        // map and therefore out of the file count that readsForeignArchives checks.
        if (entry.name.endsWith(QLatin1Char('/')))
            continue;
        QByteArray content;
        QBuffer target(&content);
        target.open(QIODevice::WriteOnly);
        // Extraction stops at the first failing entry, and its message is the one left in error.
        if (!reader.extract(entry, &target)) {
            *error = reader.errorString();
            return files;
        }
        files.insert(entry.name, content);
    }
    return files;
}

// Overload for an archive already in memory; the copy gives QBuffer a mutable array without
// touching the caller's.
QMap<QString, QByteArray> readArchive(
    const QByteArray &archive, QString *error, QList<ZipEntry> *entries = nullptr)
{
    QByteArray copy = archive;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return readArchive(&buffer, error, entries);
}

} // namespace

// Each slot is one Qt Test case; each _data slot supplies table rows to the slot of the same name
// without the suffix.
class TestZip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyFileLayout();
    void roundTrip();
    void latin1NameWithoutFlag();
    void passesOtherImplementations();
    void readsForeignArchives_data();
    void readsForeignArchives();
    void hostileArchives_data();
    void hostileArchives();
    void inflateStopsAtAnnouncedSize();
    void shortWriteFails();
    void entryLimit();
};

// Pins the exact bytes for one empty entry named leer. The 30-byte local header plus the 4-byte
// name ends at 34, the 2-byte deflate stream at 36, the 16-byte data descriptor at 52, the 46-byte
// central header plus name at 102, and the 22-byte end record at 124.
void TestZip::emptyFileLayout()
{
    const QByteArray archive = writeArchive({{QStringLiteral("leer"), {}}});
    const char *p = archive.constData();
    QCOMPARE(qFromLittleEndian<quint32>(p), 0x04034B50u);
    // Flags 0x0808: bit 3 defers the CRC and sizes to the data descriptor, and bit 11 marks the
    // name as UTF-8.
    QCOMPARE(qFromLittleEndian<quint16>(p + 6), quint16(0x0808));
    // Method 8 is deflate, which is used even for empty input.
    QCOMPARE(qFromLittleEndian<quint16>(p + 8), quint16(8));
    // With bit 3 set, the local header holds zero here; the real CRC follows in the descriptor.
    QCOMPARE(qFromLittleEndian<quint32>(p + 14), 0u);
    QCOMPARE(archive.mid(30, 4), QByteArray("leer"));
    // Deflate stream with only an empty final block, then the data descriptor.
    QCOMPARE(archive.mid(34, 2), QByteArray::fromHex("0300"));
    // The descriptor starts right after the two deflate bytes, at 30 + 4 + 2 = 36.
    const char *descriptor = p + 36;
    QCOMPARE(qFromLittleEndian<quint32>(descriptor), 0x08074B50u);
    QCOMPARE(qFromLittleEndian<quint32>(descriptor + 4), 0u); // CRC-32
    QCOMPARE(qFromLittleEndian<quint32>(descriptor + 8), 2u); // compressed
    QCOMPARE(qFromLittleEndian<quint32>(descriptor + 12), 0u); // uncompressed
    // 36 + 16 = 52: the central header follows the descriptor directly.
    const char *central = p + 52;
    QCOMPARE(qFromLittleEndian<quint32>(central), 0x02014B50u);
    // Version made by: high byte 3 is Unix, and low byte 30 is format version 3.0.
    QCOMPARE(qFromLittleEndian<quint16>(central + 4), quint16(0x031E));
    QCOMPARE(qFromLittleEndian<quint32>(central + 20), 2u);
    // The external attributes carry the Unix mode 0100644, a regular file with rw-r--r--, in their
    // upper 16 bits.
    QCOMPARE(qFromLittleEndian<quint32>(central + 38), 0x81A40000u);
    // Offset of the local header, which is zero for the first entry.
    QCOMPARE(qFromLittleEndian<quint32>(central + 42), 0u);
    QCOMPARE(archive.size(), 52 + 46 + 4 + 22);
    const char *end = p + archive.size() - 22;
    QCOMPARE(qFromLittleEndian<quint32>(end), 0x06054B50u);
    // The end record gives the entry count 1, the directory size 50 (46 + 4) and the directory
    // offset 52.
    QCOMPARE(qFromLittleEndian<quint16>(end + 10), quint16(1));
    QCOMPARE(qFromLittleEndian<quint32>(end + 12), 50u);
    QCOMPARE(qFromLittleEndian<quint32>(end + 16), 52u);

    QString error;
    const auto files = readArchive(archive, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The default "x" tells a missing entry apart from a present entry with empty content.
    QCOMPARE(files.value(QStringLiteral("leer"), "x"), QByteArray());
}

// Covers compressible JSON repeated 500 times, non-ASCII names, 300 KiB plus 17 bytes of random
// data and an empty file, all written with one timestamp.
void TestZip::roundTrip()
{
    // The odd second 7 cannot be stored; halved and truncated to 3, it reads back as 6.
    const QDateTime time(QDate(2023, 3, 4), QTime(5, 6, 7));
    const QList<Source> sources = {
        {QStringLiteral("veilport/lesezeichen.json"), QByteArray("{\"a\": 1}\n").repeated(500)},
        {QStringLiteral("Grüße/Straße ünd Ärger €.txt"), "Umlaute"},
        {QStringLiteral("zufall.bin"), randomData(300 * 1024 + 17)},
        {QStringLiteral("leer.txt"), {}},
    };
    QString error;
    QList<ZipEntry> entries;
    const auto files = readArchive(writeArchive(sources, time), &error, &entries);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Order is checked as well: the reader lists entries in the order they were written.
    QCOMPARE(entries.size(), sources.size());
    for (int i = 0; i < sources.size(); ++i) {
        QCOMPARE(entries.at(i).name, sources.at(i).name);
        // Every entry is written with deflate, whatever its content.
        QCOMPARE(entries.at(i).method, quint16(8));
        QCOMPARE(files.value(sources.at(i).name), sources.at(i).data);
        QCOMPARE(entries.at(i).modified, time.addSecs(-1)); // DOS times have 2 s steps
    }
}

// Checks the reader's fallback for a name without the UTF-8 flag. The two UTF-8 bytes of ä, C3 A4,
// are then decoded as Latin-1 into two characters.
void TestZip::latin1NameWithoutFlag()
{
    QByteArray archive = writeArchive({{QStringLiteral("ä"), "x"}});
    // Finds the central header by its signature; central + 8 and + 9 are the flag bytes, low byte
    // first.
    const qsizetype central = archive.indexOf(QByteArray::fromHex("504b0102"));
    QVERIFY(central > 0);
    archive[central + 9] = 0; // flags 0x0808 -> 0x0008: name no longer marked UTF-8
    QString error;
    QList<ZipEntry> entries;
    readArchive(archive, &error, &entries);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Latin-1 decoding yields U+00C3 U+00A4 rather than ä.
    QCOMPARE(entries.value(0).name, QString::fromLatin1("\xC3\xA4"));
}

// Hands an archive to unzip and to Python's zipfile module as outside readers; the test is skipped
// when either tool is missing.
void TestZip::passesOtherImplementations()
{
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (unzip.isEmpty() || python.isEmpty())
        QSKIP("unzip or python3 is not installed (Debian packages unzip, python3)");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("test.zip"));
    {
        // The file is closed at the end of this block, so the tools see every byte.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(writeArchive({
            {QStringLiteral("a.txt"), "Hallo"},
            {QStringLiteral("tief/unten/zufall.bin"), randomData(200 * 1024)},
            {QStringLiteral("leer"), {}},
            {QStringLiteral("Grüße.txt"), QByteArray("abc").repeated(100000)},
        }));
    }
    QProcess process;
    // unzip -t checks each entry's data and CRC without extracting; a non-zero exit fails the test
    // with the tool's output.
    process.start(unzip, {QStringLiteral("-t"), path});
    QVERIFY(process.waitForFinished(30000));
    QVERIFY2(process.exitCode() == 0, process.readAll().constData());

    // testzip returns None only when every entry reads back with a matching CRC. The printed names
    // also check entry order and UTF-8 name decoding.
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "z = zipfile.ZipFile(sys.argv[1])\n"
                                          "assert z.testzip() is None\n"
                                          "print('|'.join(z.namelist()))\n");
    process.start(python, {QStringLiteral("-c"), script, path});
    QVERIFY(process.waitForFinished(30000));
    const QByteArray output = process.readAllStandardOutput();
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    QCOMPARE(QString::fromUtf8(output).trimmed(),
        QStringLiteral("a.txt|tief/unten/zufall.bin|leer|Grüße.txt"));
}

// Each row names a stored archive made by another tool, one entry to check and the number of
// non-directory entries expected.
void TestZip::readsForeignArchives_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("files");

    // 64 rounds of all 256 byte values, 16384 bytes in total.
    QByteArray table;
    for (int i = 0; i < 64; ++i)
        for (int b = 0; b < 256; ++b)
            table.append(char(b));
    QTest::newRow("info-zip deflated") << "zip-infozip-deflated.zip"
                                       << "sub/data.bin" << table << 3;
    QTest::newRow("info-zip stored") << "zip-infozip-stored.zip"
                                     << "hello.txt" << QByteArray("Hallo Welt\n").repeated(40) << 3;
    // These two rows cover ZIP64, once through extra fields and once through the ZIP64 end
    // records.
    QTest::newRow("zip64 extra fields") << "zip-python-zip64.zip"
                                        << "eins.txt" << QByteArray("eins ").repeated(1000) << 2;
    QTest::newRow("zip64 end record") << "zip-zip64-end-markers.zip"
                                      << "zwei.txt" << QByteArray("zwei ").repeated(10) << 2;
}

void TestZip::readsForeignArchives()
{
    QFETCH(QString, fixture);
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, files);
    QFile file(orv::test::fixturePath(QStringLiteral("profile/") + fixture));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString error;
    // Reads straight from the QFile, so the reader also runs on a file device rather than a
    // QBuffer.
    const auto extracted = readArchive(&file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(extracted.size(), files);
    QCOMPARE(extracted.value(name), content);
}

// Each row pairs damaged input with the exact message the reader must give. Once an entry is
// known, the message names that entry.
void TestZip::hostileArchives_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("error");

    const auto fixture = [](const char *name) {
        return orv::test::readFixture(QStringLiteral("profile/") + QLatin1String(name));
    };
    // One byte short of the 22-byte end record, the smallest size a ZIP can have; this is rejected
    // before any search for the record.
    QTest::newRow("21 bytes") << QByteArray(21, '\0') << "Kein ZIP-Archiv";
    // Large enough to hold an end record, but all zeros, so no end-record signature is found.
    QTest::newRow("22 bytes, no end record") << QByteArray(22, '\0') << "ZIP-Verzeichnis fehlt";
    QTest::newRow("directory past the end")
        << fixture("zip-directory-past-end.zip") << "ZIP-Verzeichnis ist beschädigt";
    QTest::newRow("wrong crc") << fixture("zip-wrong-crc.zip")
                               << "Prüfsumme stimmt nicht: eintrag.txt";
    QTest::newRow("method 12") << fixture("zip-method-12.zip")
                               << "Nicht unterstützte Komprimierung: eintrag.txt";
    QTest::newRow("stored size past the end")
        << fixture("zip-size-past-end.zip") << "ZIP-Eintrag ist beschädigt: eintrag.txt";
    QTest::newRow("truncated deflate stream")
        << fixture("zip-truncated-deflate.zip") << "ZIP-Eintrag ist beschädigt: halb.bin";

    QByteArray shortDirectory = writeArchive({{QStringLiteral("a"), "1"}});
    const qsizetype central = shortDirectory.indexOf(QByteArray::fromHex("504b0102"));
    // central + 28 is the low byte of the name length; 200 makes the name run past the end of the
    // directory.
    shortDirectory[central + 28] = char(200); // name runs past the directory
    QTest::newRow("name past the directory") << shortDirectory << "ZIP-Eintrag ist beschädigt";

    QByteArray badLocal = writeArchive({{QStringLiteral("a"), "1"}});
    // Breaks the local header signature while the directory still points at it, so only extraction
    // fails and the message names the entry.
    badLocal[0] = 'X';
    QTest::newRow("local header signature") << badLocal << "ZIP-Eintrag ist beschädigt: a";

    // end + 10 is the low byte of the total entry count.
    QByteArray extraCount = writeArchive({{QStringLiteral("a"), "1"}});
    extraCount[extraCount.size() - 22 + 10] = 2; // announces two entries, holds one
    QTest::newRow("fewer entries than announced") << extraCount << "ZIP-Eintrag ist beschädigt";
}

// Only the message is compared; any partial result is ignored.
void TestZip::hostileArchives()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, error);
    QString actual;
    readArchive(archive, &actual);
    QCOMPARE(actual, error);
}

// Covers an entry whose deflate stream expands beyond its announced size: 4 MiB of zeros compress
// to a small stream, and then the directory is edited to claim 100 bytes.
void TestZip::inflateStopsAtAnnouncedSize()
{
    QByteArray archive = writeArchive({{QStringLiteral("null"), QByteArray(4 << 20, '\0')}});
    const qsizetype central = archive.indexOf(QByteArray::fromHex("504b0102"));
    // central + 24 is the uncompressed size field of the central header.
    qToLittleEndian<quint32>(100, archive.data() + central + 24);
    QBuffer source(&archive);
    source.open(QIODevice::ReadOnly);
    ZipReader reader(&source);
    QVERIFY(reader.readDirectory());
    QByteArray out;
    QBuffer target(&out);
    target.open(QIODevice::WriteOnly);
    // The reader must stop after the announced 100 bytes and not inflate the whole 4 MiB. The
    // truncated output then fails its checksum, and that mismatch is the reported error.
    QVERIFY(!reader.extract(reader.entries().at(0), &target));
    QCOMPARE(reader.errorString(), QStringLiteral("Prüfsumme stimmt nicht: null"));
    QVERIFY(out.size() <= 100);
}

// 10000 random bytes barely compress, so the writer needs far more than the 100 bytes the device
// accepts, and addFile must fail.
void TestZip::shortWriteFails()
{
    FailingDevice sink(100);
    ZipWriter writer(&sink);
    QByteArray data = randomData(10000);
    QBuffer source(&data);
    source.open(QIODevice::ReadOnly);
    QVERIFY(!writer.addFile(QStringLiteral("a"), &source, {}));
    // The writer prefixes the device's own error string.
    QCOMPARE(writer.errorString(), QStringLiteral("Schreiben fehlgeschlagen: Kein Platz"));
}

// Writes empty entries named by their index. 65534 entries must finish, while 65535 must be
// refused by finish rather than by addFile.
void TestZip::entryLimit()
{
    for (const int count : {65534, 65535}) {
        QByteArray archive;
        QBuffer sink(&archive);
        sink.open(QIODevice::WriteOnly);
        ZipWriter writer(&sink);
        QByteArray empty;
        QBuffer source(&empty);
        for (int i = 0; i < count; ++i) {
            // Opening resets the position to zero, so every entry reads the same empty buffer from
            // its start.
            source.open(QIODevice::ReadOnly);
            QVERIFY(writer.addFile(QString::number(i), &source, {}));
            source.close();
        }
        const bool finished = writer.finish();
        // Only finish reports the limit; every addFile call above succeeded.
        QCOMPARE(finished, count == 65534);
        if (!finished)
            QCOMPARE(writer.errorString(),
                QStringLiteral("Profil ist zu groß (über 4 GB bzw. 65 535 Dateien)"));
        else {
            QBuffer read(&archive);
            read.open(QIODevice::ReadOnly);
            ZipReader reader(&read);
            QVERIFY(reader.readDirectory());
            QCOMPARE(reader.entries().size(), 65534);
        }
    }
}

QTEST_GUILESS_MAIN(TestZip)
#include "tst_zip.moc"
