/*
 * Tests the download naming helpers through Qt Test data tables: cleanDownloadName turns any
 * server-suggested name into one file name, uniqueDownloadPath picks a free path in a directory,
 * and formatDownloadSize renders byte counts. Each _data slot fills rows that the slot of the same
 * name fetches and compares. The path tests create real files, folders and links inside
 * QTemporaryDir instances, which are removed when the slot returns, so rows never see each other's
 * entries.
 */
#include "engine/downloadname.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orv::core;

namespace {

// Creates an empty file, or truncates an existing one, by opening it for writing; the QFile closes
// on return, and the result tells whether the open worked, so callers can wrap it in QVERIFY.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// Passes pathInUse on as an ordinary function for the taken-path predicate of uniqueDownloadPath,
// the same parameter the lambda in callerReservedNames fills.
bool inUse(const QString &path)
{
    return pathInUse(path);
}

} // namespace

class TestDownloadName : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Whatever a server suggests ends as one plain name, never a path.
    void cleanName_data()
    {
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "bericht.pdf"
                               << "bericht.pdf";
        QTest::newRow("umlauts") << QStringLiteral("Prüfung für Jörg.txt")
                                 << QStringLiteral("Prüfung für Jörg.txt");
        QTest::newRow("parent") << "../geheim.txt"
                                << "_geheim.txt";
        // The expected value fits slashes turning into underscores first, giving .._.._x, with
        // only the leading dots then stripped, so the inner pair stays as plain text.
        QTest::newRow("two parents") << "../../x"
                                     << "_.._x";
        QTest::newRow("absolute") << "/etc/passwd"
                                  << "_etc_passwd";
        // Backslash and colon are both replaced, so no drive or folder part can survive.
        QTest::newRow("windows path") << "C:\\Windows\\start.bat"
                                      << "C__Windows_start.bat";
        QTest::newRow("forbidden") << "a<b>c:d*e?f\"g|h"
                                   << "a_b_c_d_e_f_g_h";
        // Dots alone trim to nothing, and an empty result falls back to download, as the next rows
        // show.
        QTest::newRow("three dots") << "..."
                                    << "download";
        QTest::newRow("empty") << ""
                               << "download";
        QTest::newRow("white space") << " \t "
                                     << "download";
        QTest::newRow("controls only")
            << QStringLiteral("\x01\x02\x1b\x1f\x7f\u0085") << "download";
        // The explicit length of 8 keeps the embedded NUL in the QString. Control characters are
        // dropped, unlike forbidden characters, which become underscores.
        QTest::newRow("nul inside") << QString::fromLatin1("ab\0c.txt", 8) << "abc.txt";
        QTest::newRow("newline inside") << "zeile\neins.txt"
                                        << "zeileeins.txt";
        QTest::newRow("hidden") << ".bashrc"
                                << "bashrc";
        // Leading and trailing dots and spaces are trimmed together, whichever comes first.
        QTest::newRow("dots and spaces") << " . name.txt . "
                                         << "name.txt";
        // Format characters would make the name read as another: no override, isolate or
        // invisible character stays.
        QTest::newRow("right-to-left override")
            << QStringLiteral("rechnung\u202Efdp.sh") << "rechnungfdp.sh";
        QTest::newRow("override and pop")
            << QStringLiteral("foto\u202Egpj\u202C.exe") << "fotogpj.exe";
        QTest::newRow("isolates and marks")
            << QStringLiteral("\u2067a\u2069b\u200E\u200F\u061Cc.txt") << "abc.txt";
        QTest::newRow("zero width")
            << QStringLiteral("ver\u200Btrag\u200C\u200D\u2060.pdf") << "vertrag.pdf";
        QTest::newRow("byte order mark and soft hyphen")
            << QStringLiteral("\uFEFFbe\u00ADricht.pdf") << "bericht.pdf";
        // fromUcs4 is needed because these code points lie outside the BMP and become surrogate
        // pairs in a QString.
        QTest::newRow("tag characters beyond the BMP")
            << QString::fromUcs4(U"plan\U000E0041\U000E007F.odt") << "plan.odt";
        QTest::newRow("letters beyond the BMP kept") << QString::fromUcs4(U"\U0001F600 lacht.png")
                                                     << QString::fromUcs4(U"\U0001F600 lacht.png");
        QTest::newRow("only format characters")
            << QStringLiteral("\u202E\u200B.\u2066") << "download";
        // The invisible character must go before leading dots are trimmed, or the dot would stay.
        QTest::newRow("format character bares a dot")
            << QStringLiteral("\u200B.profile") << "profile";
    }
    void cleanName()
    {
        QFETCH(QString, suggested);
        QFETCH(QString, expected);
        QCOMPARE(cleanDownloadName(suggested), expected);
    }

    // Over-long names are shortened to what the file system takes, before their extension and
    // never inside a character.
    void longName_data()
    {
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QString>("extension");
        QTest::newRow("ascii") << QString(300, QLatin1Char('a')) + ".pdf"
                               << ".pdf";
        // Character 0xe4 takes two bytes in UTF-8, so 200 of them make 400 bytes.
        QTest::newRow("two-byte") << QString(200, QChar(0xe4)) + ".txt"
                                  << ".txt";
        // Builds 100 copies of one four-byte UTF-8 character, so any cut can fall inside a
        // surrogate pair.
        QTest::newRow("surrogate pairs")
            << QString::fromUtf8(QByteArray(100 * 4, 'x'))
                    .replace(QLatin1Char('x'), QString::fromUtf8("\xf0\x9f\x98\x80"))
                + ".zip"
            << ".zip";
        // The extension alone is too long, so no extension is expected, and endsWith of an empty
        // string always holds.
        QTest::newRow("long extension") << "a." + QString(400, QLatin1Char('e')) << "";
    }
    void longName()
    {
        QFETCH(QString, suggested);
        QFETCH(QString, extension);
        const QString name = cleanDownloadName(suggested);
        const QByteArray bytes = name.toUtf8();
        QVERIFY(bytes.size() <= maxDownloadNameBytes);
        // A cut may lose at most a partial character, which is at most three bytes, so the result
        // must reach within three bytes of the limit.
        QVERIFY(bytes.size() > maxDownloadNameBytes - 4);
        // An unpaired surrogate cannot survive the UTF-8 round trip, so equality shows none is
        // left.
        QCOMPARE(QString::fromUtf8(bytes), name); // no half character left
        QVERIFY(name.endsWith(extension));
        QVERIFY(!name.isEmpty() && !name.back().isHighSurrogate());

        // The free variant stays within the limit too and keeps the extension.
        QTemporaryDir dir;
        // Creating the file proves the file system takes the full length, and it forces a numbered
        // variant next.
        QVERIFY(touch(dir.filePath(name)));
        const QString next = uniqueDownloadPath(dir.path(), name, inUse);
        QVERIFY(QFileInfo(next).fileName().toUtf8().size() <= maxDownloadNameBytes);
        QVERIFY(next.endsWith(extension));
        // The suffix needs room, so the stem has to shrink further while the extension stays.
        QVERIFY(next.contains(QLatin1String(" (2)")));
        QVERIFY(touch(next));
    }

    void uniquePath_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList {} << "bild.png"
                              << "bild.png";
        QTest::newRow("taken") << QStringList {"bericht.pdf"} << "bericht.pdf"
                               << "bericht (2).pdf";
        QTest::newRow("third") << QStringList {"bild.png", "bild (2).png"} << "bild.png"
                               << "bild (3).png";
        // Only the last suffix counts as the extension, so the number goes before .gz.
        QTest::newRow("two suffixes") << QStringList {"archiv.tar.gz"} << "archiv.tar.gz"
                                      << "archiv.tar (2).gz";
        QTest::newRow("no suffix") << QStringList {"LIESMICH"} << "LIESMICH"
                                   << "LIESMICH (2)";
        // A directory takes the name just as a file does.
        QTest::newRow("folder") << QStringList {"daten/"} << "daten"
                                << "daten (2)";
    }
    void uniquePath()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        for (const QString &entry : std::as_const(present)) {
            // A trailing slash marks a folder entry; chopped removes it before mkdir.
            if (entry.endsWith(QLatin1Char('/')))
                QVERIFY(QDir(dir.path()).mkdir(entry.chopped(1)));
            else
                QVERIFY(touch(dir.filePath(entry)));
        }
        QCOMPARE(uniqueDownloadPath(dir.path(), name, inUse), dir.filePath(expected));
    }

    // A link pointing nowhere still takes its name: writing through it would land elsewhere.
    void danglingLinkIsTaken()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        // The target never exists, so a check that follows links would find nothing; the test
        // requires the link itself to count.
        QVERIFY(QFile::link(elsewhere.filePath("opfer.txt"), dir.filePath("datei.txt")));
        QCOMPARE(uniqueDownloadPath(dir.path(), "datei.txt", inUse), dir.filePath("datei (2).txt"));
    }

    // Names the caller holds (downloads still running) count as taken.
    void callerReservedNames()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath("x.bin");
        // No file exists on disk, so the numbered result can only come from the predicate.
        const auto taken = [&first](const QString &path) { return path == first; };
        QCOMPARE(uniqueDownloadPath(dir.path(), "x.bin", taken), dir.filePath("x (2).bin"));
    }

    void formatSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        // Units step by 1024, and the decimal comma shows German number formatting; 1536 / 1024
        // gives 1,5.
        QTest::newRow("1024") << qint64(1024) << "1,0 KB";
        QTest::newRow("1536") << qint64(1536) << "1,5 KB";
        QTest::newRow("3 MiB") << qint64(3 * 1048576) << "3,0 MB";
        // 1073741823 / 1048576 is 1023.999…, which rounds to 1.024,0 while still below the GB
        // step.
        QTest::newRow("just below 1 GiB") << qint64(1073741823) << QStringLiteral("1.024,0 MB");
        // qint64(2) makes the product 64-bit, so 2147483648 does not overflow int; GB values get
        // two decimals.
        QTest::newRow("2 GiB") << qint64(2) * 1073741824 << "2,00 GB";
    }
    void formatSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(formatDownloadSize(bytes), expected);
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, and the moc include is needed
// because the Q_OBJECT class sits in this .cpp file.
QTEST_GUILESS_MAIN(TestDownloadName)
#include "tst_downloadname.moc"
