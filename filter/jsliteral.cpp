/*
 * Writes text as a double-quoted JavaScript literal, using a compile-time table of the bytes that
 * need escaping.
 */
#include "filter/jsliteral.h"

namespace orv::core {

namespace {

// Bytes that cannot stand as they are inside a double-quoted literal of the page script.
struct EscapeTable
{
    // Bytes 0x80 and above are not marked, so UTF-8 sequences pass through unchanged.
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

} // namespace

void appendJsLiteral(std::string &out, std::string_view text)
{
    static constexpr char Hex[] = "0123456789abcdef";
    out.push_back('"');
    // plain marks the start of the current unescaped run. That run is appended in one piece before
    // each escape and once more at the end.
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

} // namespace orv::core
