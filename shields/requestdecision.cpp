// The per-request policy of the shields store: HTTPS upgrade and tracking-parameter removal for
// page loads, filter rules and script blocking for everything a page loads.
#include "shields/requestdecision.h"

#include "filter/filterengine.h"
#include "filter/hostnames.h"
#include "filter/matchrequest.h"
#include "shields/shieldsstore.h"
#include "shields/trackingparameters.h"

#include <QUrl>

#include <array>

namespace orv::core {

namespace {

std::string toStd(const QString &text)
{
    return text.toStdString();
}

// UTF-8 of a URL into a buffer that keeps its capacity between requests. Request URLs arrive
// fully encoded, so the loop nearly always sees ASCII only.
void toUtf8Into(const QString &text, std::string &out)
{
    const qsizetype size = text.size();
    out.resize(size_t(size));
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    for (qsizetype i = 0; i < size; ++i) {
        if (units[i] >= 0x80) {
            out = text.toStdString();
            return;
        }
        out[size_t(i)] = char(units[i]);
    }
}

// What decide learns about the page a request comes from. Requests of one page arrive
// together and share their first-party URL, so each thread keeps the answers for the last one.
struct PageMemo
{
    QString url;
    std::string utf8;
    QString siteKey;
    // The engine the allowlist answer belongs to; weak, so a freed engine's address can never
    // be mistaken for a new one.
    std::weak_ptr<const FilterEngine> engine;
    int allowed = -1; // isPageAllowed for that engine; -1 not asked yet
};

PageMemo &pageMemo(const QString &url)
{
    thread_local PageMemo memo;
    if (url != memo.url || url.isNull() != memo.url.isNull()) {
        memo.url = url;
        memo.utf8 = url.toStdString();
        memo.siteKey = ShieldsStore::siteKey(QString::fromStdString(hostOf(memo.utf8)));
        memo.engine.reset();
        memo.allowed = -1;
    }
    return memo;
}

bool isPageAllowed(PageMemo &memo, const std::shared_ptr<const FilterEngine> &engine)
{
    if (memo.allowed < 0 || memo.engine.owner_before(engine) || engine.owner_before(memo.engine)) {
        memo.allowed = engine->isPageAllowed(memo.utf8) ? 1 : 0;
        memo.engine = engine;
    }
    return memo.allowed == 1;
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

} // namespace

bool ShieldsStore::shouldUpgradeHttps(const QString &url) const
{
    if (!startsWithNoCase(url, QLatin1StringView("http://")))
        return false;
    const std::string host = hostOf(toStd(url));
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
    RequestDecision decision;
    if (!startsWithNoCase(url, QLatin1StringView("http"))
        && !startsWithNoCase(url, QLatin1StringView("ws")))
        return decision;

    const bool document = type == int(ResourceType::Document);
    PageMemo &page = pageMemo(document ? url : firstPartyUrl);
    const SiteShields shields = forSiteKey(page.siteKey);
    if (!shields.enabled)
        return decision;

    if (document) {
        // Filter rules never apply to page loads; only the address itself may change.
        CleanedUrl target {url, 0};
        if (shields.cleanUrls)
            target = cleanUrl(url);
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

    if (shields.blockScripts && type == int(ResourceType::Script)) {
        decision.action = RequestAction::Block;
        decision.reason = QStringLiteral("script");
        return decision;
    }
    if (shields.trackers == TrackerLevel::Off)
        return decision;

    const std::shared_ptr<const FilterEngine> engine = filterEngine();
    thread_local std::string requestUrl;
    toUtf8Into(url, requestUrl);
    const MatchRequest request(requestUrl, page.utf8, type);
    const FilterDecision verdict = engine->decide(request);
    if (!verdict.blocked)
        return decision;
    if (shields.trackers != TrackerLevel::Aggressive && !request.thirdParty)
        return decision;
    if (isPageAllowed(page, engine))
        return decision;
    decision.action = RequestAction::Block;
    if (verdict.rule)
        decision.reason = QString::fromStdString(verdict.rule->text);
    return decision;
}

CosmeticResult ShieldsStore::cosmeticFor(const QString &pageUrl) const
{
    PageMemo &page = pageMemo(pageUrl);
    const SiteShields shields = forSiteKey(page.siteKey);
    if (!shields.enabled || shields.trackers == TrackerLevel::Off)
        return {};
    const std::shared_ptr<const FilterEngine> engine = filterEngine();
    if (isPageAllowed(page, engine))
        return {};
    return engine->cosmeticFor(page.utf8);
}

} // namespace orv::core
