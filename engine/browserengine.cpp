#include "engine/browserengine.h"

#include "app/chromiumswitches.h"
#include "app/isotime.h"
#include "app/openfiles.h"
#include "app/paths.h"
#include "engine/downloadmanager.h"
#include "engine/orvscheme.h"
#include "engine/scriptletregistry.h"
#include "engine/webenginecompat.h"
#include "extensions/extensionservice.h"
#include "filter/filterengine.h"
#include "filter/filterlistcatalogue.h"
#include "filter/filterliststore.h"
#include "filter/neutralresources.h"
#include "filter/sharedownrules.h"
#include "profile/profilesession.h"
#include "profile/profilestore.h"
#include "profile/vaulterror.h"
#include "shields/fingerprintscript.h"
#include "userdata/userdata.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QUnhandledException>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QtConcurrent>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

Q_LOGGING_CATEGORY(lcEngine, "orv.engine")

namespace orv::app {

// The shared own rules of earlier versions this profile took at its opening, until a save has
// put them into its container: the digest of what was taken (empty: nothing to note).
struct SharedRulesTaken
{
    QMutex mutex;
    QString profileKey;
    QString digest;
};

namespace {

// Why a list download failed, in words for the settings and the update notice.
QString listDownloadError(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400)
        return QStringLiteral("Der Server antwortet mit HTTP-Status %1").arg(status);
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Verbindung abgelehnt");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("Verbindung vom Server beendet");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Server nicht gefunden");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the transfer time-out ends a reply this way
        return QStringLiteral("Zeitüberschreitung");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("Sichere Verbindung fehlgeschlagen");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("Keine Netzverbindung");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("Proxy nicht erreichbar");
    default:
        return reply->errorString();
    }
}

std::atomic<qint64> blockedCounter {0};

// How long the final save waits at most for the web engine to close the deleted profile's
// files; past it the profile is saved as it is.
constexpr int engineReleaseTimeoutMs = 5000;

using FilterFuture = QFuture<std::shared_ptr<const core::FilterEngine>>;

// The compilation started by compileFiltersAhead(), until an engine takes it over.
std::optional<FilterFuture> &filtersAhead()
{
    static std::optional<FilterFuture> future;
    return future;
}

FilterFuture compileFilters(const core::FilterInputs &inputs)
{
    return QtConcurrent::run(QThreadPool::globalInstance(),
        [inputs] { return core::buildFilterEngine(inputs, core::EngineStoring::InBackground); });
}

// How the note of the shared own rules of earlier versions names a profile.
QString sharedRulesKey(const core::ProfileInfo &info)
{
    return info.identity.isEmpty() ? QStringLiteral("id:") + info.id : info.identity;
}

// The keys of every profile of the profiles folder.
QStringList sharedRulesKeys()
{
    QStringList keys;
    for (const core::ProfileInfo &info : core::ProfileStore().listProfiles())
        keys.append(sharedRulesKey(info));
    return keys;
}

// After a save that put the shared own rules into the profile's container: notes it, and the
// shared file goes once every profile has them. Runs on the pool.
void noteSharedRulesSaved(const std::shared_ptr<SharedRulesTaken> &taken)
{
    QString digest;
    {
        const QMutexLocker lock(&taken->mutex);
        digest = std::exchange(taken->digest, QString());
    }
    if (!digest.isEmpty())
        core::recordSharedOwnRulesTaken(
            core::filterDir(), taken->profileKey, digest, sharedRulesKeys());
}

// A crash loses at most this much of the history and cookies: the working folder survives it
// and is taken over at the next start.
constexpr int storeWriteDelayMs = 3000;

// What the web engine keeps of the visited sites in its profile folder besides the history of
// our own: the visited-link table, the favicons of the pages, Chromium's history and top-site
// databases (with their journals), the session storage of the tabs (named by the visited
// origins) and the properties it learnt about the servers.
const std::array<QLatin1String, 13> engineHistoryFiles {QLatin1String("Visited Links"),
    QLatin1String("History"), QLatin1String("History-journal"), QLatin1String("Favicons"),
    QLatin1String("Favicons-journal"), QLatin1String("Top Sites"),
    QLatin1String("Top Sites-journal"), QLatin1String("Shortcuts"),
    QLatin1String("Shortcuts-journal"), QLatin1String("Network Action Predictor"),
    QLatin1String("Network Action Predictor-journal"), QLatin1String("Network Persistent State"),
    QLatin1String("Session Storage")};

// Deletes those files below the web engine's folder of a profile that is no longer open.
void removeEngineHistory(const QString &engineFolder)
{
    for (const QLatin1String name : engineHistoryFiles) {
        const QString path = engineFolder + QLatin1Char('/') + name;
        const QFileInfo entry(path);
        if (entry.isDir() && !entry.isSymLink())
            QDir(path).removeRecursively();
        else if (entry.exists() || entry.isSymLink())
            QFile::remove(path);
    }
}

const QString fingerprintScriptName = QStringLiteral("orv-fp");
const QString drmScriptName = QStringLiteral("orv-drm");

// Reports the first failed Widevine key-system request of a page as a console message.
const char drmScriptSource[] =
    "(()=>{const n=navigator,r=n.requestMediaKeySystemAccess;if(!r)return;let t=false;const "
    "w={requestMediaKeySystemAccess(k,c){return r.call(n,k,c).catch(e=>{if(!t&&/widevine/"
    "i.test(String(k))){t=true;console.info('veilport:drm-missing')}throw e})}}."
    "requestMediaKeySystemAccess;Object.defineProperty(Navigator.prototype,'"
    "requestMediaKeySystemAccess',{value:w,writable:true,configurable:true});})()";

void replaceScript(
    QWebEngineScriptCollection *scripts, const QString &name, const QWebEngineScript *replacement)
{
    const QList<QWebEngineScript> old = scripts->find(name);
    for (const QWebEngineScript &script : old)
        scripts->remove(script);
    if (replacement)
        scripts->insert(*replacement);
}

int sameSiteNumber(QNetworkCookie::SameSite policy)
{
    switch (policy) {
    case QNetworkCookie::SameSite::None:
        return 1;
    case QNetworkCookie::SameSite::Lax:
        return 2;
    case QNetworkCookie::SameSite::Strict:
        return 3;
    default:
        return 0;
    }
}

} // namespace

BrowserEngine::BrowserEngine(std::unique_ptr<ProfileSession> session)
    : m_session(std::move(session))
{
    const QString workDir = m_session->workdir();
    m_fingerprintSeed.resize(32);
    QRandomGenerator::system()->generate(m_fingerprintSeed.begin(), m_fingerprintSeed.end());
    m_shields.setFilterEngine(core::emptyFilterEngine());

    // The filters compile on the pool (from the start of the process when it asked for that)
    // while the stores load and Chromium starts for the web profile below; the constructor
    // still ends with them in place, so the first page never loads without filters.
    m_filterLists = std::make_unique<core::FilterListStore>(core::filterDir());
    // The own rules belong to the profile and stay inside its container. Those that earlier
    // versions kept for all profiles beside the lists become this profile's first; the shared
    // file goes once every profile has saved them.
    m_filterLists->setOwnRulesDir(dataFolder());
    m_sharedRulesTaken = std::make_shared<SharedRulesTaken>();
    m_sharedRulesTaken->profileKey = sharedRulesKey(m_session->info());
    m_sharedRulesTaken->digest =
        core::takeSharedOwnRules(core::filterDir(), dataFolder(), m_sharedRulesTaken->profileKey);
    if (m_sharedRulesTaken->digest.isEmpty())
        core::dropSharedOwnRulesIfTaken(core::filterDir(), sharedRulesKeys());
    const core::FilterInputs firstInputs = m_filterLists->compileInputs();
    // The early compilation knew no profile and so no own rules.
    const std::optional<FilterFuture> ahead = std::exchange(filtersAhead(), std::nullopt);
    const FilterFuture firstFilters =
        ahead && firstInputs.ownRules.isEmpty() ? *ahead : compileFilters(firstInputs);

    m_userData = std::make_unique<core::UserData>(workDir + QStringLiteral("/veilport"));
    m_storeTimer.setSingleShot(true);
    m_storeTimer.setInterval(storeWriteDelayMs);
    connect(&m_storeTimer, &QTimer::timeout, this, &BrowserEngine::writeStores);
    // Tabs and internal pages change the history; the file follows on this thread.
    m_userData->onHistoryChanged = [this] {
        QMetaObject::invokeMethod(this, &BrowserEngine::scheduleStoreWrite, Qt::QueuedConnection);
    };

    m_shields.load(core::readFile(dataFolder() + QStringLiteral("/schilde.json")));
    // The store may change on any thread; the files, scripts and signals follow on this one.
    m_shields.onChanged = [this] {
        QMetaObject::invokeMethod(this, &BrowserEngine::onShieldsChanged, Qt::QueuedConnection);
    };

    m_scheme = new OrvScheme(this, this);
    m_downloads = new DownloadManager(this, this);
    m_network = new QNetworkAccessManager(this);

    compat::ProfileOptions options;
    options.storageName = QStringLiteral("veilport");
    options.persistentStoragePath = workDir + QStringLiteral("/qtwebengine");
    options.cachePath = options.persistentStoragePath + QStringLiteral("/Cache");
    options.httpCacheType = QWebEngineProfile::MemoryHttpCache;
    options.httpCacheMaximumSize = 100663296;
    options.persistentCookiesPolicy = QWebEngineProfile::ForcePersistentCookies;
    options.containmentPath = options.cachePath + QStringLiteral("/standard");
    m_profile = compat::createProfile(options, this);
    configureProfile(m_profile, false);
    m_extensions = new ExtensionService(m_profile, this);

    m_chromeUserAgent = chromeUserAgentOf(m_profile->httpUserAgent());

    QWebEngineCookieStore *cookieStore = m_profile->cookieStore();
    connect(cookieStore, &QWebEngineCookieStore::cookieAdded, this,
        [this](const QNetworkCookie &cookie) {
            m_cookies.insert(cookieKey(cookie), cookie);
            scheduleStoreWrite();
        });
    connect(cookieStore, &QWebEngineCookieStore::cookieRemoved, this,
        [this](const QNetworkCookie &cookie) {
            m_cookies.remove(cookieKey(cookie));
            scheduleStoreWrite();
        });
    cookieStore->loadAllCookies();

    m_shields.setFilterEngine(firstFilters.result());
    installScripts();
    m_scriptlets = std::make_unique<ScriptletRegistry>(m_shields, m_profile);
}

void BrowserEngine::compileFiltersAhead()
{
    filtersAhead() = compileFilters(core::FilterListStore(core::filterDir()).compileInputs());
}

BrowserEngine::~BrowserEngine()
{
    m_shields.onChanged = {};
    m_storeTimer.stop();
    m_pendingHistoryWrite.waitForFinished(); // it uses the user data
    if (m_privateProfile) {
        m_privateProfile->cookieStore()->setCookieFilter(nullptr);
        delete m_privateProfile.data();
    }
    if (m_profile) {
        m_profile->cookieStore()->setCookieFilter(nullptr);
        delete m_profile;
        m_profile = nullptr;
    }
    // A save still running on the pool uses the session. Its failure was reported through the
    // future the caller got; here it must not escape the destructor.
    try {
        m_pendingSave.waitForFinished();
    } catch (...) { }
}

QString BrowserEngine::dataFolder() const
{
    return m_session->workdir() + QStringLiteral("/veilport");
}

QString BrowserEngine::downloadFolder() const
{
    const QString chosen = m_userData->downloadFolder;
    if (!chosen.isEmpty()) {
        const QFileInfo info(chosen);
        if (info.isDir() && info.isWritable())
            return chosen;
    }
    return core::downloadDir();
}

QString BrowserEngine::productUserAgent(const QString &engineUserAgent)
{
    QString agent = engineUserAgent;
    agent.replace(QRegularExpression(QStringLiteral("QtWebEngine/[0-9.]+")),
        QStringLiteral("%1/%2").arg(QStringLiteral("Veilport"), QStringLiteral(ORV_VERSION)));
    agent.replace(QRegularExpression(QStringLiteral("Chrome/(\\d+)\\.[0-9.]+")),
        QStringLiteral("Chrome/\\1.0.0.0"));
    return agent;
}

QString BrowserEngine::chromeUserAgentOf(const QString &productUserAgent)
{
    QString agent = productUserAgent;
    agent.remove(QRegularExpression(QStringLiteral(" %1/[0-9.]+").arg(QStringLiteral("Veilport"))));
    return agent;
}

void BrowserEngine::configureProfile(QWebEngineProfile *profile, bool isPrivate)
{
    Q_UNUSED(isPrivate); // both profiles are configured alike

    profile->setHttpUserAgent(productUserAgent(profile->httpUserAgent()));
    profile->setHttpAcceptLanguage(QStringLiteral("de-DE,de,en-US,en"));
    profile->setSpellCheckEnabled(false);
    profile->installUrlSchemeHandler("orv", m_scheme);
    profile->installUrlSchemeHandler(core::NeutralScheme, m_scheme);
    profile->setDownloadPath(downloadFolder());

    QWebEngineSettings *settings = profile->settings();
    settings->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
    compat::enablePdfViewer(settings);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, true);
    settings->setAttribute(QWebEngineSettings::ScrollAnimatorEnabled, true);

    // Third-party cookies by the shields of the page the request belongs to. Runs on the web
    // engine's own thread; the store is thread-safe.
    profile->cookieStore()->setCookieFilter(
        [store = &m_shields](const QWebEngineCookieStore::FilterRequest &request) {
            const QString host =
                request.firstPartyUrl.isValid() && !request.firstPartyUrl.host().isEmpty()
                ? request.firstPartyUrl.host()
                : request.origin.host();
            const core::SiteShields shields = store->forSite(host);
            if (!shields.enabled)
                return true;
            switch (shields.cookies) {
            case core::CookiePolicy::BlockAll:
                return false;
            case core::CookiePolicy::AllowAll:
                return true;
            case core::CookiePolicy::BlockThirdParty:
                break;
            }
            return !request.thirdParty;
        });
    // Downloads of both profiles go to the one manager and list.
    connect(profile, &QWebEngineProfile::downloadRequested, m_downloads,
        &DownloadManager::handleRequest, Qt::UniqueConnection);
}

QWebEngineProfile *BrowserEngine::privateProfile()
{
    if (m_privateProfile)
        return m_privateProfile;
    compat::ProfileOptions options;
    options.httpCacheType = QWebEngineProfile::MemoryHttpCache;
    options.containmentPath = m_session->workdir() + QStringLiteral("/qtwebengine/Cache/private");
    m_privateProfile = compat::createProfile(options, this);
    configureProfile(m_privateProfile, true);
    installScripts();
    m_privateScriptlets = std::make_unique<ScriptletRegistry>(m_shields, m_privateProfile);
    return m_privateProfile;
}

void BrowserEngine::releasePrivateProfile(int remainingPrivateTabs)
{
    if (remainingPrivateTabs > 0 || !m_privateProfile)
        return;
    QWebEngineProfile *profile = m_privateProfile;
    m_privateProfile.clear();
    m_privateScriptlets.reset();
    profile->cookieStore()->setCookieFilter(nullptr);
    // Pages still being torn down in this event finish first.
    QTimer::singleShot(0, profile, &QObject::deleteLater);
}

void BrowserEngine::installScripts()
{
    const core::SiteShields defaults = m_shields.defaults();
    const std::vector<core::SiteEntry> sites = m_shields.sites();

    QStringList exceptions;
    QSet<QString> siteKeys;
    for (const core::SiteEntry &entry : sites) {
        siteKeys.insert(entry.site);
        const bool protectedSite = entry.shields.enabled && entry.shields.fingerprinting;
        if (defaults.enabled ? protectedSite != defaults.fingerprinting : protectedSite)
            exceptions.append(entry.site);
    }
    const bool defaultOn = defaults.enabled && defaults.fingerprinting;
    if (defaultOn) {
        // Streaming players refuse altered values; an explicit choice for the site wins.
        for (const QString &host : core::streamingHosts()) {
            if (siteKeys.contains(host) || siteKeys.contains(QStringLiteral("www.") + host)
                || exceptions.contains(host))
                continue;
            exceptions.append(host);
        }
    }

    const QWebEngineScript fingerprint = pageScript(fingerprintScriptName,
        core::fingerprintScript(m_fingerprintSeed, defaultOn, exceptions),
        QWebEngineScript::MainWorld);
    const QWebEngineScript drm = pageScript(
        drmScriptName, QString::fromLatin1(drmScriptSource), QWebEngineScript::MainWorld);
    const bool withDrm = !core::widevineActive();
    for (QWebEngineProfile *profile : {m_profile, m_privateProfile.data()}) {
        if (!profile)
            continue;
        replaceScript(profile->scripts(), fingerprintScriptName, &fingerprint);
        replaceScript(profile->scripts(), drmScriptName, withDrm ? &drm : nullptr);
    }
}

void BrowserEngine::setFingerprintSeed(const QByteArray &seed)
{
    m_fingerprintSeed = seed;
    installScripts();
}

ScriptletRegistry *BrowserEngine::scriptlets(bool isPrivate) const
{
    return isPrivate ? m_privateScriptlets.get() : m_scriptlets.get();
}

void BrowserEngine::onShieldsChanged()
{
    saveShields();
    installScripts();
    for (ScriptletRegistry *registry : {m_scriptlets.get(), m_privateScriptlets.get()}) {
        if (registry)
            registry->refresh();
    }
    Q_EMIT shieldsChanged();
}

void BrowserEngine::saveShields() const
{
    if (!core::writeFileAtomic(dataFolder() + QStringLiteral("/schilde.json"), m_shields.toJson()))
        qCWarning(lcEngine) << "schilde.json could not be written";
}

void BrowserEngine::rebuildFilters()
{
    const core::FilterInputs inputs = m_filterLists->compileInputs();
    const quint64 generation = ++m_filterGeneration;
    auto *watcher = new QFutureWatcher<std::shared_ptr<const core::FilterEngine>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        const std::shared_ptr<const core::FilterEngine> engine = watcher->result();
        // Overlapping rebuilds: the most recently started one wins.
        if (engine && generation > m_appliedFilterGeneration) {
            m_appliedFilterGeneration = generation;
            m_shields.setFilterEngine(engine);
            for (ScriptletRegistry *registry : {m_scriptlets.get(), m_privateScriptlets.get()}) {
                if (registry)
                    registry->refresh();
            }
            Q_EMIT filtersReloaded();
        }
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
        [inputs] { return core::buildFilterEngine(inputs, core::EngineStoring::InBackground); }));
}

void BrowserEngine::updateFilterLists(bool force)
{
    const bool roundRunning = m_pendingListDownloads >= 1;
    QList<core::FilterListInfo> lists = force
        ? m_filterLists->enabledLists()
        : m_filterLists->dueLists(QDateTime::currentDateTimeUtc());
    // A list switched on while a round is under way joins that round at once; a list already
    // being fetched is not asked for twice.
    lists.removeIf(
        [this](const core::FilterListInfo &list) { return m_listDownloads.contains(list.id); });
    if (roundRunning) {
        // A forced update asked for meanwhile still gets its rebuild when the round ends.
        m_listRoundForced = m_listRoundForced || force;
    } else {
        if (lists.isEmpty()) {
            if (force)
                rebuildFilters();
            return;
        }
        m_listsChanged = false;
        m_listRoundForced = force;
        m_listRound = {};
    }
    m_listRound.lists += int(lists.size());
    m_pendingListDownloads += int(lists.size());
    for (const core::FilterListInfo &list : std::as_const(lists))
        startListDownload(list);
}

std::optional<QPair<qint64, qint64>> BrowserEngine::listDownload(const QString &listId) const
{
    const auto found = m_listDownloads.constFind(listId);
    if (found == m_listDownloads.constEnd())
        return std::nullopt;
    return *found;
}

void BrowserEngine::startListDownload(const core::FilterListInfo &list)
{
    QUrl url(list.url);
    if (!m_filterListServer.isEmpty()) {
        url.setScheme(m_filterListServer.scheme());
        url.setHost(m_filterListServer.host());
        url.setPort(m_filterListServer.port());
    }
    QNetworkRequest request {url};
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("Veilport-Filterlisten/1.0"));
    request.setTransferTimeout(60000);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QNetworkReply *reply = m_network->get(request);
    const QString id = list.id;
    m_listDownloads.insert(id, {0, -1});
    connect(
        reply, &QNetworkReply::downloadProgress, this, [this, id, reply](qint64 got, qint64 total) {
            // The largest lists are a few MiB; a body far beyond that is not held in memory.
            constexpr qint64 maxListBytes = 32 * 1024 * 1024;
            if (got > maxListBytes || total > maxListBytes) {
                reply->setProperty("orvTooLarge", true);
                reply->abort();
                return;
            }
            const qint64 expected = total > 0 ? total : -1;
            m_listDownloads.insert(id, {got, expected});
            Q_EMIT listDownloadProgress(id, got, expected);
        });
    connect(reply, &QNetworkReply::finished, this,
        [this, id, reply] { finishListDownload(id, reply); });
}

void BrowserEngine::finishListDownload(const QString &listId, QNetworkReply *reply)
{
    reply->deleteLater();
    m_listDownloads.remove(listId);
    if (reply->property("orvTooLarge").toBool())
        m_filterLists->setError(listId, QStringLiteral("Download verworfen: größer als 32 MiB"));
    else if (reply->error() != QNetworkReply::NoError)
        m_filterLists->setError(listId, listDownloadError(reply));
    else if (m_filterLists->storeDownloaded(listId, reply->readAll()))
        m_listsChanged = true;
    // A list whose download or content was refused keeps its error until the next good one.
    const QString error = m_filterLists->state(listId).error;
    if (!error.isEmpty()) {
        const auto &catalogue = core::filterListCatalogue();
        const auto info = std::find_if(catalogue.begin(), catalogue.end(),
            [&listId](const core::FilterListInfo &entry) { return entry.id == listId; });
        m_listRound.failures.append({info != catalogue.end() ? info->title : listId, error});
    }
    const bool roundOver = --m_pendingListDownloads == 0;
    Q_EMIT listDownloadFinished(listId);
    if (!roundOver)
        return;
    if (m_listsChanged || m_listRoundForced) {
        m_finishedListRound = std::exchange(m_listRound, {});
        rebuildFilters();
    } else {
        m_listRound = {};
    }
}

BrowserEngine::ListRound BrowserEngine::takeListRoundResult()
{
    return std::exchange(m_finishedListRound, {});
}

QString BrowserEngine::cookieKey(const QNetworkCookie &cookie)
{
    return cookie.domain() + QLatin1Char('|') + cookie.path() + QLatin1Char('|')
        + QString::fromUtf8(cookie.name());
}

QByteArray BrowserEngine::cookiesToJson(
    const QList<QNetworkCookie> &cookies, const QDateTime &nowUtc)
{
    QJsonArray array;
    for (const QNetworkCookie &cookie : cookies) {
        if (cookie.isSessionCookie() || cookie.expirationDate().toUTC() < nowUtc)
            continue;
        QJsonObject object;
        object.insert(QStringLiteral("Name"), QString::fromUtf8(cookie.name()));
        object.insert(QStringLiteral("Value"), QString::fromUtf8(cookie.value()));
        object.insert(QStringLiteral("Domain"), cookie.domain());
        object.insert(
            QStringLiteral("Path"), cookie.path().isEmpty() ? QStringLiteral("/") : cookie.path());
        object.insert(QStringLiteral("Secure"), cookie.isSecure());
        object.insert(QStringLiteral("HttpOnly"), cookie.isHttpOnly());
        object.insert(QStringLiteral("Expires"), core::toIsoUtc(cookie.expirationDate()));
        object.insert(QStringLiteral("SameSite"), sameSiteNumber(cookie.sameSitePolicy()));
        object.insert(QStringLiteral("Priority"), 1);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

void BrowserEngine::saveCookies()
{
    const QByteArray json = cookiesToJson(m_cookies.values(), QDateTime::currentDateTimeUtc());
    if (!core::writeFileAtomic(dataFolder() + QStringLiteral("/cookies.json"), json))
        qCWarning(lcEngine) << "cookies.json could not be written";
}

void BrowserEngine::restorePersistedCookies()
{
    const QJsonDocument document =
        QJsonDocument::fromJson(core::readFile(dataFolder() + QStringLiteral("/cookies.json")));
    if (!document.isArray() || document.array().isEmpty())
        return;
    const QJsonArray cookies = document.array();
    // By then Chromium has reported the cookies it already has.
    QTimer::singleShot(1500, this, [this, cookies] { restoreCookies(cookies); });
}

std::optional<BrowserEngine::StoredCookie> BrowserEngine::cookieFromJson(
    const QJsonObject &object, const QDateTime &nowUtc)
{
    QNetworkCookie cookie(object.value(QStringLiteral("Name")).toString().toUtf8(),
        object.value(QStringLiteral("Value")).toString().toUtf8());
    const QString domain = object.value(QStringLiteral("Domain")).toString();
    const QDateTime expires = core::parseIsoUtc(object.value(QStringLiteral("Expires")).toString());
    if (domain.isEmpty() || (expires.isValid() && expires < nowUtc))
        return std::nullopt;
    const QJsonValue pathValue = object.value(QStringLiteral("Path"));
    const QString path = pathValue.isString() ? pathValue.toString() : QStringLiteral("/");
    cookie.setPath(path);
    cookie.setSecure(object.value(QStringLiteral("Secure")).toBool(false));
    cookie.setHttpOnly(object.value(QStringLiteral("HttpOnly")).toBool(false));
    if (expires.isValid())
        cookie.setExpirationDate(expires);
    switch (object.value(QStringLiteral("SameSite")).toInt(0)) {
    case 1:
        cookie.setSameSitePolicy(QNetworkCookie::SameSite::None);
        break;
    case 2:
        cookie.setSameSitePolicy(QNetworkCookie::SameSite::Lax);
        break;
    case 3:
        cookie.setSameSitePolicy(QNetworkCookie::SameSite::Strict);
        break;
    default:
        break;
    }
    // A leading dot marks a domain cookie; without it the cookie belongs to that host alone.
    const bool domainCookie = domain.startsWith(QLatin1Char('.'));
    const QString host = domainCookie ? domain.mid(1) : domain;
    if (domainCookie)
        cookie.setDomain(domain);
    StoredCookie stored;
    stored.key =
        domain + QLatin1Char('|') + path + QLatin1Char('|') + QString::fromUtf8(cookie.name());
    stored.origin = QUrl(
        (cookie.isSecure() ? QStringLiteral("https://") : QStringLiteral("http://")) + host + path);
    stored.cookie = cookie;
    return stored;
}

void BrowserEngine::restoreCookies(const QJsonArray &cookies)
{
    if (!m_profile)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QJsonValue &value : cookies) {
        const std::optional<StoredCookie> stored = cookieFromJson(value.toObject(), now);
        if (!stored || m_cookies.contains(stored->key))
            continue; // unusable, or Chromium has it already
        m_profile->cookieStore()->setCookie(stored->cookie, stored->origin);
    }
}

void BrowserEngine::clearBrowsingData(bool history, bool cookies, bool cache)
{
    if (history) {
        m_userData->clearHistory();
        if (m_profile)
            m_profile->clearAllVisitedLinks();
    }
    if (cookies) {
        if (m_profile)
            m_profile->cookieStore()->deleteAllCookies();
        m_cookies.clear();
        QFile::remove(dataFolder() + QStringLiteral("/cookies.json"));
    }
    if (cache && m_profile)
        m_profile->clearHttpCache();
}

void BrowserEngine::scheduleStoreWrite()
{
    // Changes keep coming while pages load; the first starts the wait and one write takes
    // them all. After shutdown the working folder is the session's alone.
    if (m_profile && !m_storeTimer.isActive())
        m_storeTimer.start();
}

void BrowserEngine::writeStores()
{
    saveCookies();
    // Building the file of a long history takes a noticeable moment (a tenth of a second for
    // the full 20 000 entries), too long for this thread after every page load.
    core::UserData *data = m_userData.get();
    const QFuture<void> previous = m_pendingHistoryWrite;
    m_pendingHistoryWrite = QtConcurrent::run(QThreadPool::globalInstance(), [data, previous] {
        QFuture<void>(previous).waitForFinished();
        if (!data->saveHistory())
            qCWarning(lcEngine) << "verlauf.json could not be written";
    });
}

QFuture<void> BrowserEngine::autoSave()
{
    m_storeTimer.stop();
    saveCookies();
    if (!m_userData->save())
        qCWarning(lcEngine) << "user data could not be written";
    saveShields();
    ProfileSession *session = m_session.get();
    m_pendingSave =
        QtConcurrent::run(QThreadPool::globalInstance(), [session, taken = m_sharedRulesTaken] {
            session->save();
            noteSharedRulesSaved(taken);
        });
    return m_pendingSave;
}

void BrowserEngine::deleteProfile(QWebEngineProfile *profile)
{
    profile->cookieStore()->setCookieFilter(nullptr);
    delete profile;
}

QFuture<void> BrowserEngine::shutdown()
{
    m_storeTimer.stop();
    // The working folder is the session's alone from here on.
    m_pendingHistoryWrite.waitForFinished();
    saveCookies();
    const bool clearHistory = m_userData->clearHistoryOnExit;
    if (clearHistory) {
        m_userData->clearHistory();
        if (m_profile)
            m_profile->clearAllVisitedLinks();
    }
    if (!m_userData->save())
        qCWarning(lcEngine) << "user data could not be written";
    saveShields();
    if (m_privateProfile) {
        QWebEngineProfile *profile = m_privateProfile;
        m_privateProfile.clear();
        deleteProfile(profile);
    }
    if (m_profile) {
        deleteProfile(m_profile);
        m_profile = nullptr;
    }
    ProfileSession *session = m_session.get();
    const QFuture<void> previous = m_pendingSave;
    const QString engineFolder = session->workdir() + QStringLiteral("/qtwebengine");
    m_pendingSave = QtConcurrent::run(QThreadPool::globalInstance(),
        [session, previous, clearHistory, engineFolder, taken = m_sharedRulesTaken] {
            try {
                QFuture<void>(previous).waitForFinished();
            } catch (...) {
                // That save's failure was reported to its own caller; the final save still runs.
            }
            // The pages and the profile are deleted, but Chromium finishes on its own threads
            // afterwards: it closes its databases and replaces some files through a temporary
            // copy. Packed before that, the container would hold the half-written copy and the
            // old file. Pack once nothing in the folder is open any more.
            QElapsedTimer waited;
            waited.start();
            if (core::waitUntilClosedBelow(engineFolder, engineReleaseTimeoutMs))
                qCDebug(lcEngine) << "web engine let go of the profile after" << waited.elapsed()
                                  << "ms";
            else
                qCWarning(lcEngine) << "web engine still holds profile files, saving anyway:"
                                    << core::openFilesBelow(engineFolder);
            if (clearHistory)
                removeEngineHistory(engineFolder);
            session->close();
            noteSharedRulesSaved(taken);
        });
    return m_pendingSave;
}

qint64 BrowserEngine::blockedTotal()
{
    return blockedCounter.load(std::memory_order_relaxed);
}

void BrowserEngine::countBlocked()
{
    blockedCounter.fetch_add(1, std::memory_order_relaxed);
}

QWebEngineScript pageScript(const QString &name, const QString &source, quint32 worldId)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(worldId);
    script.setRunsOnSubFrames(true);
    return script;
}

QString saveFailure(QFuture<void> future)
{
    try {
        try {
            future.waitForFinished();
        } catch (const QUnhandledException &wrapped) {
            // QtConcurrent wraps every exception that is not a QException.
            if (!wrapped.exception())
                return QStringLiteral("Unbekannter Fehler");
            std::rethrow_exception(wrapped.exception());
        }
    } catch (const core::VaultError &error) {
        return error.message();
    } catch (const core::VaultAuthenticationError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    }
    return QString();
}

} // namespace orv::app
