// End-to-end checks of the browser engine in the real web engine: requests of test pages go to
// a local HTTP server through Chromium's host-resolver rules, never to the internet.

#include "app/chromiumswitches.h"
#include "app/paths.h"
#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/browserview.h"
#include "engine/orvpage.h"
#include "engine/orvscheme.h"
#include "filter/filterengine.h"
#include "filter/filterlistcatalogue.h"
#include "filter/filterliststore.h"
#include "filter/matchrequest.h"
#include "filter/networkrule.h"
#include "filter/sharedownrules.h"
#include "profile/profilesession.h"
#include "shields/shieldsstore.h"
#include "support/localhttpserver.h"
#include "support/modaldialog.h"
#include "support/webenginetest.h"
#include "userdata/userdata.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineFindTextResult>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <QTemporaryFile>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace orv;
using namespace orv::app;
using orv::test::evaluate;
using orv::test::HttpRequest;
using orv::test::HttpResponse;

namespace {

// Reserved in main before the host-resolver rules are built, so that the rules can name it;
// initTestCase then listens on it.
quint16 serverPort = 0;
// Nothing in this file listens on this port. The rules send refused.test to it, and the error-page
// test expects a refused connection there.
quint16 closedPort = 0;

// A tracker of the built-in list, mapped to the local server like every test host.
const QString trackerHost = QStringLiteral("script.ioam.de");

// Leaves the content type at HttpResponse's default and takes the extra headers by move.
HttpResponse html(const QByteArray &body, QList<QPair<QByteArray, QByteArray>> headers = {})
{
    HttpResponse response;
    response.body = body;
    response.headers = std::move(headers);
    return response;
}

HttpResponse typed(const QByteArray &type, const QByteArray &body)
{
    HttpResponse response;
    response.contentType = type;
    response.body = body;
    return response;
}

// Loads the address and waits for the next finished load of the page.
bool loadAndWait(BrowserTab *tab, const QString &url)
{
    // The spy is attached before load() so that a finish arriving quickly is not missed. Any
    // loadFinished counts, whether the load succeeded or not.
    QSignalSpy finished(tab->page(), &QWebEnginePage::loadFinished);
    tab->load(url);
    return finished.wait(15000);
}

QString bodyText(BrowserTab *tab)
{
    // Yields an empty string while the document has no body yet, so QTRY loops can poll it safely.
    return evaluate(tab->page(), QStringLiteral("document.body ? document.body.innerText : ''"))
        .toString();
}

// How often the text occurs in the page and all its frames, the cross-site ones included.
int matchesInFrames(BrowserTab *tab, const QString &text)
{
    // Starts at -1 so the wait can tell "no answer yet" from zero matches. If the callback never
    // comes, the function returns -1. The search with an empty string afterwards clears the
    // highlight.
    int found = -1;
    tab->page()->findText(text, {},
        [&found](const QWebEngineFindTextResult &result) { found = result.numberOfMatches(); });
    if (!QTest::qWaitFor([&found] { return found >= 0; }, 5000))
        qWarning("no find result for %s", qPrintable(text));
    tab->page()->findText(QString());
    return found;
}

// Draws the same rectangle and text on every page and returns the canvas as a data URL, so two
// results differ only through what the page context does to canvas output.
const char canvasProbe[] =
    "(()=>{const c=document.createElement('canvas');c.width=220;c.height=40;"
    "const x=c.getContext('2d');x.fillStyle='#f60';x.fillRect(0,0,220,40);"
    "x.fillStyle='#069';x.font='18px sans-serif';x.fillText('Veilport 1.1',4,26);"
    "return c.toDataURL();})()";

} // namespace

class TestBrowserEngine : public QObject
{
    Q_OBJECT
private:
    // Test slots run in declaration order and share this engine and tab. Later slots rely on state
    // left by earlier ones, such as the cookies and canvas saved below.
    std::unique_ptr<BrowserEngine> m_engine;
    // Must be reset before the engine it was built with, as closeEngine does.
    std::unique_ptr<BrowserTab> m_tab;
    test::LocalHttpServer m_server;
    // Written by fingerprintingVariesBySite and compared with the second engine's canvas in
    // newEngineRestoresCookiesAndReseeds.
    QString m_firstCanvas;
    // The cookies.json saved by thirdPartyCookiesAreRefused, written into the second profile's
    // working folder before its engine starts.
    QString m_cookiesJson;
    // Set one second before construction. The leak check ignores files last modified before it, so
    // older files in the same home are not counted.
    QDateTime m_started = QDateTime::currentDateTime().addSecs(-1);
    QTemporaryDir m_downloads; // where files from download links go, away from the home folder

    // Creates a session and places the given cookies.json into its working folder before the
    // engine exists. A failed write only warns; the later cookie check then fails. Every engine
    // gets the temporary download folder and has the HTTPS upgrade switched off by default.
    std::unique_ptr<BrowserEngine> openEngine(
        const QString &name, const QByteArray &cookiesJson = QByteArray())
    {
        std::unique_ptr<ProfileSession> session =
            ProfileSession::create(name, false, QStringLiteral("passwort-123"));
        if (!cookiesJson.isEmpty()
            && !core::writeFileAtomic(
                session->workdir() + QStringLiteral("/veilport/cookies.json"), cookiesJson))
            qWarning("cookies.json not written");
        auto engine = std::make_unique<BrowserEngine>(std::move(session));
        engine->userData()->downloadFolder = m_downloads.path();
        // Plain HTTP stays plain unless a test asks for the upgrade.
        core::SiteShields defaults = engine->shields().defaults();
        defaults.httpsUpgrade = false;
        engine->shields().setDefaults(defaults);
        return engine;
    }

    void closeEngine()
    {
        m_tab.reset();
        // saveFailure returns an empty string on success, so the comparison fails with the error
        // text as its message.
        const QFuture<void> done = m_engine->shutdown();
        QCOMPARE(saveFailure(done), QString());
        m_engine.reset();
    }

private Q_SLOTS:
    // An empty host in route() serves the path for any host, as the tracker host and
    // selftrack.test both fetch /iam.js through it. The listed hosts reach this server only
    // through the resolver rules set in main.
    void initTestCase()
    {
        QVERIFY(m_server.listen(serverPort));
        const QByteArray page =
            "<!doctype html><html><head><title>%1</title></head><body>%2</body></html>";
        // Replaces the %1 and %2 markers in a copy of the template, so the template stays
        // reusable.
        auto pageOf = [&page](const char *title, const char *body) {
            return QByteArray(page).replace("%1", title).replace("%2", body);
        };
        m_server.route("site.test", "/tracker.html",
            html(pageOf("Tracker",
                "<script src=\"http://script.ioam.de/iam.js\"></script>"
                "<script src=\"http://cdn.test/lib.js\"></script>")));
        m_server.route("", "/iam.js", typed("text/javascript", "window.iam=1;"));
        m_server.route("", "/lib.js", typed("text/javascript", "window.lib=1;"));
        // A tracker of the own rules: unlike the built-in list's hosts, its pages may be opened.
        m_server.route("selftrack.test", "/own.html",
            html(pageOf("Eigen", "<script src=\"/iam.js\"></script>")));
        m_server.route("upgrade.test", "/page.html", html(pageOf("Upgrade-Seite", "<p>http</p>")));
        m_server.route("site.test", "/clean.html", html(pageOf("Sauber", "<p>x</p>")));
        m_server.route("site.test", "/cosmetic.html",
            html(pageOf("Kosmetik", "<div class=werbung id=w>Werbung</div><div id=v>Text</div>")));
        m_server.route("site.test", "/generic.html",
            html(pageOf("Allgemein",
                "<div class=\"teaser kw-vorab\" id=a>A</div><div id=kw-kennung>B</div>"
                "<div data-kw-anzeige id=c>C</div><div class=kw-frei id=d>D</div>"
                "<div id=e>E</div>")));
        m_server.route("noscript.test", "/js.html",
            html(pageOf("ohne js",
                "<script>document.title='mit js'</script>"
                "<script src=\"/lib.js\"></script>")));
        // Two pages on each of four hosts let the fingerprint test compare pages of one site,
        // different sites, and sites with the shield off.
        for (const char *host : {"fp-a.test", "fp-b.test", "fp-ex.test", "fp-ex2.test"}) {
            m_server.route(host, "/fp.html", html(pageOf("fp", "<p>fp</p>")));
            m_server.route(host, "/fp2.html", html(pageOf("fp2", "<p>fp2</p>")));
        }
        // The page sets its own cookie and embeds a pixel from localhost on the server port.
        // Because that host differs from site.test, the pixel is a third party.
        m_server.route("site.test", "/cookies.html",
            html(pageOf("Kekse",
                     QByteArray("<img src=\"http://localhost:") + QByteArray::number(serverPort)
                         + "/pixel.png\">"),
                {{"Set-Cookie", "erst=1; Max-Age=3600; Path=/"}}));
        HttpResponse pixel = typed("image/png", QByteArray());
        // SameSite=None (which needs Secure, allowed on localhost) so that only the shield
        // stands between the third party and its cookie.
        pixel.headers = {{"Set-Cookie", "dritt=1; Max-Age=3600; Path=/; SameSite=None; Secure"}};
        m_server.route("localhost", "/pixel.png", pixel);
        m_server.route("site.test", "/echo.html", html(pageOf("Echo", "<p>echo</p>")));
        m_server.route("site.test", "/nav.html", html(pageOf("Nav", "<p>nav</p>")));
        m_server.route("site.test", "/popup.html",
            html(pageOf("Popup",
                "<script>window.open('http://site.test/ziel.html','_blank',"
                "'width=300,height=200')</script>")));
        // The same pop-up from a click anywhere on the page.
        m_server.route("site.test", "/klick.html",
            html(pageOf("Klick",
                "<button style=\"position:fixed;left:0;top:0;width:100%;height:100%\" "
                "onclick=\"window.open('http://site.test/ziel.html','_blank',"
                "'width=300,height=200')\">Öffnen</button>")));
        m_server.route("site.test", "/ziel.html", html(pageOf("Ziel", "<p>ziel</p>")));

        // Profiles of earlier runs would keep waiting for the shared own rules below.
        QVERIFY(QDir(core::profilesDir()).removeRecursively());
        // The filter folder is emptied before the own rules are saved, so the first engine
        // compiles only these rules. site.test##.werbung hides an element, ||selftrack.test^
        // blocks a host, and the generic ## rules serve genericCosmeticRulesFollowThePage.
        QVERIFY(QDir(core::filterDir()).removeRecursively());
        // Own rules where earlier versions kept them, for all profiles beside the lists: the
        // first profile takes them over, and they take part in its engine's first compilation.
        QVERIFY(core::saveOwnRules(core::filterDir(),
            QStringLiteral("site.test##.werbung\n||selftrack.test^\n"
                           "##.kw-vorab\n##.kw-spaeter\n##.kw-gesetzt\n"
                           "##.kw-tief\n###kw-kennung\n##[data-kw-anzeige]\n")));

        // The profile name "Test" appears again as text on the start page in internalPages.
        m_engine = openEngine(QStringLiteral("Test"));
        m_tab = std::make_unique<BrowserTab>(m_engine.get(), false, nullptr);
        m_tab->view()->resize(1024, 700);
        m_tab->view()->show();
    }

    // Each of the two named profile scripts is installed exactly once. The profile's user agent
    // names Veilport while chromeUserAgent does not, storage lies inside the session's working
    // folder, and the HTTP cache is kept in memory.
    void profileScriptsAndTabBasics()
    {
        QWebEngineProfile *profile = m_engine->profile();
        QCOMPARE(profile->scripts()->find(QStringLiteral("orv-fp")).size(), 1);
        QCOMPARE(profile->scripts()->find(QStringLiteral("orv-drm")).size(), 1);
        QVERIFY(profile->httpUserAgent().contains(QStringLiteral("Veilport/")));
        QVERIFY(!m_engine->chromeUserAgent().contains(QStringLiteral("Veilport")));
        QVERIFY(profile->persistentStoragePath().startsWith(m_engine->session()->workdir()));
        QCOMPARE(profile->httpCacheType(), QWebEngineProfile::MemoryHttpCache);

        // With Widevine handed to Chromium the report script goes, and comes back without it.
        core::setWidevineActive(true);
        m_engine->installScripts();
        QCOMPARE(profile->scripts()->find(QStringLiteral("orv-drm")).size(), 0);
        QCOMPARE(profile->scripts()->find(QStringLiteral("orv-fp")).size(), 1);
        core::setWidevineActive(false);
        m_engine->installScripts();
        QCOMPARE(profile->scripts()->find(QStringLiteral("orv-drm")).size(), 1);

        // The level is clamped: 7 becomes 5 and -10 becomes -4. The expected factor 2.48832 for
        // level 5 is 1.2 to the fifth power. Level 0 is set back before the title checks of the
        // still empty tab.
        m_tab->setZoomLevel(7);
        QCOMPARE(m_tab->zoomLevel(), 5.0);
        QVERIFY(qFuzzyCompare(m_tab->page()->zoomFactor(), 2.48832));
        m_tab->setZoomLevel(-10);
        QCOMPARE(m_tab->zoomLevel(), -4.0);
        m_tab->setZoomLevel(0);
        QCOMPARE(m_tab->title(), QStringLiteral("Neuer Tab"));
        QCOMPARE(m_tab->letter(), QStringLiteral("O"));
    }

    // The own rules of the shared file became this profile's: they lie in its working folder,
    // and the shared file stays until the profile's container holds them.
    void ownRulesLiveInTheProfile()
    {
        const QString own = m_engine->filterLists()->ownRulesDir();
        QCOMPARE(own, m_engine->dataFolder());
        QVERIFY(own.startsWith(m_engine->session()->workdir() + QLatin1Char('/')));
        QVERIFY(core::loadOwnRules(own).contains(QStringLiteral("||selftrack.test^")));
        QVERIFY(QFile::exists(core::sharedOwnRulesPath(core::filterDir())));
    }

    // A private tab gets an off-the-record profile of its own, with the fingerprint script
    // installed. Once the last private tab is gone, releasePrivateProfile lets that profile be
    // destroyed, which the QPointer shows by turning null. The next private tab then gets a new
    // profile.
    void privateProfileIsFreshAfterTheLastPrivateTab()
    {
        QPointer<QWebEngineProfile> first;
        {
            BrowserTab tab(m_engine.get(), true, nullptr);
            first = tab.page()->profile();
            QVERIFY(first->isOffTheRecord());
            QVERIFY(first != m_engine->profile());
            QCOMPARE(first->scripts()->find(QStringLiteral("orv-fp")).size(), 1);
        }
        m_engine->releasePrivateProfile(0);
        QTRY_VERIFY(first.isNull());
        BrowserTab again(m_engine.get(), true, nullptr);
        QVERIFY(again.page()->profile()->isOffTheRecord());
        QVERIFY(again.page()->profile() != m_engine->profile());
    }

    // A request of the new document can be blocked before the tab sees the document arrive (the
    // interceptor is quicker than the page's signals): it counts for the new page and is not
    // lost when the arrival resets the previous page's counts.
    void blockBeforeTheDocumentArrivesCountsForIt()
    {
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/echo.html")));
        const QString next = QStringLiteral("http://site.test/nav.html");
        // loadStarted fires before the new document arrives, so adding the blocked URL here plays
        // the interceptor being quicker than the tab.
        const auto early = connect(m_tab->page(), &QWebEnginePage::loadStarted, this,
            [&] { m_tab->addBlocked(QStringLiteral("http://ads.test/early.js"), next); });
        QVERIFY(loadAndWait(m_tab.get(), next));
        disconnect(early);
        QCOMPARE(
            m_tab->stats().blockedUrls(), QStringList {QStringLiteral("http://ads.test/early.js")});
    }

    void thirdPartyTrackerIsBlocked()
    {
        // blockedTotal is static and counts across tabs, so the value before the load is taken and
        // only the difference is checked.
        const qint64 before = BrowserEngine::blockedTotal();
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/tracker.html")));
        // Exactly one request is blocked, the tracker's script, while the script from cdn.test is
        // fetched once.
        QCOMPARE(m_tab->stats().blocked.load(), 1);
        QCOMPARE(m_tab->stats().blockedUrls(),
            QStringList {QStringLiteral("http://script.ioam.de/iam.js")});
        QCOMPARE(BrowserEngine::blockedTotal(), before + 1);
        QCOMPARE(m_server.count(trackerHost.toUtf8(), "/iam.js"), 0);
        QCOMPARE(m_server.count("cdn.test", "/lib.js"), 1);
        // The privacy signals go with every request while SendGpc is on (the default).
        for (const HttpRequest &request : m_server.requests()) {
            QCOMPARE(request.headers.value("sec-gpc"), QByteArray("1"));
            QCOMPARE(request.headers.value("dnt"), QByteArray("1"));
        }

        // The tracker's own page loads its own script under Standard.
        m_engine->userData()->sendGpc = false;
        m_server.clearRequests();
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://selftrack.test/own.html")));
        // No block is counted even though the own rules name selftrack.test, because here the
        // site's own page fetches from its own host.
        QCOMPARE(m_tab->stats().blocked.load(), 0);
        QCOMPARE(m_server.count("selftrack.test", "/iam.js"), 1);
        for (const HttpRequest &request : m_server.requests()) {
            QVERIFY(!request.headers.contains("sec-gpc"));
            QVERIFY(!request.headers.contains("dnt"));
        }
        m_engine->userData()->sendGpc = true;
    }

    // The local server speaks only plain HTTP, so the HTTPS attempt for upgrade.test fails. The
    // watch keeps the highest upgrade count seen on any change, so an upgrade that happened counts
    // even if the value changes later. The test expects one upgrade, the site marked as failed, no
    // error page, the plain address shown, and the page fetched once.
    void failedHttpsUpgradeFallsBackOnce()
    {
        core::SiteShields upgrade = m_engine->shields().defaults();
        upgrade.httpsUpgrade = true;
        m_engine->shields().setSite(QStringLiteral("upgrade.test"), upgrade);
        int upgraded = 0;
        const auto watch = connect(m_tab.get(), &BrowserTab::changed, this,
            [&] { upgraded = qMax(upgraded, m_tab->stats().upgraded.load()); });

        m_tab->load(QStringLiteral("http://upgrade.test/page.html"));
        QTRY_COMPARE_WITH_TIMEOUT(m_tab->title(), QStringLiteral("Upgrade-Seite"), 15000);
        disconnect(watch);
        QCOMPARE(upgraded, 1);
        QVERIFY(m_engine->shields().isHttpsFailed(QStringLiteral("upgrade.test")));
        QVERIFY(m_tab->failedUrl().isEmpty());
        QCOMPARE(m_tab->currentUrl(), QStringLiteral("http://upgrade.test/page.html"));
        QCOMPARE(m_server.count("upgrade.test", "/page.html"), 1);
    }

    void trackingParametersAreRemoved()
    {
        QVERIFY(loadAndWait(m_tab.get(),
            QStringLiteral("http://site.test/clean.html?utm_source=news&id=5&fbclid=abc")));
        // utm_source and fbclid are removed (two) and id=5 stays. The server saw only the cleaned
        // target, so the parameters are dropped before the request leaves.
        QCOMPARE(m_tab->stats().paramsRemoved.load(), 2);
        QCOMPARE(m_tab->currentUrl(), QStringLiteral("http://site.test/clean.html?id=5"));
        QStringList targets;
        for (const HttpRequest &request : m_server.requests()) {
            if (request.path() == "/clean.html")
                targets.append(QString::fromUtf8(request.target));
        }
        QCOMPARE(targets, QStringList {QStringLiteral("/clean.html?id=5")});
    }

    void cosmeticRuleHidesElement()
    {
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/cosmetic.html")));
        QVERIFY(!m_tab->cosmeticScript().isEmpty());
        // QTRY waits because the hiding style may land after loadFinished. The element without the
        // class stays "block".
        QTRY_COMPARE(evaluate(m_tab->page(),
                         QStringLiteral("getComputedStyle(document.getElementById('w')).display"),
                         QWebEngineScript::MainWorld)
                         .toString(),
            QStringLiteral("none"));
        QCOMPARE(evaluate(m_tab->page(),
                     QStringLiteral("getComputedStyle(document.getElementById('v')).display"),
                     QWebEngineScript::MainWorld)
                     .toString(),
            QStringLiteral("block"));
    }

    void genericCosmeticRulesFollowThePage()
    {
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/generic.html")));
        // Reads the computed display in the main world, where the page's own elements are styled.
        const auto display = [this](const char *id) {
            return evaluate(m_tab->page(),
                QStringLiteral("getComputedStyle(document.getElementById('%1')).display")
                    .arg(QLatin1String(id)),
                QWebEngineScript::MainWorld)
                .toString();
        };
        // Present at load: by class, by id, by an attribute; a class without a rule stays.
        QTRY_COMPARE(display("a"), QStringLiteral("none"));
        QCOMPARE(display("kw-kennung"), QStringLiteral("none"));
        QCOMPARE(display("c"), QStringLiteral("none"));
        QCOMPARE(display("d"), QStringLiteral("block"));

        // Changed by the page after load: seen in the first animation frame, before it paints.
        evaluate(m_tab->page(),
            QStringLiteral(
                "const n=document.createElement('div');n.id='f';n.className='kw-spaeter';"
                "document.body.appendChild(n);"
                "const t=document.createElement('div');t.innerHTML='<p><span class=kw-tief "
                "id=g>G</span></p>';document.body.appendChild(t);"
                "document.getElementById('e').className='kw-gesetzt';"
                "requestAnimationFrame(()=>{window.kwFrame=['f','g','e','d'].map("
                "x=>getComputedStyle(document.getElementById(x)).display).join()});0"),
            QWebEngineScript::MainWorld);
        // Elements added, nested or re-classed after load are hidden (f, g, e), while d, whose
        // class has no rule, stays visible.
        QTRY_COMPARE(evaluate(m_tab->page(), QStringLiteral("window.kwFrame||''"),
                         QWebEngineScript::MainWorld)
                         .toString(),
            QStringLiteral("none,none,none,block"));
    }

    void blockScriptsDisablesJavaScript()
    {
        // Waiting for shieldsChanged makes sure the site entry has been stored in schilde.json
        // before the page loads.
        QSignalSpy shieldsChanged(m_engine.get(), &BrowserEngine::shieldsChanged);
        core::SiteShields noScript = m_engine->shields().defaults();
        noScript.blockScripts = true;
        m_engine->shields().setSite(QStringLiteral("noscript.test"), noScript);
        QVERIFY(shieldsChanged.wait(5000));
        QVERIFY(core::readFile(m_engine->dataFolder() + QStringLiteral("/schilde.json"))
                    .contains("noscript.test"));
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://noscript.test/js.html")));
        QVERIFY(!m_tab->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
        // The title stays "ohne js" because the inline script that would change it never ran.
        QCOMPARE(m_tab->title(), QStringLiteral("ohne js"));
        // With JavaScript off the page does not even ask for its scripts.
        QCOMPARE(m_server.count("noscript.test", "/lib.js"), 0);
        // Scripts that are never requested are not counted as blocked.
        QCOMPARE(m_tab->stats().blocked.load(), 0);

        // Another site gets JavaScript back.
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/nav.html")));
        // The JavaScript setting follows the site of each load, so it is on again for site.test.
        QVERIFY(m_tab->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    }

    void fingerprintingVariesBySite()
    {
        core::SiteShields untouched = m_engine->shields().defaults();
        untouched.fingerprinting = false;
        m_engine->shields().setSite(QStringLiteral("fp-ex.test"), untouched);
        m_engine->shields().setSite(QStringLiteral("fp-ex2.test"), untouched);
        QTest::qWait(0); // the queued change reinstalls the scripts

        auto readOut = [this](const QString &url) {
            if (!loadAndWait(m_tab.get(), url))
                return QString();
            return evaluate(
                m_tab->page(), QString::fromLatin1(canvasProbe), QWebEngineScript::MainWorld)
                .toString();
        };
        // The same site gives the same canvas on different pages, and different sites give
        // different canvases. The two sites with the shield off agree with each other and differ
        // from the shielded result.
        const QString a1 = readOut(QStringLiteral("http://fp-a.test/fp.html"));
        const QString a2 = readOut(QStringLiteral("http://fp-a.test/fp2.html"));
        const QString b = readOut(QStringLiteral("http://fp-b.test/fp.html"));
        const QString ex1 = readOut(QStringLiteral("http://fp-ex.test/fp.html"));
        const QString ex2 = readOut(QStringLiteral("http://fp-ex2.test/fp.html"));
        QVERIFY(a1.startsWith(QLatin1String("data:image/png")));
        QCOMPARE(a1, a2);
        QVERIFY(a1 != b);
        QCOMPARE(ex1, ex2); // both untouched
        QVERIFY(ex1 != a1);
        // Kept so the second engine can be shown to draw a different canvas for the same site.
        m_firstCanvas = a1;

        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://fp-a.test/fp.html")));
        const int cores = evaluate(m_tab->page(), QStringLiteral("navigator.hardwareConcurrency"),
            QWebEngineScript::MainWorld)
                              .toInt();
        // Only 2, 4 or 8 are accepted for the reported core count.
        QVERIFY2(cores == 2 || cores == 4 || cores == 8, qPrintable(QString::number(cores)));
    }

    void thirdPartyCookiesAreRefused()
    {
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/cookies.html")));
        QTRY_COMPARE(m_server.count("localhost", "/pixel.png"), 1);
        QJsonArray cookies;
        const QString path = m_engine->dataFolder() + QStringLiteral("/cookies.json");
        // saveCookies writes cookies.json, so the file is saved and reread until it holds cookies,
        // for up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            m_engine->saveCookies();
            cookies = QJsonDocument::fromJson(core::readFile(path)).array();
            return !cookies.isEmpty();
        }()),
            10000);
        QStringList names;
        for (const QJsonValue &value : cookies)
            names.append(value.toObject().value("Name").toString());
        // Only the first-party cookie from site.test is kept; the pixel's cookie is not.
        QCOMPARE(names, QStringList {QStringLiteral("erst")});
        QCOMPARE(
            cookies.first().toObject().value("Domain").toString(), QStringLiteral("site.test"));
        // Saved for the second engine, which starts from this exact file.
        m_cookiesJson = QString::fromUtf8(core::readFile(path));

        // The refusal is the shield's: with cookies allowed the same pixel sets its cookie.
        core::SiteShields allow = m_engine->shields().defaults();
        allow.cookies = core::CookiePolicy::AllowAll;
        m_engine->shields().setSite(QStringLiteral("site.test"), allow);
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/cookies.html")));
        QTRY_COMPARE(m_server.count("localhost", "/pixel.png"), 2);
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            m_engine->saveCookies();
            return core::readFile(path).contains("\"dritt\"");
        }()),
            10000);
        // Resets site.test to the defaults so that later loads of it run under the standard
        // shields again.
        m_engine->shields().resetSite(QStringLiteral("site.test"));
    }

    void internalPages()
    {
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("orv://start")));
        QCOMPARE(m_tab->title(), QStringLiteral("Neuer Tab"));
        // The start page shows no address in the bar and counts as secure.
        QCOMPARE(m_tab->displayUrl(), QString());
        QVERIFY(m_tab->isSecure());
        const QString start = bodyText(m_tab.get());
        QVERIFY2(start.contains(QStringLiteral("Tracker & Werbung blockiert"), Qt::CaseInsensitive),
            qPrintable(start));
        // findText reaches the start page's text, which the frame check at the end relies on when
        // it expects zero matches.
        QVERIFY(matchesInFrames(m_tab.get(), QStringLiteral("Werbung blockiert")) > 0);
        QVERIFY(start.contains(QStringLiteral("Profil „Test“ verschlüsselt"), Qt::CaseInsensitive));

        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("orv://nichtda")));
        const QString missing = bodyText(m_tab.get());
        // An unknown internal page gets the error page without a retry button.
        QVERIFY(missing.contains(QStringLiteral("nichtda ist nicht erreichbar")));
        QVERIFY(missing.contains(QStringLiteral("Diese interne Seite gibt es nicht.")));
        QVERIFY(!missing.contains(QStringLiteral("Erneut versuchen")));

        // A web page can neither fetch nor open the start page.
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/nav.html")));
        const QString fetched = evaluate(m_tab->page(),
            QStringLiteral("fetch('orv://start').then(()=>document.title='geladen',"
                           "()=>document.title='verweigert');0"),
            QWebEngineScript::MainWorld)
                                    .toString();
        Q_UNUSED(fetched);
        // A fetch of the start page from a web page is rejected, and the promise's failure branch
        // sets the title.
        QTRY_COMPARE(m_tab->title(), QStringLiteral("verweigert"));
        // The same navigation from the start page itself does load it, and is seen here.
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("orv://start")));
        QSignalSpy allowed(m_tab->page(), &QWebEnginePage::loadFinished);
        evaluate(m_tab->page(), QStringLiteral("location.href='orv://start?wieder';0"),
            QWebEngineScript::MainWorld);
        QVERIFY(allowed.wait(15000));
        QVERIFY2(m_tab->currentUrl().startsWith(QLatin1String("orv://start"))
                && m_tab->currentUrl().endsWith(QLatin1String("?wieder")),
            qPrintable(m_tab->currentUrl()));
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/nav.html")));
        QSignalSpy finished(m_tab->page(), &QWebEnginePage::loadFinished);
        evaluate(m_tab->page(), QStringLiteral("location.href='orv://start';0"),
            QWebEngineScript::MainWorld);
        // The result of the wait is ignored; only the page staying where it was is checked.
        finished.wait(3000); // a refused navigation may not even start a load
        QVERIFY(m_tab->title() != QLatin1String("Neuer Tab"));
        QVERIFY(!m_tab->currentUrl().startsWith(QLatin1String("orv://start")));
        // Nor frame it, while a frame from another site does show.
        m_server.route("site.test", "/frames.html",
            html("<title>Rahmen</title><iframe src=\"orv://start\"></iframe>"
                 "<iframe src=\"http://cdn.test/inner.html\"></iframe>"));
        m_server.route("cdn.test", "/inner.html", html("<p>Innen</p>"));
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/frames.html")));
        // The cross-site frame's text is found once, while the framed start page adds no matches.
        QCOMPARE(matchesInFrames(m_tab.get(), QStringLiteral("Innen")), 1);
        QCOMPARE(matchesInFrames(m_tab.get(), QStringLiteral("Werbung blockiert")), 0);
    }

    // refused.test points at the unused port and nowhere.test resolves to nothing, giving the two
    // different messages.
    void loadErrorsShowTheProgramsPage_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << "http://refused.test/"
                                 << "Der Server hat die Verbindung abgelehnt.";
        QTest::newRow("unknown host") << "http://nowhere.test/"
                                      << "Der Server wurde nicht gefunden.";
    }
    // The error page carries the message and a retry button, shows the failed address in the bar
    // and takes the host as its title.
    void loadErrorsShowTheProgramsPage()
    {
        QFETCH(QString, url);
        QFETCH(QString, message);
        m_tab->load(url);
        QTRY_COMPARE_WITH_TIMEOUT(m_tab->failedUrl(), url, 15000);
        QTRY_VERIFY(bodyText(m_tab.get()).contains(message));
        QVERIFY(bodyText(m_tab.get()).contains(QStringLiteral("Erneut versuchen")));
        QCOMPARE(m_tab->displayUrl(), url);
        QCOMPARE(m_tab->title(), QUrl(url).host());
    }

    // A response marked as an attachment finishes the load without an error page, and the previous
    // page stays, with the title still "Nav".
    void downloadShowsNoErrorPage()
    {
        HttpResponse file = typed("application/octet-stream", QByteArray(2048, 'x'));
        file.headers = {{"Content-Disposition", "attachment; filename=daten.bin"}};
        m_server.route("site.test", "/daten.bin", file);
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/nav.html")));
        QSignalSpy finished(m_tab->page(), &QWebEnginePage::loadFinished);
        m_tab->load(QStringLiteral("http://site.test/daten.bin"));
        QVERIFY(finished.wait(15000));
        QTRY_COMPARE(m_server.count("site.test", "/daten.bin"), 1);
        QTest::qWait(200); // an error page would be shown on the next turn of the event loop
        QVERIFY(m_tab->failedUrl().isEmpty());
        QCOMPARE(m_tab->title(), QStringLiteral("Nav"));
    }

    // On this host the document and the script's fetch carry chromeUserAgent, while the image
    // request keeps the Veilport agent.
    void streamingServicesSeeAPlainChromeAgent()
    {
        m_server.route("www.wowtv.de", "/player.html",
            html("<title>Player</title><img src=\"/logo.png\"><script>fetch('/api/start')"
                 ".then(()=>document.title='fertig')</script>"));
        m_server.route("www.wowtv.de", "/api/start", typed("application/json", "{}"));
        m_server.route("www.wowtv.de", "/logo.png", typed("image/png", QByteArray()));
        m_server.clearRequests();
        m_tab->load(QStringLiteral("http://www.wowtv.de/player.html"));
        QTRY_COMPARE_WITH_TIMEOUT(m_tab->title(), QStringLiteral("fertig"), 15000);
        QTRY_COMPARE(m_server.count("www.wowtv.de", "/logo.png"), 1);
        QHash<QByteArray, QByteArray> agents;
        for (const HttpRequest &request : m_server.requests())
            agents.insert(request.path(), request.headers.value("user-agent"));
        const QByteArray plain = m_engine->chromeUserAgent().toUtf8();
        QCOMPARE(agents.value("/player.html"), plain);
        QCOMPARE(agents.value("/api/start"), plain);
        QVERIFY(agents.value("/logo.png").contains("Veilport/"));
    }

    // Standard error is redirected to a temporary file with dup/dup2 for the load and restored
    // afterwards. The flushes keep buffered output on the correct side of each switch. Tracing is
    // on because main set VEILPORT_TRACE.
    void traceWritesOneLinePerRequest()
    {
        QTemporaryFile capture;
        QVERIFY(capture.open());
        std::fflush(stderr);
        const int saved = ::dup(2);
        ::dup2(capture.handle(), 2);
        const QString longUrl =
            QStringLiteral("http://site.test/tracker.html?") + QString(150, QLatin1Char('a'));
        const bool loaded = loadAndWait(m_tab.get(), longUrl);
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        QVERIFY(loaded);

        capture.seek(0);
        QStringList lines;
        for (const QByteArray &line : capture.readAll().split('\n')) {
            if (line.startsWith("[Veilport] "))
                lines.append(QString::fromLocal8Bit(line));
        }
        // The trace cuts the page address at 120 characters and the first party at 60, which is
        // why the long query is used.
        const QString page = longUrl.left(120);
        const QString firstParty = longUrl.left(60);
        // The first field is 1 only for the blocked tracker script. The second field is 0 for the
        // page and 3 for both scripts. Each line must appear exactly once.
        QCOMPARE(lines.count(QStringLiteral("[Veilport] 0 0 %1 | %2").arg(page, firstParty)), 1);
        QCOMPARE(
            lines.count(
                QStringLiteral("[Veilport] 1 3 http://script.ioam.de/iam.js | %1").arg(firstParty)),
            1);
        QCOMPARE(lines.count(
                     QStringLiteral("[Veilport] 0 3 http://cdn.test/lib.js | %1").arg(firstParty)),
            1);
    }

    void javaScriptDialogsAreTheProgramsOwn()
    {
        m_server.route("site.test", "/dialogs.html",
            html("<title>Dialoge</title><script>setTimeout(()=>{alert('Hallo');"
                 "document.title=confirm('Sicher?')?'ja':'nein'},0)</script>"));
        QStringList seen;
        auto answer = [&seen](QWidget *dialog) {
            seen.append(dialog->windowTitle());
            QVERIFY(dialog->findChild<QLabel *>());
            static_cast<QDialog *>(dialog)->accept();
        };
        // The first handler answers the alert and only then registers for the confirm, so each
        // dialog is handled once. Accepting the confirm makes it true, so the title becomes "ja".
        test::whenModalShown([&](QWidget *first) {
            answer(first);
            test::whenModalShown(answer);
        });
        m_tab->view()->show();
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/dialogs.html")));
        QTRY_COMPARE_WITH_TIMEOUT(m_tab->title(), QStringLiteral("ja"), 15000);
        // The dialogs carry the program's own titles, with the host followed by "meldet" or
        // "fragt".
        QCOMPARE(seen,
            (QStringList {QStringLiteral("site.test meldet"), QStringLiteral("site.test fragt")}));
    }

    void permissionIsAskedEveryTime_data()
    {
        QTest::addColumn<QString>("request"); // script that ends with the answer as the title
        QTest::addColumn<QString>("question");
        QTest::newRow("notifications")
            << "Notification.requestPermission().then(p=>document.title=p);0"
            << "localhost möchte Benachrichtigungen anzeigen.";
    }

    // Each ask replaces m_tab with a new tab, which destroys the previous one. The title is set to
    // "Frage" first, so a change of title shows that the page got its answer. The dialog watcher
    // is deleted afterwards so that it cannot answer a later dialog.
    void permissionIsAskedEveryTime()
    {
        QFETCH(QString, request);
        QFETCH(QString, question);
        // Plain HTTP on localhost is a secure context, so the page may ask.
        m_server.route("localhost", "/permission.html", html("<title>Frage</title>"));
        const QString url = QStringLiteral("http://localhost:%1/permission.html").arg(serverPort);
        // Answers the question with the button in a page loaded in a new tab and returns the
        // question and what the page saw.
        auto ask = [&](const QString &button) {
            m_tab = std::make_unique<BrowserTab>(m_engine.get(), false, nullptr);
            if (!loadAndWait(m_tab.get(), url))
                return QStringList(QStringLiteral("not loaded"));
            QStringList asked;
            QPointer<QTimer> watch = test::whenModalShown([&](QWidget *dialog) {
                asked.append(dialog->windowTitle());
                for (const QLabel *label : dialog->findChildren<QLabel *>()) {
                    if (!label->text().isEmpty())
                        asked.append(label->text());
                }
                for (QPushButton *candidate : dialog->findChildren<QPushButton *>()) {
                    if (candidate->text() == button)
                        candidate->click();
                }
            });
            evaluate(m_tab->page(), QStringLiteral("document.title='Frage'"));
            const auto asking = [this] { return m_tab->title() == QLatin1String("Frage"); };
            (void)QTest::qWaitFor(asking, 5000);
            evaluate(m_tab->page(), request, QWebEngineScript::MainWorld);
            (void)QTest::qWaitFor([&] { return !asking(); }, 10000);
            delete watch;
            return asked << m_tab->title();
        };
        // The expected list is the dialog title, the question label and the page's answer as its
        // title.
        const QStringList denied = {
            QStringLiteral("Berechtigung"), question, QStringLiteral("denied")};
        QCOMPARE(ask(QStringLiteral("Nein")), denied);
        // Nothing is remembered: the same page asking again in another tab gets the question
        // again. (Within one tab Qt WebEngine 6.11 keeps the answer for the page's life.)
        QStringList granted = denied;
        granted.last() = QStringLiteral("granted");
        QCOMPARE(ask(QStringLiteral("Ja")), granted);
        QCOMPARE(ask(QStringLiteral("Nein")), denied);
    }

    void crashedPageShowsCrashPageAndRetries()
    {
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/nav.html")));
        // Killing the page's render process with SIGKILL makes the tab show its crash page for the
        // page's address.
        const qint64 pid = m_tab->page()->renderProcessPid();
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_tab->failedUrl(), QStringLiteral("http://site.test/nav.html"), 15000);
        QTRY_VERIFY(bodyText(m_tab.get()).contains(QStringLiteral("Die Seite ist abgestürzt.")));
        QVERIFY(bodyText(m_tab.get()).contains(QStringLiteral("Renderer beendet")));

        // The crash page's a.btn link reloads the page, after which the failed address is cleared.
        evaluate(m_tab->page(), QStringLiteral("document.querySelector('a.btn').click();0"));
        QTRY_COMPARE_WITH_TIMEOUT(m_tab->title(), QStringLiteral("Nav"), 15000);
        QVERIFY(m_tab->failedUrl().isEmpty());
    }

    void popupNeedsAClick_data()
    {
        QTest::addColumn<bool>("click");
        QTest::newRow("opened from a click on the page") << true;
        QTest::newRow("opened by the page alone") << false;
    }

    // A page opens a pop-up only from the user's click; one it opens on its own is blocked
    // and never reaches its server.
    void popupNeedsAClick()
    {
        QFETCH(bool, click);
        QSignalSpy toasts(m_tab.get(), &BrowserTab::toast);
        std::unique_ptr<BrowserTab> opened;
        // Each new-window request opens in a fresh tab held here. The scope guard disconnects on
        // every way out of the slot, including the early return and failed checks.
        const auto watch = connect(m_tab.get(), &BrowserTab::newWindowRequested, this,
            [this, &opened](BrowserTab *, QWebEngineNewWindowRequest &request) {
                opened = std::make_unique<BrowserTab>(m_engine.get(), false, nullptr);
                request.openIn(opened->page());
            });
        const auto unwatch = qScopeGuard([this, watch] { disconnect(watch); });
        // The count before this row is the baseline, so the checks hold whichever row ran first.
        const int targetRequests = m_server.count("site.test", "/ziel.html");
        if (!click) {
            QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/popup.html")));
            QTRY_COMPARE(toasts.count(), 1);
            QCOMPARE(toasts.first().first().toString(), QStringLiteral("Pop-up blockiert"));
            QVERIFY(!opened);
            QCOMPARE(m_tab->stats().blocked.load(), 1);
            QCOMPARE(m_tab->stats().blockedUrls(),
                QStringList {QStringLiteral("http://site.test/ziel.html")});
            // The next page comes from the same server: what the pop-up would have asked for
            // would be there by now.
            QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/nav.html")));
            QVERIFY(!opened);
            QCOMPARE(m_server.count("site.test", "/ziel.html"), targetRequests);
            return;
        }
        // The view is shown, exposed and activated so that the synthetic click reaches the focus
        // proxy, the widget that takes input for the page.
        m_tab->view()->resize(1024, 700);
        m_tab->view()->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_tab->view()));
        m_tab->view()->activateWindow();
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/klick.html")));
        QTRY_VERIFY(m_tab->view()->focusProxy());
        // A click that comes before the page's first frame finds nothing to press; the next
        // one is given time to open the pop-up before it.
        for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
            QTest::mouseClick(m_tab->view()->focusProxy(), Qt::LeftButton, {}, QPoint(100, 60));
            (void)QTest::qWaitFor([&opened] { return opened != nullptr; }, 1500);
        }
        QVERIFY(opened);
        QTRY_VERIFY_WITH_TIMEOUT(m_server.count("site.test", "/ziel.html") > targetRequests, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(opened->title(), QStringLiteral("Ziel"), 15000);
        // A pop-up opened from a click shows no toast and counts no block.
        QCOMPARE(toasts.count(), 0);
        QCOMPARE(m_tab->stats().blocked.load(), 0);
    }

    void newEngineRestoresCookiesAndReseeds()
    {
        QVERIFY(!m_cookiesJson.isEmpty());
        // Closing the first engine saves its profile. The second profile "Zweit" starts with the
        // cookie file saved from the first.
        closeEngine();

        m_engine = openEngine(QStringLiteral("Zweit"), m_cookiesJson.toUtf8());
        m_tab = std::make_unique<BrowserTab>(m_engine.get(), false, nullptr);
        // Cookies handed over before the profile's network context exists wait for its first
        // load, as in the browser, where the start page is already there.
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/nav.html")));
        // Called after the first load, since cookies handed over before the network context exists
        // wait for it.
        m_engine->restorePersistedCookies();
        const QString path = m_engine->dataFolder() + QStringLiteral("/cookies.json");
        // The file is removed so that finding "erst" in it again proves a fresh save from the
        // restored cookies.
        QFile::remove(path);
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            m_engine->saveCookies();
            return core::readFile(path).contains("\"erst\"");
        }()),
            10000);
        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://site.test/echo.html")));
        QByteArray sent;
        for (const HttpRequest &request : m_server.requests()) {
            if (request.path() == "/echo.html")
                sent = request.headers.value("cookie");
        }
        // The restored cookie is sent with the next request to site.test.
        QCOMPARE(sent, QByteArray("erst=1"));

        QVERIFY(loadAndWait(m_tab.get(), QStringLiteral("http://fp-a.test/fp.html")));
        const QString again =
            evaluate(m_tab->page(), QString::fromLatin1(canvasProbe), QWebEngineScript::MainWorld)
                .toString();
        QVERIFY(again.startsWith(QLatin1String("data:image/png")));
        // The same site draws a different canvas than under the first engine.
        QVERIFY(again != m_firstCanvas);
    }

    // The first profile saved the shared rules into its container at its close: the shared
    // file is gone. The second profile has none of them; what it gets as own rules is compiled
    // for it and lies inside its working folder only, never unencrypted in the data folder.
    void ownRulesBelongToOneProfile()
    {
        QVERIFY(!QFile::exists(core::sharedOwnRulesPath(core::filterDir())));
        // Scans every file under the data folder, hidden and system files included, for the rule's
        // text, to show that no rule is stored there as plain text.
        const auto plainCopies = [](const QByteArray &rule) {
            QStringList found;
            QDirIterator it(core::dataDir(), QDir::Files | QDir::Hidden | QDir::System,
                QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (core::readFile(path).contains(rule))
                    found.append(path);
            }
            return found;
        };
        QCOMPARE(plainCopies("||selftrack.test^"), QStringList());

        const QString own = m_engine->filterLists()->ownRulesDir();
        QVERIFY(own.startsWith(m_engine->session()->workdir() + QLatin1Char('/')));
        // The second profile starts without own rules, so selftrack.test is not blocked for it.
        QCOMPARE(core::loadOwnRules(own), QString());
        const core::MatchRequest first(
            "http://selftrack.test/iam.js", "http://site.test/", int(core::ResourceType::Script));
        QVERIFY(!m_engine->shields().filterEngine()->decide(first).blocked);

        QSignalSpy reloaded(m_engine.get(), &BrowserEngine::filtersReloaded);
        QVERIFY(
            core::saveOwnRules(own, QStringLiteral("site.test##.werbung\n||zweit-eigen.test^\n")));
        // The new own rules take effect only after the rebuild, which filtersReloaded reports.
        m_engine->rebuildFilters();
        QVERIFY(reloaded.wait(30000));
        const core::MatchRequest second(
            "http://zweit-eigen.test/iam.js", "http://site.test/", int(core::ResourceType::Script));
        QVERIFY(m_engine->shields().filterEngine()->decide(second).blocked);
        QCOMPARE(saveFailure(m_engine->autoSave()), QString());
        // After the periodic save the new rule still has no plain copy anywhere in the data
        // folder.
        QCOMPARE(plainCopies("||zweit-eigen.test^"), QStringList());
        QVERIFY(!QFile::exists(core::sharedOwnRulesPath(core::filterDir())));
    }

    void filterRebuildAndClearing()
    {
        // Without enabled lists nothing is due, and a forced update only rebuilds.
        for (const core::FilterListInfo &list : core::filterListCatalogue())
            m_engine->filterLists()->setEnabled(list.id, false);
        QSignalSpy reloaded(m_engine.get(), &BrowserEngine::filtersReloaded);
        // With no list enabled the unforced update does nothing, and the forced one only rebuilds,
        // so exactly one reload is counted.
        m_engine->updateFilterLists(false);
        m_engine->updateFilterLists(true);
        QVERIFY(reloaded.wait(30000));
        QCOMPARE(reloaded.count(), 1);
        // The cosmetic rule left is the own rule site.test##.werbung saved before.
        QVERIFY(m_engine->shields().filterEngine()->cosmeticRuleCount() >= 1); // the own rule

        // The periodic save writes the stores and packs the working folder.
        const QDateTime before = m_engine->session()->lastSaved();
        QCOMPARE(saveFailure(m_engine->autoSave()), QString());
        QVERIFY(m_engine->session()->lastSaved().isValid());
        QVERIFY(m_engine->session()->lastSaved() != before);
        QVERIFY(QFile::exists(m_engine->dataFolder() + QStringLiteral("/schilde.json")));
        QVERIFY(QFile::exists(m_engine->dataFolder() + QStringLiteral("/einstellungen.json")));

        // The cookie file is removed at once, and saving the now empty store writes "[]".
        m_engine->clearBrowsingData(true, true, true);
        const QString path = m_engine->dataFolder() + QStringLiteral("/cookies.json");
        QVERIFY(!QFile::exists(path));
        QTRY_VERIFY(([&] {
            m_engine->saveCookies();
            return core::readFile(path) == "[]";
        }()));
        QVERIFY(m_engine->userData()->searchHistory(QString(), 10).isEmpty());
    }

    // Runs after the engine is closed and walks the whole home folder. It skips the program's own
    // folders and log, and every ancestor of them through own.startsWith(path).
    void nothingOfTheWebEngineOutsideTheWorkingFolder()
    {
        closeEngine();
        const QString home = QDir::homePath();
        QStringList leaks;
        QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
            QDirIterator::Subdirectories);
        const QStringList ours = {core::profilesDir(), core::filterDir(),
            core::dataDir() + QStringLiteral("/fehler.log")};
        while (it.hasNext()) {
            const QString path = it.next();
            if (std::any_of(ours.cbegin(), ours.cend(), [&path](const QString &own) {
                    return path.startsWith(own) || own.startsWith(path);
                }))
                continue;
            // The session bus of the test display is not the browser's; files of earlier runs
            // in the same home are not this run's.
            const QFileInfo info(path);
            // Directories are skipped, so only files count. Files modified before m_started belong
            // to earlier runs and are skipped too.
            if (info.isDir() || path.contains(QLatin1String("/.dbus/"))
                || info.lastModified() < m_started)
                continue;
            leaks.append(path.mid(home.size()));
        }
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    }
};

int main(int argc, char **argv)
{
    // Both ports are reserved before the rules are built, as the rules must name them.
    serverPort = test::reserveLocalPort();
    closedPort = test::reserveLocalPort();
    // nowhere.test fails to resolve, refused.test goes to the closed port, and every .test host
    // and the two other domains go to the local server. The two specific rules come before the
    // *.test rule that would also match them.
    const QString rules =
        QStringLiteral("MAP nowhere.test ~NOTFOUND, MAP refused.test 127.0.0.1:%1, "
                       "MAP *.test 127.0.0.1:%2, MAP *.ioam.de 127.0.0.1:%2, "
                       "MAP *.wowtv.de 127.0.0.1:%2")
            .arg(closedPort)
            .arg(serverPort);
    test::prepareWebEngineTest(rules);
    // Set before any test runs; traceWritesOneLinePerRequest reads the trace lines this switches
    // on.
    qputenv("VEILPORT_TRACE", "1");
    return test::runWebEngineTest<TestBrowserEngine>(argc, argv);
}

#include "tst_browserengine.moc"
