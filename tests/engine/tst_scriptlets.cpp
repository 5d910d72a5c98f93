// The scriptlet library in the real web engine: for each scriptlet a small page that does what
// the scriptlet defuses, loaded on the host a rule names (defused), on another host and on a
// host with an exception for the call (both as written). Then frames: a frame of another host,
// a srcdoc frame and an about:blank frame get their scriptlets, and the site's shields switch
// them off. Page requests reach the local server through Chromium's host-resolver rules.

#include "app/paths.h"
#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/browserview.h"
#include "engine/orvpage.h"
#include "engine/scriptletregistry.h"
#include "engine/webenginecompat.h"
#include "filter/filterengine.h"
#include "filter/filterparser.h"
#include "profile/profilesession.h"
#include "shields/shieldsstore.h"
#include "support/localhttpserver.h"
#include "support/webenginetest.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <memory>

using namespace orv;
using namespace orv::app;
using orv::test::HttpResponse;

namespace {

// Port of the local server, reserved in main before any test runs; initTestCase listens on it and
// the host-resolver rule maps every *.test host to it, so both must use this same value.
quint16 serverPort = 0;

// Every routed page body goes inside a full document's body, so its inline scripts run in document
// order while the page is parsed.
HttpResponse html(const QByteArray &body)
{
    HttpResponse response;
    response.body =
        "<!doctype html><html><head><title>Seite</title></head><body>" + body + "</body></html>";
    return response;
}

// Used for the fetch and XMLHttpRequest targets; feed.json is served as application/json so the
// fetch-response row has a JSON body to prune.
HttpResponse plain(const QByteArray &body, const QByteArray &type = "text/plain")
{
    HttpResponse response;
    response.contentType = type;
    response.body = body;
    return response;
}

// What the page reports once it says it is done (window.done), as a string; null before.
const QString resultScript = QStringLiteral("window.done ? String(window.r) : null");

} // namespace

// One server, one engine and one tab are shared by every test and row; each test replaces the
// filter rules through useRules and loads pages into the same tab, so state left by one test
// (routes, shields, storage) is still there for the next.
class TestScriptlets : public QObject
{
    Q_OBJECT
private:
    // Routes accumulate over the run; a later route for the same host and path is what the
    // page-per-row scheme in scriptlet relies on to keep URLs distinct.
    test::LocalHttpServer m_server;
    std::unique_ptr<BrowserEngine> m_engine;
    // Destroyed before the engine in cleanupTestCase because the tab was built on the engine's raw
    // pointer.
    std::unique_ptr<BrowserTab> m_tab;

    // Compiles the rules as the user's own list (trusted) into the engine the tabs use.
    void useRules(const QByteArray &rules)
    {
        // A single list built from the given text; nothing from earlier calls is kept.
        std::vector<core::ParsedList> lists;
        lists.push_back(
            core::parseFilterText(std::string_view(rules.constData(), size_t(rules.size())), true));
        // Replaces the whole filter engine, so rules from a previous row or test no longer apply
        // once this returns.
        m_engine->shields().setFilterEngine(core::FilterEngine::build(std::move(lists)));
    }

    bool load(const QString &url)
    {
        // The spy is attached before the load starts so a fast loadFinished cannot be missed.
        QSignalSpy finished(m_tab->page(), &QWebEnginePage::loadFinished);
        m_tab->load(url);
        // The first argument of the first loadFinished is its success flag; a timeout after 15 s
        // or a false flag both count as no page.
        if (!finished.wait(15000) || !finished.first().first().toBool()) {
            qWarning("no page for %s", qPrintable(url));
            return false;
        }
        return true;
    }

    // Loads the page and waits for its report.
    QString reportOf(const QString &url)
    {
        // Sentinel strings instead of an empty result, so a failing QCOMPARE shows whether the
        // page failed to load or never reported.
        if (!load(url))
            return QStringLiteral("(no page)");
        QVariant value;
        // Polls until resultScript stops returning null, i.e. until the page has set done; e.g.
        // done = 1 and r = 'aborted' give "aborted", and an unset r gives "undefined" through
        // String().
        const bool reported = QTest::qWaitFor(
            [&] {
                // MainWorld is needed because r and done are globals of the page's own scripts.
                value = test::evaluate(m_tab->page(), resultScript, QWebEngineScript::MainWorld);
                return !value.isNull();
            },
            10000);
        return reported ? value.toString() : QStringLiteral("(no report)");
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The listen uses the port that main already mapped in the resolver rule, so the test
        // fails at once if it is taken.
        QVERIFY(m_server.listen(serverPort));
        std::unique_ptr<ProfileSession> session = ProfileSession::create(
            QStringLiteral("Skriptlets"), false, QStringLiteral("passwort-123"));
        m_engine = std::make_unique<BrowserEngine>(std::move(session));
        core::SiteShields defaults = m_engine->shields().defaults();
        defaults.httpsUpgrade = false;
        m_engine->shields().setDefaults(defaults);
        m_tab = std::make_unique<BrowserTab>(m_engine.get(), false, nullptr);
        m_tab->view()->resize(800, 600);
        m_tab->view()->show();
        // These resources are fetched by relative URL from the row pages, so each of the three
        // hosts needs its own copy.
        for (const char *host : {"on.test", "off.test", "ex.test"}) {
            m_server.route(host, "/adsbygoogle.js", plain("ad"));
            m_server.route(host, "/ads/data", plain("ad"));
            m_server.route(
                host, "/feed.json", plain("{\"ads\":[1],\"items\":[2]}", "application/json"));
        }
    }

    // Each row gives a scriptlet call, a page that does what it defuses, the report expected on
    // the host where the rule applies and the report expected where it does not; the row tag also
    // becomes the page path.
    void scriptlet_data()
    {
        QTest::addColumn<QByteArray>("call"); // what the rule writes between "+js(" and ")"
        QTest::addColumn<QByteArray>("page"); // the body; sets window.r and window.done
        QTest::addColumn<QString>("defused");
        QTest::addColumn<QString>("untouched");

        QTest::newRow("abort-on-property-read")
            << QByteArray("aopr, adCheck.run")
            << QByteArray("<script>window.adCheck = {run: 1};"
                          "try { r = 'read ' + adCheck.run; } catch (e) { r = 'aborted'; }"
                          "done = 1;</script>")
            << "aborted"
            << "read 1";
        QTest::newRow("abort-on-property-write")
            << QByteArray("aopw, adWall")
            << QByteArray("<script>try { window.adWall = 1; r = 'written'; }"
                          "catch (e) { r = 'aborted'; } done = 1;</script>")
            << "aborted"
            << "written";
        // The needle appears only in the second script, so only its atob call aborts; the third
        // script calls atob again without the needle and still gets a string, giving "aborted
        // string".
        QTest::newRow("abort-current-script")
            << QByteArray("acs, atob, wallNeedle")
            << QByteArray("<script>r = 'start';</script>"
                          "<script>/* wallNeedle */ try { atob('eA=='); r = 'ran'; }"
                          "catch (e) { r = 'aborted'; }</script>"
                          "<script>r += ' ' + typeof atob('eA=='); done = 1;</script>")
            << "aborted string"
            << "ran string";
        // The write happens from an inline script, so the stack of the assignment is what the
        // call's second argument is matched against.
        QTest::newRow("abort-on-stack-trace")
            << QByteArray("aost, adEngine, inlineScript")
            << QByteArray("<script>try { window.adEngine = 1; r = 'set'; }"
                          "catch (e) { r = 'aborted'; } done = 1;</script>")
            << "aborted"
            << "set";
        QTest::newRow("set-constant")
            << QByteArray("set, config.adsBlocked, false")
            << QByteArray("<script>window.config = {adsBlocked: true};"
                          "r = String(config.adsBlocked); done = 1;</script>")
            << "false"
            << "true";
        QTest::newRow("trusted-set-constant")
            << QByteArray("trusted-set, adConfig, {\"on\":false}")
            << QByteArray("<script>window.adConfig = {on: true};"
                          "r = JSON.stringify(adConfig); done = 1;</script>")
            << "{\"on\":false}"
            << "{\"on\":true}";
        QTest::newRow("no-window-open-if")
            << QByteArray("nowoif, popunder")
            << QByteArray("<script>const w = window.open('http://off.test/popunder');"
                          "r = w && Object.prototype.toString.call(w) !== '[object Window]'"
                          "? 'prevented' : 'asked';"
                          "done = 1;</script>")
            << "prevented"
            << "asked";
        // Only the timer whose callback source holds the needle is dropped; the 50 ms timer
        // without it still sets done.
        QTest::newRow("no-setTimeout-if")
            << QByteArray("nostif, adblockTimer")
            << QByteArray("<script>r = 'quiet';"
                          "setTimeout(function () { /* adblockTimer */ r = 'fired'; }, 0);"
                          "setTimeout(function () { done = 1; }, 50);</script>")
            << "quiet"
            << "fired";
        // The interval holding the needle keeps r at 'quiet' when defused; the fallback timer
        // clears it after 100 ms either way.
        QTest::newRow("no-setInterval-if")
            << QByteArray("nosiif, adblockTimer")
            << QByteArray("<script>r = 'quiet';"
                          "const t = setInterval(function () { /* adblockTimer */ r = 'fired';"
                          "}, 10);"
                          "setTimeout(function () { clearInterval(t); done = 1; }, 100);</script>")
            << "quiet"
            << "fired";
        // With the booster, 5000 ms times 0.001 gives about 5 ms, so the needle timer fires before
        // the 1000 ms fallback and reports 'early'; without it the fallback wins with 'waiting'.
        QTest::newRow("nano-setTimeout-booster")
            << QByteArray("nano-stb, countdown, 5000, 0.001")
            << QByteArray("<script>setTimeout(function () { /* countdown */ r = 'early';"
                          "done = 1; }, 5000);"
                          "setTimeout(function () { if (!window.done) { r = 'waiting';"
                          "done = 1; } }, 1000);</script>")
            << "early"
            << "waiting";
        QTest::newRow("nano-setInterval-booster")
            << QByteArray("nano-sib, countdown, 5000, 0.001")
            << QByteArray("<script>const t = setInterval(function () { /* countdown */"
                          "r = 'early'; done = 1; clearInterval(t); }, 5000);"
                          "setTimeout(function () { if (!window.done) { r = 'waiting';"
                          "done = 1; clearInterval(t); } }, 1000);</script>")
            << "early"
            << "waiting";
        // The load listener does not match the needle and still sets done; only the
        // DOMContentLoaded handler with the needle is kept out.
        QTest::newRow("addEventListener-defuser")
            << QByteArray("aeld, DOMContentLoaded, adblockWall")
            << QByteArray("<script>r = 'quiet';"
                          "document.addEventListener('DOMContentLoaded', function () {"
                          "/* adblockWall */ r = 'wall'; });"
                          "addEventListener('load', function () { done = 1; });</script>")
            << "quiet"
            << "wall";
        QTest::newRow("remove-node-text")
            << QByteArray("rmnt, script, adblockWall")
            << QByteArray("<script>r = 'clean';</script>"
                          "<script>/* adblockWall */ r = 'wall';</script>"
                          "<script>done = 1;</script>")
            << "clean"
            << "wall";
        // The script text is rewritten before it runs, so the same inline code reads false instead
        // of true.
        QTest::newRow("replace-node-text")
            << QByteArray("rpnt, script, wallOn = true, wallOn = false")
            << QByteArray("<script>var wallOn = true; r = String(wallOn); done = 1;</script>")
            << "false"
            << "true";
        QTest::newRow("trusted-replace-node-text")
            << QByteArray("trusted-rpnt, script, 'showWall(1)', 'void 0'")
            << QByteArray("<script>r = 'clean'; function showWall(x) { r = 'wall'; }</script>"
                          "<script>showWall(1); done = 1;</script>")
            << "clean"
            << "wall";
        // The defused fetch still resolves, with an empty body, so the report is "got " rather
        // than 'error'.
        QTest::newRow("no-fetch-if")
            << QByteArray("no-fetch-if, adsbygoogle")
            << QByteArray("<script>fetch('/adsbygoogle.js').then(a => a.text())"
                          ".then(t => { r = 'got ' + t; done = 1; },"
                          "() => { r = 'error'; done = 1; });</script>")
            << "got "
            << "got ad";
        // Likewise the defused request completes with status 200 and empty text.
        QTest::newRow("no-xhr-if")
            << QByteArray("no-xhr-if, /ads/")
            << QByteArray("<script>const x = new XMLHttpRequest(); x.open('GET', '/ads/data');"
                          "x.onload = () => { r = x.status + ' ' + x.responseText; done = 1; };"
                          "x.onerror = () => { r = 'error'; done = 1; }; x.send();</script>")
            << "200 "
            << "200 ad";
        // Only the eval whose code contains the needle is suppressed; the second eval still
        // appends '!', giving "clean!".
        QTest::newRow("noeval-if")
            << QByteArray("noeval-if, adblock")
            << QByteArray("<script>r = 'clean'; eval(\"r = 'adblock wall'\");"
                          "eval(\"r += '!'\"); done = 1;</script>")
            << "clean!"
            << "adblock wall!";
        // Every eval is defused here, so even '1 + 1' returns undefined.
        QTest::newRow("noeval") << QByteArray(
            "noeval") << QByteArray("<script>r = String(eval('1 + 1')); done = 1;</script>")
                                << "undefined"
                                << "2";
        QTest::newRow("remove-attr")
            << QByteArray("ra, onclick, a.ad")
            << QByteArray("<a class=\"ad\" onclick=\"go()\">x</a><a id=\"k\" onclick=\"go()\">y</a>"
                          "<script>addEventListener('load', () => {"
                          "r = document.querySelector('a.ad').hasAttribute('onclick') + ' ' +"
                          "document.getElementById('k').hasAttribute('onclick');"
                          "done = 1; });</script>")
            << "false true"
            << "true true";
        QTest::newRow("remove-class")
            << QByteArray("rc, no-scroll, body")
            << QByteArray("<script>document.body.className = 'no-scroll page';"
                          "addEventListener('load', () => setTimeout(() => {"
                          "r = document.body.className; done = 1; }, 0));</script>")
            << "page"
            << "no-scroll page";
        // Untouched, getAttribute('autoplay') on a bare attribute gives an empty string and muted
        // is null, hence " null"; the call sets both listed attributes to false.
        QTest::newRow("set-attr")
            << QByteArray("set-attr, video, autoplay|muted, false")
            << QByteArray("<video autoplay></video>"
                          "<script>addEventListener('load', () => {"
                          "const v = document.querySelector('video');"
                          "r = v.getAttribute('autoplay') + ' ' + v.getAttribute('muted');"
                          "done = 1; });</script>")
            << "false false"
            << " null";
        // ads is pruned only from objects that also have content: o loses it, p keeps it; the +
        // joins each key array with commas, so untouched reads "ads,content ads".
        QTest::newRow("json-prune")
            << QByteArray("json-prune, ads, content")
            << QByteArray("<script>const o = JSON.parse('{\"ads\":[1],\"content\":2}');"
                          "const p = JSON.parse('{\"ads\":[1]}');"
                          "r = Object.keys(o) + ' ' + Object.keys(p); done = 1;</script>")
            << "content ads"
            << "ads,content ads";
        QTest::newRow("json-prune-fetch-response")
            << QByteArray("json-prune-fetch-response, ads, , propsToMatch, /feed")
            << QByteArray("<script>fetch('/feed.json').then(a => a.json())"
                          ".then(j => { r = Object.keys(j).join(); done = 1; },"
                          "() => { r = 'error'; done = 1; });</script>")
            << "items"
            << "ads,items";
        // The href is replaced by the decoded value of its url parameter.
        QTest::newRow("href-sanitizer")
            << QByteArray("href-sanitizer, a[href*=\"/out?\"], ?url")
            << QByteArray("<a id=\"l\" href=\"/out?url=https%3A%2F%2Fdest.test%2F\">x</a>"
                          "<script>addEventListener('load', () => {"
                          "r = document.getElementById('l').getAttribute('href'); done = 1; });"
                          "</script>")
            << "https://dest.test/"
            << "/out?url=https%3A%2F%2Fdest.test%2F";
        QTest::newRow("set-local-storage-item")
            << QByteArray("set-local-storage-item, consentShown, true")
            << QByteArray("<script>r = localStorage.getItem('consentShown'); done = 1;</script>")
            << "true"
            << "null";
        QTest::newRow("set-session-storage-item")
            << QByteArray("set-session-storage-item, adShown, 1")
            << QByteArray("<script>r = sessionStorage.getItem('adShown'); done = 1;</script>")
            << "1"
            << "null";
        // $now$ is written as a timestamp; the page only checks for at least ten digits.
        QTest::newRow("trusted-set-local-storage-item")
            << QByteArray("trusted-set-local-storage-item, lastAd, $now$")
            << QByteArray("<script>r = /^\\d{10,}$/.test(localStorage.getItem('lastAd'));"
                          "done = 1;</script>")
            << "true"
            << "false";
        QTest::newRow("nowebrtc") << QByteArray("nowebrtc")
                                  << QByteArray("<script>new RTCPeerConnection().createOffer()"
                                                ".then(() => { r = 'offer'; done = 1; },"
                                                "() => { r = 'refused'; done = 1; });</script>")
                                  << "refused"
                                  << "offer";
        QTest::newRow("remove-cookie")
            << QByteArray("remove-cookie, adblock_seen")
            << QByteArray("<script>document.cookie = 'adblock_seen=1; path=/';"
                          "document.cookie = 'keep=1; path=/';"
                          "addEventListener('load', () => { r = ['adblock_seen', 'keep']"
                          ".filter(n => document.cookie.includes(n + '=1')).join(); done = 1; });"
                          "</script>")
            << "keep"
            << "adblock_seen,keep";
        QTest::newRow("set-cookie")
            << QByteArray("set-cookie, consent, accept")
            << QByteArray("<script>r = document.cookie.includes('consent=accept'); done = 1;"
                          "</script>")
            << "true"
            << "false";
        // As with the storage row, the cookie value is only checked to be at least ten digits.
        QTest::newRow("trusted-set-cookie")
            << QByteArray("trusted-set-cookie, seen, $now$")
            << QByteArray("<script>r = /seen=\\d{10,}/.test(document.cookie); done = 1;</script>")
            << "true"
            << "false";
        // The callback whose source holds the string the scriptlet looks for is dropped, so r
        // stays 'clean'; the second timer still sets done.
        QTest::newRow("nobab") << QByteArray("nobab")
                               << QByteArray(
                                      "<script>r = 'clean';"
                                      "setTimeout(function () { /* babasbmsgx */ r = 'wall'; }, 0);"
                                      "setTimeout(function () { done = 1; }, 50);</script>")
                               << "clean"
                               << "wall";
        // Defused, the global the page tests for is defined, so the page reports 'clean'.
        QTest::newRow("nofab")
            << QByteArray("nofab")
            << QByteArray("<script>r = typeof fuckAdBlock === 'undefined' ? 'wall' : 'clean';"
                          "done = 1;</script>")
            << "clean"
            << "wall";
        // Argument 0 of JSON.parse is rewritten by the regex only when it contains "wall"; the
        // second parse has no "wall" and is left alone, giving "false true".
        QTest::newRow("trusted-replace-argument")
            << QByteArray("trusted-replace-argument, JSON.parse, 0, "
                          "repl:/\"wall\":true/\"wall\":false/, condition, wall")
            << QByteArray("<script>r = JSON.parse('{\"wall\":true}').wall + ' ' +"
                          "JSON.parse('{\"other\":true}').other; done = 1;</script>")
            << "false true"
            << "true true";
    }

    // Defused on the host the rule names; as written on another host and where an exception
    // for the same call applies.
    void scriptlet()
    {
        QFETCH(QByteArray, call);
        QFETCH(QByteArray, page);
        QFETCH(QString, defused);
        QFETCH(QString, untouched);

        // The row tag makes the path, e.g. "/noeval", so every row loads its own URL and no
        // earlier row's page is reused.
        const QByteArray path = "/" + QByteArray(QTest::currentDataTag());
        // The same page is served on all three hosts so only the rules can make the reports
        // differ.
        for (const char *host : {"on.test", "off.test", "ex.test"}) {
            m_server.route(host, path, html(page));
        }
        // For the noeval row this is "on.test,ex.test##+js(noeval)\nex.test#@#+js(noeval)\n": the
        // rule names on.test and ex.test, the exception cancels it on ex.test, and off.test is
        // never named.
        useRules("on.test,ex.test##+js(" + call + ")\nex.test#@#+js(" + call + ")\n");
        const QString tail = QString::fromUtf8(path);
        QCOMPARE(reportOf(QStringLiteral("http://on.test") + tail), defused);
        QCOMPARE(reportOf(QStringLiteral("http://off.test") + tail), untouched);
        QCOMPARE(reportOf(QStringLiteral("http://ex.test") + tail), untouched);
    }

    // Every frame gets the scriptlets of its own host before its scripts run: a frame of
    // another site, a srcdoc frame and an about:blank frame (both of the page's host). The
    // site's shields switch them off for the page and all its frames.
    void frames()
    {
        // The cross-site frame reports its flag to the parent by message, since the parent cannot
        // read its window directly.
        m_server.route("frame.test", "/frame",
            html("<script>parent.postMessage('frame ' + window.flag, '*');</script>"));
        // The top page files each message under its first word; the about:blank frame is read
        // synchronously after it is appended, and top reports its own flag directly.
        m_server.route("on.test", "/frames",
            html("<script>window.r = {}; addEventListener('message', e => {"
                 "const [k, v] = e.data.split(' '); r[k] = v; });</script>"
                 "<iframe src=\"http://frame.test/frame\"></iframe>"
                 "<iframe srcdoc=\"<script>parent.postMessage('srcdoc ' + window.flag, "
                 "'*');</script>\"></iframe>"
                 "<script>const f = document.createElement('iframe');"
                 "document.body.appendChild(f); r.blank = String(f.contentWindow.flag);"
                 "r.top = String(window.flag);</script>"));
        // The rule names the page's host and the frame's host; the srcdoc and about:blank frames
        // are covered through on.test.
        useRules("on.test,frame.test##+js(set, flag, true)\n");
        // Stays null until both asynchronous messages have arrived; blank and top are already set
        // by the page's last script, e.g. "true,true,true,true" when every frame got the flag.
        const QString report = QStringLiteral(
            "window.r && r.frame && r.srcdoc ? [r.top, r.frame, r.srcdoc, r.blank].join() : null");
        // Same load-and-poll as reportOf, but with the frames report instead of resultScript.
        const auto framesReport = [&] {
            if (!load(QStringLiteral("http://on.test/frames")))
                return QStringLiteral("(no page)");
            QVariant value;
            const bool reported = QTest::qWaitFor(
                [&] {
                    value = test::evaluate(m_tab->page(), report, QWebEngineScript::MainWorld);
                    return !value.isNull();
                },
                10000);
            return reported ? value.toString() : QStringLiteral("(no report)");
        };
        if (!compat::scriptChangesReachNewDocuments()) {
            // Qt 6.11 makes a frame of another site before the browser hears of its host, so
            // the frame misses its scriptlets on the load that first brings that host; the
            // host is known from then on.
            (void)framesReport();
        }
        // All four positions must be true: top, cross-site frame, srcdoc frame and about:blank
        // frame.
        QCOMPARE(framesReport(), QStringLiteral("true,true,true,true"));

        core::SiteShields off = m_engine->shields().defaults();
        // Only the trackers level differs from the defaults; the expected result below shows that
        // this setting also switches off the scriptlets.
        off.trackers = core::TrackerLevel::Off;
        m_engine->shields().setSite(QStringLiteral("on.test"), off);
        // The change reaches the page script on the next turn of the event loop.
        QTRY_VERIFY(
            m_engine->scriptlets(false)->script().contains(QLatin1String("EX=[\"on.test\"]")));
        // With the scriptlets off no frame has flag, so each entry is the string "undefined".
        QCOMPARE(framesReport(), QStringLiteral("undefined,undefined,undefined,undefined"));
        // Restores default shields for on.test so later tests see the same setup as before.
        m_engine->shields().resetSite(QStringLiteral("on.test"));
    }

    // A site reached by a link or a script on another site gets its scriptlets on the first
    // visit: its host is announced only when the navigation starts.
    void linkedSite_data()
    {
        // Each row leaves the first page differently: by clicking a link or by assigning
        // location.href.
        QTest::addColumn<QByteArray>("leave"); // what the first page runs to go on
        QTest::newRow("link") << QByteArray("document.getElementById('l').click()");
        QTest::newRow("script") << QByteArray("location.href = 'http://%1.test/target'");
    }
    void linkedSite()
    {
        QFETCH(QByteArray, leave);
        // A host this profile has never loaded, one per row.
        const QByteArray host = "linked-" + QByteArray(QTest::currentDataTag()) + ".test";
        m_server.route(
            host, "/target", html("<script>r = String(window.flag); done = 1;</script>"));
        m_server.route("off.test", "/start",
            html("<a id=\"l\" href=\"http://" + host + "/target\">weiter</a>"));
        // Only the linked host has the rule, so off.test itself is loaded without it.
        useRules(host + "##+js(set, flag, true)\n");
        QVERIFY(load(QStringLiteral("http://off.test/start")));
        // Attached after the first load finished, so the spy sees only the navigation to the
        // linked host.
        QSignalSpy finished(m_tab->page(), &QWebEnginePage::loadFinished);
        m_tab->page()->runJavaScript(
            QString::fromUtf8(leave).replace(QLatin1String("%1.test"), QString::fromUtf8(host)));
        QVERIFY(finished.wait(15000));
        // Polled because the target page's report may come after loadFinished fires.
        QTRY_COMPARE(
            test::evaluate(m_tab->page(), resultScript, QWebEngineScript::MainWorld).toString(),
            QStringLiteral("true"));
    }

    void cleanupTestCase()
    {
        // The tab goes first because it holds a raw pointer to the engine.
        m_tab.reset();
        // The shutdown result must produce an empty message; any non-empty text fails the test and
        // is shown in the comparison.
        QCOMPARE(saveFailure(m_engine->shutdown()), QString());
        m_engine.reset();
    }
};

int main(int argc, char **argv)
{
    // Reserved before the engine starts so the resolver rule can name the port the server will
    // listen on.
    serverPort = test::reserveLocalPort();
    // The rule sends every *.test host to the local server, so the page URLs need no real DNS.
    test::prepareWebEngineTest(QStringLiteral("MAP *.test 127.0.0.1:%1").arg(serverPort));
    return test::runWebEngineTest<TestScriptlets>(argc, argv);
}

#include "tst_scriptlets.moc"
