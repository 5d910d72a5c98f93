/*
 * Checks how typed text becomes something to load. resolveAddress turns text into a normalized
 * URL, or into a search URL built from the engine's template when the text is not an address.
 * resolveInput does the same but first prefers an existing local file of that name, relative to
 * the current directory. parseAsAddress yields nothing for text that is not an address, and
 * normalizeUrl fully encodes a URL and adds the root path. The data rows compare literal strings;
 * the file cases create real files and switch the current directory for the duration.
 */
#include "engine/addressresolver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orv::core;

namespace {

// The {0} placeholder takes the encoded query, and search() below builds the same prefix, so a row
// can spell out the whole expected string.
const SearchEngineInfo testEngine {
    QStringLiteral("test"), QStringLiteral("Test"), QStringLiteral("https://search.test/?q={0}")};

QString search(const char *encoded)
{
    return QStringLiteral("https://search.test/?q=") + QLatin1String(encoded);
}

// Writes one byte and is true only if both the open and the write succeed, so a QVERIFY around it
// stops the test when the file could not be made.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

} // namespace

class TestAddressResolver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resolve_data();
    void resolve();
    void normalizeAddsRootPath_data();
    void normalizeAddsRootPath();
    void homePaths();
    void absolutePaths();
    void existingFileBeatsSearch();
    void fileUrlOfExistingFile();
    void textStartingWithHttpIsNoFile();
    void searchTemplateTakesEveryPlaceholder();
    void firstEngineIsTheFallback();
};

// Rules the rows pin down. A bare domain gets https, a lower-cased host and a root path.
// localhost, IPv4 and a bracketed IPv6 with a port get plain http. Text with a blank, a
// non-numeric, empty or too large port, an empty host, an unknown scheme or a one-letter or
// digit-bearing top label is searched, percent-encoded.
void TestAddressResolver::resolve_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blanks") << "  \t "
                            << "";
    QTest::newRow("domain") << "example.org"
                            << "https://example.org/";
    QTest::newRow("domain padded") << "  example.org \n"
                                   << "https://example.org/";
    QTest::newRow("domain with path and query") << "Example.ORG/Pfad?x=1#oben"
                                                << "https://example.org/Pfad?x=1#oben";
    // A blank anywhere makes the whole text a search; the blank is encoded as %20.
    QTest::newRow("blank in the middle") << "example.org test" << search("example.org%20test");
    QTest::newRow("top label with digit") << "example.c0m" << search("example.c0m");
    QTest::newRow("one-letter top label") << "example.x" << search("example.x");
    QTest::newRow("host ending in dot") << "example.org." << search("example.org.");
    QTest::newRow("bare word") << "wiki" << search("wiki");
    QTest::newRow("number") << "2024" << search("2024");
    // The short form 127.1 is not taken as an IPv4 address, unlike the full dotted form below.
    QTest::newRow("short ipv4 form") << "127.1" << search("127.1");
    QTest::newRow("localhost") << "localhost"
                               << "http://localhost/";
    QTest::newRow("localhost port") << "localhost:8080"
                                    << "http://localhost:8080/";
    QTest::newRow("localhost upper case") << "LOCALHOST:8080/a"
                                          << "http://localhost:8080/a";
    QTest::newRow("ipv4") << "192.168.0.1"
                          << "http://192.168.0.1/";
    QTest::newRow("ipv4 port path") << "192.168.0.1:8080/status?x=1"
                                    << "http://192.168.0.1:8080/status?x=1";
    // Without a port the bracketed IPv6 form is searched, with [, : and ] encoded as %5B, %3A and
    // %5D; the row after adds a port and gets an address.
    QTest::newRow("ipv6 without port") << "[::1]" << search("%5B%3A%3A1%5D");
    QTest::newRow("ipv6 with port") << "[::1]:8080"
                                    << "http://[::1]:8080/";
    QTest::newRow("port not a number") << "example.org:abc" << search("example.org%3Aabc");
    // Both a port too large for an int and one above 65535 fall back to a search, so overflow
    // leads to the same result as an invalid port.
    QTest::newRow("port beyond int")
        << "example.org:99999999999" << search("example.org%3A99999999999");
    QTest::newRow("port beyond 65535") << "example.org:70000" << search("example.org%3A70000");
    QTest::newRow("empty port") << "example.org:" << search("example.org%3A");
    QTest::newRow("empty host") << ":8080" << search("%3A8080");
    QTest::newRow("mailto") << "mailto:x@y" << search("mailto%3Ax%40y");
    // The blank check comes before the view-source prefix is honoured; without a blank,
    // view-source text passes through untouched, as the next row shows.
    QTest::newRow("blank beats view-source")
        << "view-source:https://example.org/a b"
        << search("view-source%3Ahttps%3A%2F%2Fexample.org%2Fa%20b");
    QTest::newRow("view-source passes") << "view-source:whatever"
                                        << "view-source:whatever";
    QTest::newRow("about") << "about:blank"
                           << "about:blank";
    // about: keeps the case the user typed, while http and https addresses are lower-cased in
    // scheme and host.
    QTest::newRow("about upper case") << "ABOUT:Config"
                                      << "ABOUT:Config";
    QTest::newRow("orv") << "orv://start"
                         << "orv://start";
    QTest::newRow("data") << "data:text/plain,hallo"
                          << "data:text/plain,hallo";
    QTest::newRow("http without path") << "http://example.org"
                                       << "http://example.org/";
    QTest::newRow("scheme upper case") << "HTTPS://Example.org/a"
                                       << "https://example.org/a";
    QTest::newRow("ftp") << "ftp://ftp.example.org"
                         << "ftp://ftp.example.org/";
    // A known scheme with no host is not an address and is searched as text.
    QTest::newRow("http without host") << "http://" << search("http%3A%2F%2F");
    QTest::newRow("unknown scheme")
        << "gopher://example.org" << search("gopher%3A%2F%2Fexample.org");
    // Paths that do not exist on disk, "/" alone included, are searched with each slash encoded as
    // %2F, while "~" stays literal.
    QTest::newRow("root alone") << "/" << search("%2F");
    QTest::newRow("missing absolute path")
        << "/keine/solche/datei-7f3a" << search("%2Fkeine%2Fsolche%2Fdatei-7f3a");
    QTest::newRow("missing home path") << "~/fehlt-7f3a" << search("~%2Ffehlt-7f3a");
    QTest::newRow("unicode search") << "Bäume fällen" << search("B%C3%A4ume%20f%C3%A4llen");
    // A non-ASCII host is turned into its IDNA form ("bücher" becomes "xn--bcher-kva").
    QTest::newRow("unicode domain") << "bücher.de"
                                    << "https://xn--bcher-kva.de/";
    QTest::newRow("user info") << "name@example.org"
                               << "https://name@example.org/";
}

void TestAddressResolver::resolve()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(resolveAddress(text, testEngine), expected);
}

// normalizeUrl adds "/" only when there is a host and no path. It returns the fully encoded form,
// e.g. "a b?q=ä" becomes "a%20b?q=%C3%A4", and leaves a hostless URL such as about:blank as it
// was.
void TestAddressResolver::normalizeAddsRootPath_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no path") << QUrl("https://example.org") << "https://example.org/";
    QTest::newRow("path kept") << QUrl("https://example.org/a") << "https://example.org/a";
    QTest::newRow("encoded") << QUrl("https://example.org/a b?q=ä")
                             << "https://example.org/a%20b?q=%C3%A4";
    QTest::newRow("no host") << QUrl("about:blank") << "about:blank";
}

void TestAddressResolver::normalizeAddsRootPath()
{
    QFETCH(QUrl, url);
    QFETCH(QString, expected);
    QCOMPARE(normalizeUrl(url), expected);
}

// Creates a real folder and file in the home directory, because "~/" is expanded against
// QDir::homePath(). It checks that both a file and a folder become fully encoded file URLs.
void TestAddressResolver::homePaths()
{
    const QString home = QDir::homePath();
    QVERIFY(QDir().mkpath(home + QStringLiteral("/Notizen")));
    QVERIFY(touch(home + QStringLiteral("/Notizen/liste.txt")));

    QCOMPARE(resolveAddress(QStringLiteral("~/Notizen/liste.txt"), testEngine),
        QUrl::fromLocalFile(home + QStringLiteral("/Notizen/liste.txt"))
            .toString(QUrl::FullyEncoded));
    QCOMPARE(resolveAddress(QStringLiteral("~/Notizen"), testEngine),
        QUrl::fromLocalFile(home + QStringLiteral("/Notizen")).toString(QUrl::FullyEncoded));
}

void TestAddressResolver::absolutePaths()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("seite ä.html"));
    QVERIFY(touch(file));
    const QString folder = dir.path();

    // A path with a blank is text, not an address.
    QCOMPARE(parseAsAddress(file), std::nullopt);
    // A folder path without a blank parses as an address and becomes its file URL.
    QCOMPARE(parseAsAddress(folder), QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded));
}

// Switches the current directory to a temporary one so that the bare names resolve against the
// files created there. A file called example.org wins over the https reading of the same text, and
// a name with no file ("kochbuch") is still searched.
void TestAddressResolver::existingFileBeatsSearch()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    QVERIFY(touch(QStringLiteral("rezepte")));
    QVERIFY(touch(QStringLiteral("example.org")));

    QCOMPARE(resolveInput(QStringLiteral("rezepte"), testEngine),
        QUrl::fromLocalFile(dir.filePath(QStringLiteral("rezepte"))).toString());
    QCOMPARE(resolveInput(QStringLiteral("example.org"), testEngine),
        QUrl::fromLocalFile(dir.filePath(QStringLiteral("example.org"))).toString());
    QCOMPARE(resolveInput(QStringLiteral("kochbuch"), testEngine), search("kochbuch"));
    // Empty input gives an empty string, not a search for nothing.
    QCOMPARE(resolveInput(QString(), testEngine), QString());
    QVERIFY(QDir::setCurrent(previous));
}

// The input is the fully encoded file URL ("a%20b.txt"), but the result is compared with the
// default toString() form, which keeps the blank.
void TestAddressResolver::fileUrlOfExistingFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("a b.txt"));
    QVERIFY(touch(file));
    const QString url = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    QCOMPARE(resolveInput(url, testEngine), QUrl::fromLocalFile(file).toString());
    // "file:" addresses pass through unchanged when nothing is there.
    const QString missing = QStringLiteral("file:///keine/datei-7f3a");
    QCOMPARE(resolveInput(missing, testEngine), missing);
}

// The file httpnotizen exists in the current directory, yet the text is searched rather than
// opened.
void TestAddressResolver::textStartingWithHttpIsNoFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    QVERIFY(touch(QStringLiteral("httpnotizen")));
    QCOMPARE(resolveInput(QStringLiteral("httpnotizen"), testEngine), search("httpnotizen"));
    QVERIFY(QDir::setCurrent(previous));
}

// Both {0} places take the query, and "&" is encoded as %26 so it cannot split the query string.
void TestAddressResolver::searchTemplateTakesEveryPlaceholder()
{
    const SearchEngineInfo twice {
        QStringLiteral("x"), QStringLiteral("X"), QStringLiteral("https://s.test/{0}?q={0}")};
    QCOMPARE(resolveAddress(QStringLiteral("a&b"), twice),
        QStringLiteral("https://s.test/a%26b?q=a%26b"));
}

// An unknown id still yields an engine; "+" is encoded as %2B so it is not read as a blank, and
// the blank as %20.
void TestAddressResolver::firstEngineIsTheFallback()
{
    QCOMPARE(
        resolveAddress(QStringLiteral("c++ tipps"), searchEngineById(QStringLiteral("gibtsnicht"))),
        QStringLiteral("https://duckduckgo.com/?q=c%2B%2B%20tipps"));
}

QTEST_GUILESS_MAIN(TestAddressResolver)
#include "tst_addressresolver.moc"
