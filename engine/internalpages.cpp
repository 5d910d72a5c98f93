/*
 * Builds the HTML of the internal pages as single strings: the start page, the private start page
 * and the error page. Each page puts the caller's font faces and CSS variables first in one style
 * element, then the shared base sheet and its own sheets. Later rules therefore win by cascade
 * order, and the var(--…) names resolve from the caller's text. startTiles chooses the start
 * page's shortcut tiles, first from top-level bookmarks and then from the most visited history
 * hosts. Titles, addresses, names, colours and messages pass through escaped; the font-face and
 * variable texts go in as given.
 */
#include "engine/internalpages.h"

#include "filter/hostnames.h"

#include <QHash>
#include <QLocale>
#include <QUrl>

#include <algorithm>

namespace orv::core {

namespace {

// The normalized host of any address, internal ones included.
QString hostOfUrl(const QString &url)
{
    // FullyEncoded gives the ASCII form of an internationalized host, so a host compares alike
    // however it was written before normalizeHost sees it. An address without a host yields an
    // empty string.
    const QString host = QUrl(url).host(QUrl::FullyEncoded);
    return QString::fromStdString(normalizeHost(host.toStdString()));
}

QString escaped(const QString &text)
{
    // toHtmlEscaped replaces <, >, & and the double quote. Those characters then show as text in
    // element content and do not end a double-quoted attribute.
    return text.toHtmlEscaped();
}

QString germanNumber(qint64 value)
{
    // German grouping: 1234567 becomes "1.234.567".
    return QLocale(QLocale::German, QLocale::Germany).toString(value);
}

// Shared by all three pages. The backdrop, the scroll bars and the centred .wrap column use only
// var(--…) names, so they follow whatever theme colours the caller's variables set.
const char baseSheet[] =
    "*{box-sizing:border-box}"
    "html,body{margin:0;height:100%;background:var(--bg0);color:var(--text);"
    "font-family:\"Space Grotesk\",\"Cantarell\",\"Noto Sans\",system-ui,sans-serif}"
    "body{background:radial-gradient(ellipse at 50% 0%,color-mix(in srgb,var(--accent) 16%,"
    "transparent),transparent 60%),radial-gradient(ellipse at 100% 100%,color-mix(in srgb,"
    "var(--accent3) 12%,transparent),transparent 55%),var(--bg0);"
    "background-color:var(--bg0)}"
    "body::before{content:\"\";position:fixed;inset:0;pointer-events:none;z-index:-1;"
    "opacity:.55;background-image:linear-gradient(var(--line) 1px,transparent 1px),"
    "linear-gradient(90deg,var(--line) 1px,transparent 1px);background-size:44px 44px;"
    "-webkit-mask-image:radial-gradient(ellipse at 50% 30%,#000 20%,transparent 75%);"
    "mask-image:radial-gradient(ellipse at 50% 30%,#000 20%,transparent 75%)}"
    "a{color:inherit;text-decoration:none}"
    // Scroll bars in the page's colours instead of the engine's light default (the standard
    // property where the engine knows it, the older pseudo-elements otherwise).
    "html{color-scheme:dark;scrollbar-color:var(--linebright) transparent}"
    "::-webkit-scrollbar{width:10px;height:10px;background:transparent}"
    "::-webkit-scrollbar-thumb{background:var(--linebright);border-radius:5px;"
    "border:2px solid transparent;background-clip:padding-box}"
    "::-webkit-scrollbar-thumb:hover{background-color:var(--accent)}"
    "::-webkit-scrollbar-corner{background:transparent}"
    ".wrap{margin:0 auto;max-width:980px;padding:12vh 24px 40px}";

// Error page card, with the retry link drawn as a button.
const char errorSheet[] =
    ".box{max-width:620px;margin:0 auto;padding:30px 34px;border-radius:18px;"
    "background:color-mix(in srgb,var(--bg1) 88%,transparent);border:1px solid var(--line)}"
    "h1{font-size:26px;font-weight:400;margin:0 0 14px}"
    "h1 b{color:var(--danger);font-weight:600}"
    "p{color:var(--textdim);line-height:1.55}"
    "code{color:var(--textmute);font-size:12px;word-break:break-all}"
    "a.btn{display:inline-block;margin-top:14px;padding:10px 18px;border-radius:11px;"
    "background:linear-gradient(135deg,var(--accent),var(--accent2));color:var(--bg0);"
    "font-weight:600}";

// Layout of both start pages: logo, search form, a four-column tile grid and a stats row. Below
// 760 px width the grid drops to two columns and the stats stack vertically.
const char startSheet[] =
    ".logo{display:flex;align-items:center;justify-content:center;gap:14px;"
    "margin-bottom:34px}"
    ".mark{width:54px;height:54px;border-radius:14px;display:flex;align-items:center;"
    "justify-content:center;background:linear-gradient(135deg,color-mix(in srgb,"
    "var(--accent) 30%,transparent),color-mix(in srgb,var(--accent3) 26%,transparent));"
    "border:1px solid color-mix(in srgb,var(--accent) 60%,transparent);"
    "box-shadow:0 0 24px color-mix(in srgb,var(--accent) 35%,transparent)}"
    ".mark svg{width:30px;height:30px}"
    "h1{font-size:42px;letter-spacing:6px;font-weight:300;margin:0}"
    "h1 b{font-weight:600;color:var(--accent);text-shadow:0 0 18px color-mix(in srgb,"
    "var(--accent) 55%,transparent)}"
    "form{display:flex;margin:0 auto;max-width:680px;border-radius:16px;padding:6px;"
    "background:color-mix(in srgb,var(--bg1) 88%,transparent);border:1px solid var(--line);"
    "box-shadow:0 10px 30px rgba(0,0,0,.25);transition:border-color .15s,box-shadow .15s}"
    "form:focus-within{border-color:var(--accent);box-shadow:0 0 0 3px color-mix(in srgb,"
    "var(--accent) 25%,transparent),0 10px 30px rgba(0,0,0,.25)}"
    "input{flex:1;font:inherit;font-size:17px;border:none;outline:none;background:transparent;"
    "color:var(--text);padding:10px 12px}"
    "button{font:inherit;font-weight:600;border:none;border-radius:11px;padding:10px 18px;"
    "cursor:pointer;background:linear-gradient(135deg,var(--accent),var(--accent2));"
    "color:var(--bg0)}"
    ".engine{text-align:center;font-size:12px;color:var(--textmute);margin-top:10px}"
    ".tiles{display:grid;grid-template-columns:repeat(4,1fr);gap:14px;margin-top:44px}"
    ".tile{display:flex;align-items:center;gap:12px;padding:14px;border-radius:14px;"
    "background:color-mix(in srgb,var(--bg1) 85%,transparent);border:1px solid var(--line);"
    "transition:transform .15s,border-color .15s,box-shadow .15s;min-width:0}"
    ".tile:hover{transform:translateY(-2px);border-color:var(--accent);"
    "box-shadow:0 0 18px color-mix(in srgb,var(--accent) 30%,transparent)}"
    ".av{flex:none;width:36px;height:36px;border-radius:10px;display:flex;align-items:center;"
    "justify-content:center;font-weight:700;color:var(--bg0)}"
    ".tile span{font-size:13.5px;color:var(--textdim);white-space:nowrap;overflow:hidden;"
    "text-overflow:ellipsis}"
    ".stats{display:flex;gap:14px;margin-top:40px}"
    ".card{flex:1;padding:16px 18px;border-radius:14px;"
    "background:color-mix(in srgb,var(--bg1) 85%,transparent);border:1px solid var(--line)}"
    ".n{font-size:30px;font-weight:600;color:var(--accent)}"
    ".l{font-size:12px;color:var(--textmute);text-transform:uppercase;letter-spacing:1.5px;"
    "margin-top:4px}"
    ".foot{text-align:center;font-size:12px;color:var(--textmute);margin-top:36px}"
    "@media (max-width:760px){.tiles{grid-template-columns:repeat(2,1fr)}"
    ".stats{flex-direction:column}}";

// Five avatar backgrounds, chosen by tile index modulo 5. The sixth tile repeats the first colour.
const char *const avatarColours[] = {
    "var(--accent)", "var(--accent2)", "var(--accent3)", "var(--success)", "var(--warning)"};

QString avatarLetter(const QString &url)
{
    QString host = hostOfUrl(url);
    if (host.startsWith(QLatin1String("www.")))
        host = host.mid(4);
    if (host.isEmpty())
        return QStringLiteral("?");
    return host.left(1).toUpper();
}

// The box of both start pages, which sends its text to the browser.
QString searchForm(const QString &engineName)
{
    // arg with three strings fills %1 to %3 in a single pass. Text in the engine name that looks
    // like "%2" is therefore not replaced again.
    QString html = QStringLiteral("<form method=get action=\"%1\"><input name=\"%2\" autofocus "
                                  "autocomplete=off placeholder=\"Suchen mit %3 oder Adresse "
                                  "eingeben\"><button>Suchen</button></form>")
                       .arg(QLatin1String(startInputAddress), QLatin1String(startInputName),
                           escaped(engineName));
    // The web engine lets a local page send the user to the web only by a navigation that
    // follows the user's own key press or click, never by a form submission; the script turns
    // the submission into such a navigation. (The form alone still works for internal
    // addresses.)
    html += QStringLiteral("<script>document.querySelector('form').addEventListener('submit',"
                           "e=>{e.preventDefault();location.href='%1?%2='+"
                           "encodeURIComponent(e.target.elements['%2'].value)})</script>")
                .arg(QLatin1String(startInputAddress), QLatin1String(startInputName));
    return html;
}

// The private start page: the start page's look in the private accent, and three cards.
const char privateSheet[] =
    "body{background:radial-gradient(ellipse at 50% 0%,var(--privateglow),transparent 60%),"
    "radial-gradient(ellipse at 0% 100%,var(--privateglow),transparent 45%),var(--bg0)}"
    ".mark{border:1px solid var(--private);background:var(--privateglow);"
    "box-shadow:0 0 24px var(--privateglow)}"
    "h1{letter-spacing:2px}"
    "h1 b{color:var(--private);text-shadow:0 0 18px color-mix(in srgb,var(--private) 55%,"
    "transparent)}"
    ".lead{text-align:center;color:var(--textdim);font-size:15px;line-height:1.55;"
    "max-width:640px;margin:-18px auto 28px}"
    "form:focus-within{border-color:var(--private);box-shadow:0 0 0 3px color-mix(in srgb,"
    "var(--private) 25%,transparent),0 10px 30px rgba(0,0,0,.25)}"
    "button{background:linear-gradient(135deg,var(--private),var(--accent2))}"
    ".facts{display:grid;grid-template-columns:repeat(3,1fr);gap:14px;margin-top:40px}"
    ".fact{padding:18px;border-radius:14px;background:color-mix(in srgb,var(--bg1) 85%,"
    "transparent);border:1px solid var(--line)}"
    ".fact h2{margin:0 0 8px;font-size:15px;font-weight:600;color:var(--text);"
    "display:flex;align-items:center;gap:8px}"
    ".fact h2 i{width:8px;height:8px;border-radius:4px;background:var(--private);"
    "box-shadow:0 0 8px var(--private)}"
    ".fact p{margin:0;font-size:13px;line-height:1.55;color:var(--textdim)}"
    ".note{margin:26px auto 0;max-width:720px;text-align:center;font-size:12.5px;"
    "line-height:1.55;color:var(--textmute)}"
    "@media (max-width:760px){.facts{grid-template-columns:1fr}}";

} // namespace

QList<StartTile> startTiles(
    const QList<std::shared_ptr<Bookmark>> &roots, const QList<HistoryEntry> &history)
{
    // Top-level bookmarks come first, in their order. Folders and null nodes are skipped, and once
    // maxStartTiles is reached the history is never consulted.
    QList<StartTile> tiles;
    for (const auto &node : roots) {
        if (tiles.size() >= maxStartTiles)
            return tiles;
        if (node && !node->isFolder)
            tiles.append({node->title, node->url});
    }

    // The most visited entry of each host, in the order the hosts first appear.
    QList<HistoryEntry> candidates;
    QHash<QString, qsizetype> byHost;
    // Keeps one candidate per host. The first entry seen holds the slot, and a later one replaces
    // it only with strictly more visits, so ties keep the earlier entry. Example: a.com/x with 3
    // visits, b.com with 5, then a.com/y with 7 yields a.com/y and b.com, in that order.
    for (const HistoryEntry &entry : history) {
        const QString host = hostOfUrl(entry.url);
        const auto found = byHost.constFind(host);
        if (found == byHost.constEnd()) {
            byHost.insert(host, candidates.size());
            candidates.append(entry);
        } else if (entry.visits > candidates[*found].visits) {
            candidates[*found] = entry;
        }
    }
    // stable_sort orders by visits, highest first, and keeps first-appearance order among equal
    // counts. The example stays a.com/y (7) before b.com (5).
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const HistoryEntry &a, const HistoryEntry &b) { return a.visits > b.visits; });

    for (const HistoryEntry &entry : std::as_const(candidates)) {
        if (tiles.size() >= maxStartTiles)
            break;
        const QString host = hostOfUrl(entry.url);
        // A host already shown by any tile so far is skipped, so history adds each host at most
        // once. In the example, a bookmark on a.com leaves only b.com to add.
        const bool taken = std::any_of(tiles.cbegin(), tiles.cend(),
            [&host](const StartTile &tile) { return hostOfUrl(tile.url) == host; });
        if (taken)
            continue;
        // An untitled history entry shows its host instead.
        tiles.append({entry.title.isEmpty() ? host : entry.title, entry.url});
    }
    return tiles;
}

QString startPageHtml(const StartPageContent &content)
{
    QString html;
    // Reserves room for the fixed markup plus the font faces, which can be long. This only avoids
    // regrowth and limits nothing.
    html.reserve(12000 + content.fontFaces.size());
    html += QStringLiteral("<!doctype html><html lang=de><head><meta charset=utf-8>"
                           "<title>Neuer Tab</title><style>");
    // Font faces and variables come first, so the sheets after them can use those fonts and
    // var(--…) names.
    html += content.fontFaces;
    html += content.cssVariables;
    html += QLatin1String(baseSheet);
    html += QLatin1String(startSheet);
    html += QStringLiteral(
        "</style></head><body><div class=wrap>"
        "<div class=logo><div class=mark><svg viewBox=\"0 0 24 24\" fill=\"none\" "
        "stroke=\"currentColor\" stroke-width=\"1.6\" style=\"color:var(--accent)\">"
        "<path d=\"M12 2.8 20 6v5.6c0 4.9-3.3 8.4-8 9.6-4.7-1.2-8-4.7-8-9.6V6z\"/>"
        "<path d=\"m8.6 12.2 2.3 2.3 4.6-4.8\"/></svg></div><h1><b>ORV</b>ANE</h1></div>");
    html += searchForm(content.engineName);
    html += QStringLiteral("<div class=engine>Suchmaschine: %1 · ohne Google-Dienste, ohne "
                           "Telemetrie</div>")
                .arg(escaped(content.engineName));

    // The tiles block is left out entirely when there are no tiles.
    if (!content.tiles.isEmpty()) {
        html += QStringLiteral("<div class=tiles>");
        for (qsizetype n = 0; n < content.tiles.size(); ++n) {
            const StartTile &tile = content.tiles[n];
            const QString address = escaped(tile.url);
            // The escaped address fills both href and the hover title. The avatar letter and the
            // tile title are escaped too, and colours cycle by index.
            html += QStringLiteral("<a class=tile href=\"%1\" title=\"%1\"><div class=av "
                                   "style=\"background:%2\">%3</div><span>%4</span></a>")
                        .arg(address, QLatin1String(avatarColours[n % 5]),
                            escaped(avatarLetter(tile.url)), escaped(tile.title));
        }
        html += QStringLiteral("</div>");
    }

    // The blocked count and the rule count appear with German grouping. The profile name is
    // escaped before it goes between the quotation marks.
    html += QStringLiteral("<div class=stats><div class=card><div class=n>%1</div><div class=l>"
                           "Tracker &amp; Werbung blockiert</div></div>"
                           "<div class=card><div class=n>%2</div><div class=l>Filterregeln aktiv"
                           "</div></div>"
                           "<div class=card><div class=n>AES-256</div><div class=l>Profil „%3“ "
                           "verschlüsselt</div></div></div>")
                .arg(germanNumber(content.blocked), germanNumber(content.rules),
                    escaped(content.profileName));
    html += QStringLiteral("<div class=foot>");
    // The company name and its separator appear only when a name is set.
    if (!content.companyName.isEmpty())
        html += escaped(content.companyName) + QStringLiteral(" · ");
    html += QStringLiteral("Veilport · Gebaut von Tessmark</div></div></body></html>");
    return html;
}

QString privatePageHtml(const PrivatePageContent &content)
{
    QString html;
    html.reserve(12000 + content.fontFaces.size());
    html += QStringLiteral("<!doctype html><html lang=de><head><meta charset=utf-8>"
                           "<title>Privater Tab</title><style>");
    html += content.fontFaces;
    html += content.cssVariables;
    // Defines the private accent variables after the caller's variables and before the sheets that
    // use --private and --privateglow.
    html += QStringLiteral(":root{--private:%1;--privateglow:%2}")
                .arg(escaped(content.privateColour), escaped(content.privateGlow));
    html += QLatin1String(baseSheet);
    html += QLatin1String(startSheet);
    // privateSheet follows startSheet, so its rules for body, .mark, h1, the form and the button
    // override the start page's identical selectors by cascade order.
    html += QLatin1String(privateSheet);
    // The mask of the private tabs, as the tab strip draws it.
    html += QStringLiteral(
        "</style></head><body><div class=wrap>"
        "<div class=logo><div class=mark><svg viewBox=\"0 0 24 24\" fill=\"none\" "
        "stroke=\"currentColor\" stroke-width=\"1.6\" stroke-linecap=\"round\" "
        "stroke-linejoin=\"round\" style=\"color:var(--private)\">"
        "<path d=\"M2.8 8.2C6 7 9 6.6 12 6.6s6 .4 9.2 1.6c0 5.3-1.9 8.8-5.2 8.8-2.1 0-2.7-2-4-2"
        "s-1.9 2-4 2c-3.3 0-5.2-3.5-5.2-8.8z\"/><ellipse cx=\"8.2\" cy=\"11.3\" rx=\"1.9\" "
        "ry=\"1.3\"/><ellipse cx=\"15.8\" cy=\"11.3\" rx=\"1.9\" ry=\"1.3\"/></svg></div>"
        "<h1>Privater <b>Tab</b></h1></div>");
    html += QStringLiteral(
        "<p class=lead>Was du in privaten Tabs tust, bleibt nicht im Profil: Veilport vergisst es, "
        "sobald du den letzten privaten Tab schließt.</p>");
    // Same search form and submit script as the start page, so a private tab searches the same
    // way.
    html += searchForm(content.engineName);
    html += QStringLiteral(
        "<div class=facts>"
        "<div class=fact><h2><i></i>Nichts wird behalten</h2><p>Verlauf, Cookies, "
        "Website-Daten, Formulareingaben und Zwischenspeicher privater Tabs liegen nur im "
        "Arbeitsspeicher und kommen nie ins Profil. Mit dem letzten privaten Tab ist alles "
        "gelöscht.</p></div>"
        "<div class=fact><h2><i></i>Keine Erweiterungen</h2><p>Erweiterungen laufen in privaten "
        "Tabs nicht: Sie sehen weder die Seiten noch das, was du hier eingibst.</p></div>"
        "<div class=fact><h2><i></i>Downloads bleiben</h2><p>Heruntergeladene Dateien landen wie "
        "immer im Download-Ordner und bleiben dort, auch wenn die privaten Tabs geschlossen "
        "sind. Lesezeichen, die du hier setzt, bleiben ebenfalls.</p></div>"
        "</div>");
    html += QStringLiteral(
        "<p class=note>Privat heißt nicht unsichtbar: Die besuchten Seiten, dein Netzwerk und "
        "dein Internetanbieter sehen weiterhin, was du tust. Schutzschild und Filter arbeiten "
        "auch hier.</p>");
    html += QStringLiteral("<div class=foot>Veilport · Gebaut von Tessmark</div></div></body>"
                           "</html>");
    return html;
}

QString errorPageHtml(const QString &cssVariables, const QString &address, const QString &message,
    const QString &detail, const QString &fontFaces)
{
    // The host is escaped once and reused in the title and the heading. An address without a host
    // gives "Fehler" as the title and "Seite" in the heading.
    const QString host = escaped(hostOfUrl(address));
    QString html;
    // A smaller reserve than the start pages, since the error page has less fixed markup.
    html.reserve(4000 + fontFaces.size());
    html += QStringLiteral("<!doctype html><html lang=de><head><meta charset=utf-8><title>");
    html += host.isEmpty() ? QStringLiteral("Fehler") : host;
    html += QStringLiteral("</title><style>");
    html += fontFaces;
    html += cssVariables;
    html += QLatin1String(baseSheet);
    html += QLatin1String(errorSheet);
    html += QStringLiteral("</style></head><body><div class=wrap><div class=box>");
    html += QStringLiteral("<h1><b>Hoppla.</b> %1 ist nicht erreichbar</h1><p>%2</p>")
                .arg(host.isEmpty() ? QStringLiteral("Seite") : host, escaped(message));
    // The technical detail is shown only when given, in a code element whose style breaks long
    // strings anywhere.
    if (!detail.isEmpty())
        html += QStringLiteral("<code>%1</code><br>").arg(escaped(detail));
    // The retry link appears only for addresses that begin with "http" in any letter case, which
    // covers http and https. An about: or file: address gets no button.
    if (address.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        html +=
            QStringLiteral("<a class=btn href=\"%1\">Erneut versuchen</a>").arg(escaped(address));
    html += QStringLiteral("</div></div></body></html>");
    return html;
}

} // namespace orv::core
