#include "engine/tabinterceptor.h"

#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/requesttype.h"
#include "filter/hostnames.h"
#include "shields/fingerprintscript.h"
#include "userdata/userdata.h"

#include <cstdio>

namespace orv::app {

namespace {

bool traceEnabled()
{
    static const bool enabled = qEnvironmentVariableIsSet("VEILPORT_TRACE");
    return enabled;
}

QString encoded(const QUrl &url)
{
    return QString::fromUtf8(url.toEncoded());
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

    const QString requestUrl = encoded(info.requestUrl());
    const Info::ResourceType resourceType = info.resourceType();
    const int type = requestTypeOf(resourceType);

    QString firstParty;
    if (resourceType == Info::ResourceTypeMainFrame
        || resourceType == Info::ResourceTypeNavigationPreloadMainFrame)
        firstParty = requestUrl;
    else
        firstParty = encoded(info.firstPartyUrl());
    // Requests of internal pages, or without a first party, are judged against the tab's page.
    if (!firstParty.startsWith(QLatin1String("http")))
        firstParty = m_tab->currentUrl();

    BrowserEngine *engine = m_tab->engine();
    const core::RequestDecision decision = engine->shields().decide(requestUrl, firstParty, type);

    if (traceEnabled()) {
        std::fprintf(stderr, "[Veilport] %d %d %s | %s\n", int(decision.action), type,
            requestUrl.left(120).toLocal8Bit().constData(),
            firstParty.left(60).toLocal8Bit().constData());
    }

    switch (decision.action) {
    case RequestAction::Block:
        info.block(true);
        if (decision.reason == QLatin1String("script"))
            m_tab->stats().scriptsBlocked.fetch_add(1, std::memory_order_relaxed);
        else
            m_tab->addBlocked(requestUrl);
        return;
    case RequestAction::Redirect: {
        const QUrl target = QUrl::fromEncoded(decision.redirectUrl.toUtf8());
        if (decision.httpsUpgraded) {
            m_tab->stats().upgraded.fetch_add(1, std::memory_order_relaxed);
            m_tab->rememberUpgrade(encoded(target), requestUrl);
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

    if (isUserAgentSensitive(resourceType)
        && core::isStreamingHost(QString::fromStdString(core::hostOf(firstParty.toStdString()))))
        info.setHttpHeader("User-Agent", engine->chromeUserAgent().toUtf8());
    if (engine->userData()->sendGpc) {
        info.setHttpHeader("Sec-GPC", "1");
        info.setHttpHeader("DNT", "1");
    }
}

} // namespace orv::app
