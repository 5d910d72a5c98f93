#pragma once

#include "userdata/bookmark.h"
#include "userdata/historyentry.h"

#include <QList>
#include <QString>

#include <memory>

// The HTML of the browser's own pages: the start page and the error page that internal
// addresses, failed loads and crashed pages show. Plain text in, complete documents out; every
// inserted text is escaped.
namespace orv::core {

// One link on the start page.
struct StartTile
{
    QString title;
    QString url;
};

// What the start page shows besides its fixed parts.
struct StartPageContent
{
    QString cssVariables; // the theme's ":root{...}" block
    QString fontFaces; // "@font-face" rules for the interface font, may be empty
    QList<StartTile> tiles;
    QString engineName;
    qint64 blocked = 0; // items blocked in this run
    qint64 rules = 0; // active filter rules
    QString profileName;
    QString companyName; // empty without a company edition
};

// What the start page of private tabs shows besides its fixed parts.
struct PrivatePageContent
{
    QString cssVariables; // the theme's ":root{...}" block
    QString fontFaces; // "@font-face" rules for the interface font, may be empty
    QString privateColour; // the accent of private tabs, a CSS colour
    QString privateGlow; // the same, mostly transparent (older engines know no color-mix)
    QString engineName;
};

constexpr int maxStartTiles = 8;

// The start page of private tabs ("orv://privat").
inline constexpr char privateStartHost[] = "privat";

// The start page's box sends what was typed, as the query item "q", to this internal address;
// the browser turns the text into an address or a search as the address box does. (A page of the
// local "orv" scheme may not submit a form to a web address itself, and a typed address must not
// reach the search engine.)
inline constexpr char startInputAddress[] = "orv://suche";
inline constexpr char startInputHost[] = "suche";
inline constexpr char startInputName[] = "q";

// Up to eight tiles: the top-level links of the bookmarks in order, then the most visited entry
// of each history host, most visits first, skipping hosts that already have a tile.
QList<StartTile> startTiles(
    const QList<std::shared_ptr<Bookmark>> &roots, const QList<HistoryEntry> &history);

QString startPageHtml(const StartPageContent &content);

// The start page of private tabs: what private means here (nothing of it is kept, extensions do
// not run, downloads stay) and the search box; no tiles and nothing else from the profile.
QString privatePageHtml(const PrivatePageContent &content);

// The page for an address that cannot be shown; a retry link appears for web addresses.
QString errorPageHtml(const QString &cssVariables, const QString &address, const QString &message,
    const QString &detail, const QString &fontFaces = QString());

} // namespace orv::core
