#pragma once

#include "shields/requestdecision.h"
#include "shields/siteshields.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

namespace orv::core {

class FilterEngine;
struct CosmeticResult;

// The shields of every site, the active filter engine and the hosts whose HTTPS upgrade failed.
// Every member may be called from any thread: the request interceptor reads while the GUI
// thread edits. onChanged runs after a change, on the changing thread, with no lock held.
class ShieldsStore
{
public:
    ShieldsStore();
    ShieldsStore(const ShieldsStore &) = delete;
    ShieldsStore &operator=(const ShieldsStore &) = delete;

    // Set by the owner before the store is shared; called after every change made here.
    std::function<void()> onChanged;

    // Lowercase host without final dot and without a leading "www.".
    static QString siteKey(const QString &host);

    SiteShields forSite(const QString &host) const;
    bool hasSite(const QString &host) const;
    // Stores the site's own set; a set equal to the defaults removes the entry instead.
    void setSite(const QString &host, const SiteShields &shields);
    void resetSite(const QString &host);
    SiteShields defaults() const;
    void setDefaults(const SiteShields &shields);
    // All site entries in key order.
    std::vector<SiteEntry> sites() const;

    // The content of "schilde.json".
    QByteArray toJson() const;
    // Replaces the whole content with the file's; does not call onChanged.
    void load(const QByteArray &json);

    std::shared_ptr<const FilterEngine> filterEngine() const;
    void setFilterEngine(std::shared_ptr<const FilterEngine> engine);

    void markHttpsFailed(const QString &host);
    bool isHttpsFailed(const QString &host) const;

    // The policy for one request; type is the ResourceType index.
    RequestDecision decide(const QString &url, const QString &firstPartyUrl, int type) const;
    // The same from the UTF-8 bytes of both URLs, the form the web engine's requests arrive in;
    // method is the request's RequestMethod bit (0 when not known).
    RequestDecision decide(
        std::string_view url, std::string_view firstPartyUrl, int type, uint16_t method = 0) const;
    // Whether the page at openerUrl may open url in a new window: Block with the rule's text
    // when a pop-up rule forbids it, otherwise None.
    RequestDecision decidePopup(const QString &url, const QString &openerUrl) const;
    // Whether a plain-HTTP page load of url may be rewritten to HTTPS.
    bool shouldUpgradeHttps(const QString &url) const;
    // The selectors to hide on the page, or none when the site's shields say so.
    CosmeticResult cosmeticFor(const QString &pageUrl) const;

private:
    struct PageMemo;

    SiteShields forSiteKey(const QString &key) const;
    // What a request needs to know about its page, from this thread's memo when still current.
    PageMemo &pageMemo(std::string_view pageUrl) const;
    const SiteShields &pageShields(PageMemo &page) const;
    bool isPageAllowed(PageMemo &page) const;
    // The current engine, from this thread's copy while no other has been stored since.
    const FilterEngine &currentEngine(quint64 *stamp = nullptr) const;
    RequestDecision decideNavigation(
        std::string_view url, const SiteShields &shields, bool filters) const;
    bool isKeyHttpsFailed(const QString &key) const;
    void notifyChanged() const;

    // Stamps are unique across all stores of the process and change with every edit of what
    // they cover, so a thread's copy of a site's shields or of the engine pointer is known to be
    // current without taking a lock.
    static quint64 nextStamp();

    mutable std::mutex m_mutex; // guards m_sites and m_defaults
    QMap<QString, SiteShields> m_sites;
    SiteShields m_defaults;
    std::atomic<quint64> m_sitesStamp; // written under m_mutex after every edit
    std::mutex m_engineMutex; // orders the engine swaps with their stamps
    std::atomic<std::shared_ptr<const FilterEngine>> m_engine;
    std::atomic<quint64> m_engineStamp;
    mutable std::mutex m_httpsMutex; // guards m_httpsFailed
    std::set<QString> m_httpsFailed;
};

} // namespace orv::core
