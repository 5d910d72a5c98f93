#include "engine/tabinterceptor.h"

#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/encodedurl.h"
#include "engine/requesttype.h"
#include "engine/scriptletregistry.h"
#include "filter/hostnames.h"
#include "filter/networkrule.h"
#include "filter/neutralresources.h"
#include "shields/fingerprintscript.h"
#include "userdata/userdata.h"

#include <QThread>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace orv::app {

namespace {

bool traceEnabled()
{
    static const bool enabled = qEnvironmentVariableIsSet("VEILPORT_TRACE");
    return enabled;
}

bool isStreamingSite(std::string_view url)
{
    return core::isStreamingHost(QString::fromStdString(core::hostOf(url)));
}

// The first party of this thread's last request. The requests of one page share it, so its
// encoded form and whether it belongs to a streaming service are worked out once per page.
struct FirstPartyMemo
{
    QUrl url;
    std::string encoded;
    int streaming = -1; // -1: not asked yet
};

QString fromBytes(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

} // namespace

TabInterceptor::TabInterceptor(BrowserTab *tab, QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
    , m_tab(tab)
{ }

void TabInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    using Info = QWebEngineUrlRequestInfo;
    using core::RequestAction;

    thread_local std::string requestUrl;
    thread_local FirstPartyMemo memo;
    thread_local std::string fallback;

    const QUrl url = info.requestUrl();
    encodeUrlInto(url, requestUrl);
    const Info::ResourceType resourceType = info.resourceType();
    const int type = requestTypeOf(resourceType);

    if (resourceType == Info::ResourceTypeMainFrame
        || resourceType == Info::ResourceTypeNavigationPreloadMainFrame) {
        // A page load is its own first party, and the page's requests follow with it.
        memo.url = url;
        memo.encoded = requestUrl;
        memo.streaming = -1;
    } else if (const QUrl firstPartyUrl = info.firstPartyUrl(); firstPartyUrl != memo.url) {
        memo.url = firstPartyUrl;
        encodeUrlInto(firstPartyUrl, memo.encoded);
        memo.streaming = -1;
    }
    std::string_view firstParty = memo.encoded;
    int *streaming = &memo.streaming;
    int streamingHere = -1;
    // Requests of internal pages, or without a first party, are judged against the tab's page.
    if (!firstParty.starts_with("http")) {
        fallback = m_tab->currentUrl().toStdString();
        firstParty = fallback;
        streaming = &streamingHere;
    }

    BrowserEngine *engine = m_tab->engine();
    const QByteArray method = info.requestMethod();
    const core::RequestDecision decision =
        engine->shields().decide(std::string_view(requestUrl), firstParty, type,
            core::requestMethodBit(std::string_view(method.constData(), size_t(method.size()))));

    if (traceEnabled()) {
        std::fprintf(stderr, "[Veilport] %d %d %.*s | %.*s\n", int(decision.action), type,
            int(std::min<size_t>(requestUrl.size(), 120)), requestUrl.data(),
            int(std::min<size_t>(firstParty.size(), 60)), firstParty.data());
    }

    // The web engine may report the failure of a blocked page load more than once.
    if (resourceType == Info::ResourceTypeMainFrame)
        m_tab->rememberBlockedDocument(decision.action == RequestAction::Block
                ? QString::fromUtf8(url.toEncoded())
                : QString());

    // A frame's document is on its way: its scriptlets must be in the page script before it.
    if (resourceType == Info::ResourceTypeSubFrame && decision.action != RequestAction::Block) {
        std::string host = core::hostOf(requestUrl);
        const bool isPrivate = m_tab->isPrivate();
        const auto note = [engine, isPrivate, host = std::move(host)] {
            if (ScriptletRegistry *scriptlets = engine->scriptlets(isPrivate))
                scriptlets->noteHost(host);
        };
        if (QThread::currentThread() == engine->thread())
            note();
        else
            QMetaObject::invokeMethod(engine, note, Qt::QueuedConnection);
    }

    switch (decision.action) {
    case RequestAction::Block:
        info.block(true);
        if (decision.reason == QLatin1String("script"))
            m_tab->stats().scriptsBlocked.fetch_add(1, std::memory_order_relaxed);
        else
            m_tab->addBlocked(fromBytes(requestUrl), fromBytes(firstParty));
        return;
    case RequestAction::Redirect: {
        if (decision.substituted) {
            // Blocked by a rule, answered by a neutral stand-in under a key of this redirect
            // alone: pages cannot load the stand-ins on their own.
            m_tab->addBlocked(fromBytes(requestUrl), fromBytes(firstParty));
            const QByteArray standIn = decision.redirectUrl.toLatin1();
            const std::string admitted = core::admitNeutralResource(
                std::string_view(standIn.constData(), size_t(standIn.size())));
            if (admitted.empty())
                info.block(true);
            else
                info.redirect(QUrl::fromEncoded(
                    QByteArray::fromRawData(admitted.data(), qsizetype(admitted.size()))));
            break;
        }
        const QUrl target = QUrl::fromEncoded(decision.redirectUrl.toUtf8());
        if (decision.httpsUpgraded) {
            m_tab->stats().upgraded.fetch_add(1, std::memory_order_relaxed);
            m_tab->rememberUpgrade(QString::fromUtf8(target.toEncoded()), fromBytes(requestUrl));
        }
        if (decision.removedParameters > 0)
            m_tab->stats().paramsRemoved.fetch_add(
                decision.removedParameters, std::memory_order_relaxed);
        info.redirect(target);
        break;
    }
    case RequestAction::None:
        break;
    }

    if (isUserAgentSensitive(resourceType)) {
        if (*streaming < 0)
            *streaming = isStreamingSite(firstParty) ? 1 : 0;
        if (*streaming == 1)
            info.setHttpHeader(QByteArrayLiteral("User-Agent"), engine->chromeUserAgent().toUtf8());
    }
    if (engine->userData()->sendGpc) {
        info.setHttpHeader(QByteArrayLiteral("Sec-GPC"), QByteArrayLiteral("1"));
        info.setHttpHeader(QByteArrayLiteral("DNT"), QByteArrayLiteral("1"));
    }
}

} // namespace orv::app
