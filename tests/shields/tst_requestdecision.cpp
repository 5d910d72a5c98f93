/*
 * Exercises ShieldsStore::decide, shouldUpgradeHttps and cosmeticFor against engines built from
 * small rule texts, using Qt data-driven tests in which each _data slot fills a table and its
 * partner slot fetches one row at a time. Each test builds a fresh store, installs an engine with
 * setFilterEngine and per-site settings with setSite, and only then asks for a decision, because
 * the answer depends on both. The rows fix the order of checks: internal schemes pass untouched,
 * script blocking is tried before filter rules, site-blocking lists stop a page before https
 * upgrade and URL cleaning, and disabled shields let everything through. The last two tests check
 * that engine swaps and site edits are seen by the very next decision, and that decisions stay
 * within the expected answers while another thread keeps changing the store.
 */
#include "filter/filterengine.h"
#include "filter/filterparser.h"
#include "shields/shieldsstore.h"

#include <QTest>
#include <QUrl>

#include <atomic>
#include <thread>
#include <vector>

using namespace orv::core;

// Registers SiteShields with Qt's meta-type system so QTest::addColumn and QFETCH can carry it as
// a column value; those templates do not compile for an unregistered type.
Q_DECLARE_METATYPE(orv::core::SiteShields)

namespace {

// Shared rules: a host block, a host block limited to scripts, a document exception for
// allowed.org, a regex limited to images, a generic hiding rule and one scoped to example.org.
// Rows depend on each line, e.g. "rule type mismatch" expects None because ads.example is blocked
// only for scripts.
constexpr char rules[] = "||tracker.net^\n"
                         "||ads.example^$script\n"
                         "@@||allowed.org^$document\n"
                         "/banner\\d+/$image\n"
                         "##.ad\n"
                         "example.org##.banner\n";

// Parses the text as a single list and builds an engine from it, without marking the list as
// site-blocking the way harmfulPages does.
std::shared_ptr<const FilterEngine> engineOf(std::string_view text)
{
    std::vector<ParsedList> lists;
    lists.push_back(parseFilterText(text));
    return FilterEngine::build(std::move(lists));
}

// Starts from default-constructed shields and applies one edit, so each row differs from the
// defaults only in the fields its lambda sets; only captureless lambdas convert to this function
// pointer.
SiteShields with(void (*change)(SiteShields &))
{
    SiteShields shields;
    change(shields);
    return shields;
}

// Kept as int because the tables hold resource types in int columns and decide is called with that
// int.
const int document = int(ResourceType::Document);
const int script = int(ResourceType::Script);
const int image = int(ResourceType::Image);

} // namespace

// QTest runs each private slot as a test function, feeding a slot named X the rows that X_data
// adds.
class TestRequestDecision : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void subresources_data();
    void subresources();
    void navigations_data();
    void navigations();
    void filterRedirects_data();
    void filterRedirects();
    void harmfulPages_data();
    void harmfulPages();
    void httpsFailedSite();
    void upgradeCheck_data();
    void upgradeCheck();
    void cosmetic_data();
    void cosmetic();
    void nullEngineFallsBackToEmpty();
    void answersFollowChanges();
    void concurrentDecisions();
};

// The reason column holds the text of the rule that matched, the word "script" when script
// blocking decided, or an empty string when nothing did.
void TestRequestDecision::subresources_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("firstParty");
    QTest::addColumn<int>("type");
    QTest::addColumn<SiteShields>("shields"); // for the page's site
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("reason");

    const SiteShields standard;
    const SiteShields aggressive =
        with([](SiteShields &s) { s.trackers = TrackerLevel::Aggressive; });
    const SiteShields off = with([](SiteShields &s) { s.trackers = TrackerLevel::Off; });
    const SiteShields disabled = with([](SiteShields &s) { s.enabled = false; });
    const SiteShields scriptsOffTrackersOff = with([](SiteShields &s) {
        s.blockScripts = true;
        s.trackers = TrackerLevel::Off;
    });
    const SiteShields scriptsOff = with([](SiteShields &s) { s.blockScripts = true; });
    const QString page = QStringLiteral("https://news.example.org/a");
    const int none = int(RequestAction::None);
    const int block = int(RequestAction::Block);

    // data:, blob:, chrome: and chrome-extension: URLs get None even with script blocking on, so
    // these schemes are let through before script blocking is consulted.
    QTest::newRow("data url") << "data:text/javascript,1" << page << script << scriptsOff << none
                              << "";
    QTest::newRow("blob url") << "blob:https://news.example.org/1f2e" << page << script
                              << scriptsOff << none << "";
    QTest::newRow("chrome url") << "chrome://settings/" << page << image << standard << none << "";
    QTest::newRow("extension url")
        << "chrome-extension://abc/x.js" << page << script << scriptsOff << none << "";
    // These rows show host rules match case-insensitively, cover subdomains and apply to wss
    // requests, with the rule text copied verbatim into reason.
    QTest::newRow("third-party tracker") << "https://cdn.tracker.net/t.js" << page << script
                                         << standard << block << "||tracker.net^";
    QTest::newRow("tracker in capitals") << "HTTPS://CDN.TRACKER.NET/t.js" << page << script
                                         << standard << block << "||tracker.net^";
    QTest::newRow("websocket") << "wss://live.tracker.net/s" << page << int(ResourceType::WebSocket)
                               << standard << block << "||tracker.net^";
    QTest::newRow("first party, standard")
        << "https://cdn.tracker.net/t.js"
        << "https://www.tracker.net/" << script << standard << none << "";
    QTest::newRow("first party, aggressive")
        << "https://cdn.tracker.net/t.js"
        << "https://www.tracker.net/" << script << aggressive << block << "||tracker.net^";
    // With no first party the request passes; subresources also skips setSite here because the
    // host is empty.
    QTest::newRow("no first party") << "https://cdn.tracker.net/t.js"
                                    << "" << script << standard << none << "";
    // ads.example is listed only with $script, so an image from that host matches nothing.
    QTest::newRow("rule type mismatch")
        << "https://ads.example/a.png" << page << image << standard << none << "";
    // The regex matches banner12 in the path, and the image type satisfies $image.
    QTest::newRow("regex rule") << "https://img.other.net/banner12.gif" << page << image << standard
                                << block << "/banner\\d+/$image";
    QTest::newRow("trackers off") << "https://cdn.tracker.net/t.js" << page << script << off << none
                                  << "";
    QTest::newRow("shields disabled")
        << "https://cdn.tracker.net/t.js" << page << script << disabled << none << "";
    // With trackers Off, script blocking still blocks the site's own script and reports "script"
    // rather than a rule.
    QTest::newRow("scripts blocked on own site")
        << "https://news.example.org/app.js" << page << script << scriptsOffTrackersOff << block
        << "script";
    // Both script blocking and the tracker rule apply here; "script" wins, so script blocking is
    // checked first.
    QTest::newRow("scripts blocked before rules")
        << "https://cdn.tracker.net/t.js" << page << script << scriptsOff << block << "script";
    QTest::newRow("script block leaves images")
        << "https://cdn.tracker.net/p.gif" << page << image << scriptsOffTrackersOff << none << "";
    // The document exception for allowed.org lets the tracker through, but script blocking on that
    // page still applies.
    QTest::newRow("allowlisted page") << "https://cdn.tracker.net/t.js"
                                      << "https://allowed.org/" << script << standard << none << "";
    QTest::newRow("allowlisted page, scripts blocked")
        << "https://cdn.tracker.net/t.js"
        << "https://allowed.org/" << script << scriptsOff << block << "script";
}

// Checks both overloads of decide with the same row, so the QString path and the byte path used by
// the request interceptor must agree.
void TestRequestDecision::subresources()
{
    QFETCH(QString, url);
    QFETCH(QString, firstParty);
    QFETCH(int, type);
    QFETCH(SiteShields, shields);
    QFETCH(int, action);
    QFETCH(QString, reason);

    ShieldsStore store;
    store.setFilterEngine(engineOf(rules));
    // For the "no first party" row QUrl("").host() is empty, so no site entry is written and the
    // store's defaults apply.
    const QString pageHost = QUrl(firstParty).host();
    if (!pageHost.isEmpty())
        store.setSite(pageHost, shields);

    const RequestDecision decision = store.decide(url, firstParty, type);
    QCOMPARE(int(decision.action), action);
    QCOMPARE(decision.reason, reason);
    // A sub-resource decision in these rows never redirects, strips parameters or upgrades,
    // whatever its action.
    QCOMPARE(decision.redirectUrl, QString());
    QCOMPARE(decision.removedParameters, 0);
    QVERIFY(!decision.httpsUpgraded);

    // The byte form the request interceptor uses answers alike.
    const std::string urlBytes = url.toStdString();
    // The std::string copies must outlive the string_view arguments, which point into them for the
    // duration of the call.
    const std::string pageBytes = firstParty.toStdString();
    const RequestDecision fromBytes =
        store.decide(std::string_view(urlBytes), std::string_view(pageBytes), type);
    QCOMPARE(int(fromBytes.action), action);
    QCOMPARE(fromBytes.reason, reason);
}

// A page load may be upgraded to https and stripped of tracking parameters; reason is "https"
// whenever it was upgraded, even if it was also cleaned, and "params" when it was only cleaned.
void TestRequestDecision::navigations_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<SiteShields>("shields"); // for the target's site
    QTest::addColumn<QString>("redirect"); // empty: None
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("removed");
    QTest::addColumn<bool>("upgraded");

    const SiteShields standard;
    const SiteShields noClean = with([](SiteShields &s) { s.cleanUrls = false; });
    const SiteShields noUpgrade = with([](SiteShields &s) { s.httpsUpgrade = false; });
    const SiteShields disabled = with([](SiteShields &s) { s.enabled = false; });

    // utm_source and fbclid go, id and the fragment stay, so removed is 2 and reason is "https"
    // because the upgrade also happened.
    QTest::newRow("upgrade and clean") << "http://example.org/a?utm_source=x&fbclid=y&id=1#f"
                                       << standard << "https://example.org/a?id=1#f"
                                       << "https" << 2 << true;
    QTest::newRow("clean only") << "https://example.org/a?gclid=1" << standard
                                << "https://example.org/a"
                                << "params" << 1 << false;
    QTest::newRow("upgrade only") << "http://example.org/" << standard << "https://example.org/"
                                  << "https" << 0 << true;
    QTest::newRow("scheme in capitals")
        << "HTTP://example.org/" << standard << "https://example.org/"
        << "https" << 0 << true;
    // Only the default port is upgraded, and ":80" is dropped from the result; port 8080 stays on
    // http but can still be cleaned.
    QTest::newRow("explicit port 80 dropped")
        << "http://example.org:80/x" << standard << "https://example.org/x"
        << "https" << 0 << true;
    QTest::newRow("other port") << "http://example.org:8080/" << standard << ""
                                << "" << 0 << false;
    QTest::newRow("other port, cleaned")
        << "http://example.org:8080/?utm_medium=a" << standard << "http://example.org:8080/"
        << "params" << 1 << false;
    QTest::newRow("nothing to do") << "https://example.org/?q=1" << standard << ""
                                   << "" << 0 << false;
    // Cleaning and upgrading switch off independently: with one off, the other still runs.
    QTest::newRow("cleaning off") << "http://example.org/?utm_source=1" << noClean
                                  << "https://example.org/?utm_source=1"
                                  << "https" << 0 << true;
    QTest::newRow("upgrade off") << "http://example.org/" << noUpgrade << ""
                                 << "" << 0 << false;
    QTest::newRow("upgrade off, cleaned")
        << "http://example.org/?_ga=1" << noUpgrade << "http://example.org/"
        << "params" << 1 << false;
    QTest::newRow("shields disabled") << "http://example.org/?fbclid=1" << disabled << ""
                                      << "" << 0 << false;
    // tracker.net matches a plain host rule, yet as a page load it passes, since a rule without
    // $document from an ordinary list does not block documents.
    QTest::newRow("filter rules skip pages") << "https://tracker.net/" << standard << ""
                                             << "" << 0 << false;
}

// Both example.org and tracker.net get the row's shields, so every target in the table uses the
// row's settings.
void TestRequestDecision::navigations()
{
    QFETCH(QString, url);
    QFETCH(SiteShields, shields);
    QFETCH(QString, redirect);
    QFETCH(QString, reason);
    QFETCH(int, removed);
    QFETCH(bool, upgraded);

    ShieldsStore store;
    store.setFilterEngine(engineOf(rules));
    store.setSite(QStringLiteral("example.org"), shields);
    store.setSite(QStringLiteral("tracker.net"), shields);

    // The page itself decides, whatever the previous page was.
    const RequestDecision decision =
        store.decide(url, QStringLiteral("https://unrelated.example/"), document);
    // An empty expected redirect means the action must be None; any other value means Redirect.
    QCOMPARE(int(decision.action),
        int(redirect.isEmpty() ? RequestAction::None : RequestAction::Redirect));
    QCOMPARE(decision.redirectUrl, redirect);
    QCOMPARE(decision.reason, reason);
    QCOMPARE(decision.removedParameters, removed);
    QCOMPARE(decision.httpsUpgraded, upgraded);
}

// Rules that rewrite rather than block: redirect= with a known resource sends a script to an
// orv-neutral URL, an unknown resource falls back to a plain block, and $removeparam strips
// matching parameters from sub-resources as well as pages.
void TestRequestDecision::filterRedirects_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("type");
    QTest::addColumn<SiteShields>("shields"); // for example.org, the page's site
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("redirect");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("removed");

    const SiteShields standard;
    const SiteShields off = with([](SiteShields &s) { s.trackers = TrackerLevel::Off; });
    const int none = int(RequestAction::None);
    const int block = int(RequestAction::Block);
    const int redirect = int(RequestAction::Redirect);
    // reason carries the whole rule including its options, and removed stays 0 because no
    // parameter was touched.
    QTest::newRow("neutral stand-in")
        << "https://ads.net/x.js" << script << standard << redirect << "orv-neutral://r/noop.js"
        << "||ads.net/x.js$script,redirect=noopjs" << 0;
    // no-such-resource is not known to the engine, so the request is blocked and no redirect URL
    // is given.
    QTest::newRow("resource we do not ship")
        << "https://ads.net/y.js" << script << standard << block << ""
        << "||ads.net/y.js$script,redirect=no-such-resource" << 0;
    QTest::newRow("removeparam, sub-resource") << "https://cdn.org/a.js?ref=1&x=2" << script
                                               << standard << redirect << "https://cdn.org/a.js?x=2"
                                               << "params" << 1;
    // On a page load the rule's ref and the built-in removal of utm_source add up to removed 2,
    // reported as one "params" redirect.
    QTest::newRow("removeparam with tracking parameters, page load")
        << "https://example.org/?ref=1&utm_source=2&q=3" << document << standard << redirect
        << "https://example.org/?q=3"
        << "params" << 2;
    // With trackers Off, $removeparam is ignored like any other filter rule.
    QTest::newRow("removeparam, filter rules off")
        << "https://cdn.org/a.js?ref=1" << script << off << none << ""
        << "" << 0;
}

void TestRequestDecision::filterRedirects()
{
    QFETCH(QString, url);
    QFETCH(int, type);
    QFETCH(SiteShields, shields);
    QFETCH(int, action);
    QFETCH(QString, redirect);
    QFETCH(QString, reason);
    QFETCH(int, removed);

    ShieldsStore store;
    // Only these three rules are loaded, so no host rule from the shared list interferes with the
    // rows.
    store.setFilterEngine(engineOf("||ads.net/x.js$script,redirect=noopjs\n"
                                   "||ads.net/y.js$script,redirect=no-such-resource\n"
                                   "$removeparam=ref\n"));
    store.setSite(QStringLiteral("example.org"), shields);
    const RequestDecision decision =
        store.decide(url, QStringLiteral("https://example.org/"), type);
    QCOMPARE(int(decision.action), action);
    QCOMPARE(decision.redirectUrl, redirect);
    QCOMPARE(decision.reason, reason);
    QCOMPARE(decision.removedParameters, removed);
    // substituted must be true exactly when the redirect target uses the orv-neutral scheme.
    QCOMPARE(decision.substituted, redirect.startsWith(QLatin1String("orv-neutral:")));
}

// A site-blocking list blocks the page itself at Standard and Aggressive, ahead of https upgrade
// and URL cleaning; with trackers Off only the upgrade remains, and disabled shields let the page
// load.
void TestRequestDecision::harmfulPages_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<SiteShields>("shields"); // for the target's site
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("reason");

    const SiteShields standard;
    const SiteShields aggressive =
        with([](SiteShields &s) { s.trackers = TrackerLevel::Aggressive; });
    const SiteShields off = with([](SiteShields &s) { s.trackers = TrackerLevel::Off; });
    const SiteShields disabled = with([](SiteShields &s) { s.enabled = false; });
    const int none = int(RequestAction::None);
    const int block = int(RequestAction::Block);
    const int redirect = int(RequestAction::Redirect);

    QTest::newRow("harmful site") << "https://evil.example/" << standard << block
                                  << "||evil.example^";
    QTest::newRow("harmful site, aggressive")
        << "https://www.evil.example/a" << aggressive << block << "||evil.example^";
    QTest::newRow("blocked before upgrade and cleaning")
        << "http://evil.example/?utm_source=x" << standard << block << "||evil.example^";
    QTest::newRow("filter rules off for the site")
        << "http://evil.example/" << off << redirect << "https";
    QTest::newRow("shields off for the site") << "https://evil.example/" << disabled << none << "";
    // phish.example is blocked by a $document rule in the ordinary list, while spared.example,
    // though on the site-blocking list, is let through by a document exception.
    QTest::newRow("document rule")
        << "https://phish.example/login" << standard << block << "||phish.example^$document";
    QTest::newRow("document exception") << "https://spared.example/" << standard << none << "";
    // tracker.net appears only in the ordinary list without $document, so its page loads.
    QTest::newRow("ordinary tracker host") << "https://tracker.net/" << standard << none << "";
}

void TestRequestDecision::harmfulPages()
{
    QFETCH(QString, url);
    QFETCH(SiteShields, shields);
    QFETCH(int, action);
    QFETCH(QString, reason);

    std::vector<ParsedList> lists;
    // The first list is flagged as site-blocking after parsing; the second is the shared rules
    // plus a document rule and a document exception, and both go into one engine.
    lists.push_back(parseFilterText("||evil.example^\n||spared.example^\n"));
    lists.back().blocksSites = true;
    lists.push_back(parseFilterText(
        std::string(rules) + "||phish.example^$document\n@@||spared.example^$document\n"));
    ShieldsStore store;
    store.setFilterEngine(FilterEngine::build(std::move(lists)));
    // Settings go under the target's own host, because for page loads the target decides, not the
    // first party passed below.
    store.setSite(QUrl(url).host(), shields);

    const RequestDecision decision =
        store.decide(url, QStringLiteral("https://unrelated.example/"), document);
    QCOMPARE(int(decision.action), action);
    QCOMPARE(decision.reason, reason);

    // What the page loads from its own site is judged as before: a host rule blocks nothing of
    // the page's own site under Standard.
    if (action == int(RequestAction::Block) && shields.trackers == TrackerLevel::Standard) {
        const QString own = QStringLiteral("https://%1/app.js").arg(QUrl(url).host());
        QCOMPARE(int(store.decide(own, url, script).action), int(RequestAction::None));
    }
}

void TestRequestDecision::httpsFailedSite()
{
    ShieldsStore store;
    QVERIFY(store.shouldUpgradeHttps(QStringLiteral("http://www.example.net/")));
    store.markHttpsFailed(QStringLiteral("example.net"));
    QVERIFY(!store.shouldUpgradeHttps(QStringLiteral("http://www.example.net/")));
    QVERIFY(store.shouldUpgradeHttps(QStringLiteral("http://shop.example.net/")));
    const RequestDecision decision =
        store.decide(QStringLiteral("http://example.net/?utm_id=3"), QString(), document);
    QCOMPARE(decision.redirectUrl, QStringLiteral("http://example.net/"));
    QCOMPARE(decision.reason, QStringLiteral("params"));
    QVERIFY(!decision.httpsUpgraded);
}

// Only http URLs with a dotted host name on the default port are upgraded; IP literals,
// single-label hosts, hosts ending in the listed local suffixes and URLs without a host stay on
// http.
void TestRequestDecision::upgradeCheck_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("upgrade");

    QTest::newRow("plain") << "http://example.org/a" << true;
    QTest::newRow("port 80") << "http://example.org:80/" << true;
    QTest::newRow("port 8080") << "http://example.org:8080/" << false;
    QTest::newRow("port 443") << "http://example.org:443/" << false;
    QTest::newRow("already https") << "https://example.org/" << false;
    QTest::newRow("ipv4") << "http://192.168.0.1/" << false;
    QTest::newRow("ipv6") << "http://[2001:db8::1]/" << false;
    QTest::newRow("no dot") << "http://intranet/" << false;
    QTest::newRow("localhost") << "http://app.localhost/" << false;
    QTest::newRow("lan") << "http://nas.lan/" << false;
    QTest::newRow("local") << "http://printer.local/" << false;
    QTest::newRow("internal") << "http://wiki.corp.internal/" << false;
    QTest::newRow("home.arpa") << "http://router.home.arpa/" << false;
    // mylocal fails for having no dot, and example.locale passes because a local suffix must match
    // a whole final label.
    QTest::newRow("suffix without dot boundary") << "http://mylocal/" << false;
    QTest::newRow("looks local, is not") << "http://example.locale/" << true;
    QTest::newRow("no host") << "http:///path" << false;
}

// A fresh store has no failed sites, so only the URL itself decides here.
void TestRequestDecision::upgradeCheck()
{
    QFETCH(QString, url);
    QFETCH(bool, upgrade);
    ShieldsStore store;
    QCOMPARE(store.shouldUpgradeHttps(url), upgrade);
}

// Site-specific selectors come before generic ones; trackers Off, disabled shields, an allowlisted
// page or a URL without a host yield none, and script blocking makes no difference.
void TestRequestDecision::cosmetic_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<SiteShields>("shields");
    QTest::addColumn<QStringList>("selectors");

    const SiteShields standard;
    const SiteShields off = with([](SiteShields &s) { s.trackers = TrackerLevel::Off; });
    const SiteShields disabled = with([](SiteShields &s) { s.enabled = false; });
    const SiteShields scriptsOff = with([](SiteShields &s) { s.blockScripts = true; });

    QTest::newRow("specific first")
        << "https://www.example.org/" << standard << QStringList {".banner", ".ad"};
    QTest::newRow("trackers off") << "https://www.example.org/" << off << QStringList {};
    QTest::newRow("shields disabled") << "https://www.example.org/" << disabled << QStringList {};
    QTest::newRow("script blocking irrelevant")
        << "https://www.example.org/" << scriptsOff << QStringList {".banner", ".ad"};
    QTest::newRow("allowlisted page") << "https://allowed.org/" << standard << QStringList {};
    QTest::newRow("no host") << "data:text/html,x" << standard << QStringList {};
}

// Converts the std::string selectors to QStrings so the whole ordered list is compared in one
// QCOMPARE.
void TestRequestDecision::cosmetic()
{
    QFETCH(QString, page);
    QFETCH(SiteShields, shields);
    QFETCH(QStringList, selectors);

    ShieldsStore store;
    store.setFilterEngine(engineOf(rules));
    store.setSite(QUrl(page).host(), shields);
    QStringList got;
    for (const std::string &selector : store.cosmeticFor(page).selectors)
        got.append(QString::fromStdString(selector));
    QCOMPARE(got, selectors);
}

// After setFilterEngine(nullptr) the store still reports an engine, and that engine leaves a
// tracker request unblocked that the shared rules would block.
void TestRequestDecision::nullEngineFallsBackToEmpty()
{
    ShieldsStore store;
    QVERIFY(store.filterEngine());
    store.setFilterEngine(nullptr);
    QVERIFY(store.filterEngine());
    const RequestDecision decision = store.decide(QStringLiteral("https://cdn.tracker.net/t.js"),
        QStringLiteral("https://example.org/"), script);
    QCOMPARE(int(decision.action), int(RequestAction::None));
}

// Consecutive requests of one page share what is learnt about the page; a new engine or a
// changed site setting must still be seen by the very next request.
void TestRequestDecision::answersFollowChanges()
{
    ShieldsStore store;
    // allowing and the engine built further down share their text but are separate objects, so the
    // third check shows a newly installed engine is used even when its rules match an earlier one.
    const auto allowing = engineOf("||tracker.net^\n@@||allowed.org^$document\n");
    const auto strict = engineOf("||tracker.net^\n");
    const QString tracker = QStringLiteral("https://cdn.tracker.net/t.js");
    const QString page = QStringLiteral("https://allowed.org/");
    // Captures the store by reference, so each call sees its current engine and sites.
    const auto action = [&] { return store.decide(tracker, page, script).action; };

    store.setFilterEngine(allowing);
    QCOMPARE(action(), RequestAction::None);
    store.setFilterEngine(strict);
    QCOMPARE(action(), RequestAction::Block);
    store.setFilterEngine(engineOf("||tracker.net^\n@@||allowed.org^$document\n"));
    QCOMPARE(action(), RequestAction::None);
    store.setFilterEngine(strict);

    SiteShields off;
    off.enabled = false;
    // Disabling allowed.org turns the strict engine's Block into None, and resetSite brings Block
    // back on the next call.
    store.setSite(QStringLiteral("allowed.org"), off);
    QCOMPARE(action(), RequestAction::None);
    store.resetSite(QStringLiteral("allowed.org"));
    QCOMPARE(action(), RequestAction::Block);

    // Another page in between, then back.
    QCOMPARE(store.decide(tracker, QStringLiteral("https://tracker.net/"), script).action,
        RequestAction::None);
    // After a request with another page and one with no page, the allowed.org request must again
    // be blocked rather than reuse an answer from the page in between.
    QCOMPARE(store.decide(tracker, QString(), script).action, RequestAction::None);
    QCOMPARE(action(), RequestAction::Block);
}

// Request threads decide while another thread swaps engines and edits sites, the way the GUI
// thread does while pages load.
void TestRequestDecision::concurrentDecisions()
{
    ShieldsStore store;
    const auto blocking = engineOf(rules);
    const auto empty = engineOf("");
    store.setFilterEngine(blocking);
    std::atomic<int> notifications {0};
    // Reads the store back from inside the notification, as the owner does, while readers keep
    // deciding; a relaxed counter suffices since only the total is checked.
    store.onChanged = [&] {
        store.toJson(); // the owner reads back on notification
        notifications.fetch_add(1, std::memory_order_relaxed);
    };

    std::atomic<bool> stop {false};
    std::atomic<int> wrongAnswers {0};
    std::vector<std::thread> readers;
    // Three readers, each on its own page site0, site1 or site2.example.org, matching the sites
    // the writer cycles through.
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            const QString page = QStringLiteral("https://site%1.example.org/").arg(t);
            int rounds = 0;
            // Runs until the writer has stopped and at least 200 rounds are done, so each reader
            // overlaps the edits and still does work if the writer finishes first.
            while (!stop.load(std::memory_order_relaxed) || rounds < 200) {
                ++rounds;
                const RequestDecision d =
                    store.decide(QStringLiteral("https://cdn.tracker.net/t.js"), page, script);
                // Depending on the moment: blocked by the rule or by script blocking, or let
                // through by the empty engine or a disabled site; never anything else.
                if (d.action == RequestAction::Redirect
                    || (d.action == RequestAction::Block && d.reason != QLatin1String("script")
                        && d.reason != QLatin1String("||tracker.net^")))
                    wrongAnswers.fetch_add(1);
                // These calls exercise navigation, cosmetic and upgrade paths concurrently; their
                // results are not checked.
                store.decide(
                    QStringLiteral("http://site.example.org/?fbclid=1"), QString(), document);
                store.cosmeticFor(page);
                store.shouldUpgradeHttps(page);
            }
        });
    }

    // Each iteration picks the engine by i % 2, the site by i % 3, blocks scripts when i is a
    // multiple of 3 and disables shields when it is a multiple of 5; e.g. i = 21 installs the
    // empty engine, writes site0.example.org with scripts blocked, then resets it since 21 % 7 ==
    // 0.
    std::thread writer([&] {
        for (int i = 0; i < 400; ++i) {
            store.setFilterEngine(i % 2 ? empty : blocking);
            const QString site = QStringLiteral("site%1.example.org").arg(i % 3);
            SiteShields shields;
            shields.blockScripts = i % 3 == 0;
            shields.enabled = i % 5 != 0;
            store.setSite(site, shields);
            if (i % 7 == 0)
                store.resetSite(site);
            if (i % 11 == 0)
                store.setDefaults(i % 2 ? SiteShields() : shields);
            if (i % 13 == 0)
                store.load(store.toJson());
            // Marks a distinct host on every iteration, so the failed set keeps changing under the
            // readers' upgrade checks.
            store.markHttpsFailed(QStringLiteral("h%1.example.org").arg(i));
        }
        // Set only after the last edit, so readers finish their remaining rounds against the final
        // state.
        stop.store(true);
    });

    // Joining the writer first ensures stop is set before waiting on readers whose loops depend on
    // it.
    writer.join();
    for (std::thread &reader : readers)
        reader.join();
    QCOMPARE(wrongAnswers.load(), 0);
    // At least one notification shows onChanged, with its toJson call, ran during the concurrent
    // edits.
    QVERIFY(notifications.load() > 0);
}

// Generates a main that creates a non-GUI application and runs every test slot; the moc include
// supplies the Q_OBJECT code for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRequestDecision)
#include "tst_requestdecision.moc"
