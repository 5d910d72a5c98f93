#include "engine/orvscheme.h"

#include "engine/browserengine.h"
#include "engine/internalpages.h"
#include "filter/filterengine.h"
#include "profile/profilesession.h"
#include "shields/shieldsstore.h"
#include "ui/theme.h"
#include "update/companyedition.h"
#include "userdata/searchengineinfo.h"
#include "userdata/userdata.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace orv::app {

void registerOrvScheme()
{
    QWebEngineUrlScheme scheme("orv");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme
        | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

OrvScheme::OrvScheme(BrowserEngine *engine, QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
    , m_engine(engine)
{ }

void OrvScheme::requestStarted(QWebEngineUrlRequestJob *job)
{
    // Ordinary web pages may neither embed nor open internal pages; typed addresses (no
    // initiator, or the opaque "null") and internal pages themselves may.
    const QUrl initiator = job->initiator();
    if (initiator.isValid() && !initiator.isEmpty() && initiator.scheme() != QLatin1String("orv")
        && initiator.toString() != QLatin1String("null")) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }

    const QUrl url = job->requestUrl();
    const QString html = url.host(QUrl::FullyDecoded) == QLatin1String("start")
        ? startPage()
        : errorPage(url.toString(), QStringLiteral("Diese interne Seite gibt es nicht."), {});

    auto *buffer = new QBuffer(job);
    buffer->setData(html.toUtf8());
    buffer->open(QIODevice::ReadOnly);
    job->reply("text/html;charset=utf-8", buffer);
}

QString OrvScheme::startPage() const
{
    core::StartPageContent content;
    content.cssVariables = Theme::instance().cssVariables();
    if (core::UserData *data = m_engine->userData()) {
        content.tiles = core::startTiles(data->roots(), data->searchHistory(QString(), 200));
        const core::SearchEngineInfo &search = core::searchEngineById(data->searchEngine);
        content.engineName = search.name;
        content.engineTemplate = search.queryTemplate;
    }
    content.blocked = BrowserEngine::blockedTotal();
    if (const auto filters = m_engine->shields().filterEngine())
        content.rules = qint64(filters->networkRuleCount()) + filters->cosmeticRuleCount();
    if (ProfileSession *session = m_engine->session())
        content.profileName = session->info().name;
    content.companyName = companyName();
    return core::startPageHtml(content);
}

QString OrvScheme::errorPage(const QString &address, const QString &message, const QString &detail)
{
    return core::errorPageHtml(Theme::instance().cssVariables(), address, message, detail);
}

} // namespace orv::app
