/*
 * Parses "##+js(…)" and "#@#+js(…)" lines into ScriptletRule values. markerOf finds where the
 * marker starts and which kind it is. splitScriptletArguments cuts the parenthesised text into
 * arguments, handling quotes and escaped commas. parseScriptletRule resolves the first argument to
 * a canonical name, checks trust, and reads the domain list in front of the marker with
 * parseDomainList. writtenScriptletName reuses markerOf to give the name as written, without
 * resolving aliases.
 */
#include "filter/scriptletrule.h"

#include "filter/filterparser.h"
#include "filter/scriptletlibrary.h"

namespace orv::core {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isQuote(char c)
{
    return c == '\'' || c == '"' || c == '`';
}

// The argument as the scriptlet receives it: enclosing quotes taken off (a backslash before
// the quote character inside stays a plain quote), otherwise "\," turned into ",".
std::string unquoted(std::string_view raw)
{
    std::string out;
    // Only matching outer quotes count: "'a\'b'" gives a'b, while "'abc\"" goes to the plain
    // branch and keeps both quotes. In the plain branch "a\,b" gives "a,b".
    if (raw.size() >= 2 && isQuote(raw.front()) && raw.back() == raw.front()) {
        const char quote = raw.front();
        const std::string_view inner = raw.substr(1, raw.size() - 2);
        out.reserve(inner.size());
        for (size_t i = 0; i < inner.size(); ++i) {
            if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == quote)
                ++i;
            out.push_back(inner[i]);
        }
        return out;
    }
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == ',')
            ++i;
        out.push_back(raw[i]);
    }
    return out;
}

// Where the marker of a scriptlet line begins and whether it is an exception; npos when the
// line is no scriptlet line. The domains in front of the marker never hold a "#".
size_t markerOf(std::string_view line, bool *exception = nullptr)
{
    // The characters before "#+js(" decide the kind. Example: in "a.com#@#+js(x)" the match is at
    // 7, with '@' at 6 and '#' at 5, so the marker starts at 5 and is an exception. The line must
    // end exactly with ')', so a trailing blank rejects it.
    const size_t js = line.find("#+js(");
    if (js == std::string_view::npos || !line.ends_with(')'))
        return std::string_view::npos;
    size_t at = std::string_view::npos;
    if (js >= 1 && line[js - 1] == '#') {
        at = js - 1;
        if (exception)
            *exception = false;
    } else if (js >= 2 && line[js - 1] == '@' && line[js - 2] == '#') {
        at = js - 2;
        if (exception)
            *exception = true;
    }
    if (at == std::string_view::npos || line.substr(0, at).find('#') != std::string_view::npos)
        return std::string_view::npos;
    return at;
}

} // namespace

size_t scriptletMarkerAt(std::string_view line)
{
    return markerOf(line);
}

std::vector<std::string> splitScriptletArguments(std::string_view text)
{
    std::vector<std::string> args;
    text = trimmed(text);
    if (text.empty())
        return args;
    size_t pos = 0;
    for (;;) {
        while (pos < text.size() && isBlank(text[pos]))
            ++pos;
        size_t end = pos;
        // Quote handling: a quote followed by more text, as in "'a'b, c", has no valid closing
        // quote. The scan then runs to the end, and the argument is read below as plain text
        // "'a'b".
        if (pos < text.size() && isQuote(text[pos])) {
            // A quoted argument runs to its closing quote, when that is followed by a comma
            // or the end; otherwise the quote is an ordinary character.
            const char quote = text[pos];
            size_t close = pos + 1;
            for (; close < text.size(); ++close) {
                // A backslash skips the next character, so an escaped quote does not close the
                // argument.
                if (text[close] == '\\' && close + 1 < text.size()) {
                    ++close;
                    continue;
                }
                if (text[close] != quote)
                    continue;
                size_t after = close + 1;
                while (after < text.size() && isBlank(text[after]))
                    ++after;
                if (after == text.size() || text[after] == ',')
                    break;
            }
            if (close < text.size()) {
                args.push_back(unquoted(text.substr(pos, close + 1 - pos)));
                end = close + 1;
                // By the break condition, only blanks lie between the closing quote and the comma,
                // so they are skipped.
                while (end < text.size() && text[end] != ',')
                    ++end;
                if (end == text.size())
                    return args;
                pos = end + 1;
                continue;
            }
        }
        // A plain argument runs to the first comma not preceded by a backslash. Example: "a\, b ,
        // c" gives "a, b" and "c"; the first part is trimmed, then unquoted turns "\," into ",".
        while (end < text.size() && !(text[end] == ',' && (end == 0 || text[end - 1] != '\\')))
            ++end;
        args.push_back(unquoted(trimmed(text.substr(pos, end - pos))));
        // A trailing comma gives a last empty argument: "a," yields "a" and "".
        if (end >= text.size())
            return args;
        pos = end + 1;
    }
}

std::string_view writtenScriptletName(std::string_view line)
{
    const size_t at = markerOf(line);
    if (at == std::string_view::npos)
        return {};
    // The marker was found, so "+js(" follows it; 4 skips that text, and the suffix removed is the
    // closing ')'. The name runs to the first comma and has its quotes removed without unescaping.
    std::string_view inner = line.substr(line.find("+js(", at) + 4);
    inner.remove_suffix(1);
    inner = trimmed(inner.substr(0, inner.find(',')));
    if (inner.size() >= 2 && isQuote(inner.front()) && inner.back() == inner.front())
        inner = inner.substr(1, inner.size() - 2);
    return inner;
}

ScriptletVerdict parseScriptletRule(
    std::string_view line, size_t markerAt, bool trusted, ScriptletRule &rule)
{
    bool exception = false;
    // This also rejects a markerAt that is not the marker markerOf finds. It sets exception, too.
    // On this return rule is left untouched; returns after the reset below leave it partly filled.
    if (markerOf(line, &exception) != markerAt)
        return ScriptletVerdict::Malformed;
    // 6 and 7 are the lengths of "##+js(" and "#@#+js(".
    std::string_view inner = line.substr(markerAt + (exception ? 7 : 6));
    inner.remove_suffix(1);
    std::vector<std::string> args = splitScriptletArguments(inner);

    rule = ScriptletRule();
    rule.exception = exception;
    if (args.empty()) {
        // "#@#+js()" switches off every scriptlet of its pages; "##+js()" says nothing.
        if (!exception)
            return ScriptletVerdict::Malformed;
    } else {
        std::string_view name = args.front();
        // The ".js" ending is cut before the lookup, so "aopr.js" resolves like "aopr".
        if (name.ends_with(".js"))
            name.remove_suffix(3);
        const std::string_view canonical = canonicalScriptletName(name);
        if (canonical.empty())
            return name.empty() ? ScriptletVerdict::Malformed : ScriptletVerdict::UnknownName;
        // An exception names what it switches off; it runs nothing, so trust plays no part.
        if (!exception && !trusted && isTrustedScriptlet(canonical))
            return ScriptletVerdict::Untrusted;
        rule.name.assign(canonical);
        args.erase(args.begin());
        rule.args = std::move(args);
    }

    const std::string_view domainText = line.substr(0, markerAt);
    DomainList domains = parseDomainList(domainText, ',');
    // Blank domain text means the rule has no domains and is generic. Non-blank text that yields
    // neither an include list nor an exclude list is Malformed.
    if (!trimmed(domainText).empty() && !domains.include && !domains.exclude)
        return ScriptletVerdict::Malformed;
    rule.includeDomains = std::move(domains.include);
    rule.excludeDomains = std::move(domains.exclude);
    return ScriptletVerdict::Kept;
}

} // namespace orv::core
