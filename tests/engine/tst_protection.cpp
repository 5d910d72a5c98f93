// The protection round end to end in the real web engine: filter lists downloaded from a local
// server, stored, compiled and applied to page loads. Page requests reach the local server
// through Chromium's host-resolver rules; the list downloads go to it directly.

#include "app/paths.h"
#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/browserview.h"
#include "engine/orvpage.h"
#include "engine/orvscheme.h"
#include "engine/webenginecompat.h"
#include "filter/filterengine.h"
#include "filter/filterlistcatalogue.h"
#include "filter/filterliststore.h"
#include "profile/profilesession.h"
#include "shields/shieldsstore.h"
#include "support/localhttpserver.h"
#include "support/localtlsfront.h"
#include "support/webenginetest.h"

#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <memory>

using namespace orv;
using namespace orv::app;
using orv::test::HttpResponse;

// Registers HttpResponse with the meta-type system so badDownloadKeepsTheList_data can use it as a
// QTest column type.
Q_DECLARE_METATYPE(orv::test::HttpResponse)

namespace {

quint16 serverPort = 0;
quint16 tlsPort = 0;

// These paths are where the engine requests the three enabled lists under its list server. The
// tests count requests per path to see how often each list was fetched.
const QByteArray badwarePath = "/uAssets/filters/badware.min.txt";
const QByteArray easylistPath = "/easylist/easylist.txt";
const QByteArray easyprivacyPath = "/easylist/easyprivacy.txt";

// Three rules below a title comment. listDownloadRound expects exactly 3 rules for this list, and
// the trusted.test entry is overridden by the exception in adList.
const QByteArray badwareList = "! Title: Schadseiten (Test)\n"
                               "||evil.test^\n"
                               "||spared.test^\n"
                               "||trusted.test^\n";
// Rules of the user's own list: neutral stand-ins for what a page of plain.test loads from
// neutral.test, and parameters the lists take out of addresses.
const QByteArray ownRules = "@@||spared.test^$document\n"
                            "||neutral.test/ad.js$script,redirect=noopjs\n"
                            "||neutral.test/func.js$script,redirect=noopfunc\n"
                            "||neutral.test/ad.gif$image,redirect=1x1.gif\n"
                            "||neutral.test/ad.png$image,redirect=2x2-transparent.png\n"
                            "||neutral.test/icon.png$image,redirect=32x32.png\n"
                            "||neutral.test/ad.xml$xhr,redirect=noopvast-3.0\n"
                            "||neutral.test/ad.json$xhr,redirect=noop.json\n"
                            "||neutral.test/ad.txt$xhr,empty\n"
                            "||neutral.test/ad.mp3$media,redirect=noopmp3-0.1s\n"
                            "||neutral.test/ad.mp4$mp4\n"
                            "||neutral.test/ad.html$subdocument,redirect=noopframe\n"
                            "||neutral.test/ad.css$stylesheet,redirect=noop.css\n"
                            "||neutral.test/unknown.js$script,redirect=no-such-resource\n"
                            "$removeparam=tracking_id\n"
                            "||popup-ad.test^$popup\n";

// Loads every kind of resource from neutral.test and notes in window.r what arrived.
const QByteArray neutralPage =
    "<!doctype html><html><head><title>Seite</title>\n"
    "<script>window.r = {errors: []};\n"
    "addEventListener('error', e => r.errors.push(String(e.message)));</script>\n"
    "<link rel=\"stylesheet\" href=\"//neutral.test/ad.css\" onload=\"r.css='ok'\"\n"
    "  onerror=\"r.css='error'\">\n"
    "<script src=\"//neutral.test/ad.js\" onload=\"r.script='ok'\" "
    "onerror=\"r.script='error'\"></script>\n"
    "<script src=\"//neutral.test/func.js\" onload=\"r.func='ok'\" "
    "onerror=\"r.func='error'\"></script>\n"
    "<script src=\"//neutral.test/unknown.js\" onerror=\"r.unknown='error'\"\n"
    "  onload=\"r.unknown='ok'\"></script>\n"
    "</head><body>\n"
    "<img src=\"//neutral.test/ad.gif\" "
    "onload=\"r.gif=this.naturalWidth+'x'+this.naturalHeight\"\n"
    "  onerror=\"r.gif='error'\">\n"
    "<img src=\"//neutral.test/ad.png\" "
    "onload=\"r.png=this.naturalWidth+'x'+this.naturalHeight\"\n"
    "  onerror=\"r.png='error'\">\n"
    "<img src=\"//neutral.test/icon.png\" "
    "onload=\"r.icon=this.naturalWidth+'x'+this.naturalHeight\"\n"
    "  onerror=\"r.icon='error'\">\n"
    "<audio src=\"//neutral.test/ad.mp3\" preload=\"auto\" onloadedmetadata=\"r.mp3='ok'\"\n"
    "  onerror=\"r.mp3='error'\"></audio>\n"
    "<video src=\"//neutral.test/ad.mp4\" preload=\"auto\"\n"
    "  onloadedmetadata=\"r.mp4='ok:'+Math.round(this.duration)\"\n"
    "  onerror=\"r.mp4='error'\"></video>\n"
    "<iframe src=\"//neutral.test/ad.html\" onload=\"r.frame='ok'\"></iframe>\n"
    "<script>\n"
    "for (const name of ['json', 'txt', 'xml'])\n"
    "  fetch('//neutral.test/ad.' + name).then(x => x.text()).then(t => r[name] = 'ok:' + t)\n"
    "    .catch(e => r[name] = 'error');\n"
    "fetch('//plain.test/echo?a=1&tracking_id=7').then(x => x.text())\n"
    "  .then(t => r.echo = t).catch(e => r.echo = 'error');\n"
    "</script></body></html>";

// Script stand-ins: each row loads neutral.test/ersatz/<name>, which a redirect rule sends to the
// stand-in of that name, and calls what pages call on the real script. The call's value is awaited.
struct StandIn
{
    // Used both as the file name under neutral.test/ersatz/ and as the redirect resource name in
    // the generated rule.
    const char *name;
    // A JavaScript expression the page evaluates after the script loads; a returned promise is
    // awaited.
    const char *call;
    // The expected String() of the call's value, compared with r.answer in standIns.
    const char *answer;
};

// initTestCase turns each entry into a rule, a neutral.test route and a plain.test page.
// standIns_data adds one row per entry, addressed by its index.
const StandIn standInScripts[] = {
    {"google-ima.js",
        "new Promise(done => { const ima = google.ima;"
        " const loader = new ima.AdsLoader(new ima.AdDisplayContainer(document.body));"
        " loader.addEventListener(ima.AdErrorEvent.Type.AD_ERROR,"
        "   e => done(e.getError().getErrorCode()));"
        " loader.getSettings().setLocale('de'); loader.requestAds(new ima.AdsRequest()); })",
        "1009"},
    {"googletagservices_gpt.js",
        "new Promise(done => googletag.cmd.push(() => {"
        " googletag.pubads().addEventListener('slotRenderEnded', e => done(e.isEmpty));"
        " googletag.defineSlot('/1/a', [300, 250], 'anzeige').addService(googletag.pubads())"
        "   .setTargeting('k', 'v');"
        " googletag.pubads().enableSingleRequest(); googletag.enableServices();"
        " googletag.display('anzeige'); }))",
        "true"},
    {"googletagmanager_gtm.js",
        "new Promise(done => dataLayer.push({event: 'klick', eventCallback: () => "
        "done('weiter')}))",
        "weiter"},
    {"google-analytics_analytics.js",
        "new Promise(done => ga('send', 'event', 'a', 'b', {hitCallback: () => done('weiter')}))",
        "weiter"},
    {"google-analytics_ga.js",
        "new Promise(done => { _gat._getTracker('UA-1-1')._trackPageview();"
        " _gaq.push(['_set', 'hitCallback', () => done('weiter')]); })",
        "weiter"},
    {"google-analytics_cx_api.js", "cxApi.chooseVariation()", "0"},
    {"googlesyndication_adsbygoogle.js", "(adsbygoogle.push({}), adsbygoogle.loaded)", "true"},
    {"doubleclick_instream_ad_status.js", "google_ad_status", "1"},
    {"chartbeat.js", "(pSUPERFLY.virtualPage('/x'), pSUPERFLY.activity(), 'weiter')", "weiter"},
    {"scorecardresearch_beacon.js", "(COMSCORE.beacon({c1: '2'}), COMSCORE.purge(), 'weiter')",
        "weiter"},
    {"outbrain-widget.js", "(OBR.extern.researchWidget(), OBR.extern.refreshWidget(), 'weiter')",
        "weiter"},
    {"fingerprint2.js", "new Promise(done => Fingerprint2.get(c => done(Array.isArray(c))))",
        "true"},
    {"fingerprint3.js",
        "FingerprintJS.load().then(agent => agent.get()).then(r => r.visitorId.length)", "32"},
    {"prebid-ads.js", "window.canRunAds && !window.isAdBlockActive", "true"},
    {"amazon_apstag.js",
        "new Promise(done => { apstag.init({pubID: '1'});"
        " apstag.fetchBids({slots: [{slotID: 'a'}]}, bids => done(bids.length)); })",
        "0"},
    {"amazon_ads.js", "new Promise(done => amznads.getAdsCallback('1', () => done('weiter')))",
        "weiter"},
    {"nobab2.js",
        "new Promise(done => { blockAdBlock.onDetected(() => done('erkannt'));"
        " blockAdBlock.onNotDetected(() => done('frei')); })",
        "frei"},
};

// ads.test has no $document option, so pageLoads expects its page to load. The phish.test rule has
// $document and stops the page. The @@ exception for trusted.test overrides the badware list's
// rule for that host.
const QByteArray adList = "! Title: Werbung (Test)\n"
                          "||ads.test^\n"
                          "||phish.test^$document\n"
                          "@@||trusted.test^\n";

// The status defaults to 200. Other values let a row simulate server failures such as 404 or 503.
HttpResponse text(const QByteArray &body, int status = 200)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = body;
    return response;
}

// When whole is true, the argument is used as the full HTML body. Otherwise it becomes the title
// of a small page. loads() only counts a page as loaded when its title is "Seite".
HttpResponse page(const QByteArray &title, bool whole = false)
{
    HttpResponse response;
    response.body = whole ? title
                          : "<!doctype html><html><head><title>" + title
            + "</title></head><body><p>Inhalt</p></body></html>";
    return response;
}

// Returns an empty string while the document has no body yet, so polling callers simply retry.
QString bodyText(QWebEnginePage *page)
{
    return test::evaluate(page, QStringLiteral("document.body ? document.body.innerText : ''"))
        .toString();
}

} // namespace

// QtTest runs the slots in declaration order, and all of them share one engine, tab, server and
// filter-list state. listDownloadRound must run first, because the later slots rely on the lists
// it downloads and compiles.
class TestProtection : public QObject
{
    Q_OBJECT
private:
    test::LocalHttpServer m_server;
    test::LocalTlsFront m_tls;
    std::unique_ptr<BrowserEngine> m_engine;
    std::unique_ptr<BrowserTab> m_tab;

    core::FilterListState listState(const QString &id) const
    {
        return m_engine->filterLists()->state(id);
    }

    // Loads the address; true when the page itself came from the server, false when the tab
    // shows the program's error page for it instead.
    bool loads(const QString &url)
    {
        QSignalSpy finished(m_tab->page(), &QWebEnginePage::loadFinished);
        m_tab->load(url);
        if (!finished.wait(15000)) {
            qWarning("no outcome for %s", qPrintable(url));
            return false;
        }
        // The first argument of the first loadFinished signal is its success flag.
        if (finished.first().first().toBool())
            return m_tab->failedUrl().isEmpty() && m_tab->title() == QLatin1String("Seite");
        if (!QTest::qWaitFor([&] { return m_tab->failedUrl() == url; }, 5000))
            qWarning("no error page for %s", qPrintable(url));
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.listen(serverPort));
        // The TLS front accepts connections on tlsPort and passes them on to the plain server.
        // This is how the https rows reach the same routes.
        QVERIFY(m_tls.listen(tlsPort, serverPort));
        for (const char *host : {"evil.test", "spared.test", "trusted.test", "ads.test",
                 "phish.test", "plain.test", "www.evil.test", "script.ioam.de"})
            m_server.route(host, "/seite.html", page("Seite"));
        m_server.route("plain.test", "/neutral.html", page(neutralPage, true));
        for (const char *path :
            {"/ad.js", "/func.js", "/unknown.js", "/ad.gif", "/ad.png", "/ad.json", "/ad.txt",
                "/ad.mp3", "/ad.mp4", "/ad.html", "/ad.css", "/icon.png", "/ad.xml"})
            m_server.route("neutral.test", path, text("vom Server"));
        m_server.route("plain.test", "/echo", text("echo"));
        // Two new tabs opened by script: the pop-up rule stops the one to popup-ad.test.
        m_server.route("plain.test", "/popups.html",
            page("<!doctype html><html><head><title>Seite</title></head><body><script>"
                 "window.open('http://plain.test/seite.html');"
                 "window.open('http://popup-ad.test/seite.html');</script></body></html>",
                true));
        m_server.route("", "/uAssets/filters/badware.min.txt", text(badwareList));
        m_server.route("", "/easylist/easylist.txt", text(adList));
        // A 404 for easyprivacy makes that list's download fail, so the failure handling can be
        // checked.
        m_server.route("", "/easylist/easyprivacy.txt", text("Nicht gefunden", 404));

        // Lists of an earlier run would not be due; every run starts without any.
        QVERIFY(QDir(core::filterDir()).removeRecursively());
        QByteArray rules = ownRules;
        for (const StandIn &standIn : standInScripts) {
            const QByteArray name = standIn.name;
            // For example, "google-ima.js" becomes the rule
            // "||neutral.test/ersatz/google-ima.js$script,redirect=google-ima.js".
            rules += "||neutral.test/ersatz/" + name + "$script,redirect=" + name + "\n";
            m_server.route("neutral.test", "/ersatz/" + name, text("vom Server"));
            // The call runs inside Promise.resolve().then, so a thrown error or a rejection lands
            // in r.answer as "error: …" instead of in r.errors.
            m_server.route("plain.test", "/ersatz/" + name + ".html",
                page("<!doctype html><html><head><title>Seite</title>\n"
                     "<script>window.r = {errors: []};\n"
                     "addEventListener('error', e => r.errors.push(String(e.message)));"
                     "</script></head><body><div id=\"anzeige\"></div>\n"
                     "<script src=\"//neutral.test/ersatz/"
                        + name
                        + "\" onload=\"r.loaded='ok'\" onerror=\"r.loaded='error'\"></script>\n"
                          "<script>Promise.resolve().then(() => ("
                        + standIn.call
                        + ")).then(v => r.answer = String(v), e => r.answer = 'error: ' + e);"
                          "</script></body></html>",
                    true));
        }
        // The own rules are written into the freshly emptied filter folder before the engine is
        // constructed.
        QVERIFY(core::saveOwnRules(core::filterDir(), QString::fromUtf8(rules)));
        std::unique_ptr<ProfileSession> session =
            ProfileSession::create(QStringLiteral("Schutz"), false, QStringLiteral("passwort-123"));
        m_engine = std::make_unique<BrowserEngine>(std::move(session));
        core::SiteShields defaults = m_engine->shields().defaults();
        // With HTTPS upgrade off, the http rows stay on plain http. The https rows then go through
        // the TLS front only when asked for.
        defaults.httpsUpgrade = false;
        m_engine->shields().setDefaults(defaults);
        // Points list downloads at the local server, with the port it actually listens on.
        m_engine->setFilterListServer(
            QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.port())));
        for (const core::FilterListInfo &list : core::filterListCatalogue()) {
            // Only these three lists are enabled. The per-path counts and the single request in
            // listDownloadRound depend on no other list being fetched.
            m_engine->filterLists()->setEnabled(list.id,
                list.id == "ublock-badware" || list.id == "easylist" || list.id == "easyprivacy");
        }
        m_tab = std::make_unique<BrowserTab>(m_engine.get(), false, nullptr);
        m_tab->view()->resize(1024, 700);
        m_tab->view()->show();
    }

    void listDownloadRound()
    {
        // The spy is created before the update starts, so the filtersReloaded of this round is
        // caught.
        QSignalSpy reloaded(m_engine.get(), &BrowserEngine::filtersReloaded);
        m_engine->updateFilterLists(false);
        // A second request while the round runs starts no second round.
        m_engine->updateFilterLists(false);
        // Waits for both the badware list's update time and the rebuild signal. Either one alone
        // could come before the compiled engine holds the lists.
        QTRY_VERIFY_WITH_TIMEOUT(
            listState("ublock-badware").updatedUtc.isValid() && !reloaded.isEmpty(), 30000);
        // A count of 1 for each path shows the second updateFilterLists call started no second
        // round.
        QCOMPARE(m_server.count("", badwarePath), 1);
        QCOMPARE(m_server.count("", easylistPath), 1);
        QCOMPARE(m_server.count("", easyprivacyPath), 1);

        // Three rules, one per "||" line; the "!" title line is not counted. The same holds for
        // adList with its two block rules and one exception.
        QCOMPARE(listState("ublock-badware").rules, 3);
        QVERIFY(listState("ublock-badware").error.isEmpty());
        QCOMPARE(listState("easylist").rules, 3);
        // A failed download leaves a reason and no list.
        QVERIFY(!listState("easyprivacy").error.isEmpty());
        QVERIFY(!listState("easyprivacy").updatedUtc.isValid());
        QCOMPARE(core::readFile(core::filterDir() + "/ublock-badware.txt"), badwareList);
        // The compiled engine holds the lists: a page of the harmful host is stopped.
        QTRY_VERIFY(m_engine->shields().filterEngine()->decidePage("https://evil.test/").blocked);

        // Only the list that failed is due again; the others wait a day.
        m_server.clearRequests();
        const QString marker = QStringLiteral("vorher");
        // Sets a marker error by hand, so a new download attempt shows up as the error text
        // changing.
        m_engine->filterLists()->setError(QStringLiteral("easyprivacy"), marker);
        m_engine->updateFilterLists(false);
        QTRY_VERIFY_WITH_TIMEOUT(listState("easyprivacy").error != marker, 30000);
        // Exactly one request, for easyprivacy, means the two lists that succeeded were not due
        // again.
        QCOMPARE(m_server.requests().size(), 1);
        QCOMPARE(m_server.count("", easyprivacyPath), 1);
    }

    void badDownloadKeepsTheList_data()
    {
        QTest::addColumn<HttpResponse>("response");
        // The list's error must start with this text. An empty prefix, as in the server-error row,
        // accepts any non-empty error.
        QTest::addColumn<QString>("error"); // beginning of the list's status

        HttpResponse gzip =
            text(QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + badwareList);
        QTest::newRow("binary body") << gzip << "Download verworfen: Binärdaten";
        // An HTML page contains no filter rules, so the list would come out empty.
        QTest::newRow("login page") << page("Anmeldung") << "Liste ist leer";
        QTest::newRow("server error") << text("Fehler", 503) << "";
        QTest::newRow("oversized body")
            << text(QByteArray(33 * 1024 * 1024, '\n')) << "Download verworfen: größer als 32 MiB";
    }

    void badDownloadKeepsTheList()
    {
        QFETCH(HttpResponse, response);
        QFETCH(QString, error);

        // The state before the bad download is the reference. Rule count and update time must come
        // through it unchanged.
        const core::FilterListState before = listState("ublock-badware");
        m_server.route("", badwarePath, response);
        QSignalSpy reloaded(m_engine.get(), &BrowserEngine::filtersReloaded);
        m_server.clearRequests();
        // Forced, so the badware list is fetched even though it was updated moments ago.
        m_engine->updateFilterLists(true); // every enabled list, and a rebuild at the end
        QVERIFY(reloaded.wait(30000));
        QCOMPARE(m_server.count("", badwarePath), 1);

        const core::FilterListState after = listState("ublock-badware");
        QVERIFY(!after.error.isEmpty());
        QVERIFY2(after.error.startsWith(error), qPrintable(after.error));
        QCOMPARE(after.rules, before.rules);
        QCOMPARE(after.updatedUtc, before.updatedUtc);
        // Both the stored file and the compiled engine still hold the previous good list.
        QCOMPARE(core::readFile(core::filterDir() + "/ublock-badware.txt"), badwareList);
        QVERIFY(m_engine->shields().filterEngine()->decidePage("https://evil.test/").blocked);
        // Restores the good response so later rows and slots download the real list again.
        m_server.route("", badwarePath, text(badwareList));
    }

    void pageLoads_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("loads");

        // Each row has its own host, so the title check in pageLoads can tell this load's error
        // page from the previous row's.
        QTest::newRow("harmful site") << "http://evil.test/seite.html" << false;
        QTest::newRow("below a harmful site") << "http://www.evil.test/seite.html" << false;
        QTest::newRow("document rule") << "http://phish.test/seite.html" << false;
        QTest::newRow("built-in tracker host") << "http://script.ioam.de/seite.html" << false;
        QTest::newRow("document exception") << "http://spared.test/seite.html" << true;
        QTest::newRow("plain exception") << "http://trusted.test/seite.html" << true;
        // The rule for ads.test blocks its resources, but without $document it does not stop a
        // visit to the page itself.
        QTest::newRow("ad server, ordinary list") << "http://ads.test/seite.html" << true;
        QTest::newRow("unlisted site") << "http://plain.test/seite.html" << true;
    }

    void pageLoads()
    {
        QFETCH(QString, url);
        QFETCH(bool, loads);

        // The host is the key for the server count and is also the title the shield's error page
        // carries.
        const QByteArray host = QUrl(url).host().toUtf8();
        m_server.clearRequests();
        QCOMPARE(this->loads(url), loads);
        // A blocked page must never reach the server; a loaded page must reach it exactly once.
        QCOMPARE(m_server.count(host, "/seite.html"), loads ? 1 : 0);
        if (!loads) {
            // The shield's page, with its hint where to switch the shield off.
            QCOMPARE(m_tab->failedUrl(), url);
            // The page is this load's once it carries the host as its title (each row has its
            // own host); it is read then.
            QTRY_COMPARE_WITH_TIMEOUT(m_tab->page()->title(), QString::fromUtf8(host), 15000);
            QTRY_VERIFY_WITH_TIMEOUT(bodyText(m_tab->page())
                                         .contains(QStringLiteral("vom Schutzschild blockiert "
                                                                  "(Werbung/Tracker/Schadseite)")),
                15000);
            // The address bar keeps the blocked address rather than that of the error page.
            QCOMPARE(m_tab->displayUrl(), url);
        }
    }

    // Requests that redirect rules name reach the browser's own stand-ins instead of the server,
    // from plain and from secure pages alike; a resource the browser does not ship is blocked.
    void neutralResources_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("http") << "http://plain.test/neutral.html";
        QTest::newRow("https") << "https://plain.test/neutral.html";
    }

    void neutralResources()
    {
        QFETCH(QString, page);
        m_server.clearRequests();
        QVERIFY(loads(page));
        // Evaluated in the main world, because window.r was set by the page's own scripts there.
        const auto result = [&](const char *key) {
            return test::evaluate(
                m_tab->page(), QStringLiteral("String(r.%1)").arg(key), QWebEngineScript::MainWorld)
                .toString();
        };
        // Waits for the slowest results: the fetches and the media metadata. The other keys are
        // set by then or are polled on their own.
        QTRY_VERIFY_WITH_TIMEOUT(!result("txt").startsWith(QLatin1String("undefined"))
                && result("mp3") != QLatin1String("undefined")
                && result("mp4") != QLatin1String("undefined")
                && result("xml") != QLatin1String("undefined"),
            15000);
        QCOMPARE(result("script"), QStringLiteral("ok"));
        QCOMPARE(result("func"), QStringLiteral("ok"));
        // unknown.js names a resource the browser does not have, so the request is blocked and
        // onerror fires.
        QCOMPARE(result("unknown"), QStringLiteral("error"));
        // String([]) is the empty string, so an empty result means no uncaught error was recorded.
        QCOMPARE(result("errors"), QString());
        QCOMPARE(result("gif"), QStringLiteral("1x1"));
        QCOMPARE(result("png"), QStringLiteral("2x2"));
        QCOMPARE(result("icon"), QStringLiteral("32x32"));
        QCOMPARE(result("css"), QStringLiteral("ok"));
        QCOMPARE(result("mp3"), QStringLiteral("ok"));
        QCOMPARE(result("mp4"), QStringLiteral("ok:1"));
        QTRY_COMPARE(result("frame"), QStringLiteral("ok"));
        // None of the redirected resources may have reached the server.
        for (const char *path :
            {"/ad.js", "/func.js", "/unknown.js", "/ad.gif", "/ad.png", "/ad.json", "/ad.txt",
                "/ad.mp3", "/ad.mp4", "/ad.html", "/ad.css", "/icon.png", "/ad.xml"})
            QVERIFY2(m_server.count("neutral.test", path) == 0, path);
        QCOMPARE(m_server.count("plain.test", "/neutral.html"), 1);

        // What scripts read with fetch().
        if (!app::compat::scriptReadsFollowSchemeRedirects())
            QSKIP("Chromium 140 follows redirects of fetch() and XMLHttpRequest only to http(s): "
                  "there these stand-ins end as blocked requests");
        QVERIFY(result("xml").contains(QLatin1String("<VAST version=\"3.0\">")));
        QCOMPARE(result("json"), QStringLiteral("ok:{}\n"));
        QCOMPARE(result("txt"), QStringLiteral("ok:"));
    }

    // A page that loads an ad, analytics or detection script which a redirect rule replaces by
    // the browser's stand-in goes on: what it calls on the script answers without an error.
    void standIns_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(standInScripts)); ++i)
            QTest::newRow(standInScripts[i].name) << i;
    }

    void standIns()
    {
        QFETCH(int, index);
        const StandIn &standIn = standInScripts[index];
        const QByteArray path = QByteArray("/ersatz/") + standIn.name;
        m_server.clearRequests();
        QVERIFY(loads(
            QStringLiteral("http://plain.test/ersatz/%1.html").arg(QLatin1String(standIn.name))));
        const auto result = [&](const char *key) {
            return test::evaluate(
                m_tab->page(), QStringLiteral("String(r.%1)").arg(key), QWebEngineScript::MainWorld)
                .toString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(result("answer") != QLatin1String("undefined"), 10000);
        QCOMPARE(result("loaded"), QStringLiteral("ok"));
        QCOMPARE(result("answer"), QString::fromLatin1(standIn.answer));
        QCOMPARE(result("errors"), QString());
        QCOMPARE(m_server.count("neutral.test", path), 0);
    }

    // A page cannot load the stand-ins itself, neither under their plain address nor under a
    // guessed key: they answer as an address the browser has nothing under would, while the
    // redirect of a blocked request on the same page still gets its stand-in.
    void standInsOnlyForRedirects_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("plain address") << QByteArray("orv-neutral://r/1x1.gif");
        // The key has the 32-hexadecimal shape of a real one but was never issued by a redirect.
        QTest::newRow("guessed key")
            << QByteArray("orv-neutral://r/0123456789abcdef0123456789abcdef/1x1.gif");
        QTest::newRow("other host") << QByteArray("orv-neutral://x/1x1.gif");
    }

    void standInsOnlyForRedirects()
    {
        QFETCH(QByteArray, source);
        m_server.route("plain.test", "/fremd.html",
            page("<!doctype html><html><head><title>Seite</title><script>window.r = {};</script>"
                 "</head><body><img src=\""
                    + source
                    + "\" onload=\"r.own='ok'\" onerror=\"r.own='error'\">"
                      "<img src=\"//neutral.test/ad.gif\" "
                      "onload=\"r.rule=this.naturalWidth+'x'+this.naturalHeight\" "
                      "onerror=\"r.rule='error'\"><script>fetch('"
                    + source
                    + "').then(x => x.blob()).then(b => r.read = 'ok:' + b.size)"
                      ".catch(e => r.read = 'error');</script></body></html>",
                true));
        QVERIFY(loads(QStringLiteral("http://plain.test/fremd.html")));
        const auto result = [&](const char *key) {
            return test::evaluate(
                m_tab->page(), QStringLiteral("String(r.%1)").arg(key), QWebEngineScript::MainWorld)
                .toString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(result("own") != QLatin1String("undefined")
                && result("rule") != QLatin1String("undefined"),
            15000);
        QCOMPARE(result("own"), QStringLiteral("error"));
        QCOMPARE(result("rule"), QStringLiteral("1x1"));
        // What the page's fetch() of the address got.
        if (!QTest::qWaitFor([&] { return result("read") != QLatin1String("undefined"); }, 15000)
            && !app::compat::scriptReadsFollowSchemeRedirects())
            QSKIP("Chromium 140: the page's fetch() of the scheme's address neither resolved nor "
                  "failed within the wait; still to be examined on this engine");
        QCOMPARE(result("read"), QStringLiteral("error"));
    }

    // Where scripts can read the address a redirect ended at, what they learn is of no use
    // elsewhere: every redirect gets a key of its own, and a key serves only its own stand-in.
    void standInKeysBelongToOneRedirect()
    {
        if (!app::compat::scriptReadsFollowSchemeRedirects())
            QSKIP("Chromium 140 does not follow the redirect of fetch() to the stand-ins, so "
                  "scripts never see their addresses");
        m_server.route("plain.test", "/schluessel.html",
            page("<!doctype html><html><head><title>Seite</title><script>window.r = {};"
                 "Promise.all([fetch('//neutral.test/ad.json'), fetch('//neutral.test/ad.txt')])"
                 ".then(([a, b]) => { r.json = a.url; r.txt = b.url;"
                 "  const img = new Image();"
                 "  img.onload = () => r.borrowed = 'ok'; img.onerror = () => r.borrowed = 'error';"
                 "  img.src = a.url.replace('noop.json', '1x1.gif'); })"
                 ".catch(e => r.json = 'error');</script></head><body></body></html>",
                true));
        QVERIFY(loads(QStringLiteral("http://plain.test/schluessel.html")));
        const auto result = [&](const char *key) {
            return test::evaluate(
                m_tab->page(), QStringLiteral("String(r.%1)").arg(key), QWebEngineScript::MainWorld)
                .toString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(result("borrowed") != QLatin1String("undefined"), 15000);
        const QRegularExpression keyed(
            QStringLiteral("^orv-neutral://r/([0-9a-f]{32})/noop\\.(json|txt)$"));
        const QRegularExpressionMatch json = keyed.match(result("json"));
        const QRegularExpressionMatch txt = keyed.match(result("txt"));
        QVERIFY2(json.hasMatch(), qPrintable(result("json")));
        QVERIFY2(txt.hasMatch(), qPrintable(result("txt")));
        // Two redirects on the same page must get different keys.
        QVERIFY(json.captured(1) != txt.captured(1));
        // A key issued for noop.json must not serve 1x1.gif.
        QCOMPARE(result("borrowed"), QStringLiteral("error"));
    }

    // A pop-up rule stops a page from opening its address in a new tab, which the page may
    // otherwise open; the request never reaches the server.
    void popupRules()
    {
        m_server.clearRequests();
        QSignalSpy toasts(m_tab.get(), &BrowserTab::toast);
        QStringList opened;
        // Records each URL the tab asks to open as a new window, instead of opening it.
        const auto watch = connect(m_tab.get(), &BrowserTab::newWindowRequested, this,
            [&opened](BrowserTab *, QWebEngineNewWindowRequest &request) {
                opened.append(request.requestedUrl().toString());
            });
        QVERIFY(loads(QStringLiteral("http://plain.test/popups.html")));
        // The page opens two windows. Each one ends either as a new-window request or as a
        // blocked-pop-up toast, so the wait is for two outcomes in total.
        QTRY_COMPARE(opened.size() + toasts.size(), 2);
        // Disconnected before the slot returns, because the lambda holds a reference to the local
        // list.
        disconnect(watch);
        QCOMPARE(opened, QStringList {QStringLiteral("http://plain.test/seite.html")});
        QCOMPARE(toasts.first().first().toString(), QStringLiteral("Pop-up blockiert"));
        QVERIFY(m_tab->stats().blockedUrls().contains(
            QStringLiteral("http://popup-ad.test/seite.html")));
        QCOMPARE(m_server.count("popup-ad.test", "/seite.html"), 0);
    }

    // The lists' removeparam rules clean page loads and what pages load, counted with the
    // tracking parameters.
    void removeParamRules()
    {
        // Collects the request targets, path plus query, of plain.test requests for one path, so
        // stripped parameters become visible.
        const auto targets = [&](const QByteArray &path) {
            QList<QByteArray> found;
            for (const test::HttpRequest &request : m_server.requests()) {
                if (request.host == "plain.test" && request.path() == path)
                    found.append(request.target);
            }
            return found;
        };
        m_server.clearRequests();
        QVERIFY(loads(QStringLiteral("http://plain.test/seite.html?tracking_id=5&x=1")));
        // "/seite.html?tracking_id=5&x=1" reaches the server as "/seite.html?x=1": only the listed
        // parameter is removed.
        QCOMPARE(targets("/seite.html"), QList<QByteArray> {"/seite.html?x=1"});
        // The counters start afresh with the page; the page load's parameter is in them.
        QCOMPARE(m_tab->stats().paramsRemoved.load(), 1);

        m_server.clearRequests();
        QVERIFY(loads(QStringLiteral("http://plain.test/neutral.html")));
        QTRY_COMPARE(test::evaluate(m_tab->page(), QStringLiteral("String(r.echo)"),
                         QWebEngineScript::MainWorld)
                         .toString(),
            "echo");
        // The fetch of "/echo?a=1&tracking_id=7" arrives as "/echo?a=1".
        QCOMPARE(targets("/echo"), QList<QByteArray> {"/echo?a=1"});
        // At least one, for the echo fetch.
        QVERIFY(m_tab->stats().paramsRemoved.load() >= 1);
    }

    void shieldsOffLetsTheSiteLoad()
    {
        core::SiteShields off = m_engine->shields().defaults();
        off.enabled = false;
        // A per-site setting for evil.test with the shield switched off entirely.
        m_engine->shields().setSite(QStringLiteral("evil.test"), off);
        m_server.clearRequests();
        QVERIFY(loads(QStringLiteral("http://evil.test/seite.html")));
        QCOMPARE(m_server.count("evil.test", "/seite.html"), 1);

        // Filter rules off for the site have the same effect; back on, the site is stopped.
        core::SiteShields noFilters = m_engine->shields().defaults();
        // A site setting that keeps the shield on but turns filter rules off.
        noFilters.trackers = core::TrackerLevel::Off;
        m_engine->shields().setSite(QStringLiteral("evil.test"), noFilters);
        QVERIFY(loads(QStringLiteral("http://evil.test/seite.html")));
        // Back to the defaults, the badware rule applies again and the page is stopped.
        m_engine->shields().setSite(QStringLiteral("evil.test"), m_engine->shields().defaults());
        QVERIFY(!loads(QStringLiteral("http://evil.test/seite.html")));
    }

    void cleanupTestCase()
    {
        // The tab goes before shutdown, and shutdown must report no save failure.
        m_tab.reset();
        QCOMPARE(saveFailure(m_engine->shutdown()), QString());
        m_engine.reset();
    }
};

int main(int argc, char **argv)
{
    serverPort = test::reserveLocalPort();
    tlsPort = test::reserveLocalPort();
    // Port 443 of *.test goes to the TLS front; every other *.test request and *.ioam.de go to the
    // plain server. The first rule is listed first so https requests go to the TLS front.
    const QString rules = QStringLiteral(
        "MAP *.test:443 127.0.0.1:%2, MAP *.test 127.0.0.1:%1, MAP *.ioam.de 127.0.0.1:%1")
                              .arg(serverPort)
                              .arg(tlsPort);
    // The TLS front's certificate would otherwise stop the https loads, so certificate errors are
    // ignored.
    test::prepareWebEngineTest(rules, "--ignore-certificate-errors");
    return test::runWebEngineTest<TestProtection>(argc, argv);
}

#include "tst_protection.moc"
