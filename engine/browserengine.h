#pragma once

#include "shields/shieldsstore.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QNetworkCookie>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEngineScript>

#include <atomic>
#include <memory>
#include <optional>

class QJsonArray;
class QJsonObject;
class QNetworkAccessManager;
class QNetworkReply;
class QWebEngineProfile;

namespace orv::core {
struct FilterListInfo;
class FilterListStore;
class UserData;
} // namespace orv::core

namespace orv::app {

class DownloadManager;
class ExtensionService;
class OrvScheme;
class ProfileSession;
struct SharedRulesTaken;
class ScriptletRegistry;

// Binds the open profile to the web engine: the persistent web profile inside the decrypted
// working folder and its off-the-record twin for private tabs, the user data, the site shields
// with the compiled filter engine, the cookie mirror in "cookies.json", the internal pages and
// the filter-list downloads. One per process, on the GUI thread; created after a profile was
// opened and deleted after the main window.
class BrowserEngine : public QObject
{
    Q_OBJECT
public:
    // Takes the open session over.
    explicit BrowserEngine(std::unique_ptr<ProfileSession> session);
    ~BrowserEngine() override;

    // Starts compiling the stored filter lists on the thread pool now, for the engine
    // constructed later in this process to take over; the lists belong to no profile, so the
    // start-up calls this before a profile is open. The own rules are the profile's: with any,
    // or without this call, the constructor compiles everything itself.
    static void compileFiltersAhead();

    void configureProfile(QWebEngineProfile *profile, bool isPrivate);
    // The off-the-record profile of private tabs, created on first use.
    QWebEngineProfile *privateProfile();
    // Drops the private profile once no private tab is left.
    void releasePrivateProfile(int remainingPrivateTabs);

    // Compiles the stored lists and the profile's own rules into a new filter engine on the
    // thread pool.
    void rebuildFilters();
    // Downloads the due lists (all enabled ones with force) and rebuilds when one changed.
    void updateFilterLists(bool force);
    // Fetches the filter lists from this server, each under its own path and query, instead of
    // from their publishers (a mirror, or a local test server); an empty address restores them.
    void setFilterListServer(const QUrl &server) { m_filterListServer = server; }
    // Lists of the download round under way that have not finished yet.
    int pendingListDownloads() const { return m_pendingListDownloads; }
    // How the last finished round of list downloads went.
    struct ListRound
    {
        int lists = 0; // lists asked for
        QList<QPair<QString, QString>> failures; // title of a list that failed, and why
    };
    // The result of the round whose rebuild brought the current filter engine, once; empty when
    // the engine was rebuilt for another reason (a list switched, own rules).
    ListRound takeListRoundResult();
    // Bytes received and expected (-1 when unknown) of a list being downloaded; nothing when the
    // list is not being downloaded.
    std::optional<QPair<qint64, qint64>> listDownload(const QString &listId) const;
    // Hands the cookies of "cookies.json" that Chromium does not know to the profile, 1500 ms
    // from now.
    void restorePersistedCookies();
    void clearBrowsingData(bool history, bool cookies, bool cache);
    // Writes every store, then packs and encrypts the working folder on the thread pool.
    QFuture<void> autoSave();
    // Writes every store, deletes the web profiles, then saves and closes the session on the
    // thread pool. The engine has no profiles afterwards.
    QFuture<void> shutdown();
    // (Re)installs the fingerprinting and Widevine scripts into every profile.
    void installScripts();
    // Writes the persistent cookies to "cookies.json".
    void saveCookies();
    // For tests: how long after a change of the history or the cookies their files are written
    // to the working folder (a few seconds in the program).
    void setStoreWriteDelay(int milliseconds) { m_storeTimer.setInterval(milliseconds); }
    // Replaces the fingerprinting seed of this run (for reproducible checks) and reinstalls the
    // scripts.
    void setFingerprintSeed(const QByteArray &seed);

    QWebEngineProfile *profile() const { return m_profile; }
    // The scriptlets of the persistent or the private profile; null when that profile does not
    // exist.
    ScriptletRegistry *scriptlets(bool isPrivate) const;
    ProfileSession *session() const { return m_session.get(); }
    core::UserData *userData() const { return m_userData.get(); }
    core::ShieldsStore &shields() { return m_shields; }
    const core::ShieldsStore &shields() const { return m_shields; }
    core::FilterListStore *filterLists() const { return m_filterLists.get(); }
    OrvScheme *scheme() const { return m_scheme; }
    DownloadManager *downloads() const { return m_downloads; }
    // Chrome extensions of the persistent profile.
    ExtensionService *extensions() const { return m_extensions; }
    QNetworkAccessManager *network() const { return m_network; }
    QString chromeUserAgent() const { return m_chromeUserAgent; }
    QString dataFolder() const;
    // The folder downloads go to: the browser setting when usable, else the desktop's.
    QString downloadFolder() const;

    // Items blocked in this process, by every tab (start page statistics).
    static qint64 blockedTotal();
    static void countBlocked();

    // The web engine's user agent with the product token instead of the engine's and only the
    // major version of Chrome.
    static QString productUserAgent(const QString &engineUserAgent);
    // The product user agent without the product token, for streaming services.
    static QString chromeUserAgentOf(const QString &productUserAgent);
    // "domain|path|name" of a cookie.
    static QString cookieKey(const QNetworkCookie &cookie);
    // The cookie mirror as written to "cookies.json": persistent, unexpired cookies only.
    static QByteArray cookiesToJson(const QList<QNetworkCookie> &cookies, const QDateTime &nowUtc);
    // One element of "cookies.json" ready for the cookie store: the cookie, the origin it is set
    // for, and its key as stored. Nothing for an empty domain or a past expiry.
    struct StoredCookie
    {
        QNetworkCookie cookie;
        QUrl origin;
        QString key;
    };
    static std::optional<StoredCookie> cookieFromJson(
        const QJsonObject &object, const QDateTime &nowUtc);

Q_SIGNALS:
    void filtersReloaded();
    // A list download moved on (received, total; total -1 when unknown).
    void listDownloadProgress(const QString &listId, qint64 received, qint64 total);
    // A list download ended, stored or refused (its state says which).
    void listDownloadFinished(const QString &listId);
    void openPrivateRequested(const QString &url);
    void searchRequested(const QString &text);
    void openTabRequested(const QString &url);
    void shieldsChanged();

private:
    void onShieldsChanged();
    void saveShields() const;
    void restoreCookies(const QJsonArray &cookies);
    void startListDownload(const core::FilterListInfo &list);
    void finishListDownload(const QString &listId, QNetworkReply *reply);
    void deleteProfile(QWebEngineProfile *profile);
    void scheduleStoreWrite();
    void writeStores();

    std::unique_ptr<ProfileSession> m_session;
    std::unique_ptr<core::UserData> m_userData;
    std::unique_ptr<core::FilterListStore> m_filterLists;
    // The shared own rules of earlier versions taken at the opening, until a save holds them.
    std::shared_ptr<SharedRulesTaken> m_sharedRulesTaken;
    core::ShieldsStore m_shields;
    QByteArray m_fingerprintSeed;
    QWebEngineProfile *m_profile = nullptr;
    QPointer<QWebEngineProfile> m_privateProfile;
    std::unique_ptr<ScriptletRegistry> m_scriptlets;
    std::unique_ptr<ScriptletRegistry> m_privateScriptlets;
    OrvScheme *m_scheme = nullptr;
    DownloadManager *m_downloads = nullptr;
    ExtensionService *m_extensions = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    int m_pendingListDownloads = 0;
    QHash<QString, QPair<qint64, qint64>> m_listDownloads; // received, total per list in flight
    bool m_listsChanged = false;
    bool m_listRoundForced = false; // rebuild after the round even when no list changed
    ListRound m_listRound; // of the round under way
    ListRound m_finishedListRound; // of the round whose rebuild is under way
    QUrl m_filterListServer;
    QHash<QString, QNetworkCookie> m_cookies;
    QString m_chromeUserAgent;
    quint64 m_filterGeneration = 0;
    quint64 m_appliedFilterGeneration = 0;
    QFuture<void> m_pendingSave;
    QTimer m_storeTimer; // runs from a change of the history or cookies until they are written
    QFuture<void> m_pendingHistoryWrite;
};

// A script injected at document creation into every frame, in the given world.
QWebEngineScript pageScript(const QString &name, const QString &source, quint32 worldId);

// The message of a failed profile save carried by a finished future of autoSave or shutdown, or
// an empty string when it succeeded. Waits for the future.
QString saveFailure(QFuture<void> future);

} // namespace orv::app
