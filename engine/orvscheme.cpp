#include "engine/orvscheme.h"

#include "engine/addressresolver.h"
#include "engine/browserengine.h"
#include "engine/internalpages.h"
#include "engine/webenginecompat.h"
#include "filter/filterengine.h"
#include "filter/neutralresources.h"
#include "profile/profilesession.h"
#include "shields/shieldsstore.h"
#include "ui/theme.h"
#include "update/companyedition.h"
#include "userdata/searchengineinfo.h"
#include "userdata/userdata.h"

#include <QBuffer>
#include <QUrlQuery>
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

    // The neutral stand-ins that replace blocked requests: any page may load them.
    QWebEngineUrlScheme neutral(core::NeutralScheme);
    neutral.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    neutral.setFlags(compat::neutralSchemeFlags());
    QWebEngineUrlScheme::registerScheme(neutral);
}

OrvScheme::OrvScheme(BrowserEngine *engine, QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
    , m_engine(engine)
{ }

void OrvScheme::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QUrl url = job->requestUrl();
    if (url.scheme() == QLatin1String(core::NeutralScheme)) {
        replyNeutral(job);
        return;
    }

    // Ordinary web pages may neither embed nor open internal pages; typed addresses (no
    // initiator, or the opaque "null") and internal pages themselves may.
    const QUrl initiator = job->initiator();
    if (initiator.isValid() && !initiator.isEmpty() && initiator.scheme() != QLatin1String("orv")
        && initiator.toString() != QLatin1String("null")) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }

    const QString host = url.host(QUrl::FullyDecoded);
    if (host == QLatin1String(core::startInputHost)) {
        openStartInput(job, initiator);
        return;
    }
    QString html;
    if (host == QLatin1String("start"))
        html = startPage();
    else if (host == QLatin1String(core::privateStartHost))
        html = privatePage();
    else
        html = errorPage(url.toString(), QStringLiteral("Diese interne Seite gibt es nicht."), {});
    replyHtml(job, html);
}

void OrvScheme::openStartInput(QWebEngineUrlRequestJob *job, const QUrl &initiator)
{
    // Only the start page itself (or the user typing the address) may send text here; an opaque
    // origin could be anybody's sandboxed frame.
    if (initiator.isValid() && !initiator.isEmpty() && initiator.scheme() != QLatin1String("orv")) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // A form sends its text form-encoded: "+" stands for a blank, "%2B" for a plus sign.
    QString encoded = QUrlQuery(job->requestUrl())
                          .queryItemValue(QLatin1String(core::startInputName), QUrl::FullyEncoded);
    encoded.replace(QLatin1Char('+'), QLatin1Char(' '));
    const QString text = QUrl::fromPercentEncoding(encoded.toUtf8());
    const QString target = startInputTarget(text);
    if (target.isEmpty()) {
        // Back to the page the box was on.
        job->redirect(QUrl(initiator.host() == QLatin1String(core::privateStartHost)
                ? QStringLiteral("orv://privat")
                : QStringLiteral("orv://start")));
        return;
    }
    const QUrl url(target);
    const QString scheme = url.scheme().toLower();
    // The engine follows a redirect to a web or internal address only; local files and the
    // special schemes open from the address box.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("orv")) {
        job->redirect(url);
        return;
    }
    replyHtml(job,
        errorPage(target,
            QStringLiteral("Diese Adresse lässt sich nur über die Adresszeile öffnen."), {}));
}

QString OrvScheme::startInputTarget(const QString &text) const
{
    core::UserData *data = m_engine->userData();
    const core::SearchEngineInfo search =
        core::searchEngineById(data ? data->searchEngine : QString());
    // The text as a word, never as the name of a file next to the program: started from the
    // desktop, the working directory is the home folder, and "Musik" would name its folder.
    return core::resolveAddress(text, search);
}

void OrvScheme::replyNeutral(QWebEngineUrlRequestJob *job)
{
    QByteArray mimeType;
    QByteArray body;
    // Only under the key of a redirect the browser made: a page that names a stand-in itself, or
    // guesses, gets the same failure as for any address the browser has nothing under, and
    // learns nothing about the browser from it.
    const QUrl url = job->requestUrl();
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    const std::string file = url.host() == QLatin1String("r")
        ? core::admittedNeutralFile(std::string_view(path.constData(), size_t(path.size())))
        : std::string();
    if (job->requestMethod() != "GET" || file.empty()
        || !core::neutralResourceContent(file, mimeType, body)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto *buffer = new QBuffer(job);
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    job->reply(mimeType, buffer);
}

void OrvScheme::replyHtml(QWebEngineUrlRequestJob *job, const QString &html)
{
    auto *buffer = new QBuffer(job);
    buffer->setData(html.toUtf8());
    buffer->open(QIODevice::ReadOnly);
    job->reply("text/html;charset=utf-8", buffer);
}

QString OrvScheme::startPage() const
{
    core::StartPageContent content;
    content.cssVariables = Theme::instance().cssVariables();
    content.fontFaces = Theme::webFontFaces();
    if (core::UserData *data = m_engine->userData()) {
        content.tiles = core::startTiles(data->roots(), data->searchHistory(QString(), 200));
        const core::SearchEngineInfo search = core::searchEngineById(data->searchEngine);
        content.engineName = search.name;
    }
    content.blocked = BrowserEngine::blockedTotal();
    if (const auto filters = m_engine->shields().filterEngine())
        content.rules = qint64(filters->networkRuleCount()) + filters->cosmeticRuleCount();
    if (ProfileSession *session = m_engine->session())
        content.profileName = session->info().name;
    content.companyName = companyName();
    return core::startPageHtml(content);
}

QString OrvScheme::privatePage() const
{
    core::PrivatePageContent content;
    const Theme &theme = Theme::instance();
    content.cssVariables = theme.cssVariables();
    content.fontFaces = Theme::webFontFaces();
    content.privateColour = theme.privateAccent.name();
    content.privateGlow = rgba(theme.privateAccent, 0.22);
    if (core::UserData *data = m_engine->userData())
        content.engineName = core::searchEngineById(data->searchEngine).name;
    return core::privatePageHtml(content);
}

QString OrvScheme::errorPage(const QString &address, const QString &message, const QString &detail)
{
    return core::errorPageHtml(
        Theme::instance().cssVariables(), address, message, detail, Theme::webFontFaces());
}

} // namespace orv::app
