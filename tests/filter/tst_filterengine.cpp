/*
 * Tests the network side of FilterEngine: whether a request is blocked and by which rule, redirect
 * resources, removed query parameters, pop-ups, page loads and page allow-listing. It also tests
 * how MatchRequest splits out the host and collects tokens. engineOf splits one text on "----"
 * into separately parsed lists, so rows can depend on list order. Most tests build a MatchRequest
 * from a URL, a page URL and a resource type number from typeOf, pass it to one engine query, and
 * compare the blocked flag and the text of the deciding rule. Most tests come in data/slot pairs.
 * realLists builds one static engine from two trimmed list fixtures and reuses it for every row.
 */
#include "filter/filterengine.h"
#include "filter/filterparser.h"
#include "filter/matchrequest.h"

#include "support/testsupport.h"

#include <QTest>

using namespace orv::core;

namespace {

// An engine from list texts separated by "----".
std::shared_ptr<const FilterEngine> engineOf(const QString &lists)
{
    // QString::split keeps empty pieces. The newlines around "----" stay at the ends of the
    // neighbouring pieces, so each list may start or end with an empty line.
    std::vector<ParsedList> parsed;
    for (const QString &text : lists.split(QStringLiteral("----"))) {
        // The string_view passed to parseFilterText points into bytes, which lives only for this
        // iteration of the loop.
        const QByteArray bytes = text.toUtf8();
        parsed.push_back(
            parseFilterText(std::string_view(bytes.constData(), size_t(bytes.size()))));
    }
    // Lists keep the order in which they appear in the text. The badfilter rows depend on that
    // when they say "earlier" and "later".
    return FilterEngine::build(std::move(parsed));
}

// Looks up a resource type by its name ("script", "image", "document", "main_frame", …) and
// returns its integer value, the form MatchRequest's constructor takes.
int typeOf(const QString &name)
{
    return int(resourceTypeFromName(name.toStdString()));
}

} // namespace

// Qt Test runs each private slot as a test function; X_data adds the rows that X reads with
// QFETCH.
class TestFilterEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decide_data();
    void decide();
    void hostRange_data();
    void hostRange();
    void duplicateRulesKeptOnce();
    void requestMethod();
    void popups();
    void redirects_data();
    void redirects();
    void removeParams_data();
    void removeParams();
    void requestWithoutFirstParty();
    void emptyEngine();
    void counts();
    void pageAllowed_data();
    void pageAllowed();
    void pageBlocked_data();
    void pageBlocked();
    void manyTokensInOneUrl();
    void tokenAtEveryOffset_data();
    void tokenAtEveryOffset();
    void realLists_data();
    void realLists();
};

// Each row gives the rules (one per line, lists split by "----"), the request URL, the page URL,
// the type name and the expected result. The expected rule text may be an exception's text when
// the request is allowed. An empty text means no rule decided.
void TestFilterEngine::decide_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<QString>("rule"); // text of the deciding rule, empty for none

    // A host anchor "||" followed by the separator "^": it matches the host or any subdomain, with
    // a separator right after the name.
    const QString host = QStringLiteral("||ads.example^");
    QTest::newRow("host rule, subdomain") << host << "https://cdn.ads.example/x.js"
                                          << "https://news.example.org/"
                                          << "script" << true << host;
    // After "ads.example" comes ".org", and '.' is not a separator, so the rule does not match.
    QTest::newRow("host rule, other domain") << host << "https://ads.example.org/x.js"
                                             << "https://news.example.org/"
                                             << "script" << false << "";
    // "||" only matches at the start of a host label, so "notads.example" does not count as
    // ads.example.
    QTest::newRow("host rule, no label boundary") << host << "https://notads.example/x.js"
                                                  << "https://news.example.org/"
                                                  << "script" << false << "";
    // User info, port and upper case in the host do not prevent the match.
    QTest::newRow("host rule, port and user") << host << "https://u:p@ADS.example:8443/x"
                                              << "https://news.example.org/"
                                              << "image" << true << host;
    // A plain block rule leaves document requests alone even on its own host.
    QTest::newRow("documents are not blocked by default") << host << "https://ads.example/"
                                                          << "https://ads.example/"
                                                          << "document" << false << "";
    // $document also blocks the type named main_frame.
    QTest::newRow("document option") << "||ads.example^$document"
                                     << "https://ads.example/"
                                     << "https://ads.example/"
                                     << "main_frame" << true << "||ads.example^$document";
    // Both rules match a.b.example. The reported rule is the one for the longer host, a.b.example.
    QTest::newRow("longest host suffix first") << "||b.example^\n||a.b.example^$image"
                                               << "https://a.b.example/x.png"
                                               << "https://news.example.org/"
                                               << "image" << true << "||a.b.example^$image";

    // Exceptions and important.
    const QString withException = host + "\n@@||ads.example^$script";
    // A matching exception allows the request and is reported as the deciding rule.
    QTest::newRow("exception allows") << withException << "https://ads.example/x.js"
                                      << "https://news.example.org/"
                                      << "script" << false << "@@||ads.example^$script";
    // The exception covers scripts only. For an image the plain block still decides.
    QTest::newRow("exception of another type") << withException << "https://ads.example/x.png"
                                               << "https://news.example.org/"
                                               << "image" << true << host;
    // $important blocks despite the matching exception, and it is the reported rule.
    QTest::newRow("important beats exception") << withException + "\n||ads.example^$important"
                                               << "https://ads.example/x.js"
                                               << "https://news.example.org/"
                                               << "script" << true << "||ads.example^$important";
    // A plain block and an exception both match, yet the important rule, whose pattern is not
    // host-anchored, is still found and reported.
    QTest::newRow("important exception found after plain block")
        << "||ads.example^\n/x.js$important\n@@||ads.example^"
        << "https://ads.example/x.js"
        << "https://news.example.org/"
        << "script" << true << "/x.js$important";

    // Badfilter across lists.
    QTest::newRow("badfilter in a later list")
        << "||example.org^$third-party\n----\n||example.org^$third-party,badfilter"
        << "https://example.org/x"
        << "https://news.example.com/"
        << "script" << false << "";
    // Badfilter cancels only the rule with the same options. The plain ||example.org^ is untouched
    // and is reported as the block.
    QTest::newRow("badfilter in an earlier list leaves the plain rule")
        << "||example.org^$third-party,badfilter\n----\n||example.org^$third-party\n||example.org^"
        << "https://example.org/x"
        << "https://news.example.com/"
        << "script" << true << "||example.org^";

    // Patterns.
    QTest::newRow("end anchor") << "/ads.js|"
                                << "https://x.example/ads.js"
                                << "https://x.example/"
                                << "script" << true << "/ads.js|";
    // "|" at the end requires the URL to end there, so a following query string stops the match.
    QTest::newRow("end anchor, query follows") << "/ads.js|"
                                               << "https://x.example/ads.js?v=1"
                                               << "https://x.example/"
                                               << "script" << false << "";
    // '?' counts as a separator.
    QTest::newRow("separator, query") << "ads^"
                                      << "https://x.example/ads?x"
                                      << "https://x.example/"
                                      << "image" << true << "ads^";
    // '/' counts as a separator.
    QTest::newRow("separator, slash") << "ads^"
                                      << "https://x.example/ads/"
                                      << "https://x.example/"
                                      << "image" << true << "ads^";
    // The end of the URL satisfies a trailing "^".
    QTest::newRow("separator, end") << "ads^"
                                    << "https://x.example/ads"
                                    << "https://x.example/"
                                    << "image" << true << "ads^";
    // A letter is no separator, so "adsx" does not match "ads^".
    QTest::newRow("separator, letter") << "ads^"
                                       << "https://x.example/adsx"
                                       << "https://x.example/"
                                       << "image" << false << "";
    // A leading "^" needs a separator before the text: here it is the '/' before "adframe".
    QTest::newRow("leading separator") << "^adframe^"
                                       << "https://x.example/a/adframe?id=1"
                                       << "https://x.example/"
                                       << "image" << true << "^adframe^";
    // 'x' before "adframe" fails the leading "^".
    QTest::newRow("leading separator, letter before") << "^adframe^"
                                                      << "https://x.example/a/xadframe?id=1"
                                                      << "https://x.example/"
                                                      << "image" << false << "";
    // A pattern whose start occurs more than once is tried from each occurrence until one
    // gets past its first "*"; from there the "*" covers every later start.
    QTest::newRow("wildcard, first occurrence fails before the star")
        << "/ads^*/pixel"
        << "https://x.example/adsx/ads/p/pixel"
        << "https://x.example/"
        << "image" << true << "/ads^*/pixel";
    // "/ad/" occurs twice, and after either one "/banner" ends the URL, so the end anchor holds.
    QTest::newRow("wildcard, rest found after a later occurrence")
        << "/ad/*/banner|"
        << "https://x.example/ad/ad/x/banner"
        << "https://x.example/"
        << "image" << true << "/ad/*/banner|";
    // After every "/ad/" the only "/banner" is followed by ".gif", so the "|" end anchor fails
    // each time.
    QTest::newRow("wildcard, rest nowhere after any occurrence")
        << "/ad/*/banner|"
        << "https://x.example/ad/ad/ad/banner.gif"
        << "https://x.example/"
        << "image" << false << "";
    // The host starts with "cdn.example", but a '.' follows it there. The second "cdn.example"
    // label run is followed by '/', which satisfies "^", and "/track" comes later.
    QTest::newRow("wildcard, host anchor at a later label")
        << "||cdn.example^*/track"
        << "https://cdn.example.cdn.example/x/track"
        << "https://x.example/"
        << "image" << true << "||cdn.example^*/track";
    // '%' is not a separator, so "ads%20" fails "ads^".
    QTest::newRow("percent is no separator") << "ads^"
                                             << "https://x.example/ads%20"
                                             << "https://x.example/"
                                             << "image" << false << "";
    // A single leading "|" anchors the pattern at the first byte of the URL.
    QTest::newRow("start anchor") << "|https://start.example/ad"
                                  << "https://start.example/ad/1"
                                  << "https://x.example/"
                                  << "image" << true << "|https://start.example/ad";
    // The same text later in the query does not satisfy the start anchor.
    QTest::newRow("start anchor, not at start") << "|https://start.example/ad"
                                                << "https://x.example/?u=https://start.example/ad"
                                                << "https://x.example/"
                                                << "image" << false << "";
    // "12" fills the "*", "/img" follows, and '?' satisfies "^".
    QTest::newRow("wildcard") << "/banner/*/img^"
                              << "https://x.example/banner/12/img?x"
                              << "https://x.example/"
                              << "image" << true << "/banner/*/img^";
    // "/banner/" uses up the slash, so no "/img" is left after it, and the rule fails.
    QTest::newRow("wildcard needs its parts") << "/banner/*/img^"
                                              << "https://x.example/banner/img"
                                              << "https://x.example/"
                                              << "image" << false << "";
    // The host anchor reaches the subdomain www, and the path part must follow the host directly.
    QTest::newRow("host anchor with path") << "||example.com/ads/"
                                           << "https://www.example.com/ads/1"
                                           << "https://x.example/"
                                           << "image" << true << "||example.com/ads/";
    // "example.com" is followed by ".evil.net", not "/ads/", so the host anchor does not match
    // across labels.
    QTest::newRow("host anchor not across labels") << "||example.com/ads/"
                                                   << "https://x.example.com.evil.net/ads/1"
                                                   << "https://x.example/"
                                                   << "image" << false << "";
    // Matching ignores case by default: "/adserver/" matches "AdServer".
    QTest::newRow("case folded") << "/adserver/"
                                 << "https://x.example/AdServer/1"
                                 << "https://x.example/"
                                 << "image" << true << "/adserver/";
    // $match-case turns case folding off, so "AdServer" in the rule does not match "adserver".
    QTest::newRow("match-case") << "/AdServer/$match-case"
                                << "https://x.example/adserver/1"
                                << "https://x.example/"
                                << "image" << false << "";
    // Non-ASCII letters are compared as UTF-8 bytes and match the same letter in the URL.
    QTest::newRow("non-ASCII bytes") << QStringLiteral("/wérbung/") << "https://x.example/wérbung/a"
                                     << "https://x.example/"
                                     << "image" << true << QStringLiteral("/wérbung/");
    // "é" and "e" differ, so the rule does not match.
    QTest::newRow("non-ASCII bytes differ")
        << QStringLiteral("/wérbung/") << "https://x.example/werbung/a"
        << "https://x.example/"
        << "image" << false << "";
    // Braces, angle brackets, a quote and a backquote take part in matching, and letters still
    // fold case: "x{Y}" matches "X{y}".
    QTest::newRow("bytes outside the usual URL alphabet") << "/x{Y}<z>\"`/"
                                                          << "https://x.example/X{y}<Z>\"`/1"
                                                          << "https://x.example/"
                                                          << "image" << true << "/x{Y}<z>\"`/";
    // A regular expression with capitals and $match-case matches the URL with the same capitals.
    QTest::newRow("match-case expression with capitals")
        << "/\\/Ab[0-9]Cd\\.js/$match-case"
        << "https://x.example/Ab1Cd.js"
        << "https://x.example/"
        << "script" << true << "/\\/Ab[0-9]Cd\\.js/$match-case";
    // The pattern "-a-" is found inside the path "/-a-/b" and blocks the image.
    QTest::newRow("token-less rule") << "-a-"
                                     << "https://x.example/-a-/b"
                                     << "https://x.example/"
                                     << "image" << true << "-a-";
    // A regular-expression rule limited to scripts matches "banner123".
    QTest::newRow("regex") << "/banner\\d+/$script"
                           << "https://x.example/banner123.js"
                           << "https://x.example/"
                           << "script" << true << "/banner\\d+/$script";
    // The same rule skips an image request even though the URL matches.
    QTest::newRow("regex, other type") << "/banner\\d+/$script"
                                       << "https://x.example/banner123.js"
                                       << "https://x.example/"
                                       << "image" << false << "";
    // The expression holds a non-ASCII letter, and the URL with that letter still matches.
    QTest::newRow("regex, address not ASCII") << "/\u00fcber\\d/$script"
                                              << "https://x.example/\u00fcber1.js"
                                              << "https://x.example/"
                                              << "script" << true << "/\u00fcber\\d/$script";
    // An expression with a character class in place of a fixed letter still matches "adv.".
    QTest::newRow("regex without literal") << "/ad[sv]\\./"
                                           << "https://x.example/adv.js"
                                           << "https://x.example/"
                                           << "script" << true << "/ad[sv]\\./";

    // Party and page domains.
    QTest::newRow("third-party") << "||tracker.net^$third-party"
                                 << "https://tracker.net/t.js"
                                 << "https://news.example.com/"
                                 << "script" << true << "||tracker.net^$third-party";
    // The request and the page share the site tracker.net, so the request is not third-party.
    QTest::newRow("third-party, same site") << "||tracker.net^$third-party"
                                            << "https://cdn.tracker.net/t.js"
                                            << "https://www.tracker.net/"
                                            << "script" << false << "";
    // $1p limits the rule to first-party requests. This one comes from another site.
    QTest::newRow("first-party only") << "/t.js$1p"
                                      << "https://tracker.net/t.js"
                                      << "https://news.example.com/"
                                      << "script" << false << "";
    // A rule with no pattern and a domain option applies on a subdomain of the listed page domain.
    QTest::newRow("domain rule on a subdomain") << "$script,domain=example.org"
                                                << "https://cdn.other.net/x.js"
                                                << "https://shop.example.org/"
                                                << "script" << true << "$script,domain=example.org";
    // The page example.com is not in the domain list.
    QTest::newRow("domain rule elsewhere") << "$script,domain=example.org"
                                           << "https://cdn.other.net/x.js"
                                           << "https://example.com/"
                                           << "script" << false << "";
    // The excluded subdomain wins over its included parent domain.
    QTest::newRow("excluded page domain") << "/ads/$domain=example.org|~shop.example.org"
                                          << "https://cdn.net/ads/1"
                                          << "https://shop.example.org/"
                                          << "image" << false << "";
    QTest::newRow("included page domain")
        << "/ads/$domain=example.org|~shop.example.org"
        << "https://cdn.net/ads/1"
        << "https://www.example.org/"
        << "image" << true << "/ads/$domain=example.org|~shop.example.org";

    // Entity domains: the registrable domain without its public suffix, on any suffix.
    const QString entity = QStringLiteral("/ads/$domain=example.*|~shop.example.*");
    // "example.*" matches the page example.com.
    QTest::newRow("entity, .com") << entity << "https://cdn.net/ads/1"
                                  << "https://example.com/"
                                  << "image" << true << entity;
    // The entity matches below a two-label suffix such as co.uk.
    QTest::newRow("entity, subdomain of .co.uk") << entity << "https://cdn.net/ads/1"
                                                 << "https://www.example.co.uk/"
                                                 << "image" << true << entity;
    // shop.example.de is caught by the exclusion ~shop.example.*.
    QTest::newRow("entity, excluded subdomain") << entity << "https://cdn.net/ads/1"
                                                << "https://shop.example.de/"
                                                << "image" << false << "";
    // "notexample" is a different name, so the entity does not match.
    QTest::newRow("entity, other name") << entity << "https://cdn.net/ads/1"
                                        << "https://notexample.com/"
                                        << "image" << false << "";
    // Here "example.com" is only the leading labels of a host under evil.net, so the entity name
    // does not match.
    QTest::newRow("entity, name is a suffix label") << entity << "https://cdn.net/ads/1"
                                                    << "https://example.com.evil.net/"
                                                    << "image" << false << "";
    // from= with an entity selects the page example.org for a rule without a pattern.
    QTest::newRow("entity without a pattern") << "$script,from=example.*"
                                              << "https://cdn.net/x.js"
                                              << "https://example.org/"
                                              << "script" << true << "$script,from=example.*";
    // An exception limited to an entity allows the request on example.fr and is reported.
    QTest::newRow("entity, exception") << "||ads.net^\n@@||ads.net^$domain=example.*"
                                       << "https://ads.net/x.js"
                                       << "https://example.fr/"
                                       << "script" << false << "@@||ads.net^$domain=example.*";
    // Unicode domains match the ACE form requests carry.
    QTest::newRow("unicode host rule") << "||пример.рф^"
                                       << "https://cdn.xn--e1afmkfd.xn--p1ai/x.js"
                                       << "https://example.org/"
                                       << "script" << true << "||пример.рф^";
    // A domain option written in Unicode matches the ACE page host.
    QTest::newRow("unicode page domain") << "/ads/$domain=пример.рф"
                                         << "https://cdn.net/ads/1"
                                         << "https://xn--e1afmkfd.xn--p1ai/"
                                         << "image" << true << "/ads/$domain=пример.рф";
    // Options on the request's own host.
    const QString denyallow = QStringLiteral("*$script,denyallow=cdn.net,domain=example.org");
    // denyallow looks at the request's host: js.cdn.net is under cdn.net and is spared, with no
    // rule reported.
    QTest::newRow("denyallow spares") << denyallow << "https://js.cdn.net/x.js"
                                      << "https://example.org/"
                                      << "script" << false << "";
    // The other host is not listed in denyallow, so the rule blocks it.
    QTest::newRow("denyallow blocks the rest") << denyallow << "https://other.net/x.js"
                                               << "https://example.org/"
                                               << "script" << true << denyallow;
    // to= also looks at the request's host, and accepts entities and "~" exclusions.
    const QString to = QStringLiteral("*$script,to=tracker.*|~good.tracker.com");
    QTest::newRow("to, entity") << to << "https://x.tracker.io/t.js"
                                << "https://example.org/"
                                << "script" << true << to;
    // The exclusion ~good.tracker.com spares that host even though it belongs to the tracker
    // entity.
    QTest::newRow("to, excluded") << to << "https://good.tracker.com/t.js"
                                  << "https://example.org/"
                                  << "script" << false << "";
    // cdn.net is not listed in to=, so the rule does not apply.
    QTest::newRow("to, other host") << to << "https://cdn.net/t.js"
                                    << "https://example.org/"
                                    << "script" << false << "";
    // The request has no method set, which counts as GET, so a rule for POST does not apply.
    QTest::newRow("method, not this one") << "||api.net^$method=post"
                                          << "https://api.net/x"
                                          << "https://example.org/"
                                          << "xmlhttprequest" << false << "";
    // ~post allows every method except POST, so GET is blocked.
    QTest::newRow("method, negated") << "||api.net^$method=~post"
                                     << "https://api.net/x"
                                     << "https://example.org/"
                                     << "xmlhttprequest" << true << "||api.net^$method=~post";
    // genericblock: on the pages it names, rules without page domains do not block.
    const QString genericblock =
        QStringLiteral("||ads.net^\n/banner/$domain=news.org\n@@||news.org^$genericblock");
    // On news.org the generic ||ads.net^ is dropped, with no rule reported.
    QTest::newRow("genericblock, generic rule") << genericblock << "https://ads.net/x.js"
                                                << "https://news.org/"
                                                << "script" << false << "";
    // The rule limited to domain=news.org still blocks on that page.
    QTest::newRow("genericblock, specific rule") << genericblock << "https://ads.net/banner/1.png"
                                                 << "https://news.org/"
                                                 << "image" << true << "/banner/$domain=news.org";
    // genericblock is limited to news.org, so on other pages the generic rule blocks as usual.
    QTest::newRow("genericblock, other page") << genericblock << "https://ads.net/x.js"
                                              << "https://other.org/"
                                              << "script" << true << "||ads.net^";
    // The genericblock exception's pattern covers this URL, yet it is not reported as allowing it:
    // no rule decides, and the text is empty.
    QTest::newRow("genericblock allows no request to the host")
        << genericblock << "https://news.org/ads.js"
        << "https://example.org/"
        << "script" << false << "";
}

// decision.text is copied into a std::string before comparison, so an empty text compares equal to
// an empty QString.
void TestFilterEngine::decide()
{
    QFETCH(QString, rules);
    QFETCH(QString, url);
    QFETCH(QString, page);
    QFETCH(QString, type);
    QFETCH(bool, blocked);
    QFETCH(QString, rule);
    const auto engine = engineOf(rules);
    const MatchRequest request(url.toStdString(), page.toStdString(), typeOf(type));
    const FilterDecision decision = engine->decide(request);
    QCOMPARE(decision.blocked, blocked);
    QCOMPARE(QString::fromStdString(std::string(decision.text)), rule);
}

void TestFilterEngine::duplicateRulesKeptOnce()
{
    // The copy in a list of harmful sites still stops page loads, though the first is kept.
    std::vector<ParsedList> lists;
    lists.push_back(parseFilterText("||evil.example^\n||ads.example^"));
    lists.push_back(parseFilterText("||evil.example^"));
    // The flag is set after parsing and before build, so only the second list's host rules can
    // also stop page loads.
    lists.back().blocksSites = true;
    const auto engine = FilterEngine::build(std::move(lists));
    // networkRuleCount counts all three parsed rules, the duplicate included.
    QCOMPARE(engine->networkRuleCount(), 3);
    // The copy in the flagged list stops the page load.
    QVERIFY(engine->decidePage("https://evil.example/").blocked);
    // ads.example is only in the ordinary list, so its page still loads.
    QVERIFY(!engine->decidePage("https://ads.example/").blocked);
    const MatchRequest request("https://evil.example/x.js", "https://a.org/", typeOf("script"));
    // The rule is reported by its text, which both copies share.
    QCOMPARE(QString::fromStdString(std::string(engine->decide(request).text)), "||evil.example^");
}

void TestFilterEngine::requestMethod()
{
    const auto engine = engineOf(QStringLiteral("||api.net^$method=post|put"));
    MatchRequest request("https://api.net/x", "https://example.org/", typeOf("xmlhttprequest"));
    QVERIFY(!engine->decide(request).blocked); // unknown counts as GET
    // With PUT set, the method matches the post|put list.
    request.method = MethodPut;
    QVERIFY(engine->decide(request).blocked);
}

void TestFilterEngine::popups()
{
    const auto engine = engineOf(QStringLiteral(
        "||pop.net^$popup\n@@||pop.net/ok^$popup\n||ads.net^$popup,domain=example.org"));
    // A plain $popup rule blocks the pop-up.
    QVERIFY(engine->decidePopup("https://pop.net/x", "https://example.org/").blocked);
    // The exception's path "/ok" covers this pop-up.
    QVERIFY(!engine->decidePopup("https://pop.net/ok/1", "https://example.org/").blocked);
    // A $popup rule limited to example.org blocks a pop-up opened from that page.
    QVERIFY(engine->decidePopup("https://ads.net/", "https://example.org/").blocked);
    // The same rule does not reach a pop-up opened from another page.
    QVERIFY(!engine->decidePopup("https://ads.net/", "https://other.org/").blocked);
    // Pop-up rules block no ordinary request.
    const MatchRequest request("https://pop.net/x", "https://example.org/", typeOf("script"));
    QVERIFY(!engine->decide(request).blocked);
}

void TestFilterEngine::redirects_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<QString>("redirect");

    // $redirect both blocks the request and names the resource to serve.
    QTest::newRow("redirect") << "||ads.net^$script,redirect=noopjs" << true << "noopjs";
    // ":10" gives the redirect-rule a priority of 10, and it wins over the unprioritised redirect.
    QTest::newRow("higher priority wins")
        << "||ads.net^$script,redirect=noopjs\n||ads.net/x.js$redirect-rule=noop.js:10" << true
        << "noop.js";
    // The exception for noop.js takes out the higher-priority choice, and the lower one, noopjs,
    // is used.
    QTest::newRow("cancelled priority leaves the next")
        << "||ads.net^$script,redirect=noopjs\n||ads.net/x.js$redirect-rule=noop.js:10\n"
           "@@||ads.net^$redirect=noop.js"
        << true << "noopjs";
    // redirect-rule only names a resource: with no block rule, the request goes through.
    QTest::newRow("redirect-rule alone blocks nothing")
        << "||ads.net^$script,redirect-rule=noopjs" << false << "";
    // The separate ||ads.net^ blocks, and the redirect-rule supplies the resource.
    QTest::newRow("redirect-rule with a block")
        << "||ads.net^\n||ads.net/x.js$redirect-rule=noop.js" << true << "noop.js";
    // An exception for the redirect name keeps the block but serves no resource.
    QTest::newRow("exception for the name")
        << "||ads.net^$redirect=noopjs\n@@||ads.net^$redirect=noopjs" << true << "";
    // @@…$redirect-rule with no name cancels every redirect resource, and the block stays.
    QTest::newRow("exception for every name")
        << "||ads.net^$redirect=noopjs\n@@||ads.net^$redirect-rule" << true << "";
    // An exception for another resource name leaves noopjs in place.
    QTest::newRow("exception for another name")
        << "||ads.net^$redirect=noopjs\n@@||ads.net^$redirect=1x1.gif" << true << "noopjs";
    // An exception without options allows the request, so there is neither a block nor a redirect.
    QTest::newRow("allowed request")
        << "||ads.net^$redirect=noopjs\n@@||ads.net/x.js" << false << "";
}

// decision.redirect is read through data() and size(), so it need not end in a zero byte.
void TestFilterEngine::redirects()
{
    QFETCH(QString, rules);
    QFETCH(bool, blocked);
    QFETCH(QString, redirect);
    const auto engine = engineOf(rules);
    const MatchRequest request("https://ads.net/x.js", "https://example.org/", typeOf("script"));
    const FilterDecision decision = engine->decide(request);
    QCOMPARE(decision.blocked, blocked);
    QCOMPARE(
        QString::fromUtf8(decision.redirect.data(), qsizetype(decision.redirect.size())), redirect);
}

void TestFilterEngine::removeParams_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("cleaned"); // empty: nothing removed

    // Only ref is removed, and the order of the others and the fragment are kept.
    QTest::newRow("by name") << "$removeparam=ref"
                             << "https://a.org/p?x=1&ref=2&y=3#f"
                             << "https://a.org/p?x=1&y=3#f";
    // ~id removes every parameter except id.
    QTest::newRow("every parameter but one") << "||a.org^$removeparam=~id"
                                             << "https://a.org/p?id=1&s=2&t=3"
                                             << "https://a.org/p?id=1";
    // The expression is tried on "name=value": ref=12 matches and goes, ref=ab stays.
    QTest::newRow("expression on name and value") << "$removeparam=/^ref=[0-9]+$/"
                                                  << "https://a.org/p?ref=12&ref=ab"
                                                  << "https://a.org/p?ref=ab";
    // removeparam with no value removes all parameters, and the empty '?' goes too.
    QTest::newRow("all of them") << "||a.org/p?$removeparam"
                                 << "https://a.org/p?a=1&b=2"
                                 << "https://a.org/p";
    // An expression rule for a host also applies on its subdomain cdn.a.org.
    QTest::newRow("expression for a host, on a subdomain") << "||a.org/p?$removeparam=/^utm_/"
                                                           << "https://cdn.a.org/p?utm_x=1&k=2"
                                                           << "https://cdn.a.org/p?k=2";
    // "||a.or*" with a wildcard still applies to a.org.
    QTest::newRow("host written in part") << "||a.or*/p?$removeparam"
                                          << "https://a.org/p?x=1"
                                          << "https://a.org/p";
    // The path rule names b.org, so a.org keeps its query.
    QTest::newRow("other site with a path") << "||b.org/p?$removeparam"
                                            << "https://a.org/p?x=1"
                                            << "";
    // Host rule for another site: nothing is removed.
    QTest::newRow("other site") << "||b.org^$removeparam=ref"
                                << "https://a.org/p?ref=1"
                                << "";
    // An exception for the same name cancels the removal.
    QTest::newRow("exception") << "$removeparam=ref\n@@||a.org^$removeparam=ref"
                               << "https://a.org/p?ref=1"
                               << "";
    // An exception without a name cancels the removal of every parameter.
    QTest::newRow("exception for all") << "$removeparam=ref\n@@||a.org^$removeparam"
                                       << "https://a.org/p?ref=1"
                                       << "";
    // "ref=1" lies only in the fragment. With no query, nothing is removed.
    QTest::newRow("no query") << "$removeparam=ref"
                              << "https://a.org/p#ref=1"
                              << "";
}

// out is compared only when at least one parameter was removed, so the row's empty string stands
// for nothing removed.
void TestFilterEngine::removeParams()
{
    QFETCH(QString, rules);
    QFETCH(QString, url);
    QFETCH(QString, cleaned);
    const auto engine = engineOf(rules);
    const std::string text = url.toStdString();
    const MatchRequest request(text, "https://a.org/", typeOf("xmlhttprequest"));
    std::string out;
    const int removed = engine->removeParams(request, out);
    QCOMPARE(removed > 0 ? QString::fromStdString(out) : QString(), cleaned);
}

// Each row gives a URL and the host that MatchRequest::host() must return for it.
void TestFilterEngine::hostRange_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    // The host comes back in lower case.
    QTest::newRow("plain") << "https://Example.com/x"
                           << "example.com";
    // User info before '@' and the port after ':' are stripped.
    QTest::newRow("user and port") << "https://u:p@host.example:81/x"
                                   << "host.example";
    // An '@' in the query is not read as the end of user info.
    QTest::newRow("at in the query") << "https://a.example/?u=x@b.example"
                                     << "a.example";
    // The brackets around an IPv6 address are removed, along with the port.
    QTest::newRow("IPv6") << "http://[::1]:8080/"
                          << "::1";
    // Without a closing ']' the host keeps the '[' and ends at the '/'.
    QTest::newRow("IPv6 unclosed") << "http://[::1/"
                                   << "[::1";
    // A URL with no "//" authority gives an empty host.
    QTest::newRow("no authority") << "data:text/html,x"
                                  << "";
    // '?' ends the host even without a path.
    QTest::newRow("query right after host") << "https://a.example?x"
                                            << "a.example";
}

void TestFilterEngine::hostRange()
{
    QFETCH(QString, url);
    QFETCH(QString, host);
    // An empty page URL is enough, since only the parsed host is checked.
    const MatchRequest request(url.toStdString(), "", 3);
    QCOMPARE(QString::fromUtf8(request.host()), host);
}

// Without a page URL, the request's own host is used as the first party, so the request is not
// third-party, and a $third-party rule does not block it.
void TestFilterEngine::requestWithoutFirstParty()
{
    const auto engine = engineOf(QStringLiteral("||tracker.net^$third-party"));
    const MatchRequest request("https://tracker.net/t.js", "", int(ResourceType::Script));
    QCOMPARE(QString::fromUtf8(request.firstPartyHost()), QStringLiteral("tracker.net"));
    QVERIFY(!request.thirdParty);
    QVERIFY(!engine->decide(request).blocked);
}

void TestFilterEngine::emptyEngine()
{
    // emptyFilterEngine returns the same instance on every call, so the two pointers compare
    // equal.
    const auto engine = emptyFilterEngine();
    QCOMPARE(engine, emptyFilterEngine());
    const MatchRequest request("https://ads.example/x.js", "https://a.example/", 3);
    QVERIFY(!engine->decide(request).blocked);
    QVERIFY(!engine->isPageAllowed("https://a.example/"));
    QVERIFY(engine->cosmeticFor("https://a.example/").selectors.empty());
    QCOMPARE(engine->networkRuleCount(), 0);
    QCOMPARE(engine->cosmeticRuleCount(), 0);
}

// The list mixes network and cosmetic lines. Both cosmetic lines count, the hiding rule and its
// exception, while only two of the five network-syntax lines are counted.
void TestFilterEngine::counts()
{
    const auto engine = engineOf(QStringLiteral("||a.example^\n@@||b.example^\n##.ad\n"
                                                "x.org#@#.ad\n||c.example^$badfilter\n"
                                                "||c.example^\n||d.example^$popunder"));
    QCOMPARE(engine->networkRuleCount(), 2);
    QCOMPARE(engine->cosmeticRuleCount(), 2);
}

// Each row asks whether an exception allows the whole page to load.
void TestFilterEngine::pageAllowed_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("document exception") << "@@||example.com^$document"
                                        << "https://www.example.com/a" << true;
    // $all also counts as allowing the page.
    QTest::newRow("all exception") << "@@||example.com^$all"
                                   << "https://example.com/" << true;
    // An exception without options does not count as allowing the page here, though pageBlocked
    // shows that it does lift a block.
    QTest::newRow("plain exception") << "@@||example.com^"
                                     << "https://example.com/" << false;
    // $generichide concerns element hiding only and does not allow the page.
    QTest::newRow("generichide only") << "@@||example.com^$generichide"
                                      << "https://example.com/" << false;
    QTest::newRow("other site") << "@@||example.com^$document"
                                << "https://example.net/" << false;
}

void TestFilterEngine::pageAllowed()
{
    QFETCH(QString, rules);
    QFETCH(QString, page);
    QFETCH(bool, allowed);
    QCOMPARE(engineOf(rules)->isPageAllowed(page.toStdString()), allowed);
}

void TestFilterEngine::pageBlocked_data()
{
    // sites: a list whose host rules also stop page loads; other: an ordinary list.
    QTest::addColumn<QString>("sites");
    QTest::addColumn<QString>("other");
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<QString>("rule"); // text of the deciding rule, empty for none

    const QString evil = QStringLiteral("||evil.example^");
    QTest::newRow("harmful host") << evil << ""
                                  << "https://evil.example/login" << true << evil;
    QTest::newRow("below the harmful host") << evil << ""
                                            << "http://www.evil.example:8080/" << true << evil;
    QTest::newRow("another host") << evil << ""
                                  << "https://evil.example.org/" << false << "";
    QTest::newRow("host rule of an ordinary list")
        << "" << evil << "https://evil.example/" << false << "";
    QTest::newRow("host rule with a path") << "||evil.example/phish^"
                                           << ""
                                           << "https://evil.example/phish/" << false << "";
    QTest::newRow("host rule for scripts only") << "||evil.example^$script"
                                                << ""
                                                << "https://evil.example/" << false << "";
    QTest::newRow("host rule for third parties") << "||evil.example^$third-party"
                                                 << ""
                                                 << "https://evil.example/" << false << "";
    QTest::newRow("document rule of an ordinary list")
        << ""
        << "||evil.example^$document"
        << "https://evil.example/" << true << "||evil.example^$document";
    QTest::newRow("doc rule with a path")
        << ""
        << "/phish/*$doc"
        << "https://any.example/phish/x" << true << "/phish/*$doc";
    QTest::newRow("all rule") << ""
                              << "||evil.example^$all"
                              << "https://evil.example/" << true << "||evil.example^$all";
    QTest::newRow("document exception")
        << evil << "@@||evil.example^$document"
        << "https://evil.example/" << false << "@@||evil.example^$document";
    QTest::newRow("exception without type")
        << evil << "@@||evil.example^"
        << "https://evil.example/" << false << "@@||evil.example^";
    QTest::newRow("exception for scripts only") << evil << "@@||evil.example^$script"
                                                << "https://evil.example/" << true << evil;
    QTest::newRow("element-hiding exception") << evil << "@@||evil.example^$elemhide"
                                              << "https://evil.example/" << true << evil;
    QTest::newRow("important over a plain exception")
        << "||evil.example^$important"
        << "@@||evil.example^"
        << "https://evil.example/" << true << "||evil.example^$important";
    QTest::newRow("important in another list")
        << evil << "@@||evil.example^\n||evil.example^$document,important"
        << "https://evil.example/" << true << "||evil.example^$document,important";
    QTest::newRow("document exception over important")
        << "||evil.example^$important"
        << "@@||evil.example^$document"
        << "https://evil.example/" << false << "@@||evil.example^$document";
}

// Two lists are always built, sites first and other second, even when a text is empty.
void TestFilterEngine::pageBlocked()
{
    QFETCH(QString, sites);
    QFETCH(QString, other);
    QFETCH(QString, page);
    QFETCH(bool, blocked);
    QFETCH(QString, rule);

    std::vector<ParsedList> lists;
    for (const QString &text : {sites, other}) {
        const QByteArray bytes = text.toUtf8();
        lists.push_back(parseFilterText(std::string_view(bytes.constData(), size_t(bytes.size()))));
    }
    // Only the first list is flagged, so the host rules in "other" stop no page loads.
    lists.front().blocksSites = true;
    const auto engine = FilterEngine::build(std::move(lists));
    // decidePage is given only the page URL; the deciding rule's text is compared as in decide.
    const FilterDecision decision = engine->decidePage(page.toStdString());
    QCOMPARE(decision.blocked, blocked);
    QCOMPARE(QString::fromStdString(std::string(decision.text)), rule);
}

void TestFilterEngine::manyTokensInOneUrl()
{
    // More tokens than a request keeps: the index reads the rest from the URL itself.
    std::string url = "https://x.example/?";
    // Adds MaxTokens + 10 parameters before the needle, so the request keeps fewer tokens than the
    // URL holds.
    for (size_t i = 0; i < MatchRequest::MaxTokens + 10; ++i)
        url.append("k").append(std::to_string(i)).append("=v&");
    url += "needle=1";
    const auto engine = engineOf(QStringLiteral("&needle="));
    const MatchRequest request(url, "https://x.example/", 7);
    // tokensComplete is false, which tells the engine that its token list does not cover the whole
    // URL.
    QVERIFY(!request.tokensComplete);
    // The rule's text comes after all kept tokens, yet the request is still blocked.
    QVERIFY(engine->decide(request).blocked);
}

void TestFilterEngine::tokenAtEveryOffset_data()
{
    // The URL is read in blocks of 64 bytes: a token may start, end or straddle anywhere.
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("url");
    // The prefix is 18 bytes long, so offsets 18 to 140 move the needle across the 64- and
    // 128-byte block boundaries.
    const std::string prefix = "https://x.example/";
    for (size_t offset = prefix.size(); offset <= 140; ++offset) {
        const QString middle =
            QString::fromStdString(prefix + std::string(offset - prefix.size(), '/'));
        // Each offset gets two rows: needle followed by "/x", and needle as the last bytes,
        // matched by "^" at the end.
        QTest::addRow("inside, offset %zu", offset) << "/needle/" << middle + "needle/x";
        QTest::addRow("at the end, offset %zu", offset) << "/needle^" << middle + "needle";
    }
}

void TestFilterEngine::tokenAtEveryOffset()
{
    QFETCH(QString, rule);
    QFETCH(QString, url);
    const auto engine = engineOf(rule);
    // The page URL shares the request's host. The row only checks that the rule is found at every
    // offset.
    const MatchRequest request(url.toStdString(), "https://x.example/", 4);
    QVERIFY(engine->decide(request).blocked);
}

// The expected results depend on the rules in the two trimmed list fixtures. For example, the same
// analytics host is blocked as a script and left alone as an image request.
void TestFilterEngine::realLists_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("blocked");
    QTest::newRow("tag manager") << "https://www.googletagmanager.com/gtm.js?id=GTM-ABC"
                                 << "https://news.example.com/"
                                 << "script" << true;
    QTest::newRow("ad exchange") << "https://ib.adnxs.com/ut/v3/prebid"
                                 << "https://news.example.com/"
                                 << "xmlhttprequest" << true;
    QTest::newRow("analytics, third party") << "https://www.google-analytics.com/analytics.js"
                                            << "https://news.example.com/"
                                            << "script" << true;
    QTest::newRow("analytics, image beacon") << "https://www.google-analytics.com/collect?v=1"
                                             << "https://news.example.com/"
                                             << "image" << false;
    QTest::newRow("ad script path") << "https://pagead2.googlesyndication.com/pagead/show_ads.js"
                                    << "https://news.example.com/"
                                    << "script" << true;
    QTest::newRow("first-party script") << "https://news.example.com/app.js"
                                        << "https://news.example.com/"
                                        << "script" << false;
    QTest::newRow("ad server page itself") << "https://ib.adnxs.com/"
                                           << "https://ib.adnxs.com/"
                                           << "document" << false;
    QTest::newRow("allowlisted video info") << "https://www.youtube.com/get_video_info?video_id=1"
                                            << "https://music.youtube.com/"
                                            << "xmlhttprequest" << false;
}

void TestFilterEngine::realLists()
{
    QFETCH(QString, url);
    QFETCH(QString, page);
    QFETCH(QString, type);
    QFETCH(bool, blocked);
    // A static local: the fixtures are read and built into an engine once, on the first row, and
    // every later row reuses it.
    static const auto engine = [] {
        std::vector<ParsedList> lists;
        for (const char *name : {"filter/easylist-trimmed.txt", "filter/easyprivacy-trimmed.txt"}) {
            // Each fixture is parsed as its own list, in the order named.
            const QByteArray text = orv::test::readFixture(QString::fromLatin1(name));
            lists.push_back(
                parseFilterText(std::string_view(text.constData(), size_t(text.size()))));
        }
        return FilterEngine::build(std::move(lists));
    }();
    // Sanity checks that the fixtures were read and parsed, not left empty.
    QVERIFY(engine->networkRuleCount() > 200);
    QVERIFY(engine->cosmeticRuleCount() > 50);
    const MatchRequest request(url.toStdString(), page.toStdString(), typeOf(type));
    QCOMPARE(engine->decide(request).blocked, blocked);
}

// Generates a main() for the test class that uses a core application with no GUI.
QTEST_GUILESS_MAIN(TestFilterEngine)
#include "tst_filterengine.moc"
