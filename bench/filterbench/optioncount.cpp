/*
 * Counts, for each list text, how the parser treats its lines, and prints the totals as one
 * compact JSON object on standard error. A scriptlet line is counted only as a scriptlet, under
 * its name as written and with the parser's verdict. Every other line first has its redirect
 * resource names checked. It is then counted either as a procedural or ":has()" hiding rule or by
 * the option names of a network rule. The small string helpers here only sort lines into these
 * groups. Whether a line is kept comes from the parser itself, run on that line alone into a
 * scratch list.
 */
#include "optioncount.h"

#include "filter/filterparser.h"
#include "filter/neutralresources.h"
#include "filter/proceduralselector.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace orv::bench {

namespace {

// For one name, lines is every rule line that used it and kept is those the parser accepted; the
// dropped figure is their difference, worked out at output.
struct Tally
{
    int lines = 0;
    int kept = 0;
};

// Strips spaces, tabs and carriage returns from both ends without copying; e.g. " third-party\r"
// gives "third-party".
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The option names of a network rule line ("~" and values dropped), empty for other lines.
std::set<std::string> optionNames(std::string_view line)
{
    std::set<std::string> names;
    // Any hiding, scriptlet or HTML marker anywhere in the line rules it out as a network rule,
    // even if it also holds a '$'.
    if (line.find("##") != std::string_view::npos || line.find("#@#") != std::string_view::npos
        || line.find("#?#") != std::string_view::npos || line.find("#$#") != std::string_view::npos
        || line.find("#@?#") != std::string_view::npos)
        return names;
    // The last '$' starts the options, so a '$' earlier in the pattern is skipped; a '$' as the
    // last character gives no names.
    const size_t dollar = line.rfind('$');
    if (dollar == std::string_view::npos || dollar + 1 >= line.size())
        return names;
    std::string_view options = line.substr(dollar + 1);
    while (!options.empty()) {
        const size_t comma = options.find(',');
        std::string_view item = trimmed(options.substr(0, comma));
        // With no further comma the item just taken was the last one, so the loop ends.
        options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
        if (item.starts_with('~'))
            item.remove_prefix(1);
        // e.g. "||ads.test^$~third-party,domain=a.com|b.com" yields the names "third-party" and
        // "domain".
        item = item.substr(0, item.find('='));
        if (!item.empty())
            names.emplace(item);
    }
    return names;
}

// The selector of a hiding rule line ("##", "#@#"), empty for other lines and for scriptlet
// and HTML filter lines.
std::string_view hidingSelector(std::string_view line)
{
    // Tries each '#' from left to right, and the first one that begins a known marker decides; a
    // '#' as the last character ends the scan.
    for (size_t at = line.find('#'); at != std::string_view::npos && at + 1 < line.size();
         at = line.find('#', at + 1)) {
        const std::string_view tail = line.substr(at);
        // Scriptlet and HTML markers are tested before the plain "##" they begin with; otherwise
        // "a.com##+js(x)" would yield "+js(x)" as a selector.
        if (tail.starts_with("##+js(") || tail.starts_with("#@#+js(") || tail.starts_with("##^")
            || tail.starts_with("#@#^"))
            return {};
        // e.g. "a.com#@#.ad" and "a.com#?#.ad:has-text(x)" both yield the text after the
        // three-character marker.
        if (tail.starts_with("#@#") || tail.starts_with("#?#"))
            return trimmed(tail.substr(3));
        if (tail.starts_with("#@?#"))
            return trimmed(tail.substr(4));
        if (tail.starts_with("##"))
            return trimmed(tail.substr(2));
    }
    return {};
}

// The resource names of "redirect=" and "redirect-rule=" options, without priorities.
std::vector<std::string> redirectNames(std::string_view line)
{
    std::vector<std::string> names;
    const size_t dollar = line.rfind('$');
    // A line with a hiding selector is left out, so a '$' inside a selector is never read as
    // options.
    if (dollar == std::string_view::npos || !hidingSelector(line).empty())
        return names;
    std::string_view options = line.substr(dollar + 1);
    while (!options.empty()) {
        const size_t comma = options.find(',');
        std::string_view item = trimmed(options.substr(0, comma));
        options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
        for (const std::string_view prefix : {"redirect=", "redirect-rule="}) {
            if (item.starts_with(prefix)) {
                std::string_view name = item.substr(prefix.size());
                // The priority after the last ':' is cut off; e.g. "redirect=noop.js:5" gives
                // "noop.js", and "redirect-rule=noop.js" gives "noop.js" unchanged.
                name = name.substr(
                    0, name.rfind(':') == std::string_view::npos ? name.size() : name.rfind(':'));
                // A bare "redirect=" adds no name.
                if (!name.empty())
                    names.emplace_back(name);
            }
        }
    }
    return names;
}

} // namespace

void printOptionCounts(const std::vector<QByteArray> &texts, const std::vector<bool> &trusted)
{
    std::map<std::string, Tally> tallies;
    std::map<std::string, Tally> procedural; // per operator of procedural hiding rules
    Tally proceduralRules;
    Tally hasRules; // plain CSS rules with ":has()"
    std::map<std::string, int> missingResources; // redirect names the browser does not ship
    std::map<std::string, Tally> scriptlets;
    std::map<std::string, int> droppedWhy;
    for (size_t t = 0; t < texts.size(); ++t) {
        const QByteArray &bytes = texts[t];
        // A text with no flag at its index counts as untrusted.
        const bool trustedText = t < trusted.size() && trusted[t];
        const std::string_view text(bytes.constData(), size_t(bytes.size()));
        core::forEachRuleLine(text, [&](std::string_view line) {
            // Scriptlet lines return after their tally, so they never reach the redirect, hiding
            // or option counts below.
            if (const size_t at = core::scriptletMarkerAt(line); at != std::string_view::npos) {
                core::ScriptletRule rule;
                const core::ScriptletVerdict verdict =
                    core::parseScriptletRule(line, at, trustedText, rule);
                // The tally is made under the name as written before the verdict is known, so
                // names the library does not know are counted too.
                Tally &tally = scriptlets[std::string(core::writtenScriptletName(line))];
                ++tally.lines;
                switch (verdict) {
                case core::ScriptletVerdict::Kept:
                    ++tally.kept;
                    break;
                case core::ScriptletVerdict::UnknownName:
                    ++droppedWhy["unknown name"];
                    break;
                case core::ScriptletVerdict::Untrusted:
                    ++droppedWhy["trusted- scriptlet from an untrusted list"];
                    break;
                case core::ScriptletVerdict::Malformed:
                    ++droppedWhy["malformed"];
                    break;
                }
                return;
            }
            for (const std::string &name : redirectNames(line)) {
                // "none" is skipped. Any other name without a neutral resource is counted once per
                // rule line naming it, and the line goes on to the other counts.
                if (name != "none" && !core::neutralResourceUrl(name))
                    ++missingResources[name];
            }
            if (const std::string_view selector = hidingSelector(line); !selector.empty()) {
                const std::vector<std::string> operators = core::proceduralOperatorsOf(selector);
                const bool has = selector.find(":has(") != std::string_view::npos;
                // Hiding rules with neither procedural operators nor ":has(" are not counted
                // anywhere.
                if (operators.empty() && !has)
                    return;
                core::ParsedList scratch;
                // The line is parsed alone into a throwaway list; only the kept or dropped result
                // is used.
                const bool kept = core::parseFilterLine(line, scratch);
                // A rule with procedural operators counts as procedural even if it also uses
                // ":has("; ":has(" alone counts as plain CSS.
                Tally &total = operators.empty() ? hasRules : proceduralRules;
                ++total.lines;
                total.kept += kept ? 1 : 0;
                // Operators are deduplicated per line, so a rule using one operator twice counts
                // once for it.
                for (const std::string &name :
                    std::set<std::string>(operators.begin(), operators.end())) {
                    ++procedural[name].lines;
                    procedural[name].kept += kept ? 1 : 0;
                }
                return;
            }
            // A line with no network options is dropped from the counts, as is a line whose
            // options are all empty.
            const std::set<std::string> names = optionNames(line);
            if (names.empty())
                return;
            core::ParsedList scratch;
            const bool kept = core::parseFilterLine(line, scratch);
            for (const std::string &name : names) {
                Tally &tally = tallies[name];
                ++tally.lines;
                tally.kept += kept ? 1 : 0;
            }
        });
    }
    QJsonObject perOption;
    for (const auto &[name, tally] : tallies) {
        if (tally.lines < 3)
            continue; // the long tail of typos and one-off options
        perOption.insert(QString::fromStdString(name),
            QJsonArray {tally.lines, tally.kept, tally.lines - tally.kept});
    }
    QJsonObject perOperator;
    // Unlike the option names, every operator is printed, however rarely it occurs.
    for (const auto &[name, tally] : procedural) {
        perOperator.insert(QString::fromStdString(name),
            QJsonArray {tally.lines, tally.kept, tally.lines - tally.kept});
    }
    QJsonObject missing;
    for (const auto &[name, count] : missingResources)
        missing.insert(QString::fromStdString(name), count);
    QJsonObject out;
    out.insert(QStringLiteral("lines_kept_dropped"), perOption);
    out.insert(QStringLiteral("procedural_lines_kept_dropped"), perOperator);
    out.insert(QStringLiteral("procedural_rules_kept_dropped"),
        QJsonArray {proceduralRules.lines, proceduralRules.kept,
            proceduralRules.lines - proceduralRules.kept});
    out.insert(QStringLiteral("css_has_rules_kept_dropped"),
        QJsonArray {hasRules.lines, hasRules.kept, hasRules.lines - hasRules.kept});
    out.insert(QStringLiteral("redirect_resources_missing"), missing);
    QJsonObject perScriptlet;
    int scriptletLines = 0;
    int scriptletsKept = 0;
    // The scriptlet totals sum every name's lines and kept counts, so their dropped figure is the
    // sum of the per-name ones.
    for (const auto &[name, tally] : scriptlets) {
        scriptletLines += tally.lines;
        scriptletsKept += tally.kept;
        perScriptlet.insert(QString::fromStdString(name),
            QJsonArray {tally.lines, tally.kept, tally.lines - tally.kept});
    }
    QJsonObject why;
    for (const auto &[reason, count] : droppedWhy)
        why.insert(QString::fromStdString(reason), count);
    out.insert(QStringLiteral("scriptlet_lines_kept_dropped"),
        QJsonArray {scriptletLines, scriptletsKept, scriptletLines - scriptletsKept});
    out.insert(QStringLiteral("scriptlets"), perScriptlet);
    out.insert(QStringLiteral("scriptlets_dropped_why"), why);
    // A fixed note that is printed the same way whatever the lists hold.
    out.insert(QStringLiteral("weakened"),
        QJsonArray {QStringLiteral("collapse (ignored)"),
            QStringLiteral("redirect/redirect-rule naming a resource the browser does not ship "
                           "(blocked)")});
    std::fprintf(
        stderr, "options: %s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
}

} // namespace orv::bench
