/*
 * Tests the builders of the browser's own pages and messages: the error page, the start page, the
 * private-tab page, the start-page tiles made from bookmarks and history, and the texts for load
 * errors. Each test calls one free function with hand-made input and checks parts of the text it
 * returns, mostly the HTML escaping, the number format and which tiles are kept. The helpers in
 * the anonymous namespace build Bookmark and HistoryEntry values with only the fields these
 * functions read. No browser engine runs; everything is plain string work.
 */
#include "engine/internalpages.h"
#include "engine/loaderrormessage.h"

#include <QTest>

using namespace orv::core;

namespace {

// A bookmark with an address and no children.
std::shared_ptr<Bookmark> link(const QString &title, const QString &url)
{
    auto node = std::make_shared<Bookmark>();
    node->title = title;
    node->url = url;
    return node;
}

// A folder that holds one link, so the tile test checks that folders are skipped whole and their
// children are not lifted into the tiles.
std::shared_ptr<Bookmark> folder(const QString &title)
{
    auto node = std::make_shared<Bookmark>();
    node->title = title;
    node->isFolder = true;
    node->children.append(link(QStringLiteral("inside"), QStringLiteral("https://inside.test/")));
    return node;
}

// A history entry; startTiles compares the visit counts of entries.
HistoryEntry visit(const QString &url, const QString &title, int visits)
{
    HistoryEntry entry;
    entry.url = url;
    entry.title = title;
    entry.visits = visits;
    return entry;
}

} // namespace

class TestInternalPages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void errorPage_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<bool>("retry");
        QTest::newRow("internal") << "orv://nichtda"
                                  << "nichtda" << false;
        QTest::newRow("https") << "https://Example.ORG/pfad"
                               << "example.org" << true;
        QTest::newRow("file") << "file:///tmp/x.html"
                              << "Seite" << false;
        QTest::newRow("http upper") << "HTTP://example.org/"
                                    << "example.org" << true;
    }
    void errorPage()
    {
        QFETCH(QString, address);
        QFETCH(QString, heading);
        QFETCH(bool, retry);
        // An empty detail text must leave out the <code> block entirely.
        const QString html = errorPageHtml(QStringLiteral(":root{--bg0:#000}"), address,
            QStringLiteral("Diese interne Seite gibt es nicht."), QString());
        QVERIFY(html.startsWith(QStringLiteral("<!doctype html><html lang=de><head><meta "
                                               "charset=utf-8><title>")));
        QVERIFY(html.contains(QStringLiteral(":root{--bg0:#000}")));
        QVERIFY(html.contains(
            QStringLiteral("<h1><b>Hoppla.</b> %1 ist nicht erreichbar</h1><p>Diese interne "
                           "Seite gibt es nicht.</p>")
                .arg(heading)));
        QCOMPARE(html.contains(QStringLiteral(">Erneut versuchen</a>")), retry);
        QVERIFY(!html.contains(QStringLiteral("<code>")));
        QVERIFY(html.endsWith(QStringLiteral("</div></div></body></html>")));
    }

    // Address, message and detail all come from outside, so each must arrive escaped; the title
    // still shows the host a.test taken from the address.
    void errorPageEscapesEverything()
    {
        const QString html = errorPageHtml(QString(), QStringLiteral("https://a.test/\"><script>"),
            QStringLiteral("<b>laut</b>"), QStringLiteral("x<y (−3)"));
        QVERIFY(!html.contains(QStringLiteral("<script>")));
        QVERIFY(!html.contains(QStringLiteral("<b>laut")));
        QVERIFY(html.contains(QStringLiteral("<code>x&lt;y (−3)</code><br>")));
        QVERIFY(html.contains(QStringLiteral("href=\"https://a.test/&quot;&gt;&lt;script&gt;\"")));
        QVERIFY(html.contains(QStringLiteral("<title>a.test</title>")));
    }

    // With no address there is no host, so the title falls back to "Fehler" and the heading to
    // "Seite".
    void errorPageWithoutHost()
    {
        const QString html = errorPageHtml(QString(), QString(), QStringLiteral("m"), QString());
        QVERIFY(html.contains(QStringLiteral("<title>Fehler</title>")));
        QVERIFY(html.contains(QStringLiteral("<b>Hoppla.</b> Seite ist nicht erreichbar")));
    }

    // The folder comes first and is skipped, so the link becomes the only tile.
    void tilesFromBookmarksSkipFolders()
    {
        const QList<std::shared_ptr<Bookmark>> roots = {folder(QStringLiteral("Ordner")),
            link(QStringLiteral("Eins"), QStringLiteral("https://eins.test/"))};
        const QList<StartTile> tiles = startTiles(roots, {});
        QCOMPARE(tiles.size(), 1);
        QCOMPARE(tiles[0].title, QStringLiteral("Eins"));
    }

    // Nine bookmarks exceed maxStartTiles; the last tile is b7, so the bookmarks are kept from the
    // start in order, and the history entry with 50 visits is left out.
    void eightBookmarksLeaveNoRoomForHistory()
    {
        QList<std::shared_ptr<Bookmark>> roots;
        for (int i = 0; i < 9; ++i)
            roots.append(link(QString::number(i), QStringLiteral("https://b%1.test/").arg(i)));
        const QList<StartTile> tiles =
            startTiles(roots, {visit(QStringLiteral("https://h.test/"), QStringLiteral("H"), 50)});
        QCOMPARE(tiles.size(), maxStartTiles);
        QCOMPARE(tiles.last().url, QStringLiteral("https://b7.test/"));
    }

    // Both news entries share a host when compared without case; the one with 9 visits wins and
    // keeps the case of its own address. eins.test is already a bookmark, so its 100 visits do not
    // make a second tile.
    void historyKeepsMostVisitedEntryPerHost()
    {
        const QList<HistoryEntry> history = {
            visit(QStringLiteral("https://news.test/a"), QStringLiteral("A"), 5),
            visit(QStringLiteral("https://other.test/"), QString(), 7),
            visit(QStringLiteral("https://NEWS.test/b"), QStringLiteral("B"), 9),
            visit(QStringLiteral("https://eins.test/x"), QStringLiteral("schon da"), 100),
        };
        const QList<StartTile> tiles = startTiles(
            {link(QStringLiteral("Eins"), QStringLiteral("https://eins.test/"))}, history);
        // The bookmark tile comes first, then news (9 visits) before other (7 visits).
        QCOMPARE(tiles.size(), 3);
        QCOMPARE(tiles[1].url, QStringLiteral("https://NEWS.test/b"));
        QCOMPARE(tiles[2].title, QStringLiteral("other.test")); // empty title: the host
    }

    void startPage()
    {
        StartPageContent content;
        content.cssVariables = QStringLiteral(":root{}");
        content.fontFaces = QStringLiteral("@font-face{font-family:x}");
        content.engineName = QStringLiteral("Such & Find");
        // Counts are written with '.' between groups of three digits: 12345 becomes 12.345 and
        // 1234567 becomes 1.234.567.
        content.blocked = 12345;
        content.rules = 1234567;
        content.profileName = QStringLiteral("Arbeit <1>");
        // The second tile has no readable title letter in these checks; it gets "?" and the second
        // accent colour.
        content.tiles = {{QStringLiteral("Eins"), QStringLiteral("https://www.eins.test/")},
            {QStringLiteral("Leer"), QStringLiteral("about:blank")}};
        const QString html = startPageHtml(content);
        QVERIFY(html.contains(QStringLiteral("<title>Neuer Tab</title>")));
        QVERIFY(html.contains(QStringLiteral("<style>@font-face{font-family:x}:root{}")));
        // The box goes through the browser, which tells addresses from searches; the page
        // itself never names the search engine's address.
        QVERIFY(html.contains(QStringLiteral("<form method=get action=\"orv://suche\">"
                                             "<input name=\"q\" autofocus")));
        QVERIFY(
            html.contains(QStringLiteral("location.href='orv://suche?q='+encodeURIComponent(")));
        QVERIFY(html.contains(QStringLiteral("Suchen mit Such &amp; Find oder Adresse eingeben")));
        QVERIFY(html.contains(QStringLiteral("<div class=n>12.345</div><div class=l>Tracker &amp; "
                                             "Werbung blockiert</div>")));
        QVERIFY(html.contains(QStringLiteral("<div class=n>1.234.567</div>")));
        QVERIFY(html.contains(QStringLiteral("Profil „Arbeit &lt;1&gt;“ verschlüsselt")));
        QVERIFY(
            html.contains(QStringLiteral("style=\"background:var(--accent)\">E</div><span>Eins")));
        QVERIFY(html.contains(QStringLiteral("style=\"background:var(--accent2)\">?</div>")));
        QVERIFY(html.contains(QStringLiteral(
            "<div class=foot>Veilport · Gebaut von Tessmark</div></div></body></html>")));

        // With no tiles the tile block is left out, and a company name goes first in the footer.
        content.tiles.clear();
        content.companyName = QStringLiteral("Firma");
        const QString plain = startPageHtml(content);
        QVERIFY(!plain.contains(QStringLiteral("class=tiles")));
        QVERIFY(plain.contains(
            QStringLiteral("<div class=foot>Firma · Veilport · Gebaut von Tessmark")));
    }

    // The private page shares the start page's search form but has no tiles.
    void privatePage()
    {
        PrivatePageContent content;
        content.cssVariables = QStringLiteral(":root{}");
        content.privateColour = QStringLiteral("#b06cff");
        content.privateGlow = QStringLiteral("rgba(176,108,255,0.22)");
        content.engineName = QStringLiteral("Such & Find");
        const QString html = privatePageHtml(content);
        QVERIFY(html.contains(QStringLiteral("<title>Privater Tab</title>")));
        QVERIFY(html.contains(QStringLiteral(
            ":root{}:root{--private:#b06cff;--privateglow:rgba(176,108,255,0.22)}")));
        // What private means here: nothing kept, no extensions, downloads stay.
        QVERIFY(html.contains(QStringLiteral("<h2><i></i>Nichts wird behalten</h2>")));
        QVERIFY(html.contains(QStringLiteral("<h2><i></i>Keine Erweiterungen</h2>")));
        QVERIFY(html.contains(QStringLiteral("<h2><i></i>Downloads bleiben</h2>")));
        // The same box as the start page, through the browser.
        QVERIFY(html.contains(QStringLiteral("<form method=get action=\"orv://suche\">")));
        QVERIFY(html.contains(QStringLiteral("Suchen mit Such &amp; Find oder Adresse eingeben")));
        QVERIFY(!html.contains(QStringLiteral("class=tiles")));
    }

    // The optional fifth argument puts the font faces in the same style block, before the CSS
    // variables.
    void errorPageCarriesFontFaces()
    {
        const QString html =
            errorPageHtml(QStringLiteral(":root{}"), QStringLiteral("https://a.test/"),
                QStringLiteral("m"), QString(), QStringLiteral("@font-face{font-family:x}"));
        QVERIFY(html.contains(QStringLiteral("<style>@font-face{font-family:x}:root{}")));
    }

    void loadErrorMessages_data()
    {
        // code is a load error number; domain, when not Other, decides the message by itself, as
        // the rows with code -1 show.
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("domain");
        QTest::addColumn<QString>("start");
        const int other = int(LoadErrorDomain::Other);
        // Rows in pairs mark the edges of a range: -200 and -299 get the certificate text, while
        // -199 and -300 just outside it get the general text.
        QTest::newRow("-105") << -105 << other << "Der Server wurde nicht gefunden.";
        QTest::newRow("-137") << -137 << other << "Der Server wurde nicht gefunden.";
        QTest::newRow("dns domain")
            << -1 << int(LoadErrorDomain::Dns) << "Der Server wurde nicht gefunden.";
        QTest::newRow("-106") << -106 << other << "Keine Internetverbindung.";
        QTest::newRow("-102") << -102 << other << "Der Server hat die Verbindung abgelehnt.";
        QTest::newRow("-118") << -118 << other << "Der Server antwortet nicht";
        QTest::newRow("-7") << -7 << other << "Der Server antwortet nicht";
        QTest::newRow("-200") << -200 << other << "Das Sicherheitszertifikat";
        QTest::newRow("-299") << -299 << other << "Das Sicherheitszertifikat";
        QTest::newRow("cert domain")
            << -1 << int(LoadErrorDomain::Certificate) << "Das Sicherheitszertifikat";
        QTest::newRow("-20") << -20 << other << "Diese Adresse wurde vom Schutzschild blockiert";
        QTest::newRow("-300") << -300 << other << "Die Seite konnte nicht geladen werden.";
        QTest::newRow("-199") << -199 << other << "Die Seite konnte nicht geladen werden.";
    }
    void loadErrorMessages()
    {
        QFETCH(int, code);
        QFETCH(int, domain);
        QFETCH(QString, start);
        // Only the start of the message is checked, so each text may go on after it.
        QVERIFY2(loadErrorMessage(code, LoadErrorDomain(domain)).startsWith(start),
            qPrintable(loadErrorMessage(code, LoadErrorDomain(domain))));
    }
};

// No window or engine is needed, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestInternalPages)
#include "tst_internalpages.moc"
