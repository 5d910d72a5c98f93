#pragma once

#include "engine/tabstats.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;
class QWidget;

namespace orv::app {

class BrowserEngine;
class BrowserView;
class OrvPage;
class TabInterceptor;

namespace compat {
class DesktopMediaRequest;
class PermissionRequest;
} // namespace compat

// One browsing context of the main window: its view and page, the request interceptor, and
// what the window shows about it (title, address, icon, progress, audio, zoom, error page,
// shield statistics). Turns the page's signals into a few of its own, asks about permissions,
// blocks pop-ups the user did not ask for, shows the program's error and crash pages, falls
// back from a failed HTTPS upgrade and prepares the element-hiding script of every page.
class BrowserTab : public QObject
{
    Q_OBJECT
public:
    BrowserTab(BrowserEngine *engine, bool isPrivate, QWidget *parent);
    ~BrowserTab() override;

    void load(const QString &text);
    // The page's back and forward history with the entry shown, and the way back: the page
    // returns to that entry with the others around it (the address alone when the history
    // cannot be read).
    QByteArray sessionHistory() const;
    void restoreSessionHistory(const QByteArray &state, const QString &url);
    void reload(bool bypassCache = false);
    void setZoomLevel(double level);
    void setMuted(bool muted);
    void find(const QString &text, bool forward);
    void stopFind();
    void showErrorPage(const QString &url, const QString &message, const QString &detail);
    // A request blocked by the filters or a blocked pop-up. firstParty is the page the request
    // belongs to, where known: a request of the document being loaded counts for that document,
    // also when it comes before the tab has seen the document arrive.
    void addBlocked(const QString &url, const QString &firstParty = QString());

    // Page-level actions of the view's menu and the main window.
    void print();
    void printToPdf(const QString &path);
    void viewSource();
    void openDevTools();
    // Lets the user pick the screen or window the page asked to capture; the request is either
    // answered with the choice or cancelled, never left pending.
    void chooseScreenShare(const compat::DesktopMediaRequest &request);

    QString displayUrl() const;
    QString host() const;
    QString letter() const;
    bool isSecure() const;
    // The document on screen is an error page (the program's or, for a moment, the engine's),
    // also while the next load is under way.
    bool showsErrorPage() const { return m_errorDocument; }
    bool isInternal() const;

    BrowserEngine *engine() const { return m_engine; }
    bool isPrivate() const { return m_isPrivate; }
    BrowserView *view() const;
    OrvPage *page() const { return m_page; }
    // The counters of the document on screen; a document that replaced the page since the last
    // look starts them afresh.
    TabStats &stats();
    QString title() const { return m_title; }
    // The current main-frame address, fully encoded; safe to call from any thread.
    QString currentUrl() const;
    QString failedUrl() const { return m_failedUrl; }
    QIcon icon() const { return m_icon; }
    bool isLoading() const { return m_loading; }
    int progress() const { return m_progress; }
    bool isAudible() const { return m_audible; }
    bool isMuted() const { return m_muted; }
    double zoomLevel() const { return m_zoomLevel; }
    QString cosmeticScript() const { return m_cosmeticScript; }
    QPointer<QObject> &devTools() { return m_devTools; }

    // An HTTPS upgrade of a main-frame load, waiting for its result (any thread).
    void rememberUpgrade(const QString &upgradedUrl, const QString &plainUrl);
    // The interceptor judged a main-frame load (any thread): the address when it blocked it,
    // else empty. A failed load of that address is the shield's, whatever error code the web
    // engine reports for it.
    void rememberBlockedDocument(const QString &url);
    // A main-frame navigation (or one of its redirects) asks for the address. The page is
    // prepared for the document it may bring (JavaScript switch, element-hiding script); the
    // address, statistics and error state change only once that document replaces the page, and
    // a navigation that ends without one (a download, a 204 answer, a cancel) leaves the page as
    // it was.
    void beginNavigation(const QUrl &url, bool redirect);

Q_SIGNALS:
    void changed(orv::app::BrowserTab *tab);
    void newTabRequested(orv::app::BrowserTab *from, const QString &url, bool background);
    void newWindowRequested(orv::app::BrowserTab *from, QWebEngineNewWindowRequest &request);
    void closeRequested(orv::app::BrowserTab *tab);
    void fullscreenRequested(orv::app::BrowserTab *tab, bool on);
    void statusMessage(orv::app::BrowserTab *tab, const QString &text);
    void findResult(orv::app::BrowserTab *tab, int active, int total);
    void toast(const QString &text);
    void drmMissing(orv::app::BrowserTab *tab);

private:
    friend class OrvPage;

    // Where the page's session history stands; a new document changes it.
    struct HistoryMark
    {
        int count = 0;
        int index = -1;
        QUrl url;
        QDateTime visited;
        bool operator==(const HistoryMark &) const = default;
    };
    // The main-frame navigation that has not brought its document yet.
    struct PendingNavigation
    {
        bool active = false;
        QString url; // the address last asked for, redirects included
        HistoryMark before;
        int upgradedBefore = 0;
        int paramsRemovedBefore = 0;
        bool pageJavaScript = true; // the page's own switch, restored when nothing replaces it
        QString cosmeticScript; // prepared for the new document
        QStringList blocked; // its requests blocked before its arrival was seen
    };

    void connectPage();
    // The page's own requests for the print dialog and the screen-share picker.
    void connectPageActions();
    void setCurrentUrl(const QString &url);
    // The address of a load under way while no document of it is on screen.
    void setStandInUrl(const QString &url);
    HistoryMark historyMark() const;
    // Finishes the pending navigation when the page's history shows its document; true then.
    bool checkCommitted();
    void commitNavigation();
    void abandonNavigation();
    void installCosmeticScript(const QString &source);
    // A navigation the page started to a host whose scriptlets the page script did not hold yet:
    // on engines where the new document would miss them, the navigation is stopped (true) and
    // started again by the browser with them in place.
    bool restartForScriptlets(const QUrl &url, QWebEnginePage::NavigationType type);
    // Puts the profile's scriptlet script in the page (or takes it out off the web).
    void installScriptletScript();
    // The host's scriptlets go into the page script before its document can exist. A load the
    // browser starts itself may make the new document's renderer at once, before the navigation
    // is announced to the page: such loads note their host first.
    void noteScriptletHost(const QUrl &url);
    // An upgraded address that redirects back to plain HTTP: the site stays on HTTP.
    void stopUpgradeLoop(const QUrl &url);
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void onNewWindowRequested(QWebEngineNewWindowRequest &request);
    void askPermission(const compat::PermissionRequest &request);
    void runCosmeticScript();
    QWidget *dialogParent() const;

    BrowserEngine *m_engine;
    bool m_isPrivate;
    QPointer<BrowserView> m_view;
    OrvPage *m_page = nullptr;
    TabInterceptor *m_interceptor = nullptr;
    TabStats m_stats;
    QString m_title = QStringLiteral("Neuer Tab");
    mutable QMutex m_urlMutex; // the interceptor copies m_url on its own thread
    QString m_url;
    bool m_urlStandsIn = false; // m_url is asked for, not yet a committed document's
    bool m_errorDocument = false; // an error page is on screen until a document replaces it
    QString m_failedUrl;
    QIcon m_icon;
    bool m_loading = false;
    int m_progress = 0;
    bool m_audible = false;
    bool m_muted = false;
    double m_zoomLevel = 0;
    mutable QMutex m_upgradeMutex;
    QHash<QString, QString> m_upgradedFrom;
    QHash<QString, QString> m_committedUpgrades; // of the document that arrived last
    QString m_blockedDocument; // the last main-frame load, if the interceptor blocked it
    // The host whose screen-share request the user answered in the picker, and when.
    QString m_screenShareHost;
    QElapsedTimer m_screenShareChosen;
    QPointer<QObject> m_devTools;
    QString m_cosmeticScript;
    bool m_scriptletsOn = false; // the document on its way is a web page
    bool m_cosmeticPending = false;
    PendingNavigation m_pending;
};

} // namespace orv::app
