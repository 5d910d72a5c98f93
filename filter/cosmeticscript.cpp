#include "filter/cosmeticscript.h"

#include <string_view>

namespace orv::core {

namespace {

constexpr std::string_view Prefix =
    "(()=>{try{if(window.__orvCosmetic)return;window.__orvCosmetic=1;const s=[";

// Builds one style sheet from the selectors in groups of 40 (a group with an invalid selector is
// retried selector by selector), then adopts it as soon as the document element exists.
constexpr std::string_view Tail =
    "];const d=document,c=new CSSStyleSheet(),h=\"{display:none!important}\";"
    "for(let i=0;s.length>i;i+=40){const g=s.slice(i,i+40);"
    "try{c.insertRule(g.join(\",\")+h,c.cssRules.length)}catch(e){"
    "for(const x of g){try{c.insertRule(x+h,c.cssRules.length)}catch(f){}}}}"
    "const a=()=>{try{d.adoptedStyleSheets=[...d.adoptedStyleSheets,c]}catch(e){}};"
    "if(d.documentElement)a();else d.addEventListener(\"readystatechange\",a,{once:true})"
    "}catch(e){}})();";

// Bytes that cannot stand as they are inside a double-quoted literal of the page script.
struct EscapeTable
{
    bool needed[256] = {};
    constexpr EscapeTable()
    {
        for (int c = 0; c < 0x20; ++c)
            needed[c] = true;
        needed[int('"')] = needed[int('\\')] = needed[int('<')] = true;
    }
};
constexpr EscapeTable Escapes;

inline bool needsEscape(unsigned char c)
{
    return Escapes.needed[c];
}

void appendLiteral(std::string &out, std::string_view text)
{
    static constexpr char Hex[] = "0123456789abcdef";
    out.push_back('"');
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!needsEscape(c))
            continue;
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '<':
            out.append("\\u003c");
            break;
        default:
            out.append("\\u00");
            out.push_back(Hex[c >> 4]);
            out.push_back(Hex[c & 15]);
        }
    }
    out.append(text.substr(plain));
    out.push_back('"');
}

} // namespace

std::string buildCosmeticScript(const std::vector<std::string> &selectors)
{
    if (selectors.empty())
        return {};
    size_t size = Prefix.size() + Tail.size();
    for (const std::string &selector : selectors)
        size += selector.size() + 3;
    std::string out;
    out.reserve(size + 64);
    out.append(Prefix);
    for (size_t i = 0; i < selectors.size(); ++i) {
        if (i)
            out.push_back(',');
        appendLiteral(out, selectors[i]);
    }
    out.append(Tail);
    return out;
}

} // namespace orv::core
