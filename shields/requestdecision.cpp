// The per-request policy of the shields store: HTTPS upgrade and tracking-parameter removal for
// page loads, filter rules and script blocking for everything a page loads.
#include "shields/requestdecision.h"

#include "app/asciitext.h"
#include "filter/filterengine.h"
#include "filter/hostnames.h"
#include "filter/matchrequest.h"
#include "filter/neutralresources.h"
#include "shields/shieldsstore.h"
#include "shields/trackingparameters.h"

#include <QUrl>

#include <array>

namespace orv::core {

namespace {

// UTF-8 of a URL into a buffer that keeps its capacity between requests. Request URLs arrive
// fully encoded, so this nearly always takes the ASCII path.
void toUtf8Into(const QString &text, std::string &out)
{
    if (!asciiInto(text, out))
        out = text.toStdString();
}

// The text of the rule that decided, as the reason of a blocked request.
QString reasonOf(const FilterDecision &verdict)
{
    return QString::fromUtf8(verdict.text.data(), qsizetype(verdict.text.size()));
}

bool startsWithNoCase(std::string_view text, std::string_view lowerPrefix)
{
    if (text.size() < lowerPrefix.size())
        return false;
    for (size_t i = 0; i < lowerPrefix.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c) != lowerPrefix[i])
            return false;
    }
    return true;
}

bool startsWithNoCase(const QString &text, QLatin1StringView prefix)
{
    return text.startsWith(prefix, Qt::CaseInsensitive);
}

constexpr std::array<std::string_view, 5> localSuffixes {
    ".lan",
    ".local",
    ".internal",
    ".home.arpa",
    ".localhost",
};

// An upgraded address keeps no explicit ":80": TLS is not spoken on the plain-HTTP port.
void dropHttpPort(QString &httpsUrl)
{
    const qsizetype start = 8; // after "https://"
    qsizetype end = start;
    while (end < httpsUrl.size() && httpsUrl.at(end) != QLatin1Char('/')
        && httpsUrl.at(end) != QLatin1Char('?') && httpsUrl.at(end) != QLatin1Char('#'))
        ++end;
    if (QStringView(httpsUrl).mid(start, end - start).endsWith(QLatin1String(":80")))
        httpsUrl.remove(end - 3, 3);
}

// This thread's copy of the current engine. Holding it keeps a replaced engine alive until the
// thread's next decision notices the new stamp.
struct EngineMemo
{
    quint64 stamp = 0;
    std::shared_ptr<const FilterEngine> engine;
};

} // namespace

// What decide learns about the page a request comes from. Requests of one page arrive together
// and share their first-party URL, so each thread keeps the answers for the last one; the stamps
// tell whether the store or its engine changed since.
struct ShieldsStore::PageMemo
{
    std::string url;
    QString siteKey;
    quint64 sitesStamp = 0; // the store content that shields was read from; 0 none
    SiteShields shields;
    quint64 engineStamp = 0; // the engine that allowed was asked; 0 none
    bool allowed = false;
};

ShieldsStore::PageMemo &ShieldsStore::pageMemo(std::string_view pageUrl) const
{
    thread_local PageMemo memo;
    if (pageUrl != memo.url) {
        memo.url.assign(pageUrl);
        memo.siteKey = siteKey(QString::fromStdString(hostOf(pageUrl)));
        memo.sitesStamp = 0;
        memo.engineStamp = 0;
    }
    return memo;
}

const SiteShields &ShieldsStore::pageShields(PageMemo &page) const
{
    if (page.sitesStamp != m_sitesStamp.load(std::memory_order_acquire)) {
        std::lock_guard lock(m_mutex);
        const auto it = page.siteKey.isEmpty() ? m_sites.cend() : m_sites.constFind(page.siteKey);
        page.shields = it != m_sites.cend() ? *it : m_defaults;
        page.sitesStamp = m_sitesStamp.load(std::memory_order_relaxed);
    }
    return page.shields;
}

const FilterEngine &ShieldsStore::currentEngine(quint64 *stamp) const
{
    thread_local EngineMemo memo;
    const quint64 current = m_engineStamp.load(std::memory_order_acquire);
    if (memo.stamp != current) {
        // Loaded after the stamp: at least as new as the engine the stamp belongs to.
        memo.engine = m_engine.load(std::memory_order_acquire);
        memo.stamp = current;
    }
    if (stamp)
        *stamp = memo.stamp;
    return *memo.engine;
}

bool ShieldsStore::isPageAllowed(PageMemo &page) const
{
    quint64 stamp = 0;
    const FilterEngine &engine = currentEngine(&stamp);
    if (page.engineStamp != stamp) {
        page.allowed = engine.isPageAllowed(page.url);
        page.engineStamp = stamp;
    }
    return page.allowed;
}

bool ShieldsStore::shouldUpgradeHttps(const QString &url) const
{
    if (!startsWithNoCase(url, QLatin1StringView("http://")))
        return false;
    const std::string host = hostOf(url.toStdString());
    if (host.empty() || isIpAddress(host) || host.find('.') == std::string::npos)
        return false;
    for (const std::string_view suffix : localSuffixes) {
        if (std::string_view(host).ends_with(suffix))
            return false;
    }
    const int port = QUrl(url).port();
    if (port != -1 && port != 80)
        return false;
    return !isKeyHttpsFailed(siteKey(QString::fromStdString(host)));
}

RequestDecision ShieldsStore::decide(
    const QString &url, const QString &firstPartyUrl, int type) const
{
    thread_local std::string urlBytes;
    thread_local std::string firstPartyBytes;
    toUtf8Into(url, urlBytes);
    toUtf8Into(firstPartyUrl, firstPartyBytes);
    return decide(std::string_view(urlBytes), std::string_view(firstPartyBytes), type);
}

RequestDecision ShieldsStore::decide(
    std::string_view url, std::string_view firstPartyUrl, int type, uint16_t method) const
{
    RequestDecision decision;
    if (!startsWithNoCase(url, "http") && !startsWithNoCase(url, "ws"))
        return decision;

    const bool document = type == int(ResourceType::Document);
    PageMemo &page = pageMemo(document ? url : firstPartyUrl);
    const SiteShields shields = pageShields(page);
    if (!shields.enabled)
        return decision;
    if (document) {
        // A page the user asked for is stopped only by rules meant for pages: harmful sites.
        if (shields.trackers != TrackerLevel::Off) {
            const FilterDecision verdict = currentEngine().decidePage(page.url);
            if (verdict.blocked) {
                decision.action = RequestAction::Block;
                decision.reason = reasonOf(verdict);
                return decision;
            }
        }
        return decideNavigation(url, shields, shields.trackers != TrackerLevel::Off);
    }

    if (shields.blockScripts && type == int(ResourceType::Script)) {
        decision.action = RequestAction::Block;
        decision.reason = QStringLiteral("script");
        return decision;
    }
    if (shields.trackers == TrackerLevel::Off)
        return decision;

    MatchRequest request(url, page.url, type);
    request.method = method;
    const FilterEngine &engine = currentEngine();
    // Below Aggressive no rule blocks anything of the page's own site, so it is not asked.
    if (shields.trackers == TrackerLevel::Aggressive || request.thirdParty) {
        const FilterDecision verdict = engine.decide(request);
        if (verdict.blocked && !isPageAllowed(page)) {
            decision.reason = reasonOf(verdict);
            const std::string *standIn =
                verdict.redirect.empty() ? nullptr : neutralResourceUrl(verdict.redirect);
            if (standIn) {
                decision.action = RequestAction::Redirect;
                decision.redirectUrl =
                    QString::fromLatin1(standIn->data(), qsizetype(standIn->size()));
                decision.substituted = true;
            } else {
                decision.action = RequestAction::Block;
            }
            return decision;
        }
    }
    // Parameters that the lists' removeparam rules take out, as for tracking parameters.
    if (engine.hasRemoveParamRules() && !isPageAllowed(page)) {
        thread_local std::string cleaned;
        if (const int removed = engine.removeParams(request, cleaned)) {
            decision.action = RequestAction::Redirect;
            decision.redirectUrl = QString::fromUtf8(cleaned.data(), qsizetype(cleaned.size()));
            decision.reason = QStringLiteral("params");
            decision.removedParameters = removed;
        }
    }
    return decision;
}

RequestDecision ShieldsStore::decidePopup(const QString &url, const QString &openerUrl) const
{
    RequestDecision decision;
    const std::string target = url.toStdString();
    const std::string opener = openerUrl.toStdString();
    if (!startsWithNoCase(target, "http"))
        return decision;
    PageMemo &page = pageMemo(opener);
    const SiteShields shields = pageShields(page);
    if (!shields.enabled || shields.trackers == TrackerLevel::Off || isPageAllowed(page))
        return decision;
    const FilterDecision verdict = currentEngine().decidePopup(target, page.url);
    if (!verdict.blocked)
        return decision;
    decision.action = RequestAction::Block;
    decision.reason = reasonOf(verdict);
    return decision;
}

// A page load that no rule stopped: only the address itself may change.
RequestDecision ShieldsStore::decideNavigation(
    std::string_view urlBytes, const SiteShields &shields, bool filters) const
{
    RequestDecision decision;
    const QString url = QString::fromUtf8(urlBytes.data(), qsizetype(urlBytes.size()));
    CleanedUrl target {url, 0};
    if (shields.cleanUrls)
        target = cleanUrl(url);
    // The lists' removeparam rules, unless an exception allowlists the page.
    const FilterEngine &engine = currentEngine();
    if (filters && engine.hasRemoveParamRules() && !engine.isPageAllowed(urlBytes)) {
        const std::string current = target.url.toStdString();
        const MatchRequest request(current, current, int(ResourceType::Document));
        std::string cleaned;
        if (const int removed = engine.removeParams(request, cleaned)) {
            target.url = QString::fromStdString(cleaned);
            target.removed += removed;
        }
    }
    bool upgraded = false;
    if (shields.httpsUpgrade && shouldUpgradeHttps(target.url)) {
        target.url.replace(0, 4, QStringLiteral("https"));
        dropHttpPort(target.url);
        upgraded = true;
    }
    if (target.url == url)
        return decision;
    decision.action = RequestAction::Redirect;
    decision.redirectUrl = target.url;
    decision.reason = upgraded ? QStringLiteral("https") : QStringLiteral("params");
    decision.removedParameters = target.removed;
    decision.httpsUpgraded = upgraded;
    return decision;
}

CosmeticResult ShieldsStore::cosmeticFor(const QString &pageUrl) const
{
    thread_local std::string pageBytes;
    toUtf8Into(pageUrl, pageBytes);
    PageMemo &page = pageMemo(pageBytes);
    const SiteShields shields = pageShields(page);
    if (!shields.enabled || shields.trackers == TrackerLevel::Off)
        return {};
    if (isPageAllowed(page))
        return {};
    return currentEngine().cosmeticFor(page.url);
}

} // namespace orv::core
