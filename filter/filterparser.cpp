/*
 * Turns the text of a filter list into a ParsedList of network, cosmetic, procedural and scriptlet
 * rules. forEachRuleLine splits the text into lines, drops comments and the lines of false "!#if"
 * blocks, and parseFilterText hands each remaining line to parseFilterLine. parseFilterLine tries
 * the line as a scriptlet, then as a cosmetic rule, then as a plain "||host^" or hosts-file entry,
 * and finally as a network rule through parseNetworkRule and parseRuleOptions; a false result is
 * counted as rejected. Plain host rules are kept as text in the ParsedList, and takeNetworkRules
 * must be called afterwards to turn them, together with the parsed network rules, into NetworkRule
 * objects.
 */
#include "filter/filterparser.h"

#include "filter/hostnames.h"
#include "filter/proceduralselector.h"

#include <array>
#include <functional>

namespace orv::core {

namespace {

// Newline is absent because text is split at "\n" before lines are trimmed; a "\r" left by Windows
// line ends is trimmed here.
bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isWhite(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isWhite(s.back()))
        s.remove_suffix(1);
    return s;
}

// Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 'a' (0x61), so one range
// check covers both.
bool isAsciiLetter(unsigned char c)
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

bool isAsciiDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Markers after "#" that stand for syntax the browser does not run: HTML filters, CSS injection
// and the scriptlets of other dialects.
constexpr std::array<std::string_view, 6> IgnoredMarkers = {
    "##^",
    "#@#^",
    "#$#",
    "#@$#",
    "#%#",
    "#@%#",
};

// An option type word and the bit it sets in the positive or negative type mask of
// parseRuleOptions.
struct TypeWord
{
    std::string_view name;
    int index;
};

// Several spellings share one bit, so "css" and "stylesheet" set the same one; the closing entry
// has index -1 and is never matched because typeIndexOf skips negative indexes.
constexpr std::array<TypeWord, 19> TypeWords = {{
    {"document", 0},
    {"doc", 0},
    {"subdocument", 1},
    {"frame", 1},
    {"stylesheet", 2},
    {"css", 2},
    {"script", 3},
    {"image", 4},
    {"font", 5},
    {"media", 6},
    {"xmlhttprequest", 7},
    {"xhr", 7},
    {"websocket", 8},
    {"ping", 9},
    {"beacon", 9},
    {"object", 10},
    {"object-subrequest", 10},
    {"other", 11},
    {"", -1},
}};

// A linear scan; -1 tells parseRuleOptions that the name is not a type word, so it goes on to
// compare the other option names.
int typeIndexOf(std::string_view name)
{
    for (const TypeWord &word : TypeWords) {
        if (word.index >= 0 && word.name == name)
            return word.index;
    }
    return -1;
}

// Whether the text after a "$" reads as an option list rather than as part of the pattern.
bool looksLikeOptions(std::string_view text)
{
    if (text.empty())
        return false;
    // Every byte must be a letter, digit, high byte or one of the listed signs; a space, quote,
    // "?", "&", "(" or "^" makes the tail part of the pattern.
    for (unsigned char c : text) {
        // Bytes of 0x80 and above: domains written in Unicode.
        if (isAsciiLetter(c) || isAsciiDigit(c) || c >= 0x80)
            continue;
        switch (c) {
        case '%':
        case '*':
        case ',':
        case '-':
        case '.':
        case '/':
        case ':':
        case '=':
        case '_':
        case '|':
        case '~':
            continue;
        default:
            return false;
        }
    }
    // Leading tildes are skipped so "~third-party" is judged by its "t"; a tail made only of
    // tildes is no option list.
    const size_t first = text.find_first_not_of('~');
    if (first == std::string_view::npos)
        return false;
    // "1p" and "3p" are option names that begin with a digit.
    const std::string_view head = text.substr(first, 3);
    // A tail beginning with a digit passes only as "1p" or "3p", alone or before a comma:
    // "$300x250" stays in the pattern, "$3p,script" becomes options.
    return isAsciiLetter(text[first]) || head == "1p" || head == "3p" || head == "1p,"
        || head == "3p,";
}

// Whether the text begins with an option name ("script,", "csp=", "~third-party"), so that a
// "$" before it introduces options even when the rest does not read as an option list.
bool startsLikeOptions(std::string_view text)
{
    // Accepts an optional "~", a lower-case letter, then letters, digits and "-", ending at the
    // end, "," or "="; so "csp=default-src 'self'" is true here although looksLikeOptions rejects
    // it for the space and quotes.
    size_t i = 0;
    if (i < text.size() && text[i] == '~')
        ++i;
    if (i >= text.size() || text[i] < 'a' || text[i] > 'z')
        return false;
    while (i < text.size()
        && ((text[i] >= 'a' && text[i] <= 'z') || isAsciiDigit(text[i]) || text[i] == '-'))
        ++i;
    return i == text.size() || text[i] == ',' || text[i] == '=';
}

// Splits at the separator, trimming each part and skipping empty ones.
template<typename F>
void forEachItem(std::string_view text, char separator, F &&f)
{
    // The loop runs while pos <= size so the part after the last separator is visited; pos = end +
    // 1 then passes the size and ends it. Empty text yields one empty part, which is skipped.
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(separator, pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view item = trimmed(text.substr(pos, end - pos));
        if (!item.empty())
            f(item);
        pos = end + 1;
    }
}

// Splits options at "," but not at "\,", which an expression value uses for a comma of its
// own; the backslash stays in the item.
template<typename F>
void forEachOption(std::string_view text, F &&f)
{
    // A comma counts only when no backslash precedes it: "removeparam=/a\,b/,script" yields
    // "removeparam=/a\,b/" and "script".
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = pos;
        while (end < text.size() && !(text[end] == ',' && (end == 0 || text[end - 1] != '\\')))
            ++end;
        const std::string_view item = trimmed(text.substr(pos, end - pos));
        if (!item.empty())
            f(item);
        pos = end + 1;
    }
}

// Resource names of the redirect aliases "empty" and "mp4".
constexpr std::string_view EmptyResource = "empty";
constexpr std::string_view Mp4Resource = "noopmp4-1s";

// "name[:priority]" of a redirect option; false when the name is empty.
bool setRedirect(NetworkRule &rule, std::string_view value, bool only)
{
    // The priority is the text after the last ":" and must be 1 to 6 digits, so it stays at most
    // 999999: "x:10" gives name "x" and priority 10, while "x:" or "x:1a" fails.
    int priority = 0;
    const size_t colon = value.rfind(':');
    if (colon != std::string_view::npos) {
        const std::string_view digits = value.substr(colon + 1);
        if (digits.empty() || digits.size() > 6)
            return false;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return false;
            priority = priority * 10 + (c - '0');
        }
        value = value.substr(0, colon);
    }
    // A second redirect option of the other kind on the same rule fails; a second one of the same
    // kind replaces the first.
    RuleExtras &extras = rule.ensureExtras();
    // "redirect=" both blocks and names the resource; "redirect-rule=" only names it.
    if (!extras.redirect.empty() && extras.redirectOnly != only)
        return false;
    extras.redirect.assign(value);
    // On an exception without a name: every redirect of the matching requests is cancelled.
    extras.redirectOnly = only || value.empty();
    extras.redirectPriority = priority;
    // A blocking "redirect=" with an empty name is rejected; on an exception it is kept with
    // redirectOnly set.
    return only || !value.empty() || rule.exception;
}

// The value is either a "/expression/" or a parameter name, optionally preceded by "~"; the
// resulting filter replaces any earlier removeparam of the rule.
bool setRemoveParam(NetworkRule &rule, std::string_view value)
{
    ParamFilter filter;
    if (value.size() > 2 && value.front() == '/') {
        // "/expression/" with an optional "i" after it; "\," stands for a comma.
        const size_t close = value.rfind('/');
        // close == 0 means no closing slash ("/abc"); "/^utm_/i" gives the expression "^utm_"
        // matched without regard to case, any other flag fails.
        if (close == 0)
            return false;
        const std::string_view flags = value.substr(close + 1);
        if (!flags.empty() && flags != "i")
            return false;
        std::string source(value.substr(1, close - 1));
        // Only the backslash of each "\," is erased; the search resumes at the comma that moved
        // into its place, so it is not found again.
        for (size_t at = source.find("\\,"); at != std::string::npos; at = source.find("\\,", at))
            source.erase(at, 1);
        auto regex = std::make_unique<UrlExpression>(source, !flags.empty());
        // Compiled on first use: most of these never meet a URL with such a parameter.
        if (!regex->isValid())
            return false;
        filter.regex = std::move(regex);
    } else {
        // A lone "~" is rejected; "~name" sets negated and keeps the name.
        if (value.starts_with('~')) {
            filter.negated = true;
            value.remove_prefix(1);
            if (value.empty())
                return false;
        }
        // A name holding "=" or "&" fails; an empty value passes with an empty name.
        if (value.find_first_of("=&") != std::string_view::npos)
            return false;
        filter.name.assign(value);
    }
    rule.ensureExtras().removeParam = std::move(filter);
    return true;
}

} // namespace

// Maps request type names, including forms such as "main_frame", "fetch" and "csp_report" that the
// option words do not use, to a ResourceType; any unknown name gives Other.
ResourceType resourceTypeFromName(std::string_view name)
{
    if (name == "main_frame" || name == "document")
        return ResourceType::Document;
    if (name == "sub_frame" || name == "subdocument")
        return ResourceType::Subdocument;
    if (name == "stylesheet")
        return ResourceType::Stylesheet;
    if (name == "script")
        return ResourceType::Script;
    if (name == "image" || name == "imageset")
        return ResourceType::Image;
    if (name == "font")
        return ResourceType::Font;
    if (name == "media")
        return ResourceType::Media;
    if (name == "xmlhttprequest" || name == "fetch")
        return ResourceType::XmlHttpRequest;
    if (name == "websocket")
        return ResourceType::WebSocket;
    if (name == "ping" || name == "beacon" || name == "csp_report")
        return ResourceType::Ping;
    if (name == "object" || name == "object_subrequest")
        return ResourceType::Object;
    return ResourceType::Other;
}

// Items starting with "~" go to exclude, the others to include; an item whose toAceDomain form is
// empty is dropped. Each list stays unset until a domain lands in it, so "a.com|~b.a.com" sets
// both lists and "~x" sets only exclude.
DomainList parseDomainList(std::string_view text, char separator)
{
    DomainList list;
    forEachItem(text, separator, [&](std::string_view item) {
        const bool negated = item.front() == '~';
        if (negated)
            item.remove_prefix(1);
        std::string domain = toAceDomain(item);
        if (domain.empty())
            return;
        std::optional<std::vector<std::string>> &target = negated ? list.exclude : list.include;
        if (!target)
            target.emplace();
        target->push_back(std::move(domain));
    });
    return list;
}

// Each option sets a flag or a type bit; after the first failure ok stays false, the remaining
// options are skipped and the whole rule is rejected by the caller.
bool parseRuleOptions(NetworkRule &rule, std::string_view options, bool &badfilter)
{
    uint32_t positive = 0;
    uint32_t negative = 0;
    bool ok = true;
    forEachOption(options, [&](std::string_view item) {
        if (!ok)
            return;
        bool negated = false;
        if (item.front() == '~') {
            negated = true;
            item.remove_prefix(1);
        }
        const size_t equals = item.find('=');
        const std::string_view name = item.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
        // "script" sets the script bit in positive, "~script" the same bit in negative.
        if (const int index = typeIndexOf(name); index >= 0) {
            (negated ? negative : positive) |= 1u << index;
        } else if (name == "all") {
            // "all" replaces the type words seen so far; those after it are added to it.
            positive = AllResourceTypes;
        } else if (name == "third-party" || name == "3p") {
            // Of third-party, first-party and their negations the last one written decides;
            // "~third-party" and "first-party" give the same value.
            rule.thirdParty = !negated;
        } else if (name == "first-party" || name == "1p") {
            rule.thirdParty = negated;
        } else if (name == "important") {
            rule.important = true;
        } else if (name == "match-case") {
            rule.matchCase = true;
        } else if (name == "domain" || name == "from") {
            if (value.empty()) {
                ok = false;
                return;
            }
            DomainList domains = parseDomainList(value, '|');
            rule.includeDomains = std::move(domains.include);
            rule.excludeDomains = std::move(domains.exclude);
        } else if (name == "badfilter") {
            badfilter = true;
        } else if (name == "generichide" || name == "ghide") {
            // This and the three options below are accepted on exceptions only; on a blocking rule
            // they set ok to false.
            rule.generichide = true;
            ok = rule.exception;
        } else if (name == "elemhide" || name == "ehide") {
            rule.elemhide = true;
            ok = rule.exception;
        } else if (name == "specifichide" || name == "shide") {
            rule.specifichide = true;
            ok = rule.exception;
        } else if (name == "genericblock") {
            rule.genericblock = true;
            ok = rule.exception;
        } else if (name == "popup") {
            // "~popup" clears a popup flag set by an earlier "popup".
            rule.popup = !negated;
        } else if (name == "redirect" || name == "redirect-rule") {
            ok = setRedirect(rule, value, name == "redirect-rule");
        } else if (name == "empty" || name == "mp4") {
            // "empty" and "mp4" are a blocking redirect to a fixed resource; "mp4" also adds the
            // media bit.
            ok = setRedirect(rule, name == "empty" ? EmptyResource : Mp4Resource, false);
            if (name == "mp4")
                positive |= 1u << int(ResourceType::Media);
        } else if (name == "removeparam") {
            ok = setRemoveParam(rule, value);
        } else if (name == "to" || name == "denyallow") {
            // Both options need at least one domain that survives toAceDomain.
            DomainList domains = parseDomainList(value, '|');
            if (!domains.include && !domains.exclude) {
                ok = false;
                return;
            }
            RuleExtras &extras = rule.ensureExtras();
            if (name == "to") {
                extras.toInclude = std::move(domains.include);
                extras.toExclude = std::move(domains.exclude);
            } else {
                // The hosts a rule spares: no negation here.
                ok = !domains.exclude;
                extras.toExclude = std::move(domains.include);
            }
        } else if (name == "method") {
            // Each method name must be known to requestMethodBit, which gives 0 otherwise and
            // fails the rule.
            uint16_t allowed = 0;
            uint16_t refused = 0;
            forEachItem(value, '|', [&](std::string_view method) {
                const bool not_ = method.front() == '~';
                if (not_)
                    method.remove_prefix(1);
                const uint16_t bit = requestMethodBit(method);
                if (!bit)
                    ok = false;
                (not_ ? refused : allowed) |= bit;
            });
            // Without an allowed method the refused ones are removed from 0x1FF: "method=~X" keeps
            // every bit of it but X's, "method=X|~X" leaves zero and an empty value sets no bit,
            // and both fail.
            const uint16_t methods = uint16_t((allowed ? allowed : 0x1FF) & ~refused);
            if (!methods || (!allowed && !refused))
                ok = false;
            rule.ensureExtras().methods = methods;
        } else if (name == "collapse") {
            // Hiding the emptied element is the cosmetic filter's business.
        } else {
            // Any option not named above rejects the whole rule.
            ok = false;
        }
    });
    if (!ok)
        return false;
    const RuleExtras *extras = rule.extras.get();
    // A popup rule may carry no type word, removeparam or redirect; its mask is the document bit
    // alone.
    if (rule.popup) {
        // Pop-up rules judge the address a page opens; they name no other kind of request.
        if (positive || negative || (extras && (extras->removeParam || !extras->redirect.empty())))
            return false;
        rule.typeMask = 1u << int(ResourceType::Document);
        return true;
    }
    // Type words given: positive minus negative; only negated ones: DefaultResourceTypes minus
    // them, so "$~image" covers the default types but images; neither: AllResourceTypes for
    // removeparam, else typeMask keeps the value the rule was built with.
    if (positive)
        rule.typeMask = positive & ~negative;
    else if (negative)
        rule.typeMask = DefaultResourceTypes & ~negative;
    else if (extras && extras->removeParam)
        rule.typeMask = AllResourceTypes; // page loads as well as what they load
    // An exception with a hide or genericblock option and no positive type word gets the mask
    // 0x001, even when negated type words were given.
    if (rule.exception
        && (rule.generichide || rule.elemhide || rule.specifichide || rule.genericblock)
        && !positive)
        rule.typeMask = 0x001;
    if (extras && extras->removeParam && !extras->redirect.empty())
        return false;
    // A mask that ends empty rejects the rule, as "$script,~script" does.
    return rule.typeMask != 0;
}

namespace {

// The literal runs of an expression (see requiredLiteralOf); all of them when runs is given.
std::optional<std::string> literalRuns(std::string_view source, std::vector<std::string> *runs)
{
    // The first pass returns no literal as soon as a "|" appears outside every class and group; a
    // backslash skips the character after it.
    const size_t n = source.size();
    // An alternative at the top level means no text is common to every match.
    {
        int depth = 0;
        bool inClass = false;
        for (size_t i = 0; i < n; ++i) {
            const char c = source[i];
            if (c == '\\') {
                ++i;
            } else if (inClass) {
                if (c == ']')
                    inClass = false;
            } else if (c == '[') {
                inClass = true;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (depth > 0)
                    --depth;
            } else if (c == '|' && depth == 0) {
                return std::nullopt;
            }
        }
    }
    // best keeps the longest run; every run of two or more characters is also collected when runs
    // is given.
    std::string best;
    std::string run;
    const auto endRun = [&] {
        if (runs && run.size() >= 2)
            runs->push_back(run);
        if (run.size() > best.size())
            best = run;
        run.clear();
    };
    // Index just past the class that starts at i ("[" at i).
    const auto skipClass = [&](size_t i) {
        ++i;
        if (i < n && source[i] == '^')
            ++i;
        if (i < n && source[i] == ']')
            ++i;
        while (i < n && source[i] != ']') {
            if (source[i] == '\\')
                ++i;
            ++i;
        }
        return i + 1;
    };
    size_t i = 0;
    while (i < n) {
        const char c = source[i];
        // A trailing backslash ends the scan; an escaped letter or digit such as "\d" or "\1" is a
        // class or reference, not text, so it ends the run.
        if (c == '\\') {
            if (i + 1 >= n) {
                endRun();
                break;
            }
            const unsigned char next = source[i + 1];
            if (isAsciiLetter(next) || isAsciiDigit(next)) {
                endRun();
                i += 2;
                continue;
            }
            // An escaped character is an ordinary one, possibly made optional.
            const char after = i + 2 < n ? source[i + 2] : 0;
            if (after == '*' || after == '?' || after == '{') {
                endRun();
            } else {
                run.push_back(char(next >= 'A' && next <= 'Z' ? next + 32 : next));
            }
            i += 2;
            continue;
        }
        // A group ends the run and is skipped whole, nested groups and classes included, since its
        // contents may be optional or alternatives.
        if (c == '(') {
            endRun();
            int depth = 0;
            while (i < n) {
                const char g = source[i];
                if (g == '\\') {
                    i += 2;
                    continue;
                }
                if (g == '[') {
                    i = skipClass(i);
                    continue;
                }
                if (g == '(')
                    ++depth;
                else if (g == ')' && --depth == 0) {
                    ++i;
                    break;
                }
                ++i;
            }
            continue;
        }
        if (c == '[') {
            endRun();
            i = skipClass(i);
            continue;
        }
        // Drops the character before a quantifier if it is still in the run; only "+" leaves one
        // there, since "*", "?" and "{" are looked ahead for and their character never goes in.
        // "ab+c" yields "a" and "c".
        if (c == '*' || c == '+' || c == '?') {
            if (!run.empty())
                run.pop_back();
            endRun();
            ++i;
            continue;
        }
        // A counted repetition "{2,3}" is skipped whole; an unclosed "{" ends the scan.
        if (c == '{') {
            if (!run.empty())
                run.pop_back();
            endRun();
            const size_t close = source.find('}', i);
            i = close == std::string_view::npos ? n : close + 1;
            continue;
        }
        // Anchors, "." and a closing ")" match no fixed character, so they end the run.
        if (c == '$' || c == ')' || c == '.' || c == '^' || c == '|') {
            endRun();
            ++i;
            continue;
        }
        const char after = i + 1 < n ? source[i + 1] : 0;
        if (after == '*' || after == '?' || after == '{') {
            endRun();
        } else {
            // Runs are kept in lower case.
            run.push_back(char(c >= 'A' && c <= 'Z' ? c + 32 : c));
        }
        ++i;
    }
    endRun();
    // Worked example: "ads?banner" gives the run "ad" (the "s" is optional and left out) and then
    // "banner", so "banner" is returned; "a.b" gives runs of one character and no literal.
    if (best.size() > 2)
        return best;
    return std::nullopt;
}

} // namespace

// Only the longest run, and only when it is longer than two characters.
std::optional<std::string> detail::requiredLiteralOf(std::string_view source)
{
    return literalRuns(source, nullptr);
}

// All runs of two or more characters, even when none is long enough for requiredLiteralOf; empty
// when the expression has a top-level alternative.
std::vector<std::string> detail::literalRunsOf(std::string_view source)
{
    std::vector<std::string> runs;
    literalRuns(source, &runs);
    return runs;
}

// Splits the line into exception mark, pattern and options, parses the options, then builds either
// an expression rule or an anchored text pattern; null means the line is no usable network rule.
std::unique_ptr<NetworkRule> parseNetworkRule(std::string_view line, bool &badfilter)
{
    badfilter = false;
    auto rule = std::make_unique<NetworkRule>();
    // text keeps the whole line, "@@" and options included.
    rule->text.assign(line);
    std::string_view rest = line;
    if (rest.size() > 1 && rest.starts_with("@@")) {
        rule->exception = true;
        rest.remove_prefix(2);
    }

    // Options: after the last "$", or for an expression after its closing "/$".
    std::string_view pattern = rest;
    std::string_view options;
    size_t dollar = std::string_view::npos;
    // Order of choice: an expression removeparam first, so the "$" inside
    // "||a.com^$removeparam=/x$/" is not taken for the start of options; then the last "$" before
    // a later ",removeparam=/"; then the last "$"; for a pattern starting with "/", the "$" after
    // its closing "/".
    if (const size_t param = rest.find("$removeparam=/");
        param != std::string_view::npos && !rest.starts_with('/')) {
        // The expression of a removeparam value may hold "$" itself.
        dollar = param;
    } else if (const size_t param2 = rest.find(",removeparam=/");
               param2 != std::string_view::npos && !rest.starts_with('/')) {
        dollar = rest.rfind('$', param2);
    } else if (!rest.starts_with('/')) {
        dollar = rest.rfind('$');
    } else {
        const size_t slashDollar = rest.rfind("/$");
        if (slashDollar != std::string_view::npos && slashDollar > 0)
            dollar = slashDollar + 1;
        else if (!rest.ends_with('/') || startsLikeOptions(rest.substr(rest.rfind('$') + 1)))
            dollar = rest.rfind('$'); // a path pattern such as /banner.js$script, not an expression
    }
    // When the tail is none of the three kinds, the "$" stays in the pattern: "/page$1" keeps "$1"
    // because a digit starts no option name.
    if (dollar != std::string_view::npos) {
        const std::string_view tail = rest.substr(dollar + 1);
        if (looksLikeOptions(tail)) {
            options = tail;
            pattern = rest.substr(0, dollar);
            if (!parseRuleOptions(*rule, options, badfilter))
                return nullptr;
        } else if (tail.find("removeparam=/") != std::string_view::npos
            && startsLikeOptions(tail)) {
            // An expression value may hold any character.
            options = tail;
            pattern = rest.substr(0, dollar);
            if (!parseRuleOptions(*rule, options, badfilter))
                return nullptr;
        } else if (startsLikeOptions(tail)) {
            // Options whose values need more than the option syntax (csp=, header=, replace=…):
            // none of them is supported, so the rule goes.
            return nullptr;
        }
    }

    // The options were already checked above, so a badfilter line with an unknown option never
    // gets here. The key is the rule text without the badfilter item, the other trimmed options
    // joined by commas: "||a.com^$script,badfilter" gives "||a.com^$script".
    if (badfilter) {
        std::string key = rule->exception ? "@@" : "";
        key.append(pattern);
        bool first = true;
        forEachItem(options, ',', [&](std::string_view item) {
            if (item == "badfilter")
                return;
            key.append(first ? "$" : ",");
            key.append(item);
            first = false;
        });
        auto keyOnly = std::make_unique<NetworkRule>();
        keyOnly->text = std::move(key);
        return keyOnly;
    }

    // "/.../" is an expression, matched without regard to case unless match-case was given;
    // anchors and the checks below do not apply to it.
    if (pattern.size() > 2 && pattern.front() == '/' && pattern.back() == '/') {
        const std::string_view source = pattern.substr(1, pattern.size() - 2);
        auto regex = std::make_unique<UrlExpression>(source, !rule->matchCase);
        if (!regex->isValid())
            return nullptr;
        rule->regex = std::move(regex);
        rule->requiredLiteral = detail::requiredLiteralOf(source);
        return rule;
    }

    // "||" anchors to a host, a single "|" to the start; a trailing "|" anchors to the end.
    if (pattern.starts_with("||")) {
        rule->hostAnchored = true;
        pattern.remove_prefix(2);
    } else if (pattern.starts_with('|')) {
        rule->startAnchored = true;
        pattern.remove_prefix(1);
    }
    if (pattern.ends_with('|')) {
        rule->endAnchored = true;
        pattern.remove_suffix(1);
    }
    // Leading stars drop the start anchor ("|*ad" matches "ad" anywhere); after "||" they stay in
    // the pattern.
    if (!rule->hostAnchored) {
        while (pattern.starts_with('*')) {
            pattern.remove_prefix(1);
            rule->startAnchored = false;
        }
    }
    // Each trailing star is dropped and clears the end anchor; "^*" loses only its star, keeping
    // the "^" and the end anchor flag as it was.
    while (pattern.ends_with('*')) {
        if (pattern.ends_with("^*")) {
            pattern.remove_suffix(1);
            break;
        }
        pattern.remove_suffix(1);
        rule->endAnchored = false;
    }

    const RuleExtras *extras = rule->extras.get();
    // An empty pattern is kept only for exceptions or when domain=, to= or removeparam narrows the
    // rule.
    if (pattern.empty() && !rule->includeDomains && !rule->exception
        && !(extras && (extras->toInclude || extras->removeParam)))
        return nullptr;

    // aceHost is declared out here because pattern is made to view it and must stay valid until
    // the copy below.
    std::string aceHost;
    if (rule->hostAnchored) {
        // A host written in Unicode ("||пример.рф^") matches the ACE form requests carry.
        const std::string_view host = pattern.substr(0, pattern.find_first_of("^/*?:|"));
        bool ascii = true;
        for (unsigned char c : host)
            ascii = ascii && c < 0x80;
        if (!ascii) {
            aceHost = toAceDomain(host);
            if (aceHost.empty())
                return nullptr;
            aceHost.append(pattern.substr(host.size()));
            pattern = aceHost;
        }
    }
    // Lower-cased unless match-case was given.
    rule->pattern = rule->matchCase ? std::string(pattern) : toLowerAscii(pattern);

    // A "||host^" whose host holds no wildcard or separator also records that host: "||ads.a.com^"
    // gives hostName "ads.a.com", lower-cased even with match-case.
    if (rule->hostAnchored && !rule->endAnchored && rule->pattern.size() > 1
        && rule->pattern.back() == '^') {
        const std::string_view host =
            std::string_view(rule->pattern).substr(0, rule->pattern.size() - 1);
        if (host.find_first_of("*^/?:=&|") == std::string_view::npos)
            rule->hostName = toLowerAscii(host);
    }
    return rule;
}

namespace {

// "||host^" with a host of lower-case letters, digits, "-", "_" and inner dots: the rule
// parseNetworkRule would make of it blocks that host and nothing else, so the list keeps the
// text alone.
bool addPlainHostRule(std::string_view line, ParsedList &list)
{
    // The host must be non-empty, at most 255 characters, and not start with "." or "-" nor end
    // with "."; upper case fails and the line goes on to the general parser.
    if (line.size() < 4 || !line.starts_with("||") || line.back() != '^')
        return false;
    const std::string_view host = line.substr(2, line.size() - 3);
    if (host.size() > 0xFF || host.front() == '.' || host.back() == '.' || host.front() == '-')
        return false;
    for (const char c : host) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'))
            return false;
    }
    // The texts share one string and each end offset is recorded: "||a.com^" then "||b.org^" give
    // "||a.com^||b.org^" with ends 8 and 16.
    list.hostRuleText.append(line);
    list.hostRuleEnds.push_back(uint32_t(list.hostRuleText.size()));
    return true;
}

} // namespace

// Returns the parsed network rules followed by the rules made from the stored host texts, and
// empties both stores, so a second call returns nothing.
std::vector<std::unique_ptr<NetworkRule>> takeNetworkRules(ParsedList &list)
{
    std::vector<std::unique_ptr<NetworkRule>> rules = std::move(list.networkRules);
    // The moved-from vector is cleared so the list is left in a known empty state.
    list.networkRules.clear();
    for (size_t i = 0; i < list.hostRuleCount(); ++i) {
        bool badfilter = false;
        if (std::unique_ptr<NetworkRule> rule = parseNetworkRule(list.hostRule(i), badfilter))
            rules.push_back(std::move(rule));
    }
    list.hostRuleText.clear();
    list.hostRuleEnds.clear();
    return rules;
}

// Scriptlets are tried first because their arguments may hold "#" or "$", which the checks below
// would misread.
bool parseFilterLine(std::string_view line, ParsedList &list)
{
    // Scriptlets ("##+js(…)", "#@#+js(…)"): their arguments may hold any character.
    if (const size_t at = scriptletMarkerAt(line); at != std::string_view::npos) {
        ScriptletRule rule;
        if (parseScriptletRule(line, at, list.trusted, rule) != ScriptletVerdict::Kept)
            return false;
        list.scriptletRules.push_back(std::move(rule));
        return true;
    }
    // Lines with "$$" or "$@$" are rejected outright.
    if (line.find("$$") != std::string_view::npos || line.find("$@$") != std::string_view::npos)
        return false;

    // Each "#" is tried in turn; a marker from IgnoredMarkers rejects the line, one that starts no
    // cosmetic separator, such as a fragment in "a.com/#x", is skipped.
    for (size_t at = line.find('#'); at != std::string_view::npos && at + 1 < line.size();
         at = line.find('#', at + 1)) {
        const std::string_view tail = line.substr(at);
        for (std::string_view marker : IgnoredMarkers) {
            if (tail.starts_with(marker))
                return false;
        }
        size_t selectorStart = 0;
        bool exception = false;
        if (tail.starts_with("#@#")) {
            exception = true;
            selectorStart = at + 3;
        } else if (tail.starts_with("#@?#")) {
            // The extended selectors of the Adblock Plus dialect: the same operators.
            exception = true;
            selectorStart = at + 4;
        } else if (tail.starts_with("#?#")) {
            selectorStart = at + 3;
        } else if (tail.starts_with("##")) {
            selectorStart = at + 2;
        } else {
            continue;
        }
        // The selector is everything after the separator and the domains everything before it:
        // "a.com,~b.a.com##.ad" gives selector ".ad", include a.com and exclude b.a.com.
        const std::string_view selector = trimmed(line.substr(selectorStart));
        if (selector.empty())
            return false;
        const SelectorKind kind = selectorKind(selector);
        if (kind == SelectorKind::Unsupported)
            return false;
        DomainList domains = parseDomainList(line.substr(0, at), ',');
        if (kind == SelectorKind::Procedural) {
            // Procedural hiding runs a script over the page: only for the sites a rule names,
            // never on every page. Malformed ones go here.
            if ((!exception && !domains.include)
                || compileProceduralSelector(selector, true).empty())
                return false;
        }
        CosmeticRule rule;
        rule.selector.assign(selector);
        rule.includeDomains = std::move(domains.include);
        rule.excludeDomains = std::move(domains.exclude);
        rule.exception = exception;
        (kind == SelectorKind::Procedural ? list.proceduralRules : list.cosmeticRules)
            .push_back(std::move(rule));
        // A line is taken as cosmetic at the first separator found, never also as a network rule.
        return true;
    }

    // The plain host form is tried before the hosts-file form and the general parser.
    if (addPlainHostRule(line, list))
        return true;
    std::string hostsRule;
    if (line.starts_with("0.0.0.0 ") || line.starts_with("127.0.0.1 ")) {
        std::string_view host = trimmed(line.substr(line.find(' ') + 1));
        const size_t hash = host.find('#');
        if (hash != std::string_view::npos)
            host = trimmed(host.substr(0, hash));
        if (host.empty() || host.find(' ') != std::string_view::npos)
            return false;
        if (host == "localhost" || host == "0.0.0.0" || host == "local")
            return false;
        hostsRule = "||" + std::string(host) + "^";
        if (addPlainHostRule(hostsRule, list))
            return true;
        line = hostsRule;
    }

    bool badfilter = false;
    std::unique_ptr<NetworkRule> rule = parseNetworkRule(line, badfilter);
    if (!rule)
        return false;
    // Badfilter keys go to a set, so a repeated key is stored once.
    if (badfilter) {
        list.badfilterKeys.insert(std::move(rule->text));
        return true;
    }
    list.networkRules.push_back(std::move(rule));
    return true;
}

// "&&" binds tighter than "||"; a name other than the four listed is false, so "env_chromium &&
// !env_mobile" is true. A missing ")" is tolerated.
bool detail::evaluateIfCondition(std::string_view condition)
{
    // A small recursive descent over "!", "&&", "||" and parentheses. Desktop Chromium with
    // this blocker's capabilities: everything else is false.
    struct Parser
    {
        std::string_view s;
        size_t i = 0;
        void skip()
        {
            while (i < s.size() && isWhite(s[i]))
                ++i;
        }
        bool primary()
        {
            skip();
            if (i < s.size() && s[i] == '!') {
                ++i;
                return !primary();
            }
            if (i < s.size() && s[i] == '(') {
                ++i;
                const bool value = orExpr();
                skip();
                if (i < s.size() && s[i] == ')')
                    ++i;
                return value;
            }
            const size_t start = i;
            while (i < s.size() && (isAsciiLetter(s[i]) || isAsciiDigit(s[i]) || s[i] == '_'))
                ++i;
            const std::string_view name = s.substr(start, i - start);
            // A character that starts no name is consumed and counts as false, so the scan moves
            // on.
            if (name.empty() && i < s.size())
                ++i; // a stray character: skip it
            return name == "env_chromium" || name == "ext_ublock" || name == "cap_user_stylesheet"
                || name == "true";
        }
        bool andExpr()
        {
            bool value = primary();
            for (;;) {
                skip();
                if (s.substr(i, 2) != "&&")
                    return value;
                i += 2;
                // The right operand is always parsed before combining, so the position moves past
                // it even when the left side already decides the value.
                const bool right = primary();
                value = value && right;
            }
        }
        bool orExpr()
        {
            bool value = andExpr();
            for (;;) {
                skip();
                if (s.substr(i, 2) != "||")
                    return value;
                i += 2;
                const bool right = andExpr();
                value = value || right;
            }
        }
    };
    Parser parser {condition};
    return parser.orExpr();
}

// falseDepth counts the open conditions that are false; lines are visited only at zero. "!#else"
// flips the top condition and "!#endif" pops it; both are ignored without an open "!#if", and
// other "!#" lines are skipped. Trace: "!#if env_chromium" pushes true at depth 0; "!#else" flips
// it, depth 1; "!#endif" pops the false one, depth 0.
void forEachRuleLine(std::string_view text, const std::function<void(std::string_view)> &visit)
{
    // "!#if" blocks: a stack of conditions; lines count only while every open one holds.
    std::vector<bool> conditions;
    int falseDepth = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.starts_with("!#")) {
            if (line.starts_with("!#if ")) {
                const bool holds = detail::evaluateIfCondition(line.substr(5));
                conditions.push_back(holds);
                falseDepth += holds ? 0 : 1;
            } else if (line.starts_with("!#else") && !conditions.empty()) {
                falseDepth += conditions.back() ? 1 : -1;
                conditions.back() = !conditions.back();
            } else if (line.starts_with("!#endif") && !conditions.empty()) {
                falseDepth -= conditions.back() ? 0 : 1;
                conditions.pop_back();
            }
            continue;
        }
        if (falseDepth > 0)
            continue;
        // Skips "!" comments, "[...]" header lines and hosts-file "#" comments; "##.ad" is kept
        // because it starts with neither "#" alone nor "# ".
        if (line.empty() || line.front() == '!' || line.front() == '[' || line == "#"
            || line.starts_with("# "))
            continue;
        visit(line);
    }
}

// trusted is stored in the list before parsing, since parseFilterLine passes it to the scriptlet
// parser; each line parseFilterLine refuses adds one to rejected.
ParsedList parseFilterText(std::string_view text, bool trusted)
{
    ParsedList list;
    list.trusted = trusted;
    forEachRuleLine(text, [&list](std::string_view line) {
        if (!parseFilterLine(line, list))
            ++list.rejected;
    });
    return list;
}

} // namespace orv::core
