/*
 * Checks command-line handling in three parts. renderIconArgument finds the value after the first
 * --render-icon, and parseCommandLine sorts the arguments after the program name into start URLs,
 * a chooser flag and a version flag. absoluteStartUrls turns arguments naming existing files or
 * folders under a given working folder into encoded file URLs and leaves any other text as it was.
 */
#include "app/commandline.h"

#include "support/testsupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace orv::core;

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void renderIcon_data();
    void renderIcon();
    void classify_data();
    void classify();
    void absoluteStartUrls_data();
    void absoluteStartUrls();
};

void TestCommandLine::renderIcon_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected"); // "-" when the mode is not entered

    QTest::newRow("plain") << QStringList {"veilport", "--render-icon", "256:/tmp/a.png"}
                           << "256:/tmp/a.png";
    // --render-icon is found even when --version comes earlier.
    QTest::newRow("wins over version")
        << QStringList {"veilport", "--version", "--render-icon", "64:x.png"} << "64:x.png";
    // Only the first --render-icon and the argument after it count.
    QTest::newRow("first one counts")
        << QStringList {"veilport", "--render-icon", "1:a", "--render-icon", "2:b"} << "1:a";
    // A --render-icon with nothing after it gives no value.
    QTest::newRow("last argument lacks its value")
        << QStringList {"veilport", "http://a", "--render-icon"} << "-";
    // The first argument is taken as the program name and never searched.
    QTest::newRow("program name is skipped") << QStringList {"--render-icon", "1:a"} << "-";
    QTest::newRow("none") << QStringList {"veilport"} << "-";
}

void TestCommandLine::renderIcon()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    const auto value = renderIconArgument(arguments);
    // value_or maps an empty result to "-", so found and missing values compare in one string
    // column.
    QCOMPARE(value.value_or(QStringLiteral("-")), expected);
}

void TestCommandLine::classify_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<bool>("forceChooser");
    QTest::addColumn<bool>("version");

    QTest::newRow("nothing") << QStringList {"veilport"} << QStringList {} << false << false;
    QTest::newRow("urls in order") << QStringList {"veilport", "b.org", "a.org"}
                                   << QStringList {"b.org", "a.org"} << false << false;
    // --version after a URL still sets printVersion and is not kept as a URL.
    QTest::newRow("version after urls")
        << QStringList {"veilport", "x.org", "--version"} << QStringList {"x.org"} << false << true;
    QTest::newRow("chooser") << QStringList {"veilport", "--profilwahl"} << QStringList {} << true
                             << false;
    // Unknown double-dash arguments are dropped, becoming neither URLs nor flags.
    QTest::newRow("unknown options ignored")
        << QStringList {"veilport", "--incognito", "--x=1", "y.org"} << QStringList {"y.org"}
        << false << false;
    // Only a double dash marks an option; -v is kept as a start URL.
    QTest::newRow("single dash is a url")
        << QStringList {"veilport", "-v"} << QStringList {"-v"} << false << false;
    // Options match case-sensitively, so --Version is dropped as an unknown option.
    QTest::newRow("case-sensitive")
        << QStringList {"veilport", "--Version"} << QStringList {} << false << false;
    // A trailing --render-icon without its value is still not taken as a URL.
    QTest::newRow("lone render-icon ignored")
        << QStringList {"veilport", "--render-icon"} << QStringList {} << false << false;
}

void TestCommandLine::classify()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, urls);
    QFETCH(bool, forceChooser);
    QFETCH(bool, version);

    const CommandLine line = parseCommandLine(arguments);
    QCOMPARE(line.startUrls, urls);
    QCOMPARE(line.forceChooser, forceChooser);
    QCOMPARE(line.printVersion, version);
}

void TestCommandLine::absoluteStartUrls_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("expected"); // "@" stands for the working folder's file URL

    QTest::newRow("relative file") << "seite.html"
                                   << "@/seite.html";
    // The dot path is resolved against the working folder, giving the same URL as the plain name.
    QTest::newRow("dot path") << "./unter/../seite.html"
                              << "@/seite.html";
    QTest::newRow("folder") << "unter"
                            << "@/unter";
    // A name with a blank and a line feed comes out with %20 and %0A.
    QTest::newRow("blank and line feed are encoded") << "zwei teile\nneu.html"
                                                     << "@/zwei%20teile%0Aneu.html";
    // Text naming no existing file is returned unchanged.
    QTest::newRow("missing file stays") << "fehlt.html"
                                        << "fehlt.html";
    QTest::newRow("address stays") << "example.org"
                                   << "example.org";
    // http.html exists in the folder, yet the text stays as given.
    QTest::newRow("http text is never a file") << "http.html"
                                               << "http.html";
    QTest::newRow("file url stays") << "file:///etc/hosts"
                                    << "file:///etc/hosts";
    QTest::newRow("empty stays") << ""
                                 << "";
}

void TestCommandLine::absoluteStartUrls()
{
    QFETCH(QString, argument);
    QFETCH(QString, expected);

    // Each row gets a fresh temporary folder as the working folder. Writing unter/x also gives the
    // folder row an existing directory.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char *name : {"seite.html", "http.html", "unter/x", "zwei teile\nneu.html"}) {
        QVERIFY(orv::test::writeFile(dir.filePath(QString::fromUtf8(name)), "<p>x</p>"));
    }
    // base is the encoded file URL of the folder's absolute path, so "@/seite.html" becomes base
    // followed by "/seite.html", encoded the same way.
    const QString base =
        QString::fromUtf8(QUrl::fromLocalFile(QDir(dir.path()).absolutePath()).toEncoded());
    const QStringList result = orv::core::absoluteStartUrls({argument}, dir.path());
    QCOMPARE(result, QStringList {expected.replace(QLatin1Char('@'), base)});
    // The receiving side reads one address per line.
    QVERIFY(!result.first().contains(QLatin1Char('\n')));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
