/*
 * Holds the fixed table of search engines as a function-local static built on first call, and
 * looks entries up by id with the first entry as fallback.
 */
#include "userdata/searchengineinfo.h"

namespace orv::core {

const QList<SearchEngineInfo> &searchEngines()
{
    // Order matters: the first entry is the fallback of searchEngineById, and its id equals the
    // default value of UserData::searchEngine.
    static const QList<SearchEngineInfo> engines {
        {QStringLiteral("duckduckgo"), QStringLiteral("DuckDuckGo"),
            QStringLiteral("https://duckduckgo.com/?q={0}")},
        {QStringLiteral("startpage"), QStringLiteral("Startpage"),
            QStringLiteral("https://www.startpage.com/do/search?query={0}")},
        {QStringLiteral("brave"), QStringLiteral("Brave Search"),
            QStringLiteral("https://search.brave.com/search?q={0}")},
        {QStringLiteral("ecosia"), QStringLiteral("Ecosia"),
            QStringLiteral("https://www.ecosia.org/search?q={0}")},
        {QStringLiteral("qwant"), QStringLiteral("Qwant"),
            QStringLiteral("https://www.qwant.com/?q={0}")},
        {QStringLiteral("mojeek"), QStringLiteral("Mojeek"),
            QStringLiteral("https://www.mojeek.com/search?q={0}")},
        {QStringLiteral("bing"), QStringLiteral("Bing"),
            QStringLiteral("https://www.bing.com/search?q={0}")},
        {QStringLiteral("google"), QStringLiteral("Google"),
            QStringLiteral("https://www.google.com/search?q={0}")},
    };
    return engines;
}

const SearchEngineInfo &searchEngineById(const QString &id)
{
    const QList<SearchEngineInfo> &engines = searchEngines();
    for (const SearchEngineInfo &engine : engines) {
        // Exact, case-sensitive comparison, so an id that differs only in letter case also falls
        // through to the first entry.
        if (engine.id == id)
            return engine;
    }
    // The table is never empty, so first() always has an element; the returned reference stays
    // valid because the list is static.
    return engines.first();
}

} // namespace orv::core
