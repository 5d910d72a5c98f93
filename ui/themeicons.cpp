/*
 * Holds the built-in line icons as one fixed table of names paired with SVG inner markup, and
 * serves them by name. The table is a constexpr array of IconEntry pairs built purely from string
 * literals, partly through macros that let several icons share one drawing part. iconNames walks
 * the array in order, while iconMarkup looks names up in a hash filled from the same array on
 * first use. Both are static members of Theme, so neither needs the Theme instance.
 */
#include "ui/theme.h"

#include <QHash>

// The built-in line icons: the inner markup of 24 x 24 SVG drawings. The renderer wraps each in
// an <svg> element that strokes in the icon colour; fill="C" marks the parts filled with it.

namespace orv::app {

namespace {

// Both pointers refer to string literals with static storage, so the array can be constexpr and
// owns nothing; the text is read as Latin-1 when it is copied into QString.
struct IconEntry
{
    const char *name;
    const char *markup;
};

// Path data shared by the outline and the filled star, spliced into a d attribute through adjacent
// string-literal concatenation; every drawing macro here is undefined after the table, so the
// names stay local to this file.
#define ORV_STAR                                                                                   \
    "M12 3.6L14.23 9.53L20.56 9.82L15.61 13.77L17.29 19.88L12 16.4L6.71 19.88L8.39 13.77L3.44 "    \
    "9.82L9.77 9.53z"
// Shield and speaker are likewise raw path data placed inside a d attribute by their users,
// whereas the padlock below is a whole element and is therefore placed outside any path tag.
#define ORV_SHIELD "M12 3l7.5 3v5.5c0 4.6-3.1 8.2-7.5 9.5-4.4-1.3-7.5-4.9-7.5-9.5V6z"
#define ORV_SPEAKER "M4 9.5h3.5L12 5.5v13l-4.5-4H4z"
#define ORV_PADLOCK "<rect x=\"5\" y=\"10.5\" width=\"14\" height=\"10\" rx=\"2\"/>"
// Stringizes its arguments into a small filled dot with no stroke: ORV_DOT(12, 16.9) becomes a
// circle with cx 12, cy 16.9 and radius 1.1, the numbers spelled exactly as written in the call.
#define ORV_DOT(x, y) "<circle cx=\"" #x "\" cy=\"" #y "\" r=\"1.1\" fill=\"C\" stroke=\"none\"/>"

// A new icon only needs an entry here; both lookups pick it up with no other change. Should a name
// appear twice, iconNames would list it twice while iconMarkup would return the later entry,
// because QHash::insert replaces the earlier value.
constexpr IconEntry icons[] = {
    {"back", "<path d=\"M19 12H5M11 6l-6 6 6 6\"/>"},
    {"forward", "<path d=\"M5 12h14M13 6l6 6-6 6\"/>"},
    {"reload", "<path d=\"M19.5 12a7.5 7.5 0 1 1-2.2-5.3\"/><path d=\"M18.2 3.4v3.9h-3.9\"/>"},
    {"stop", "<path d=\"M5.5 5.5l13 13M18.5 5.5l-13 13\"/>"},
    {"close", "<path d=\"M7 7l10 10M17 7L7 17\"/>"},
    {"home",
        "<path d=\"M3.5 11.5L12 4.5l8.5 7\"/><path d=\"M5.8 9.7V20h12.4V9.7\"/>"
        "<path d=\"M10 20v-5.5h4V20\"/>"},
    {"shield", "<path d=\"" ORV_SHIELD "\"/><path d=\"M8.8 12.2l2.3 2.3 4.3-4.6\"/>"},
    {"shield-off", "<path d=\"" ORV_SHIELD "\"/><path d=\"M4 4l16 16\"/>"},
    {"download", "<path d=\"M12 4v11M7 10.5l5 5 5-5M5 20h14\"/>"},
    {"update",
        "<path d=\"M12 3.5v10M8 9.5l4 4 4-4\"/>"
        "<path d=\"M4 13.5v5A1.5 1.5 0 0 0 5.5 20h13a1.5 1.5 0 0 0 1.5-1.5v-5\"/>"},
    {"bookmarks", "<path d=\"M6.5 4h11v16.5L12 16.3l-5.5 4.2z\"/>"},
    {"star", "<path d=\"" ORV_STAR "\"/>"},
    {"star-filled", "<path d=\"" ORV_STAR "\" fill=\"C\"/>"},
    {"history",
        "<path d=\"M4.5 12a7.5 7.5 0 1 0 2.2-5.3\"/><path d=\"M5.8 3.4v3.9h3.9\"/>"
        "<path d=\"M12 8v4.3l3 1.8\"/>"},
    {"menu", "<path d=\"M4 7h16M4 12h16M4 17h16\"/>"},
    {"plus", "<path d=\"M12 5v14M5 12h14\"/>"},
    {"lock", ORV_PADLOCK "<path d=\"M8 10.5v-3a4 4 0 0 1 8 0v3\"/>"},
    {"unlock", ORV_PADLOCK "<path d=\"M8 10.5v-3a4 4 0 0 1 7.7-1.5\"/>"},
    {"warning", "<path d=\"M12 3.8L21.2 19.5H2.8z\"/><path d=\"M12 9.5v4.5\"/>" ORV_DOT(12, 16.9)},
    {"info", "<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M12 11v5.5\"/>" ORV_DOT(12, 7.9)},
    {"error", "<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M9 9l6 6M15 9l-6 6\"/>"},
    {"question",
        "<circle cx=\"12\" cy=\"12\" r=\"9\"/>"
        "<path d=\"M9.5 9.6a2.5 2.5 0 1 1 3.6 2.3c-.7.3-1.1.9-1.1 1.6v.5\"/>" ORV_DOT(12, 16.9)},
    {"search", "<circle cx=\"10.5\" cy=\"10.5\" r=\"6\"/><path d=\"M15 15l5 5\"/>"},
    {"mask",
        "<path d=\"M2.8 8.2C6 7 9 6.6 12 6.6s6 .4 9.2 1.6c0 5.3-1.9 8.8-5.2 8.8-2.1 0-2.7-2-4-2"
        "s-1.9 2-4 2c-3.3 0-5.2-3.5-5.2-8.8z\"/>"
        "<ellipse cx=\"8.2\" cy=\"11.3\" rx=\"1.9\" ry=\"1.3\"/>"
        "<ellipse cx=\"15.8\" cy=\"11.3\" rx=\"1.9\" ry=\"1.3\"/>"},
    {"volume",
        "<path d=\"" ORV_SPEAKER
        "\"/><path d=\"M15.5 9a4 4 0 0 1 0 6M18 6.5a7.5 7.5 0 0 1 0 11\"/>"},
    {"volume-off", "<path d=\"" ORV_SPEAKER "\"/><path d=\"M16 9.5l4.5 4.5M20.5 9.5L16 14\"/>"},
    {"folder",
        "<path d=\"M3.5 6.5A1.5 1.5 0 0 1 5 5h4.5l2 2.5H19a1.5 1.5 0 0 1 1.5 1.5v9"
        "a1.5 1.5 0 0 1-1.5 1.5H5A1.5 1.5 0 0 1 3.5 18z\"/>"},
    {"globe",
        "<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M3 12h18M12 3v18\"/>"
        "<path d=\"M12 3c2.4 2.5 3.7 5.5 3.7 9s-1.3 6.5-3.7 9c-2.4-2.5-3.7-5.5-3.7-9"
        "S9.6 5.5 12 3z\"/>"},
    {"min", "<path d=\"M6 12h12\"/>"},
    {"max", "<rect x=\"6\" y=\"6\" width=\"12\" height=\"12\" rx=\"1\"/>"},
    {"restore",
        "<rect x=\"5\" y=\"9\" width=\"10\" height=\"10\" rx=\"1\"/>"
        "<path d=\"M9 9V6a1 1 0 0 1 1-1h8a1 1 0 0 1 1 1v8a1 1 0 0 1-1 1h-3\"/>"},
    {"up", "<path d=\"M6 15l6-6 6 6\"/>"},
    {"down", "<path d=\"M6 9l6 6 6-6\"/>"},
    {"trash", "<path d=\"M4.5 7h15M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13M10 11v5.5M14 11v5.5\"/>"},
    {"tracker",
        "<circle cx=\"12\" cy=\"12\" r=\"8.5\"/><circle cx=\"12\" cy=\"12\" r=\"4.5\"/>"
        "<circle cx=\"12\" cy=\"12\" r=\"1.6\" fill=\"C\" stroke=\"none\"/>"},
    {"cookie",
        "<path d=\"M20.9 12.5A9 9 0 1 1 11.5 3.1a3 3 0 0 0 3.5 3.6 3 3 0 0 0 3.4 3.5"
        " 2.6 2.6 0 0 0 2.5 2.3z\"/>" ORV_DOT(8.5, 10) ORV_DOT(13.5, 15.5) ORV_DOT(8.7, 15.6)},
    {"fingerprint",
        "<path d=\"M5.2 8.5a8 8 0 0 1 13.6 0\"/>"
        "<path d=\"M6.5 17.5c-.6-1.4-.9-2.9-.9-4.5a6.4 6.4 0 0 1 12.8 0c0 1.1-.1 2.2-.3 3.2\"/>"
        "<path d=\"M9.6 20.2c-.9-1.9-1.3-4.3-1.3-7.2a3.7 3.7 0 0 1 7.4 0"
        "c0 2.6.3 4.8 1 6.7\"/><path d=\"M12 13c0 3 .5 5.6 1.5 7.6\"/>"},
    {"link",
        "<path d=\"M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1\"/>"
        "<path d=\"M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1\"/>"},
    {"code", "<path d=\"M8.5 7l-5 5 5 5M15.5 7l5 5-5 5\"/>"},
    {"settings",
        "<circle cx=\"12\" cy=\"12\" r=\"3.5\"/>"
        "<path d=\"M12 3v3M12 18v3M3 12h3M18 12h3M5.6 5.6l2.1 2.1M16.3 16.3l2.1 2.1"
        "M5.6 18.4l2.1-2.1M16.3 7.7l2.1-2.1\"/>"},
    {"filter", "<path d=\"M4 5h16l-6 7.5V19l-4 1.5v-8z\"/>"},
    {"list", "<path d=\"M9 7h11M9 12h11M9 17h11\"/>" ORV_DOT(5, 7) ORV_DOT(5, 12) ORV_DOT(5, 17)},
    {"profile",
        "<circle cx=\"12\" cy=\"8.5\" r=\"4\"/>"
        "<path d=\"M4.5 20c.8-3.8 3.8-6 7.5-6s6.7 2.2 7.5 6\"/>"},
    {"eye",
        "<path d=\"M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z\"/>"
        "<circle cx=\"12\" cy=\"12\" r=\"3\"/>"},
    {"print",
        "<path d=\"M7 9V3.5h10V9\"/><rect x=\"3.5\" y=\"9\" width=\"17\" height=\"7.5\" "
        "rx=\"1.5\"/>"
        "<path d=\"M7 14h10v6.5H7z\"/>"},
    {"pdf",
        "<path d=\"M6 3h8.5L19 7.5V21H6z\"/><path d=\"M14 3v5h5\"/>"
        "<path d=\"M9 12h7M9 15h7M9 18h4.5\"/>"},
    {"expand", "<path d=\"M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5\"/>"},
    {"puzzle", "<path d=\"M4.5 8.5H8a2.2 2.2 0 1 1 4.4 0H16V12a2.2 2.2 0 1 1 0 4.4V20H4.5z\"/>"},
    {"key",
        "<circle cx=\"8\" cy=\"16\" r=\"4\"/><path d=\"M10.8 13.2l8.7-8.7M16.5 7.5l2.5 2.5"
        "M14 10l2 2\"/>"},
};

#undef ORV_STAR
#undef ORV_SHIELD
#undef ORV_SPEAKER
#undef ORV_PADLOCK
#undef ORV_DOT

// Built once, on the first call, by the immediately invoked lambda; C++ runs the initialisation of
// a function-local static only once even with concurrent callers. The hash spares every icon
// request a scan of the array.
const QHash<QString, QString> &iconTable()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const IconEntry &e : icons)
            t.insert(QString::fromLatin1(e.name), QString::fromLatin1(e.markup));
        return t;
    }();
    return table;
}

} // namespace

// Built from the array rather than the hash on each call, so the list keeps table order; QHash
// iteration order is unspecified.
QStringList Theme::iconNames()
{
    QStringList names;
    for (const IconEntry &e : icons)
        names << QString::fromLatin1(e.name);
    return names;
}

QString Theme::iconMarkup(const QString &name)
{
    // Matching is exact and case-sensitive, so a name that differs only in case counts as unknown.
    return iconTable().value(name);
}

} // namespace orv::app
