#pragma once

#include "filter/networkrule.h"
#include "filter/scriptletrule.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The Adblock Plus / uBlock Origin filter syntax (and hosts files), turned into rules. What the
// parser does not understand it drops line by line.
namespace orv::core {

struct DomainList
{
    std::optional<std::vector<std::string>> include;
    std::optional<std::vector<std::string>> exclude;
};

struct ParsedList
{
    std::vector<std::unique_ptr<NetworkRule>> networkRules;
    // The rules that block a host and nothing else ("||ads.example^", the lines of hosts
    // files), the most common kind: kept as their text only, one after the other, without a
    // rule object each. hostRule() reads one; parseNetworkRule gives its full form.
    std::string hostRuleText;
    std::vector<uint32_t> hostRuleEnds;
    std::vector<CosmeticRule> cosmeticRules;
    // Hiding rules whose selectors need the page's procedural engine (":has-text()",
    // ":style()", ...), with the selector as written.
    std::vector<CosmeticRule> proceduralRules;
    std::vector<ScriptletRule> scriptletRules;
    std::unordered_set<std::string> badfilterKeys;
    int rejected = 0;
    // Set by whoever compiles the list: its whole-host blocking rules without a type option
    // ("||host^") also stop page loads, as for the lists of harmful sites.
    bool blocksSites = false;
    // Set before parsing for lists the user trusts (the own rules, the built-in list, lists
    // the catalogue marks): only their "trusted-" scriptlets are kept.
    bool trusted = false;

    size_t hostRuleCount() const { return hostRuleEnds.size(); }
    std::string_view hostRule(size_t i) const
    {
        const uint32_t begin = i ? hostRuleEnds[i - 1] : 0;
        return std::string_view(hostRuleText).substr(begin, hostRuleEnds[i] - begin);
    }
    size_t networkRuleCount() const { return networkRules.size() + hostRuleCount(); }
};

// Every network rule of the list as a rule object, the host rules parsed in full; the list
// keeps none of them.
std::vector<std::unique_ptr<NetworkRule>> takeNetworkRules(ParsedList &list);

// The whole text of one list. "!#if" blocks are evaluated for a desktop Chromium browser.
// trusted: the list may run "trusted-" scriptlets.
ParsedList parseFilterText(std::string_view text, bool trusted = false);
// Calls visit with each trimmed line of text that parseFilterText hands to the rule parser:
// outside "!#if" blocks that do not hold, and neither empty nor a comment.
void forEachRuleLine(std::string_view text, const std::function<void(std::string_view)> &visit);
// One trimmed, non-comment line; false when it produced nothing.
bool parseFilterLine(std::string_view line, ParsedList &list);
// One network rule line; null when rejected. When badfilter comes back true, the object only
// carries text, the key of the rule it switches off.
std::unique_ptr<NetworkRule> parseNetworkRule(std::string_view line, bool &badfilter);
// The options after "$"; false rejects the rule.
bool parseRuleOptions(NetworkRule &rule, std::string_view options, bool &badfilter);
// Items split at the separator; "~item" goes to exclude, others to include.
DomainList parseDomainList(std::string_view text, char separator);

namespace detail {
// The longest literal text every match of the expression contains (lowercase), if any.
std::optional<std::string> requiredLiteralOf(std::string_view source);
// Every literal run of at least two characters that every match contains (lowercase).
std::vector<std::string> literalRunsOf(std::string_view source);
// Whether a "!#if" condition holds for a desktop Chromium browser.
bool evaluateIfCondition(std::string_view condition);
} // namespace detail

} // namespace orv::core
