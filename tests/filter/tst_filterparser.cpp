/*
 * Checks the filter-list parser. Each row of line_data sends one line through parseFilterText.
 * describe then folds the resulting ParsedList into one short text, so a row states the whole
 * outcome: rejection, badfilter key, scriptlet, cosmetic rule, or network rule with its anchors,
 * type mask and options. The other slots test list-level handling (comments, counts, plain host
 * rules kept as text, platform directives), the stored rule text, the required-literal finder for
 * regular expressions and the domain-list splitter. describe parses a host rule kept as text a
 * second time, so both storage forms print alike.
 */
#include "filter/filterparser.h"

#include <QTest>

using namespace orv::core;

namespace {

// Joins a domain list with commas. An absent list prints "-" and an engaged empty one prints
// nothing, so "on=-" in a row means no list was set at all.
std::string joined(const CompactOptional<std::vector<std::string>> &list)
{
    std::string out;
    if (!list)
        return "-";
    for (const std::string &item : *list)
        out += (out.empty() ? "" : ",") + item;
    return out;
}

// One line's outcome as a short text, so that a table row states the whole result.
QString describe(const ParsedList &list)
{
    // The checks run in a fixed order: rejection, badfilter keys, scriptlets, cosmetic rules, then
    // network rules. Each test line yields one result, and describe only looks at the front
    // element of each container.
    if (list.rejected)
        return QStringLiteral("rejected");
    if (!list.badfilterKeys.empty())
        return QString::fromStdString("badfilter " + *list.badfilterKeys.begin());
    if (!list.scriptletRules.empty()) {
        const ScriptletRule &rule = list.scriptletRules.front();
        std::string args;
        for (const std::string &arg : rule.args)
            args += (args.empty() ? "" : "|") + arg;
        return QString::fromStdString(
            std::string(rule.exception ? "scriptlet-exception " : "scriptlet ") + rule.name + "("
            + args + ") on=" + joined(rule.includeDomains) + " not=" + joined(rule.excludeDomains));
    }
    // Plain cosmetic rules are tried before procedural ones; only the procedural pass adds the
    // "procedural " prefix.
    for (const bool procedural : {false, true}) {
        const std::vector<CosmeticRule> &rules =
            procedural ? list.proceduralRules : list.cosmeticRules;
        if (rules.empty())
            continue;
        const CosmeticRule &rule = rules.front();
        return QString::fromStdString(std::string(procedural ? "procedural " : "")
            + (rule.exception ? "hide-exception" : "hide") + " [" + rule.selector
            + "] on=" + joined(rule.includeDomains) + " not=" + joined(rule.excludeDomains));
    }
    // A plain host rule is kept as its text: described in its full form.
    bool badfilter = false;
    // Parsing the kept text again yields a NetworkRule, so "||ads.example^" kept as text prints
    // the same as a rule object would. The badfilter out-flag is not looked at.
    const std::unique_ptr<NetworkRule> hostRule =
        list.hostRuleCount() ? parseNetworkRule(list.hostRule(0), badfilter) : nullptr;
    if (list.networkRules.empty() && !hostRule)
        return QStringLiteral("nothing");
    // A host rule is preferred over networkRules; both are not expected for a single line.
    const NetworkRule &rule = hostRule ? *hostRule : *list.networkRules.front();
    std::string out = rule.exception ? "allow" : "block";
    if (rule.regex) {
        // A regular expression prints its required literal, or "-" when there is none, in place of
        // a pattern and anchors.
        out += " regex lit=" + (rule.requiredLiteral ? *rule.requiredLiteral : std::string("-"));
    } else {
        out += " [" + rule.pattern + "] ";
        // One letter for the start: H for a host anchor, which wins over S for a start anchor,
        // else "-". Then E or "-" for the end, so "||example.org^|" prints "HE" and "/ads.js|"
        // prints "-E".
        out += rule.hostAnchored ? "H" : rule.startAnchored ? "S" : "-";
        out += rule.endAnchored ? "E" : "-";
    }
    char mask[16];
    // At least three zero-padded hex digits: a script-only mask of 8 prints " 008", and the
    // default mask prints " ffe".
    std::snprintf(mask, sizeof mask, " %03x", unsigned(rule.typeMask));
    out += mask;
    // host= appears only when the parser set hostName, which the rows show for pure "||host^"
    // patterns alone.
    if (rule.hostName)
        out += " host=" + *rule.hostName;
    // thirdParty is tri-state: absent prints nothing, true prints " 3p", false prints " 1p".
    if (rule.thirdParty)
        out += *rule.thirdParty ? " 3p" : " 1p";
    if (rule.important)
        out += " important";
    if (rule.matchCase)
        out += " case";
    // The domain part is printed when either side is set, so a list of only exclusions still shows
    // "on=-".
    if (rule.includeDomains || rule.excludeDomains)
        out += " on=" + joined(rule.includeDomains) + " not=" + joined(rule.excludeDomains);
    if (rule.generichide)
        out += " generichide";
    if (rule.elemhide)
        out += " elemhide";
    if (rule.specifichide)
        out += " specifichide";
    if (rule.genericblock)
        out += " genericblock";
    if (rule.popup)
        out += " popup";
    // The extras pointer is only followed when it is set; plain rules print none of these parts.
    if (const RuleExtras *extras = rule.extras.get()) {
        // A redirect-only flag prints even with an empty name, so "@@ads$redirect" ends in
        // "redirect-rule=".
        if (!extras->redirect.empty() || extras->redirectOnly)
            out.append(extras->redirectOnly ? " redirect-rule=" : " redirect=")
                .append(extras->redirect);
        // to= entries land in toInclude and toExclude, and the denyallow row shows its domains
        // under not-to.
        if (extras->toInclude || extras->toExclude)
            out += " to=" + joined(extras->toInclude) + " not-to=" + joined(extras->toExclude);
        if (extras->methods) {
            char methods[16];
            // The method mask is printed the same way as the type mask, three hex digits.
            std::snprintf(methods, sizeof methods, " methods=%03x", unsigned(extras->methods));
            out += methods;
        }
        // A negated parameter gets a "~" in front, for either a name or an expression.
        if (const auto &param = extras->removeParam) {
            out.append(" removeparam=");
            out.append(param->negated ? "~" : "");
            // An expression is printed between slashes with its flags left out, so the /i row
            // shows only the pattern.
            if (param->regex) {
                out.push_back('/');
                out.append(param->regex->pattern().toStdString());
                out.push_back('/');
            } else {
                out.append(param->name);
            }
        }
    }
    return QString::fromStdString(out);
}

} // namespace

// The slots with a _data companion are table-driven; the others build their input inline and check
// counts or fields directly.
class TestFilterParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void line_data();
    void line();
    void ruleTextIsTheLine();
    void listText();
    void plainHostRules_data();
    void plainHostRules();
    void platformDirectives();
    void requiredLiteral_data();
    void requiredLiteral();
    void domainList();
};

// Each row gives one filter line and describe's text for it. "rejected" means the parser counted
// the line in ParsedList::rejected instead of keeping a rule.
void TestFilterParser::line_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");

    // Host rules and hosts files.
    QTest::newRow("host rule") << "||ads.example^"
                               << "block [ads.example^] H- ffe host=ads.example";
    // A hosts-file line drops its address and its trailing comment, and becomes the same rule as
    // "||ads.example^". The next row shows that the host is lowercased.
    QTest::newRow("hosts line") << "0.0.0.0 ads.example # comment"
                                << "block [ads.example^] H- ffe host=ads.example";
    QTest::newRow("hosts line 127") << "127.0.0.1 Ads.Example"
                                    << "block [ads.example^] H- ffe host=ads.example";
    // Hosts lines are rejected when they have more than one host, a local name such as localhost
    // or local, an address as the host, or no host before the comment.
    QTest::newRow("hosts, two hosts") << "0.0.0.0 a.example b.example"
                                      << "rejected";
    QTest::newRow("hosts, localhost") << "127.0.0.1 localhost"
                                      << "rejected";
    QTest::newRow("hosts, 0.0.0.0") << "0.0.0.0 0.0.0.0"
                                    << "rejected";
    QTest::newRow("hosts, local") << "0.0.0.0 local"
                                  << "rejected";
    QTest::newRow("hosts, only comment") << "0.0.0.0 # nothing"
                                         << "rejected";
    // A trailing "*" after "^" is dropped, so the rule stays a pure host rule and keeps host=.
    QTest::newRow("host rule, trailing star") << "||example.org^*"
                                              << "block [example.org^] H- ffe host=example.org";
    // A path after the host, or an end anchor as in the next row, leaves hostName absent.
    QTest::newRow("host anchor with path") << "||example.org/ads/"
                                           << "block [example.org/ads/] H- ffe";
    QTest::newRow("host rule, end anchor") << "||example.org^|"
                                           << "block [example.org^] HE ffe";

    // Anchors and wildcards.
    QTest::newRow("start anchor") << "|https://x.example/a"
                                  << "block [https://x.example/a] S- ffe";
    QTest::newRow("both anchors") << "|https://x.example/a|"
                                  << "block [https://x.example/a] SE ffe";
    QTest::newRow("end anchor") << "/ads.js|"
                                << "block [/ads.js] -E ffe";
    // A leading "*" cancels the start anchor and a trailing "*" cancels the end anchor. The stars
    // themselves leave the pattern, while an inner "*" stays.
    QTest::newRow("leading star drops start") << "|*ads"
                                              << "block [ads] -- ffe";
    QTest::newRow("trailing star keeps start") << "|ads*"
                                               << "block [ads] S- ffe";
    QTest::newRow("trailing star drops end") << "ads*|"
                                             << "block [ads] -- ffe";
    QTest::newRow("inner star and caret") << "/banner/*/img^"
                                          << "block [/banner/*/img^] -- ffe";
    // Without match-case the pattern is lowercased; the match-case row keeps "/AdServer." as
    // written.
    QTest::newRow("lowercased") << "/AdServer."
                                << "block [/adserver.] -- ffe";

    // Every option.
    QTest::newRow("type words")
        << "ads$document,subdocument,stylesheet,script,image,font,media,xmlhttprequest,"
           "websocket,ping,object,other"
        << "block [ads] -- fff";
    // Short aliases and the long type words both feed the same mask; "all" gives fff, one more bit
    // than the default ffe.
    QTest::newRow("short type words") << "ads$doc,frame,css,xhr,beacon,object-subrequest"
                                      << "block [ads] -- 687";
    QTest::newRow("all") << "ads$all"
                         << "block [ads] -- fff";
    // A negated type clears its bit from the default mask: ffe without the script bit 008 gives
    // ff6.
    QTest::newRow("negated type") << "||example.org^$~script"
                                  << "block [example.org^] H- ff6 host=example.org";
    // Positive types build the mask and negated ones are removed afterwards: image and font minus
    // font leaves the image bit alone, 010.
    QTest::newRow("positive minus negated") << "ads$image,font,~font"
                                            << "block [ads] -- 010";
    // A mask that ends up zero rejects the line.
    QTest::newRow("empty mask") << "ads$image,~image"
                                << "rejected";
    QTest::newRow("third-party") << "ads$third-party"
                                 << "block [ads] -- ffe 3p";
    QTest::newRow("3p") << "ads$3p"
                        << "block [ads] -- ffe 3p";
    QTest::newRow("not third-party") << "ads$~third-party"
                                     << "block [ads] -- ffe 1p";
    QTest::newRow("first-party") << "ads$first-party"
                                 << "block [ads] -- ffe 1p";
    // "~1p" reads as third-party, just as "~third-party" reads as first-party.
    QTest::newRow("not 1p") << "ads$~1p"
                            << "block [ads] -- ffe 3p";
    QTest::newRow("important") << "ads$important"
                               << "block [ads] -- ffe important";
    QTest::newRow("match-case") << "/AdServer.$match-case"
                                << "block [/AdServer.] -- ffe case";
    QTest::newRow("domain") << "ads$domain=A.com|~b.a.com|c.org"
                            << "block [ads] -- ffe on=a.com,c.org not=b.a.com";
    QTest::newRow("from") << "ads$from=a.com"
                          << "block [ads] -- ffe on=a.com not=-";
    // A later domain= replaces the earlier list instead of adding to it, so only "~b.com"
    // survives.
    QTest::newRow("later domain replaces") << "ads$domain=a.com,domain=~b.com"
                                           << "block [ads] -- ffe on=- not=b.com";
    // Options whose value is required but empty, such as domain=, redirect= and to=, reject the
    // line.
    QTest::newRow("domain without value") << "ads$domain="
                                          << "rejected";
    QTest::newRow("collapse ignored") << "ads$collapse"
                                      << "block [ads] -- ffe";
    // Unknown options and option names in capitals reject the whole line rather than being
    // skipped.
    QTest::newRow("unknown option") << "||example.org^$popunder"
                                    << "rejected";
    QTest::newRow("option in capitals") << "||example.org^$Script"
                                        << "rejected";
    // The ":5" suffix is cut from the redirect name, and the rule keeps the script type given next
    // to it.
    QTest::newRow("redirect") << "ads$script,redirect=noop.js:5"
                              << "block [ads] -- 008 redirect=noop.js";
    QTest::newRow("redirect without name") << "ads$redirect="
                                           << "rejected";
    QTest::newRow("redirect exception without name") << "@@ads$redirect"
                                                     << "allow [ads] -- ffe redirect-rule=";
    QTest::newRow("redirect-rule") << "ads$redirect-rule=noop.js"
                                   << "block [ads] -- ffe redirect-rule=noop.js";
    // "empty" and "mp4" are shorthands that set a redirect name. "mp4" also narrows the mask to
    // 040.
    QTest::newRow("empty") << "ads$xhr,empty"
                           << "block [ads] -- 080 redirect=empty";
    QTest::newRow("mp4") << "ads$mp4"
                         << "block [ads] -- 040 redirect=noopmp4-1s";
    // genericblock is accepted only on an exception. With no type words its mask is 001, the same
    // bit that $doc sets in the removeparam row.
    QTest::newRow("genericblock") << "@@||example.org^$genericblock"
                                  << "allow [example.org^] H- 001 host=example.org genericblock";
    QTest::newRow("genericblock on a blocking rule") << "||example.org^$genericblock"
                                                     << "rejected";
    // popup narrows the mask to 001 and rejects the line if a type word is added.
    QTest::newRow("popup") << "||example.org^$popup,third-party"
                           << "block [example.org^] H- 001 host=example.org 3p popup";
    QTest::newRow("popup with a type") << "||example.org^$popup,script"
                                       << "rejected";
    // denyallow entries are lowercased into the not-to list, and this row pairs them with domain=.
    // A negated entry (next row) rejects the line.
    QTest::newRow("denyallow") << "*$script,3p,denyallow=A.com|b.org,domain=c.net"
                               << "block [] -- 008 3p on=c.net not=- to=- not-to=a.com,b.org";
    QTest::newRow("denyallow negated") << "*$script,denyallow=~a.com,domain=c.net"
                                       << "rejected";
    QTest::newRow("to") << "*$script,to=ads.*|~good.ads.com"
                        << "block [] -- 008 to=ads.* not-to=good.ads.com";
    QTest::newRow("to without value") << "*$script,to="
                                      << "rejected";
    // Method names are matched regardless of case and fill their own mask. A negated method gives
    // 1fe instead, and an unknown method rejects the line.
    QTest::newRow("method") << "||example.org/api$method=POST|put"
                            << "block [example.org/api] H- ffe methods=00a";
    QTest::newRow("negated method") << "||example.org/api$method=~get"
                                    << "block [example.org/api] H- ffe methods=1fe";
    QTest::newRow("unknown method") << "||example.org/api$method=fetch"
                                    << "rejected";
    // removeparam without type words gets the full mask fff rather than the default ffe.
    QTest::newRow("removeparam") << "$removeparam=utm_id"
                                 << "block [] -- fff removeparam=utm_id";
    QTest::newRow("removeparam negated") << "||example.org^$removeparam=~q,doc"
                                         << "block [example.org^] H- 001 host=example.org "
                                            "removeparam=~q";
    // The "\," in the option value comes out as a plain comma in the expression, and the /i flag
    // is parsed but not printed by describe.
    QTest::newRow("removeparam expression") << "$removeparam=/^(ab|cd)_[a-z$]+=\\,/i,xhr"
                                            << "block [] -- 080 removeparam=/^(ab|cd)_[a-z$]+=,/";
    QTest::newRow("removeparam bad expression") << "$removeparam=/(/"
                                                << "rejected";
    // An exception may name no parameter; its name then prints as empty.
    QTest::newRow("removeparam exception") << "@@||example.org^$removeparam"
                                           << "allow [example.org^] H- fff host=example.org "
                                              "removeparam=";

    // Domains in Unicode become ACE; entities keep their wildcard.
    QTest::newRow("unicode host rule") << "||пример.рф^"
                                       << "block [xn--e1afmkfd.xn--p1ai^] H- ffe "
                                          "host=xn--e1afmkfd.xn--p1ai";
    QTest::newRow("unicode host with path") << "||Пример.рф/ads/"
                                            << "block [xn--e1afmkfd.xn--p1ai/ads/] H- ffe";
    QTest::newRow("unicode hosts line") << "0.0.0.0 пример.рф"
                                        << "block [xn--e1afmkfd.xn--p1ai^] H- ffe "
                                           "host=xn--e1afmkfd.xn--p1ai";
    // The entity "пример.*" has its labels converted but keeps the trailing "*", and the "~" still
    // sends it to the exclude side.
    QTest::newRow("unicode and entity domains")
        << "ads$domain=пример.рф|~пример.*|example.*"
        << "block [ads] -- ffe on=xn--e1afmkfd.xn--p1ai,example.* not=xn--e1afmkfd.*";
    QTest::newRow("unicode cosmetic domain") << "пример.рф,example.*##.ad"
                                             << "hide [.ad] on=xn--e1afmkfd.xn--p1ai,example.* "
                                                "not=-";
    // An option whose value the parser does not handle, here csp=, rejects the line.
    QTest::newRow("options with unsupported values") << "||example.org^$csp=script-src 'self'"
                                                     << "rejected";
    // A "$" followed by text that is no option list stays in the pattern.
    QTest::newRow("dollar in the pattern") << "/ad$/x"
                                           << "block [/ad$/x] -- ffe";

    // Exceptions and hiding switches.
    QTest::newRow("exception") << "@@||ads.example^$script"
                               << "allow [ads.example^] H- 008 host=ads.example";
    // Hiding switches are exception-only and set mask 001 unless a type word is given, as the
    // elemhide,image row shows with 010.
    QTest::newRow("generichide") << "@@||example.org^$generichide"
                                 << "allow [example.org^] H- 001 host=example.org generichide";
    QTest::newRow("ghide, ehide, shide") << "@@||example.org^$ghide,ehide,shide"
                                         << "allow [example.org^] H- 001 host=example.org "
                                            "generichide elemhide specifichide";
    QTest::newRow("elemhide with a type")
        << "@@||example.org^$elemhide,image"
        << "allow [example.org^] H- 010 host=example.org elemhide";
    QTest::newRow("generichide on a block") << "||example.org^$generichide"
                                            << "rejected";
    QTest::newRow("specifichide on a block") << "||example.org^$specifichide"
                                             << "rejected";
    QTest::newRow("elemhide on a block") << "||example.org^$elemhide"
                                         << "rejected";

    // Badfilter keys.
    QTest::newRow("badfilter") << "||example.org^$third-party,badfilter"
                               << "badfilter ||example.org^$third-party";
    QTest::newRow("badfilter of an exception") << "@@||example.org^$badfilter,script"
                                               << "badfilter @@||example.org^$script";

    // Empty patterns.
    QTest::newRow("domain rule without pattern") << "$script,domain=example.org"
                                                 << "block [] -- 008 on=example.org not=-";
    QTest::newRow("no pattern, no domain") << "$script"
                                           << "rejected";
    QTest::newRow("exception without pattern") << "@@$image,domain=example.org"
                                               << "allow [] -- 010 on=example.org not=-";

    // Regular expressions.
    QTest::newRow("regex with literal") << "/banner\\d+/$script"
                                        << "block regex lit=banner 008";
    QTest::newRow("regex without literal") << "/ad[sv]/"
                                           << "block regex lit=- ffe";
    QTest::newRow("invalid regex") << "/ads(/"
                                   << "rejected";
    // The literal is lowercased even under match-case, while the expression itself keeps its case.
    QTest::newRow("regex, match-case") << "/Banner[0-9]/$match-case"
                                       << "block regex lit=banner ffe case";
    // A path that starts with a slash takes its options after the last "$" too.
    QTest::newRow("path rule with options") << "/banner.js$script"
                                            << "block [/banner.js] -- 008";
    // A "$" inside the expression does not start the options. The unsupported header= option after
    // the closing slash rejects the line.
    QTest::newRow("regex with unsupported options")
        << "/^https:\\/\\/[a-z]{8}\\.com\\/$/$script,header=via:/1\\.1 google$/"
        << "rejected";

    // Cosmetic rules.
    QTest::newRow("hide") << "example.org##.ad-box"
                          << "hide [.ad-box] on=example.org not=-";
    // A "~" before a cosmetic domain moves it to the exclude list.
    QTest::newRow("hide, excluded domain") << "~shop.example.org##.ad-box"
                                           << "hide [.ad-box] on=- not=shop.example.org";
    QTest::newRow("hide, generic id") << "###ad"
                                      << "hide [#ad] on=- not=-";
    QTest::newRow("hide exception") << "example.org#@#.ad"
                                    << "hide-exception [.ad] on=example.org not=-";
    // A native :has() is left to the style sheet and stays a plain cosmetic rule.
    QTest::newRow("native :has passes") << "##div:has(> .ad)"
                                        << "hide [div:has(> .ad)] on=- not=-";
    QTest::newRow("procedural") << "example.org##.ad:has-text(Anzeige)"
                                << "procedural hide [.ad:has-text(Anzeige)] on=example.org not=-";
    QTest::newRow("procedural exception")
        << "example.org#@#.ad:upward(2)"
        << "procedural hide-exception [.ad:upward(2)] on=example.org not=-";
    QTest::newRow("generic procedural exception")
        << "#@#.ad:remove()"
        << "procedural hide-exception [.ad:remove()] on=- not=-";
    // Procedural hiding needs a script over the page: never on every page.
    QTest::newRow("generic procedural") << "##.x:matches-css-before(content: x)"
                                        << "rejected";
    // Only excluded domains still means every other page, so this is rejected like the generic
    // case.
    QTest::newRow("procedural, only exclusions") << "~example.org##.x:has-text(x)"
                                                 << "rejected";
    // A malformed argument, an unknown operator or a :style() that loads a URL makes the selector
    // compile to nothing, and the line is rejected.
    QTest::newRow("procedural, malformed") << "example.org##.x:upward(0)"
                                           << "rejected";
    QTest::newRow("procedural, unsupported operator") << "example.org##.x:others()"
                                                      << "rejected";
    QTest::newRow("procedural, unsafe style")
        << "example.org##.x:style(background: url(//x.example/a.png))"
        << "rejected";
    // The scriptlet keeps its name and an empty argument list prints as "()".
    QTest::newRow("scriptlet") << "example.org##+js(noeval)"
                               << "scriptlet noeval() on=example.org not=-";
    // A short scriptlet name is expanded ("set" becomes "set-constant"), the quoted empty argument
    // becomes an empty string, and the domains split into include and exclude lists.
    QTest::newRow("scriptlet exception") << "~a.example.org,example.*#@#+js(set, x, '')"
                                         << "scriptlet-exception set-constant(x|) on=example.* "
                                            "not=a.example.org";
    QTest::newRow("scriptlet of unknown name") << "example.org##+js(no-such-scriptlet, a)"
                                               << "rejected";
    // HTML filters ("##^" and "$$"), "#$#" CSS injection and "#%#" script injection are all
    // rejected.
    QTest::newRow("html filter") << "example.org##^script"
                                 << "rejected";
    QTest::newRow("html filter $$") << "example.org$$script[data-ad]"
                                    << "rejected";
    // "#?#" with an "-abp-" operator gives a procedural rule, while "#@?#div" in the next row
    // stays a plain exception.
    QTest::newRow("extended selector")
        << "example.org#?#div:-abp-has(> span:-abp-contains(Anzeige))"
        << "procedural hide [div:-abp-has(> span:-abp-contains(Anzeige))] on=example.org not=-";
    QTest::newRow("extended selector, plain") << "example.org#@?#div"
                                              << "hide-exception [div] on=example.org not=-";
    QTest::newRow("css injection") << "example.org#$#body { x: y }"
                                   << "rejected";
    QTest::newRow("adguard scriptlet") << "example.org#%#//scriptlet('x')"
                                       << "rejected";
    // A selector of only spaces counts as empty and is rejected.
    QTest::newRow("empty selector") << "example.org##  "
                                    << "rejected";
    // After "||" a "#" belongs to the URL and is not read as a cosmetic separator.
    QTest::newRow("hash in a URL") << "||example.org/#ad"
                                   << "block [example.org/#ad] H- ffe";
}

void TestFilterParser::line()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    // The line goes in as UTF-8 bytes, so the Cyrillic rows reach the parser intact; the view's
    // length comes from the byte array, not from a terminator.
    const QByteArray text = line.toUtf8();
    QCOMPARE(describe(parseFilterText(std::string_view(text.constData(), size_t(text.size())))),
        expected);
}

void TestFilterParser::ruleTextIsTheLine()
{
    // Surrounding spaces and the CR LF are trimmed before the line is parsed, in both this line
    // and the next.
    const ParsedList list = parseFilterText("  @@||Example.org^$Script,important \r\n");
    QCOMPARE(list.rejected, 1); // "Script" in capitals
    const ParsedList ok = parseFilterText("  @@||Example.org^$script \r\n");
    QCOMPARE(ok.networkRules.size(), size_t(1));
    // The stored text is the trimmed line as written, capitals included, even though the pattern
    // itself is lowercased.
    QCOMPARE(QString::fromStdString(ok.networkRules.front()->text),
        QStringLiteral("@@||Example.org^$script"));
}

void TestFilterParser::listText()
{
    // The header, "!" and "#" comment lines and the blank line are skipped without counting as
    // rejected. Of the rule lines, popunder and the unknown scriptlet x are the two rejections.
    const ParsedList list = parseFilterText("[Adblock Plus 2.0]\n"
                                            "! comment\r\n"
                                            "#\n"
                                            "# hosts comment\n"
                                            "\n"
                                            "||a.example^\r\n"
                                            "b.example##.ad\n"
                                            "||c.example^$badfilter\n"
                                            "||d.example^$popunder\n"
                                            "example.org##+js(x)\n"
                                            "0.0.0.0 e.example");
    // networkRuleCount includes host rules kept as text: a.example and e.example.
    QCOMPARE(list.networkRuleCount(), size_t(2));
    QCOMPARE(list.cosmeticRules.size(), size_t(1));
    QCOMPARE(list.badfilterKeys.size(), size_t(1));
    QCOMPARE(list.rejected, 2);
    // The hosts line is stored in its "||host^" form at index 1, after a.example at index 0.
    QCOMPARE(list.hostRule(1), std::string_view("||e.example^"));
}

void TestFilterParser::plainHostRules_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("kept"); // the text kept for a plain host rule, empty otherwise

    QTest::newRow("host") << "||ads.example^"
                          << "||ads.example^";
    QTest::newRow("hosts file") << "0.0.0.0 ads.example"
                                << "||ads.example^";
    // Only an already lowercase ASCII host followed by "^", with no options, is kept as text.
    // Capitals, options, a path, a leading dot or Unicode fall back to a rule object.
    QTest::newRow("capitals") << "||Ads.example^"
                              << "";
    QTest::newRow("option") << "||ads.example^$script"
                            << "";
    QTest::newRow("path") << "||ads.example/x^"
                          << "";
    QTest::newRow("leading dot") << "||.example^"
                                 << "";
    QTest::newRow("unicode") << "||пример.рф^"
                             << "";
}

// The commonest rules are kept as text; the rest as rule objects, as before.
void TestFilterParser::plainHostRules()
{
    QFETCH(QString, line);
    QFETCH(QString, kept);
    const std::string text = line.toStdString();
    // Each row is a single line, so exactly one network rule is expected, whichever form it takes.
    ParsedList list = parseFilterText(text);
    QCOMPARE(list.networkRuleCount(), size_t(1));
    // hostRuleCount tells which form was used: 1 when kept as text, 0 when kept as a rule object.
    QCOMPARE(list.hostRuleCount(), size_t(kept.isEmpty() ? 0 : 1));
    if (!kept.isEmpty())
        QCOMPARE(QString::fromStdString(std::string(list.hostRule(0))), kept);
}

void TestFilterParser::platformDirectives()
{
    // The expected hosts show the conditions as evaluated here: env_firefox and env_safari are
    // false, the env_chromium expression is true, and "false" drops its nested block. The line
    // after the last "!#endif" is kept.
    ParsedList list = parseFilterText("!#if env_firefox\n"
                                      "||firefox.example^\n"
                                      "!#endif\n"
                                      "!#if !env_safari\n"
                                      "||not-safari.example^\n"
                                      "!#else\n"
                                      "||safari.example^\n"
                                      "!#endif\n"
                                      "!#if env_chromium && (ext_ublock || env_edge)\n"
                                      "!#if false\n"
                                      "||never.example^\n"
                                      "!#endif\n"
                                      "||chromium.example^\n"
                                      "!#endif\n"
                                      "||after.example^\n");
    std::vector<std::string> hosts;
    // takeNetworkRules hands back the network rules, host rules included, in line order. Every
    // rule here is a plain host rule, so hostName is set.
    for (const auto &rule : takeNetworkRules(list))
        hosts.push_back(*rule->hostName);
    QCOMPARE(hosts,
        (std::vector<std::string> {"not-safari.example", "chromium.example", "after.example"}));
    // Directive lines and the lines of skipped branches are not counted as rejected.
    QCOMPARE(list.rejected, 0);
}

void TestFilterParser::requiredLiteral_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("literal");
    // The literal is the longest run of plain characters, lowercased, and runs shorter than three
    // characters give none.
    QTest::newRow("class ends a run") << "banner\\d+"
                                      << "banner";
    QTest::newRow("runs too short") << "ad[sv]"
                                    << "";
    // Escaped characters join the run, while a quantified character such as "s?" ends it and is
    // left out.
    QTest::newRow("escapes and optional s") << "^https?:\\/\\/Example\\.com\\/ads"
                                            << "://example.com/ads";
    // A top-level "|" means no literal is required. An alternative inside a group only skips that
    // group, and the run after it counts.
    QTest::newRow("top-level alternative") << "foo|bar"
                                           << "";
    QTest::newRow("alternative inside a group") << "(foo|bar)baz123"
                                                << "baz123";
    // A quantified character is cut from its run: "abcd*" gives "abc" and "x{2}" drops the x. On
    // equal length the earlier run wins, as "abc" over "def" shows.
    QTest::newRow("quantified character") << "abcd*efg"
                                          << "abc";
    QTest::newRow("counted repeat") << "x{2}yzw"
                                    << "yzw";
    QTest::newRow("later run must be longer") << "abc.def"
                                              << "abc";
    // A "|" inside a character class is not an alternative.
    QTest::newRow("bar in a class") << "[|]abcdef"
                                    << "abcdef";
}

void TestFilterParser::requiredLiteral()
{
    QFETCH(QString, source);
    QFETCH(QString, literal);
    // An absent result compares as an empty QString, matching the empty literal cells.
    const auto found = detail::requiredLiteralOf(source.toStdString());
    QCOMPARE(found ? QString::fromStdString(*found) : QString(), literal);
}

void TestFilterParser::domainList()
{
    // Entries are trimmed and lowercased, empty entries between separators are skipped, and a "~"
    // prefix sends an entry to exclude.
    const DomainList list = parseDomainList(" A.com , ~B.com,, c.org ", ',');
    QVERIFY(list.include && list.exclude);
    QCOMPARE(*list.include, (std::vector<std::string> {"a.com", "c.org"}));
    QCOMPARE(*list.exclude, (std::vector<std::string> {"b.com"}));
    // A list with no entries leaves both sides absent rather than empty.
    const DomainList none = parseDomainList("  ", '|');
    QVERIFY(!none.include && !none.exclude);
}

// Runs the slots without a GUI application object. The moc include supplies the meta-object code
// for the Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(TestFilterParser)
#include "tst_filterparser.moc"
