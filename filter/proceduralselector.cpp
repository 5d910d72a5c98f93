/*
 * Compiles a cosmetic selector that uses procedural operators into a JSON array of programs for
 * the page script, and classifies selectors as plain, procedural or unsupported. The scanning
 * helpers walk the text while skipping escapes, quotes, brackets and nested parentheses, so that
 * only top-level commas and calls are seen. Compiler::program takes a trailing action off, splits
 * the rest into alternatives, and has tasks turn each one into a task list. tasks alternates
 * flushCss, for the CSS between operators, with operation, for each operator; Has and Not recurse
 * through a fresh Compiler on their argument. Any failure makes compileProceduralSelector return
 * an empty string.
 */
#include "filter/proceduralselector.h"

#include "filter/jsliteral.h"

#include <array>
#include <optional>

namespace orv::core {

namespace {

// What an operator does, and how its argument is read.
enum class Op {
    Text, // :has-text(), :contains(), :-abp-contains()
    Upward, // :upward(), :nth-ancestor()
    XPath,
    MatchesCss,
    MatchesCssBefore,
    MatchesCssAfter,
    MinTextLength,
    MatchesAttr,
    MatchesPath,
    MatchesMedia,
    Has, // :has() when procedural, :-abp-has(), :if()
    Not, // :not() when procedural, :if-not()
    WatchAttr,
    Remove,
    Style,
    RemoveAttr,
    RemoveClass,
    // selectorKind rejects a whole selector as soon as it meets one of these.
    Unsupported,
    // Also the result for any name missing from Operators, so unknown pseudo-classes pass through
    // as CSS.
    Css, // a pseudo-class of CSS: :has(), :not(), :is(), :nth-child() ...
};

struct OperatorName
{
    std::string_view name;
    Op op;
};

// Listing has and not as Css gives the same result as leaving them out; effectiveOp decides from
// their argument whether they stay CSS.
constexpr std::array<OperatorName, 30> Operators = {{
    {"has-text", Op::Text},
    {"contains", Op::Text},
    {"-abp-contains", Op::Text},
    {"upward", Op::Upward},
    {"nth-ancestor", Op::Upward},
    {"xpath", Op::XPath},
    {"matches-css", Op::MatchesCss},
    {"matches-css-before", Op::MatchesCssBefore},
    {"matches-css-after", Op::MatchesCssAfter},
    {"min-text-length", Op::MinTextLength},
    {"matches-attr", Op::MatchesAttr},
    {"matches-path", Op::MatchesPath},
    {"matches-media", Op::MatchesMedia},
    {"-abp-has", Op::Has},
    {"if", Op::Has},
    {"if-not", Op::Not},
    {"watch-attr", Op::WatchAttr},
    {"remove", Op::Remove},
    {"style", Op::Style},
    {"remove-attr", Op::RemoveAttr},
    {"remove-class", Op::RemoveClass},
    // Operators of the rule language that this browser does not run.
    {"others", Op::Unsupported},
    {"matches-prop", Op::Unsupported},
    {"matches-property", Op::Unsupported},
    {"shadow", Op::Unsupported},
    {"spath", Op::Unsupported},
    {"-abp-properties", Op::Unsupported},
    {"nth-last-ancestor", Op::Unsupported},
    {"has", Op::Css},
    {"not", Op::Css},
}};

// An exact, case-sensitive match of the name without its colon, by linear search; an unlisted name
// counts as CSS.
Op operatorOf(std::string_view name)
{
    for (const OperatorName &entry : Operators) {
        if (entry.name == name)
            return entry.op;
    }
    return Op::Css;
}

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

bool isCombinator(char c)
{
    return c == '>' || c == '+' || c == '~';
}

// Only ASCII letters, digits, hyphen and underscore, so a name containing an escape or a non-ASCII
// byte ends early and is not recognised as an operator.
bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
        || c == '_';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isWhite(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isWhite(s.back()))
        s.remove_suffix(1);
    return s;
}

// The end of a quoted string that starts at i (its closing quote), or npos.
size_t quoteEnd(std::string_view s, size_t i)
{
    // A backslash skips the character after it, so in 'a\'b' the escaped quote does not close the
    // string.
    const char quote = s[i];
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == quote)
            return i;
    }
    return std::string_view::npos;
}

// The "]" that closes the bracket at i, quotes and escapes respected; npos when there is none.
size_t bracketEnd(std::string_view s, size_t i)
{
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"' || s[i] == '\'') {
            i = quoteEnd(s, i);
            if (i == std::string_view::npos)
                return i;
        } else if (s[i] == ']') {
            return i;
        }
    }
    return std::string_view::npos;
}

// The ")" that closes the parenthesis at open. Backslashes escape the next character; quotes are
// skipped when the argument is CSS-like, character classes when it is a regular expression.
size_t closeOf(std::string_view s, size_t open, bool quotes)
{
    // A "/" right after the "(" marks a regular expression, as in :has-text(/[)]/). Then brackets
    // are skipped as character classes, so that ")" does not close the call, while quotes stay
    // ordinary. depth starts at 0 because the loop begins on the "(" itself, which raises it to 1.
    const bool regex = open + 1 < s.size() && s[open + 1] == '/';
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\') {
            ++i;
        } else if ((c == '"' || c == '\'') && quotes && !regex) {
            i = quoteEnd(s, i);
            if (i == std::string_view::npos)
                return i;
        } else if (c == '[' && (quotes || regex)) {
            i = bracketEnd(s, i);
            if (i == std::string_view::npos)
                return i;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Whether the argument of the operator may hold quotes that belong to CSS or declarations.
bool quotedArgument(Op op)
{
    // For text, class, attribute-name and path arguments quotes are ordinary characters, so the
    // apostrophe in :has-text(don't) does not swallow the rest of the selector.
    return op != Op::Text && op != Op::RemoveAttr && op != Op::RemoveClass && op != Op::MatchesPath;
}

// One "name(" of the selector: the colon's position, the name and the argument's range.
struct Call
{
    // Positions are offsets into the scanned text.
    size_t colon = 0;
    std::string_view name;
    size_t open = 0; // the "("
    size_t close = 0; // the ")"
};

// Calls f with every ":name(" at the top level of s (not inside brackets, quotes or another
// call's parentheses), in order; false when s is unbalanced. f returns false to stop.
template<typename F>
bool forEachCall(std::string_view s, F &&f)
{
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\') {
            ++i;
        } else if (c == '"' || c == '\'') {
            i = quoteEnd(s, i);
            if (i == std::string_view::npos)
                return false;
        } else if (c == '[') {
            i = bracketEnd(s, i);
            if (i == std::string_view::npos)
                return false;
        } else if (c == '(') {
            // A parenthesis of no pseudo-class: skip it as CSS.
            i = closeOf(s, i, true);
            if (i == std::string_view::npos)
                return false;
        } else if (c == ')' || c == ']') {
            // A closer with no opener means the text is unbalanced.
            return false;
        } else if (c == ':') {
            // A pseudo-element is stepped over along with both of its colons; its name is then
            // scanned as ordinary characters.
            if (i + 1 < s.size() && s[i + 1] == ':') {
                ++i; // a pseudo-element: "::before"
                continue;
            }
            size_t end = i + 1;
            while (end < s.size() && isNameChar(s[end]))
                ++end;
            // A pseudo-class without "(" (":hover") or a lone colon is skipped; i lands on the
            // name's last character, so scanning resumes just after it.
            if (end == i + 1 || end >= s.size() || s[end] != '(') {
                i = end - 1;
                continue;
            }
            Call call;
            call.colon = i;
            call.name = s.substr(i + 1, end - i - 1);
            call.open = end;
            call.close = closeOf(s, end, quotedArgument(operatorOf(call.name)));
            if (call.close == std::string_view::npos)
                return false;
            // A stop by f still returns true. Callers track their own failure, as tasks does with
            // ok.
            if (!f(call))
                return true;
            // Resumes after the call, so calls nested in its argument are not reported at this
            // level.
            i = call.close;
        }
    }
    return true;
}

std::string_view argumentOf(std::string_view s, const Call &call)
{
    return s.substr(call.open + 1, call.close - call.open - 1);
}

// Whether the text, as CSS, contains ":has(" anywhere (for engines that lack it).
bool mentionsHas(std::string_view s)
{
    // A plain substring search that does not skip quotes or brackets.
    return s.find(":has(") != std::string_view::npos;
}

// What the call stands for once the argument is known: a procedural operator, or CSS.
Op effectiveOp(std::string_view s, const Call &call, bool cssHas)
{
    // Example: with cssHas, :has(.ad) stays Css; :has(:has-text(x)) becomes Has, as does any
    // :has() without cssHas; and :is(:upward(2)) becomes Unsupported, which later fails the
    // selector.
    const Op op = operatorOf(call.name);
    if (op != Op::Css)
        return op;
    const std::string_view argument = argumentOf(s, call);
    if (call.name == "has") {
        if (!cssHas || selectorKind(argument) != SelectorKind::Plain)
            return Op::Has;
    } else if (call.name == "not") {
        if (selectorKind(argument) != SelectorKind::Plain || (!cssHas && mentionsHas(argument)))
            return Op::Not;
    } else if (selectorKind(argument) != SelectorKind::Plain
        || (!cssHas && mentionsHas(argument))) {
        return Op::Unsupported; // :is(), :where() ... around a procedural part
    }
    return Op::Css;
}

// Splits at the commas of the top level.
std::optional<std::vector<std::string_view>> splitList(std::string_view s)
{
    // The loop runs up to i == size so the last item is pushed, and empty input gives one empty
    // item. A parenthesis after ":name" is closed by that operator's quoting rule; any other is
    // closed as CSS.
    std::vector<std::string_view> items;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == ',') {
            items.push_back(s.substr(start, i - start));
            start = i + 1;
        } else if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"' || s[i] == '\'') {
            i = quoteEnd(s, i);
        } else if (s[i] == '[') {
            i = bracketEnd(s, i);
        } else if (s[i] == '(') {
            size_t nameStart = i;
            while (nameStart > 0 && isNameChar(s[nameStart - 1]))
                --nameStart;
            const bool call = nameStart > 0 && s[nameStart - 1] == ':';
            i = closeOf(
                s, i, !call || quotedArgument(operatorOf(s.substr(nameStart, i - nameStart))));
        }
        // Any skip that found no closer ends the whole split as unbalanced.
        if (i == std::string_view::npos)
            return std::nullopt;
    }
    return items;
}

// A text matcher: "/source/flags" is a regular expression, anything else literal text.
bool appendMatcher(std::string &out, std::string_view text, bool allowEmpty = false)
{
    // Example: "/ad\d+/i" has its last slash at offset 6, giving source "ad\d+" and flags "i",
    // emitted as a two-element array. "/x/g" fails the flag check and is taken as the literal text
    // "/x/g". close > 1 keeps the source non-empty, so "//i" is literal too. A one-element array
    // is literal text, which the page script tests by inclusion or equality.
    if (text.size() > 2 && text.front() == '/') {
        const size_t close = text.rfind('/');
        const std::string_view flags = text.substr(close + 1);
        bool valid = close > 1;
        for (const char flag : flags)
            valid = valid && std::string_view("imsu").find(flag) != std::string_view::npos;
        if (valid) {
            out.push_back('[');
            appendJsLiteral(out, text.substr(1, close - 1));
            out.push_back(',');
            appendJsLiteral(out, flags);
            out.push_back(']');
            return true;
        }
    }
    if (text.empty() && !allowEmpty)
        return false;
    out.push_back('[');
    appendJsLiteral(out, text);
    out.push_back(']');
    return true;
}

std::optional<int> smallNumber(std::string_view text)
{
    // At most six digits keeps the value below 1000000, well inside int; signs and spaces are
    // rejected.
    if (text.empty() || text.size() > 6)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Declarations of ":style()": no blocks, comments, escapes, markup or resources, so that a list
// can change how elements look and nothing else.
bool safeDeclarations(std::string_view text)
{
    // The lowercased copy makes the check for banned functions case-insensitive, so "URL(" is
    // caught as well.
    if (text.empty())
        return false;
    std::string lower;
    for (const char c : text) {
        if (c == '{' || c == '}' || c == '\\' || c == '<' || c == '>' || c == '@')
            return false;
        lower.push_back(c >= 'A' && c <= 'Z' ? char(c + 32) : c);
    }
    for (const std::string_view banned :
        {"/*", "url(", "image(", "image-set(", "expression(", "element(", "cross-fade(", "src("}) {
        if (lower.find(banned) != std::string::npos)
            return false;
    }
    // Quotes must pair up: a string may not run past the declarations.
    char quote = 0;
    // No escape handling is needed here, since a backslash was already rejected above.
    for (const char c : text) {
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        }
    }
    return quote == 0;
}

// m_watched gathers watched attributes across all alternatives of a program, while tasks resets
// m_root, m_started, m_selected, m_count and m_out for each selector. Nested :has() and :not() use
// a Compiler of their own, so this state survives the recursion.
class Compiler
{
public:
    explicit Compiler(bool cssHas)
        : m_cssHas(cssHas)
    { }

    // A selector list run from the document (root) or from an element (its argument of
    // :has() or :not()): "[[task,...],...]".
    bool list(std::string_view text, bool root, std::string &out)
    {
        // An empty item, as in "a,,b", fails the whole list.
        const std::optional<std::vector<std::string_view>> items = splitList(text);
        if (!items)
            return false;
        out.push_back('[');
        bool first = true;
        for (const std::string_view item : *items) {
            if (trimmed(item).empty())
                return false;
            if (!first)
                out.push_back(',');
            first = false;
            if (!tasks(item, root, out))
                return false;
        }
        out.push_back(']');
        return true;
    }

    bool program(std::string_view selector, std::string &out)
    {
        selector = trimmed(selector);
        // The action and the watched attributes come last, in that order.
        std::vector<Call> calls;
        if (!forEachCall(selector, [&](const Call &call) {
                calls.push_back(call);
                return true;
            }))
            return false;
        // "0" is the hiding action, used whenever no other action ends the selector.
        std::string action = "0";
        size_t end = selector.size();
        auto trailing = [&](const Call &call) {
            return trimmed(selector.substr(call.close + 1, end - call.close - 1)).empty();
        };
        // Only the last call can be an action, and only when nothing but whitespace follows it.
        // Example: "div:has-text(x):remove()" gives action [1] and the rest "div:has-text(x)". A
        // last call of any other operator keeps action "0" and stays in the selector.
        if (!calls.empty() && trailing(calls.back())) {
            const Call &call = calls.back();
            const std::string_view argument = trimmed(argumentOf(selector, call));
            action.clear();
            switch (operatorOf(call.name)) {
            case Op::Remove:
                if (!argument.empty())
                    return false;
                action = "[1]";
                break;
            case Op::Style:
                if (!safeDeclarations(argument))
                    return false;
                action = "[2,";
                appendJsLiteral(action, argument);
                action.push_back(']');
                break;
            case Op::RemoveAttr:
            case Op::RemoveClass:
                action = operatorOf(call.name) == Op::RemoveAttr ? "[3," : "[4,";
                if (!appendMatcher(action, unquoted(argument)))
                    return false;
                action.push_back(']');
                break;
            // Resets the action cleared above, so the call stays part of the selector.
            default:
                action = "0";
            }
            if (action != "0") {
                end = call.colon;
                calls.pop_back();
            }
        }
        const std::string_view rest = trimmed(selector.substr(0, end));
        // One program per alternative, each with the action.
        const std::optional<std::vector<std::string_view>> items = splitList(rest);
        if (rest.empty() || !items)
            return false;
        out.push_back('[');
        std::string tasksText;
        for (size_t i = 0; i < items->size(); ++i) {
            tasksText.clear();
            if (trimmed((*items)[i]).empty() || !tasks((*items)[i], true, tasksText))
                return false;
            if (i)
                out.push_back(',');
            out.push_back('[');
            out.append(tasksText);
            out.push_back(',');
            out.append(action);
            out.push_back(',');
            // Read after this alternative's tasks have run. An empty string gives [], which the
            // page script takes as every attribute, and 0 means none is observed.
            if (m_watched)
                out.append("[" + *m_watched + "]");
            else
                out.push_back('0');
            out.push_back(']');
        }
        out.push_back(']');
        return true;
    }

private:
    // Strips only a matching outer pair of quotes; anything else is returned trimmed.
    static std::string_view unquoted(std::string_view text)
    {
        text = trimmed(text);
        if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'')
            && text.back() == text.front())
            return text.substr(1, text.size() - 2);
        return text;
    }

    // One selector without commas: "[task,...]".
    bool tasks(std::string_view text, bool root, std::string &out)
    {
        text = trimmed(text);
        m_root = root;
        m_started = false;
        // A nested list starts selected, because the element under test already is the set its
        // tasks act on.
        m_selected = !root;
        m_count = 0;
        m_out = &out;
        out.push_back('[');
        std::string css;
        size_t from = 0;
        bool ok = true;
        // Calls that stay CSS remain in the text. The CSS before each operator is flushed first,
        // so the tasks keep the selector's order.
        const bool balanced = forEachCall(text, [&](const Call &call) {
            const Op op = effectiveOp(text, call, m_cssHas);
            if (op == Op::Css)
                return true;
            css.assign(text.substr(from, call.colon - from));
            from = call.close + 1;
            ok = flushCss(css) && operation(op, call.name, argumentOf(text, call));
            return ok;
        });
        if (!balanced || !ok)
            return false;
        css.assign(text.substr(from));
        if (!flushCss(css))
            return false;
        // Example: :has(:scope) yields no task, so a match-anything task tests the element itself.
        // A root selector with no task, such as one made only of :watch-attr(), selects nothing
        // and fails.
        if (m_count == 0) {
            // A bare ":has(...)" or ":not(...)" argument that names only the element itself.
            if (root)
                return false;
            task("[\"m\",\"*\"]");
        }
        out.push_back(']');
        return true;
    }

    // A comma goes before every task but the first.
    void task(std::string_view text)
    {
        if (m_count++)
            m_out->push_back(',');
        m_out->append(text);
    }

    // Emits ["r", combinator, css]; the page script runs the query from each current element with
    // that combinator.
    void relative(char combinator, std::string_view css)
    {
        std::string text = "[\"r\",\"";
        text.push_back(combinator);
        text.append("\",");
        appendJsLiteral(text, css);
        text.push_back(']');
        task(text);
    }

    // CSS between operators.
    bool flushCss(std::string_view css)
    {
        const bool atStart = !m_started;
        const std::string_view text = trimmed(css);
        if (text.empty())
            return true;
        // Braces never belong to a selector: they could only end it and start a rule of their
        // own in a style sheet.
        if (text.find_first_of("{}") != std::string_view::npos)
            return false;
        m_started = true;
        // The first CSS of a root selector becomes a query on the document; a leading combinator
        // would have nothing to relate to.
        if (atStart && m_root && !m_selected) {
            if (isCombinator(text.front()))
                return false;
            std::string query = "[\"q\",";
            appendJsLiteral(query, text);
            query.push_back(']');
            task(query);
            m_selected = true;
            return true;
        }
        if (atStart && !m_root) {
            // The argument of :has() or :not(): elements below the one being tested.
            std::string_view rest = text;
            if (rest.starts_with(":scope")) {
                rest = trimmed(rest.substr(6));
                if (rest.empty())
                    return true; // the element itself
                if (!isCombinator(rest.front()))
                    return false;
            }
            return relativePart(rest);
        }
        // m_started is already set by :matches-path() or :matches-media(), but no element has been
        // selected yet.
        if (!m_selected) {
            // After :matches-path() or :matches-media() at the start: from the document.
            if (isCombinator(text.front()))
                return false;
            std::string query = "[\"q\",";
            appendJsLiteral(query, text);
            query.push_back(']');
            task(query);
            m_selected = true;
            return true;
        }
        // css, unlike text, still holds its leading whitespace. ":upward(2) .ad" therefore takes a
        // descendant step, while ":upward(2).ad" filters the same elements.
        if (isWhite(css.front()) || isCombinator(text.front()))
            return relativePart(text);
        // A compound that goes on from the operator (":upward(2).ad"), and what follows it.
        size_t end = 0;
        // Scans one compound, skipping escapes, brackets, parentheses and quotes, up to whitespace
        // or a combinator.
        while (end < text.size() && !isWhite(text[end]) && !isCombinator(text[end])) {
            if (text[end] == '\\') {
                ++end;
            } else if (text[end] == '[') {
                end = bracketEnd(text, end);
            } else if (text[end] == '(') {
                end = closeOf(text, end, true);
            } else if (text[end] == '"' || text[end] == '\'') {
                end = quoteEnd(text, end);
            }
            if (end == std::string_view::npos)
                return false;
            ++end;
        }
        // A backslash at the very end can step end one past the text.
        end = std::min(end, text.size());
        std::string match = "[\"m\",";
        appendJsLiteral(match, text.substr(0, end));
        match.push_back(']');
        task(match);
        const std::string_view rest = trimmed(text.substr(end));
        return rest.empty() || relativePart(rest);
    }

    // Text that starts with a combinator, or with a selector under the descendant one.
    bool relativePart(std::string_view text)
    {
        // Example: "> .x" gives ["r",">",".x"], ".x" alone a descendant step with " ", and "> >
        // .x" fails.
        char combinator = ' ';
        if (isCombinator(text.front())) {
            combinator = text.front();
            text = trimmed(text.substr(1));
        }
        if (text.empty() || isCombinator(text.front()))
            return false;
        relative(combinator, text);
        return true;
    }

    bool operation(Op op, std::string_view name, std::string_view argument)
    {
        m_started = true;
        const std::string_view value = trimmed(argument);
        // Operators that look at elements need some: from the start, every element.
        const bool needsElements = op != Op::XPath && op != Op::MatchesPath
            && op != Op::MatchesMedia && op != Op::WatchAttr;
        if (needsElements && !m_selected) {
            task("[\"q\",\"*\"]");
            m_selected = true;
        }
        std::string text;
        switch (op) {
        case Op::Text:
            text = "[\"t\",";
            if (!appendMatcher(text, argument))
                return false;
            break;
        case Op::Upward: {
            // A number climbs that many parents, 1 to 255. Anything else is a plain selector for
            // the nearest matching ancestor, which :nth-ancestor does not accept.
            if (const std::optional<int> n = smallNumber(value)) {
                if (*n < 1 || *n > 255)
                    return false;
                text = "[\"u\"," + std::to_string(*n);
            } else {
                if (name == "nth-ancestor" || value.empty()
                    || selectorKind(value) != SelectorKind::Plain
                    || value.find_first_of("{}") != std::string_view::npos)
                    return false;
                text = "[\"U\",";
                appendJsLiteral(text, value);
            }
            break;
        }
        case Op::XPath:
            if (value.empty())
                return false;
            text = "[\"x\",";
            appendJsLiteral(text, value);
            // The expression's result is the element set, so later CSS relates to it instead of
            // querying again.
            m_selected = true;
            break;
        case Op::MatchesCss:
        case Op::MatchesCssBefore:
        case Op::MatchesCssAfter: {
            std::string_view pseudo = op == Op::MatchesCssBefore ? "::before"
                : op == Op::MatchesCssAfter                      ? "::after"
                                                                 : "";
            std::string_view rest = value;
            const size_t comma = rest.find(',');
            const size_t colon = rest.find(':');
            // Only plain :matches-css takes a leading "before," or "after,", and only when that
            // comma comes before the first colon, so "content: a, b" is not split.
            if (op == Op::MatchesCss && comma != std::string_view::npos && comma < colon) {
                const std::string_view which = trimmed(rest.substr(0, comma));
                if (which == "before" || which == "::before")
                    pseudo = "::before";
                else if (which == "after" || which == "::after")
                    pseudo = "::after";
                else
                    return false;
                rest = trimmed(rest.substr(comma + 1));
            }
            const size_t separator = rest.find(':');
            if (separator == std::string_view::npos)
                return false;
            const std::string_view property = trimmed(rest.substr(0, separator));
            const std::string_view wanted = trimmed(rest.substr(separator + 1));
            if (property.empty() || wanted.empty())
                return false;
            for (const char c : property) {
                if (!isNameChar(c))
                    return false;
            }
            text = "[\"c\",";
            appendJsLiteral(text, pseudo);
            text.push_back(',');
            appendJsLiteral(text, property);
            text.push_back(',');
            if (!appendMatcher(text, wanted))
                return false;
            break;
        }
        case Op::MinTextLength: {
            const std::optional<int> n = smallNumber(value);
            if (!n || *n < 1)
                return false;
            text = "[\"l\"," + std::to_string(*n);
            break;
        }
        case Op::MatchesAttr: {
            // name, name="value", name=/expression/; the name itself may be an expression.
            size_t equals = std::string_view::npos;
            // For a name written as an expression the "=" is looked for after its closing slash,
            // so "/a=b/" stays one name. With no closing slash the whole value is the name.
            if (value.starts_with('/')) {
                const size_t close = value.find('/', 1);
                equals = close == std::string_view::npos ? close : value.find('=', close);
            } else {
                equals = value.find('=');
            }
            const std::string_view attribute = unquoted(value.substr(0, equals));
            text = "[\"a\",";
            if (attribute.empty() || !appendMatcher(text, attribute))
                return false;
            text.push_back(',');
            // 0 matches any value; an empty value after "=" is allowed, and as literal text it
            // matches only an empty value.
            if (equals == std::string_view::npos)
                text.push_back('0');
            else if (!appendMatcher(text, unquoted(value.substr(equals + 1)), true))
                return false;
            break;
        }
        case Op::MatchesPath:
            text = "[\"p\",";
            if (!appendMatcher(text, value))
                return false;
            break;
        case Op::MatchesMedia:
            // The query may go into a style sheet: no blocks, strings or resources.
            if (value.empty() || value.find_first_of("{}\\<@;\"'") != std::string_view::npos
                || value.find("url(") != std::string_view::npos)
                return false;
            text = "[\"w\",";
            appendJsLiteral(text, value);
            break;
        case Op::Has:
        case Op::Not: {
            text = op == Op::Has ? "[\"h\"," : "[\"n\",";
            Compiler inner(m_cssHas);
            // The argument is compiled as a relative list, root false, and the program's action
            // does not apply inside it.
            if (value.empty() || !inner.list(value, false, text))
                return false;
            break;
        }
        case Op::WatchAttr: {
            // Not a task: the attributes whose changes make the program run again (all of
            // them when none are named). Only on the selector itself.
            if (!m_root)
                return false;
            std::string names = m_watched.value_or(std::string());
            const std::optional<std::vector<std::string_view>> items = splitList(value);
            for (const std::string_view item : items.value_or(std::vector<std::string_view> {})) {
                const std::string_view attribute = trimmed(item);
                if (attribute.empty())
                    continue;
                for (const char c : attribute) {
                    if (!isNameChar(c) && c != ':')
                        return false;
                }
                if (!names.empty())
                    names.push_back(',');
                appendJsLiteral(names, attribute);
            }
            // One selector watching every attribute watches every attribute.
            m_watched = (m_watched && m_watched->empty()) || (items && value.empty())
                ? std::string()
                : names;
            return true;
        }
        default:
            // Unsupported operators, and actions before the end.
            return false;
        }
        text.push_back(']');
        task(text);
        return true;
    }

    bool m_cssHas;
    // Unset means no attribute is watched.
    std::optional<std::string> m_watched; // JSON strings, joined with ","
    bool m_root = true;
    // Whether anything of the current selector has been compiled, which decides whether its first
    // CSS is a query or a relative step.
    bool m_started = false;
    // Whether some task already yields the element set that later tasks filter or relate from.
    bool m_selected = false;
    // The number of tasks written to m_out for the current selector.
    int m_count = 0;
    std::string *m_out = nullptr;
};

} // namespace

// A quick scan that does not skip quotes or brackets, so a ":name(" anywhere counts. One
// unsupported operator decides the result at once. :has and :not count as Css here, so
// "div:has(:has-text(x))" still comes out Procedural through :has-text.
SelectorKind selectorKind(std::string_view selector)
{
    SelectorKind kind = SelectorKind::Plain;
    size_t at = selector.find(':');
    while (at != std::string_view::npos) {
        size_t end = at + 1;
        while (end < selector.size() && isNameChar(selector[end]))
            ++end;
        if (end < selector.size() && selector[end] == '(') {
            const Op op = operatorOf(selector.substr(at + 1, end - at - 1));
            if (op == Op::Unsupported)
                return SelectorKind::Unsupported;
            if (op != Op::Css)
                kind = SelectorKind::Procedural;
        }
        at = selector.find(':', end);
    }
    return kind;
}

// Names the procedural operators in order of appearance, with duplicates kept. has and not count
// only when their argument is not plain, and an unclosed argument runs to the end of the selector.
std::vector<std::string> proceduralOperatorsOf(std::string_view selector)
{
    std::vector<std::string> names;
    size_t at = selector.find(':');
    while (at != std::string_view::npos) {
        size_t end = at + 1;
        while (end < selector.size() && isNameChar(selector[end]))
            ++end;
        if (end < selector.size() && selector[end] == '(') {
            const std::string_view name = selector.substr(at + 1, end - at - 1);
            const Op op = operatorOf(name);
            if (op == Op::Css && (name == "has" || name == "not")) {
                const size_t close = closeOf(selector, end, true);
                const std::string_view argument = close == std::string_view::npos
                    ? selector.substr(end + 1)
                    : selector.substr(end + 1, close - end - 1);
                if (selectorKind(argument) != SelectorKind::Plain)
                    names.emplace_back(name);
            } else if (op != Op::Css) {
                names.emplace_back(name);
            }
        }
        at = selector.find(':', end);
    }
    return names;
}

// An empty result means the selector cannot run; buildHidingScript leaves such selectors out.
std::string compileProceduralSelector(std::string_view selector, bool cssHas)
{
    if (selectorKind(selector) == SelectorKind::Unsupported)
        return {};
    std::string out;
    Compiler compiler(cssHas);
    if (!compiler.program(selector, out))
        return {};
    return out;
}

} // namespace orv::core
