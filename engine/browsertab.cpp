#include "engine/browsertab.h"

#include "engine/browserengine.h"
#include "engine/browserview.h"
#include "engine/loaderrormessage.h"
#include "engine/orvpage.h"
#include "engine/orvscheme.h"
#include "engine/scriptletregistry.h"
#include "engine/tabinterceptor.h"
#include "engine/webenginecompat.h"
#include "filter/cosmeticscript.h"
#include "filter/filterengine.h"
#include "filter/hostnames.h"
#include "filter/proceduralscript.h"
#include "ui/dialogs.h"
#include "userdata/userdata.h"

#include <QDataStream>
#include <QIODevice>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <QWebEngineFindTextResult>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <algorithm>
#include <cmath>

namespace orv::app {

namespace {

Q_LOGGING_CATEGORY(lcTab, "orv.engine.tab")

const QString cosmeticScriptName = QStringLiteral("orv-ausblenden");
const QString scriptletScriptName = QStringLiteral("orv-scriptlets"); // as the profile's

QString normalizedHost(const QString &url)
{
    const QString host = QUrl(url).host(QUrl::FullyEncoded);
    return QString::fromStdString(core::normalizeHost(host.toStdString()));
}

bool isWebScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

core::LoadErrorDomain errorDomainOf(QWebEngineLoadingInfo::ErrorDomain domain)
{
    switch (domain) {
    case QWebEngineLoadingInfo::DnsErrorDomain:
        return core::LoadErrorDomain::Dns;
    case QWebEngineLoadingInfo::CertificateErrorDomain:
        return core::LoadErrorDomain::Certificate;
    case QWebEngineLoadingInfo::HttpStatusCodeDomain:
        return core::LoadErrorDomain::HttpStatus;
    default:
        return core::LoadErrorDomain::Other;
    }
}

QString permissionPhrase(compat::PermissionRequest::Type type)
{
    using Type = compat::PermissionRequest::Type;
    switch (type) {
    case Type::MediaAudioCapture:
        return QStringLiteral("auf dein Mikrofon zugreifen");
    case Type::MediaVideoCapture:
        return QStringLiteral("auf deine Kamera zugreifen");
    case Type::MediaAudioVideoCapture:
        return QStringLiteral("auf Kamera und Mikrofon zugreifen");
    case Type::DesktopVideoCapture:
        return QStringLiteral("deinen Bildschirm aufnehmen");
    case Type::DesktopAudioVideoCapture:
        return QStringLiteral("deinen Bildschirm und den Ton aufnehmen");
    case Type::MouseLock:
        return QStringLiteral("den Mauszeiger festhalten");
    case Type::Notifications:
        return QStringLiteral("Benachrichtigungen anzeigen");
    case Type::Geolocation:
        return QStringLiteral("deinen Standort abfragen");
    case Type::ClipboardReadWrite:
        return QStringLiteral("die Zwischenablage lesen");
    case Type::LocalFontsAccess:
        return QStringLiteral("deine installierten Schriften lesen");
    case Type::Unsupported:
        break;
    }
    return QStringLiteral("eine Berechtigung erhalten");
}

} // namespace

BrowserTab::BrowserTab(BrowserEngine *engine, bool isPrivate, QWidget *parent)
    : m_engine(engine)
    , m_isPrivate(isPrivate)
{
    m_view = new BrowserView(this, parent);
    QWebEngineProfile *profile = isPrivate ? engine->privateProfile() : engine->profile();
    m_page = new OrvPage(this, profile, m_view);
    m_page->setBackgroundColor(Qt::white);
    m_interceptor = new TabInterceptor(this, m_page);
    m_page->setUrlRequestInterceptor(m_interceptor);
    m_view->setPage(m_page);
    connectPage();
    if (ScriptletRegistry *scriptlets = engine->scriptlets(isPrivate)) {
        // Hosts other tabs or this one's frames announce reach this page before their documents.
        connect(scriptlets, &ScriptletRegistry::scriptChanged, this, [this] {
            if (m_scriptletsOn)
                installScriptletScript();
        });
    }
    if (engine->userData()->defaultZoom != 0)
        setZoomLevel(engine->userData()->defaultZoom);
}

BrowserTab::~BrowserTab()
{
    // At once, not later: the inspector's page must be gone before its profile may be released.
    delete m_devTools.data();
    if (m_view) {
        m_page->setUrlRequestInterceptor(nullptr);
        // A page being deleted may still report (Qt WebEngine 6.11 ends a running load then);
        // this tab, half gone itself, must not hear it and reach into the dying page.
        disconnect(m_page, nullptr, this, nullptr);
        disconnect(m_view, nullptr, this, nullptr);
        delete m_view.data();
    }
}

BrowserView *BrowserTab::view() const
{
    return m_view;
}

void BrowserTab::connectPage()
{
    OrvPage *page = m_page;
    connect(page, &QWebEnginePage::titleChanged, this, [this](const QString &title) {
        checkCommitted();
        if (!title.isEmpty() && m_failedUrl.isEmpty())
            m_title = title;
        if (!m_isPrivate)
            m_engine->userData()->setHistoryTitle(currentUrl(), title);
        Q_EMIT changed(this);
    });
    connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl &url) {
        checkCommitted();
        if (url.scheme() == QLatin1String("data") && !m_failedUrl.isEmpty())
            return; // the error page itself
        setCurrentUrl(QString::fromUtf8(url.toEncoded()));
        if (isInternal())
            m_icon = QIcon();
        Q_EMIT changed(this);
    });
    connect(page, &QWebEnginePage::iconChanged, this, [this](const QIcon &icon) {
        checkCommitted();
        m_icon = icon;
        Q_EMIT changed(this);
    });
    connect(page, &QWebEnginePage::loadProgress, this, [this](int progress) {
        checkCommitted();
        m_progress = progress;
        if (progress >= 30 && m_cosmeticPending)
            runCosmeticScript();
        Q_EMIT changed(this);
    });
    connect(page, &QWebEnginePage::loadingChanged, this, &BrowserTab::onLoadingChanged);
    connect(page, &QWebEnginePage::linkHovered, this,
        [this](const QString &url) { Q_EMIT statusMessage(this, url); });
    connect(page, &QWebEnginePage::recentlyAudibleChanged, this, [this](bool audible) {
        m_audible = audible;
        Q_EMIT changed(this);
    });
    connect(page, &QWebEnginePage::fullScreenRequested, this,
        [this](QWebEngineFullScreenRequest request) {
            request.accept();
            Q_EMIT fullscreenRequested(this, request.toggleOn());
        });
    connect(page, &QWebEnginePage::newWindowRequested, this, &BrowserTab::onNewWindowRequested);
    connect(
        page, &QWebEnginePage::windowCloseRequested, this, [this] { Q_EMIT closeRequested(this); });
    compat::onPermissionRequested(page, this, [this](const compat::PermissionRequest &request) {
        // The modal question must not run inside the page's signal.
        QTimer::singleShot(0, this, [this, request] { askPermission(request); });
    });
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
        [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
            if (status == QWebEnginePage::NormalTerminationStatus)
                return;
            // The page's address stays out of the log.
            qCWarning(lcTab, "renderer ended abnormally (status %d, exit code %d)", int(status),
                exitCode);
            const QString url = currentUrl();
            QTimer::singleShot(0, this, [this, url, exitCode] {
                showErrorPage(url,
                    QStringLiteral("Die Seite ist abgestürzt. „Erneut versuchen“ lädt sie neu."),
                    QStringLiteral("Renderer beendet (%1)").arg(exitCode));
            });
        });
    connect(page, &QWebEnginePage::findTextFinished, this,
        [this](const QWebEngineFindTextResult &result) {
            Q_EMIT findResult(this, result.activeMatch(), result.numberOfMatches());
        });
    connect(page, &QWebEnginePage::pdfPrintingFinished, this, [this](const QString &, bool ok) {
        Q_EMIT toast(ok ? QStringLiteral("Als PDF gespeichert")
                        : QStringLiteral("PDF konnte nicht erstellt werden"));
    });
    connectPageActions();
}

QString BrowserTab::currentUrl() const
{
    const QMutexLocker lock(&m_urlMutex);
    return m_url;
}

void BrowserTab::setCurrentUrl(const QString &url)
{
    const QMutexLocker lock(&m_urlMutex);
    m_url = url;
    m_urlStandsIn = false;
}

void BrowserTab::setStandInUrl(const QString &url)
{
    const QMutexLocker lock(&m_urlMutex);
    m_url = url;
    m_urlStandsIn = true;
}

void BrowserTab::rememberUpgrade(const QString &upgradedUrl, const QString &plainUrl)
{
    const QMutexLocker lock(&m_upgradeMutex);
    m_upgradedFrom.insert(upgradedUrl, plainUrl);
}

void BrowserTab::rememberBlockedDocument(const QString &url)
{
    const QMutexLocker lock(&m_upgradeMutex);
    m_blockedDocument = url;
}

void BrowserTab::load(const QString &text)
{
    m_failedUrl.clear();
    const QUrl url = QUrl::fromUserInput(text);
    // A tab without a document shows the address it is loading, even while the engine has not
    // started on it yet, so that the address is not lost when the tab is closed or stored first.
    if (m_page->history()->count() == 0) {
        setStandInUrl(QString::fromUtf8(url.toEncoded()));
        m_loading = true;
        m_progress = 0;
    }
    noteScriptletHost(url);
    m_page->load(url);
}

QByteArray BrowserTab::sessionHistory() const
{
    QByteArray state;
    QDataStream stream(&state, QIODevice::WriteOnly);
    stream << *m_page->history();
    return state;
}

void BrowserTab::restoreSessionHistory(const QByteArray &state, const QString &url)
{
    m_failedUrl.clear();
    setStandInUrl(url);
    m_loading = true;
    m_progress = 0;
    noteScriptletHost(QUrl(url));
    QDataStream stream(state);
    stream >> *m_page->history();
    if (stream.status() != QDataStream::Ok || m_page->history()->count() == 0)
        load(url);
}

void BrowserTab::reload(bool bypassCache)
{
    if (!m_failedUrl.isEmpty()) {
        load(m_failedUrl);
        return;
    }
    m_page->triggerAction(
        bypassCache ? QWebEnginePage::ReloadAndBypassCache : QWebEnginePage::Reload);
}

void BrowserTab::setZoomLevel(double level)
{
    m_zoomLevel = std::clamp(level, -4.0, 5.0);
    m_page->setZoomFactor(std::pow(1.2, m_zoomLevel));
    Q_EMIT changed(this);
}

void BrowserTab::setMuted(bool muted)
{
    m_muted = muted;
    m_page->setAudioMuted(muted);
    Q_EMIT changed(this);
}

void BrowserTab::find(const QString &text, bool forward)
{
    m_page->findText(text, forward ? QWebEnginePage::FindFlags() : QWebEnginePage::FindBackward);
}

void BrowserTab::stopFind()
{
    m_page->findText(QString());
}

QString BrowserTab::displayUrl() const
{
    if (!m_failedUrl.isEmpty())
        return m_failedUrl;
    const QString url = currentUrl();
    if (url.startsWith(QLatin1String("orv://start"), Qt::CaseInsensitive)
        || url.startsWith(QLatin1String("orv://privat"), Qt::CaseInsensitive)
        || url == QLatin1String("about:blank"))
        return QString();
    return url;
}

QString BrowserTab::host() const
{
    return normalizedHost(m_failedUrl.isEmpty() ? currentUrl() : m_failedUrl);
}

QString BrowserTab::letter() const
{
    // The first letter of the product's internal name stands for internal pages.
    const QString productLetter = QStringLiteral("O");
    if (isInternal())
        return productLetter;
    QString name = host();
    if (name.startsWith(QLatin1String("www.")))
        name = name.mid(4);
    return name.isEmpty() ? productLetter : name.left(1).toUpper();
}

bool BrowserTab::isSecure() const
{
    // Only a document the engine committed, with a certificate it accepted (it never takes a
    // faulty one), counts: not an error page, nor the address a first load stands in with.
    if (m_errorDocument || !m_failedUrl.isEmpty() || m_page->history()->count() == 0)
        return false;
    QString url;
    {
        const QMutexLocker lock(&m_urlMutex);
        if (m_urlStandsIn)
            return false;
        url = m_url;
    }
    return url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
        || url.startsWith(QLatin1String("orv://"), Qt::CaseInsensitive);
}

bool BrowserTab::isInternal() const
{
    const QString url = currentUrl();
    return url.isEmpty() || url.startsWith(QLatin1String("orv://"), Qt::CaseInsensitive)
        || url == QLatin1String("about:blank");
}

TabStats &BrowserTab::stats()
{
    // The interceptor counts on this thread in Qt 6; another thread only counts.
    if (QThread::currentThread() == thread())
        checkCommitted();
    return m_stats;
}

void BrowserTab::addBlocked(const QString &url, const QString &firstParty)
{
    if (QThread::currentThread() == thread()) {
        checkCommitted();
        // The new document's requests can come before its history entry: they are kept for it
        // rather than counted for the page still on screen, whose counts it resets.
        if (m_pending.active && !firstParty.isEmpty() && firstParty == m_pending.url) {
            m_pending.blocked.append(url);
            BrowserEngine::countBlocked();
            return;
        }
    }
    m_stats.add(url);
    BrowserEngine::countBlocked();
    Q_EMIT changed(this);
}

void BrowserTab::beginNavigation(const QUrl &url, bool redirect)
{
    // A document of the previous navigation may have arrived unnoticed.
    checkCommitted();
    const QString address = QString::fromUtf8(url.toEncoded());
    if (redirect)
        stopUpgradeLoop(url);
    if (!redirect)
        m_pending.blocked.clear(); // a new navigation: earlier ones brought nothing
    if (!m_pending.active) {
        m_pending.active = true;
        m_pending.before = historyMark();
        m_pending.pageJavaScript =
            m_page->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled);
    }
    if (!redirect) {
        // Upgrades and cleaned parameters counted from here on belong to this navigation.
        m_pending.upgradedBefore = m_stats.upgraded.load();
        m_pending.paramsRemovedBefore = m_stats.paramsRemoved.load();
    }
    m_pending.url = address;
    if (m_pending.before.count == 0)
        setStandInUrl(address); // nothing on screen yet: the address asked for stands in

    // The new document must find its settings and scripts in place when it is created.
    const bool web = isWebScheme(url.scheme());
    const core::SiteShields shields = m_engine->shields().forSite(normalizedHost(address));
    m_page->settings()->setAttribute(
        QWebEngineSettings::JavascriptEnabled, !(web && shields.enabled && shields.blockScripts));
    m_pending.cosmeticScript.clear();
    if (web) {
        const core::CosmeticResult cosmetic = m_engine->shields().cosmeticFor(address);
        core::CosmeticCapabilities caps;
        caps.cssHas = compat::cssHasSelector();
        m_pending.cosmeticScript = QString::fromStdString(core::buildHidingScript(cosmetic, caps));
    }
    installCosmeticScript(m_pending.cosmeticScript);
    // Scriptlets run in web documents and their frames, never in the browser's own pages.
    m_scriptletsOn = web;
    noteScriptletHost(url);
    installScriptletScript();
}

BrowserTab::HistoryMark BrowserTab::historyMark() const
{
    const QWebEngineHistory *history = m_page->history();
    HistoryMark mark;
    mark.count = history->count();
    mark.index = history->currentItemIndex();
    if (mark.count > 0) {
        const QWebEngineHistoryItem item = history->currentItem();
        mark.url = item.url();
        mark.visited = item.lastVisited();
    }
    return mark;
}

bool BrowserTab::checkCommitted()
{
    if (!m_pending.active || historyMark() == m_pending.before)
        return false;
    commitNavigation();
    return true;
}

void BrowserTab::commitNavigation()
{
    m_pending.active = false;
    m_failedUrl.clear();
    m_errorDocument = false;
    // The navigation's own redirects were counted before its document arrived.
    const int upgraded = std::max(0, m_stats.upgraded.load() - m_pending.upgradedBefore);
    const int paramsRemoved =
        std::max(0, m_stats.paramsRemoved.load() - m_pending.paramsRemovedBefore);
    m_stats.reset();
    m_stats.upgraded.fetch_add(upgraded);
    m_stats.paramsRemoved.fetch_add(paramsRemoved);
    for (const QString &url : std::exchange(m_pending.blocked, {}))
        m_stats.add(url);
    const QUrl committed = m_page->history()->currentItem().url();
    setCurrentUrl(committed.isValid() ? QString::fromUtf8(committed.toEncoded()) : m_pending.url);
    {
        // The upgraded load brought its document. Only a failure that replaces it with the
        // engine's error page still falls back; any later failure of the address is an
        // ordinary one.
        const QMutexLocker lock(&m_upgradeMutex);
        m_committedUpgrades = std::exchange(m_upgradedFrom, {});
    }
    m_cosmeticScript = m_pending.cosmeticScript;
    m_cosmeticPending = !m_cosmeticScript.isEmpty();
    Q_EMIT changed(this);
}

void BrowserTab::abandonNavigation()
{
    if (!m_pending.active)
        return;
    m_pending.active = false;
    m_page->settings()->setAttribute(
        QWebEngineSettings::JavascriptEnabled, m_pending.pageJavaScript);
    installCosmeticScript(m_cosmeticScript);
    m_scriptletsOn = isWebScheme(QUrl(currentUrl()).scheme());
    installScriptletScript();
    // A first navigation that brought nothing leaves the tab without an address.
    if (m_pending.before.count == 0 && m_page->history()->count() == 0 && m_failedUrl.isEmpty())
        setCurrentUrl(QString());
}

void BrowserTab::installCosmeticScript(const QString &source)
{
    QWebEngineScriptCollection &scripts = m_page->scripts();
    const QList<QWebEngineScript> old = scripts.find(cosmeticScriptName);
    for (const QWebEngineScript &script : old)
        scripts.remove(script);
    if (!source.isEmpty())
        scripts.insert(pageScript(cosmeticScriptName, source, QWebEngineScript::ApplicationWorld));
}

bool BrowserTab::restartForScriptlets(const QUrl &url, QWebEnginePage::NavigationType type)
{
    // Only for what the page starts without a body to send again: a link or a script going
    // to another address. The browser's own loads announce their host before they start.
    if (compat::scriptChangesReachNewDocuments() || !isWebScheme(url.scheme())
        || (type != QWebEnginePage::NavigationTypeLinkClicked
            && type != QWebEnginePage::NavigationTypeOther))
        return false;
    ScriptletRegistry *scriptlets = m_engine->scriptlets(m_isPrivate);
    if (!scriptlets || !scriptlets->noteUrl(QString::fromUtf8(url.toEncoded())))
        return false;
    // The page carries the host's scriptlets now; the document the stopped navigation had
    // begun to make does not, so the browser starts it afresh.
    qCDebug(lcTab) << "navigation started again for the scriptlets of" << url.host();
    QTimer::singleShot(0, this, [this, url] { m_page->load(url); });
    return true;
}

void BrowserTab::noteScriptletHost(const QUrl &url)
{
    if (!isWebScheme(url.scheme()))
        return;
    if (ScriptletRegistry *scriptlets = m_engine->scriptlets(m_isPrivate))
        scriptlets->noteUrl(QString::fromUtf8(url.toEncoded()));
}

void BrowserTab::installScriptletScript()
{
    ScriptletRegistry *scriptlets = m_engine->scriptlets(m_isPrivate);
    if (scriptlets && scriptlets->inProfile())
        return;
    const QString source = m_scriptletsOn && scriptlets ? scriptlets->script() : QString();
    QWebEngineScriptCollection &scripts = m_page->scripts();
    const QList<QWebEngineScript> old = scripts.find(scriptletScriptName);
    if (old.size() == 1 && old.front().sourceCode() == source)
        return;
    if (!source.isEmpty())
        scripts.insert(pageScript(scriptletScriptName, source, QWebEngineScript::MainWorld));
    for (const QWebEngineScript &script : old)
        scripts.remove(script);
}

void BrowserTab::stopUpgradeLoop(const QUrl &url)
{
    if (url.scheme() != QLatin1String("http"))
        return;
    const QString host = normalizedHost(QString::fromUtf8(url.toEncoded()));
    bool upgradedHere = false;
    {
        const QMutexLocker lock(&m_upgradeMutex);
        for (auto it = m_upgradedFrom.begin(); it != m_upgradedFrom.end();) {
            if (normalizedHost(it.value()) == host) {
                upgradedHere = true;
                it = m_upgradedFrom.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The site sends its upgraded address back to plain HTTP: upgrading again would bounce
    // between the two until the engine gives up.
    if (upgradedHere && !host.isEmpty())
        m_engine->shields().markHttpsFailed(host);
}

void BrowserTab::runCosmeticScript()
{
    m_cosmeticPending = false;
    if (m_cosmeticScript.isEmpty() || !isWebScheme(m_page->url().scheme()))
        return;
    m_page->runJavaScript(core::cosmeticRerunPrelude(m_cosmeticScript) + m_cosmeticScript,
        QWebEngineScript::ApplicationWorld);
}

void BrowserTab::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    checkCommitted();
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        m_loading = true;
        m_progress = 5;
        // A link address shown for the page being left does not belong to the next one.
        Q_EMIT statusMessage(this, QString());
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        m_loading = false;
        // Nothing replaced the page: it keeps its own settings.
        if (m_pending.url == QString::fromUtf8(info.url().toEncoded()))
            abandonNavigation();
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        m_loading = false;
        runCosmeticScript();
        if (!m_isPrivate && m_failedUrl.isEmpty())
            m_engine->userData()->recordVisit(currentUrl(), m_title);
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus: {
        m_loading = false;
        const QUrl failed = info.url();
        if (m_pending.url == QString::fromUtf8(failed.toEncoded()))
            abandonNavigation();
        if (info.errorCode() == -3
            || info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain
            || compat::isDownload(info) || failed.scheme() == QLatin1String("data"))
            break;
        const QString failedUrl = QString::fromUtf8(failed.toEncoded());
        QString plainUrl;
        bool blocked = false;
        {
            const QMutexLocker lock(&m_upgradeMutex);
            // Chromium 102 reports a blocked load as -20 (blocked by the client), newer ones as
            // -10 (access denied), which a file load can fail with too.
            blocked = m_blockedDocument == failedUrl;
            plainUrl = m_upgradedFrom.take(failedUrl);
            if (plainUrl.isEmpty() && info.isErrorPage())
                plainUrl = m_committedUpgrades.value(failedUrl);
        }
        if (!plainUrl.isEmpty()) {
            // The upgraded load failed: the site stays on plain HTTP for this session.
            m_engine->shields().markHttpsFailed(normalizedHost(failedUrl));
            QTimer::singleShot(0, this, [this, plainUrl] { load(plainUrl); });
            break;
        }
        const QString message =
            core::loadErrorMessage(blocked ? core::blockedLoadErrorCode : info.errorCode(),
                errorDomainOf(info.errorDomain()));
        const QString detail = info.errorString() + QStringLiteral(" (%1)").arg(info.errorCode());
        // The engine's own error document may already stand for the address; until the
        // program's page replaces it, the tab shows a failure, not the address's page.
        m_failedUrl = failedUrl;
        m_errorDocument = true;
        QTimer::singleShot(0, this,
            [this, failedUrl, message, detail] { showErrorPage(failedUrl, message, detail); });
        break;
    }
    }
    if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus) {
        // The load of the document that arrived last is over.
        const QMutexLocker lock(&m_upgradeMutex);
        m_committedUpgrades.clear();
    }
    Q_EMIT changed(this);
}

void BrowserTab::showErrorPage(const QString &url, const QString &message, const QString &detail)
{
    // The error page is the document now.
    m_pending.active = false;
    m_stats.reset();
    m_cosmeticScript.clear();
    m_cosmeticPending = false;
    installCosmeticScript(QString());
    m_failedUrl = url;
    m_errorDocument = true;
    setCurrentUrl(url);
    const QString host = normalizedHost(url);
    m_title = host.isEmpty() ? QStringLiteral("Fehler") : host;
    m_page->setHtml(OrvScheme::errorPage(url, message, detail), QUrl());
    Q_EMIT changed(this);
}

void BrowserTab::onNewWindowRequested(QWebEngineNewWindowRequest &request)
{
    const auto destination = request.destination();
    // Pop-up rules of the filter lists: a page may not open these addresses in a new window,
    // whatever started it. A tab the user opens in the background is no pop-up.
    if (destination != QWebEngineNewWindowRequest::InNewBackgroundTab) {
        const core::RequestDecision verdict = m_engine->shields().decidePopup(
            QString::fromUtf8(request.requestedUrl().toEncoded()), currentUrl());
        if (verdict.action == core::RequestAction::Block) {
            addBlocked(QString::fromUtf8(request.requestedUrl().toEncoded()));
            Q_EMIT toast(QStringLiteral("Pop-up blockiert"));
            return;
        }
    }
    if (destination == QWebEngineNewWindowRequest::InNewTab
        || destination == QWebEngineNewWindowRequest::InNewBackgroundTab
        || request.isUserInitiated()) {
        Q_EMIT newWindowRequested(this, request);
        return;
    }
    addBlocked(QString::fromUtf8(request.requestedUrl().toEncoded()));
    Q_EMIT toast(QStringLiteral("Pop-up blockiert"));
}

QWidget *BrowserTab::dialogParent() const
{
    return m_view ? m_view->window() : nullptr;
}

void BrowserTab::askPermission(const compat::PermissionRequest &request)
{
    using Type = compat::PermissionRequest::Type;
    const Type type = request.permissionType();
    if ((type == Type::DesktopVideoCapture || type == Type::DesktopAudioVideoCapture)
        && m_screenShareChosen.isValid() && m_screenShareChosen.elapsed() < 10000
        && request.origin().host() == m_screenShareHost) {
        // The user has just chosen in the picker what this site may see.
        m_screenShareChosen.invalidate();
        request.grant();
        return;
    }
    const QString text =
        QStringLiteral("%1 möchte %2.")
            .arg(request.origin().host(), permissionPhrase(request.permissionType()));
    if (showMessage(dialogParent(), QStringLiteral("Berechtigung"), text, MessageButtons::YesNo,
            MessageKind::Question))
        request.grant();
    else
        request.deny();
}

} // namespace orv::app
