#pragma once

#include <QFutureWatcher>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QDate;
class QDateTime;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QWebEngineNewWindowRequest;

namespace orv::core {
struct AppSettings;
struct Bookmark;
struct SearchEngineInfo;
} // namespace orv::core

namespace orv::app {

class BrowserEngine;
class BrowserTab;
class DownloadManager;
class ListRow;
class ProgressLine;
class ShieldsPanel;
class TabStrip;
struct DownloadItem;

// The browser's one top-level window: the tabs of the open profile with the chrome around the
// shown page (title bar with the tab strip, toolbar with the address box, load progress,
// bookmarks bar, side panel, and the overlays for find, status, toasts and saving). Without the
// window manager's frame it draws, moves and resizes itself. Closing it hides the pages, lets
// the engine save and encrypt the profile, and then reports finished().
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    MainWindow(BrowserEngine *engine, core::AppSettings &appSettings,
        const QList<QString> &startUrls, bool crashRecovered, bool sandboxAvailable);
    ~MainWindow() override;

    // Read after finished(): start again with the profile chooser, or start again plain.
    bool profileSwitchRequested() const { return m_profileSwitchRequested; }
    bool restartRequested() const { return m_restartRequested; }

    // Starts the close sequence for a request from outside the window (a termination signal,
    // the end of the desktop session), as the close button does. An open menu or dialog is
    // dismissed first. Nothing happens while a close is under way.
    void requestClose();
    // requestClose, returning only once the profile is saved and finished() was emitted; for
    // the session manager, which may end the program as soon as this returns.
    void closeAndWait();

    // Addresses of a second start of the program.
    void openFromOtherInstance(const QList<QString> &urls);

    BrowserTab *openTab(const QString &url, bool activate, bool isPrivate, int index = -1);
    void setCurrentTab(BrowserTab *tab);
    void closeTab(BrowserTab *tab);
    // Opens the tab closed last again, at its old place and with its back and forward history.
    void reopenClosedTab();
    void newTab();
    void newPrivateTab();

    void showToast(const QString &text, int milliseconds = 2600);
    void showStatus(const QString &text);
    void updateChrome();
    void updateTabStrip();
    QString homeUrl() const;

    void setFullscreen(bool on);
    void toggleMaximize();
    void layoutOverlays();

    void openSettings(const QString &page = QString());
    void showShieldsPanel();
    void switchProfile();
    void toggleTheme();
    void refreshTheme();
    void saveAsPdf();
    void zoomBy(int step);
    void promptDrm(BrowserTab *tab);
    void installWidevine();
    void clearBrowsingData();

    // Side panels and the bookmarks bar.
    void toggleSide(const QString &name);
    void openSide(const QString &name);
    void renderSide();
    void toggleBookmark();
    void toggleBookmarksBar();
    void rebuildBookmarksBar();
    void layoutBookmarksBar();
    void showFolderMenu(const std::shared_ptr<core::Bookmark> &folder, const QPoint &globalPos);
    void showBookmarkMenu(const std::shared_ptr<core::Bookmark> &bookmark, const QPoint &globalPos);
    // The name of the side panel shown, or empty.
    QString sideName() const { return m_sideName; }
    // The section title of a history visit: "Heute", "Gestern" or the German weekday date.
    static QString historyDayLabel(const QDateTime &visit, const QDate &today);
    // One card of the downloads list; its buttons act through the download manager.
    static QFrame *downloadCard(
        const DownloadItem &item, DownloadManager *downloads, QWidget *parent);

    // Keyboard shortcuts and menus.
    void installShortcuts();
    void showMenu();

    // Address box, suggestions and find bar.
    void showSuggestions();
    void navigate(const QString &text, bool inNewTab);
    void moveSuggestion(int delta);
    void showFindBar();
    void hideFindBar();
    void findNext(bool forward);

    const QList<BrowserTab *> &tabs() const { return m_tabs; }
    BrowserTab *currentTab() const { return m_currentTab; }
    // The addresses of the closed tabs that can be reopened, oldest first.
    QList<QString> closedUrls() const;
    bool isFullscreenMode() const { return m_fullscreen; }
    bool isFrameless() const { return m_frameless; }

    // Where the window opens: the stored rectangle when it is large enough and still meets a
    // screen, otherwise the default size centred on the primary screen.
    static QRect initialGeometry(const QRect &stored, const QSize &minimum,
        const QList<QRect> &availableScreens, const QRect &primaryAvailable);
    // "99+" from 100 on.
    static QString badgeText(int blocked);
    // The zoom button's text for a zoom level, e.g. "120 %".
    static QString zoomText(double level);
    // The tab list stored for the next start: web pages of normal tabs, at most 50.
    static QList<QString> tabsToRestore(const QList<BrowserTab *> &tabs);

Q_SIGNALS:
    void finished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildTitleBar();
    QWidget *buildToolBar();
    QWidget *buildAddressBox();
    QFrame *buildFindBar();
    QToolButton *makeNavButton(
        const QString &iconName, const QString &toolTip, std::function<void()> onClick);
    QToolButton *makeWindowButton(const QString &iconName, const QString &toolTip,
        const QString &objectName, std::function<void()> onClick);
    void setThemedIcon(QToolButton *button, const QString &iconName);
    // The icon at the start of the address box: a lock only for a page the engine loaded over a
    // connection it trusts, never for an error page or while the user types over the address.
    void updateSecurityIcon();
    void connectTab(BrowserTab *tab);
    void openFirstTabs(const QList<QString> &startUrls);
    QString resolveStartArgument(const QString &argument) const;
    // The search engine chosen in the browser settings.
    const core::SearchEngineInfo &searchEngine() const;
    void restoreGeometry();
    void saveGeometry();
    void runStartupTasks();
    void runAutosave();
    void finishClosing(QFuture<void> future);
    void updateExtensionsButton();
    void showTabMenu(BrowserTab *tab, const QPoint &globalPos);
    void showNewTabMenu(const QPoint &globalPos);
    void showExtensionsMenu();
    void showAbout();
    void printCurrent();
    void openDevTools();
    void showNotYetAvailable(const QString &what);
    void focusAddress();
    void hideSuggestions();
    void submitAddress();
    void moveTab(int from, int to);
    void selectTabRelative(int delta);
    bool handleFrameEvent(QObject *watched, QEvent *event);
    void handleAddressFocus(bool in);
    bool handleAddressKey(QKeyEvent *event);
    bool handleFindKey(QKeyEvent *event);
    void runOnCurrent(const std::function<void(BrowserTab *)> &action);
    QPoint menuPosition(QWidget *button, QWidget *menu) const;
    void buildSidePanel();
    void renderHistory(const QString &filter);
    void renderBookmarks(
        const QList<std::shared_ptr<core::Bookmark>> &list, int depth, const QString &filter);
    void renderDownloads();
    void newBookmarkFolder();
    void showBookmarksOverflow();
    void openBookmarkUrl(const QString &url);
    void bookmarksChanged();
    std::shared_ptr<core::Bookmark> bookmarkOfButton(QObject *button) const;
    bool handleBookmarksBarEvent(QObject *watched, QEvent *event);

    BrowserEngine *m_engine;
    core::AppSettings &m_appSettings;
    bool m_sandboxAvailable;
    bool m_crashRecovered;
    bool m_frameless;
    QList<BrowserTab *> m_tabs;
    BrowserTab *m_currentTab = nullptr;
    // A closed tab, as it can come back.
    struct ClosedTab
    {
        QString url;
        int index = -1;
        QByteArray history; // the page's session history, as QWebEngineHistory streams it
    };
    QList<ClosedTab> m_closedTabs;
    QString m_sideName;
    int m_suggestionIndex = -1;
    bool m_settingAddressText = false;
    bool m_fullscreen = false;
    bool m_wasMaximized = false;
    bool m_closing = false;
    bool m_readyToClose = false;
    bool m_profileSwitchRequested = false;
    bool m_restartRequested = false;
    bool m_drmAsked = false;
    bool m_resizeCursorSet = false;
    // A press on the title bar or the tab strip's free space: the window moves once the mouse
    // does, so that a double click still reaches the title bar.
    std::optional<QPoint> m_movePressPos;
    QList<std::pair<QPointer<QToolButton>, QString>> m_themedButtons;
    QTimer m_sideRenderTimer;
    QTimer m_toastTimer;
    QTimer m_autosaveTimer;

    QVBoxLayout *m_rootLayout = nullptr;
    QWidget *m_titleBar = nullptr;
    TabStrip *m_tabStrip = nullptr;
    QToolButton *m_maximizeButton = nullptr;
    QWidget *m_toolBar = nullptr;
    QToolButton *m_backButton = nullptr;
    QToolButton *m_forwardButton = nullptr;
    QToolButton *m_reloadButton = nullptr;
    QToolButton *m_shieldButton = nullptr;
    QLabel *m_shieldBadge = nullptr;
    QToolButton *m_extensionsButton = nullptr;
    QToolButton *m_menuButton = nullptr;
    QFrame *m_addressBox = nullptr;
    QLabel *m_securityIcon = nullptr;
    QToolButton *m_privateChip = nullptr;
    QLineEdit *m_address = nullptr;
    QToolButton *m_zoomButton = nullptr;
    QToolButton *m_starButton = nullptr;
    ProgressLine *m_progress = nullptr;
    QWidget *m_bookmarksBar = nullptr;
    QWidget *m_contentHost = nullptr; // runs layoutOverlays on every resize
    QStackedWidget *m_pageStack = nullptr;
    QFrame *m_sidePanel = nullptr;
    QLabel *m_sideTitle = nullptr;
    QHBoxLayout *m_sideControls = nullptr;
    QVBoxLayout *m_sideList = nullptr;
    QLineEdit *m_sideSearch = nullptr; // null for the downloads panel
    QList<QToolButton *> m_bookmarkButtons;
    QToolButton *m_bookmarksMore = nullptr;
    ShieldsPanel *m_shieldsPanel = nullptr;
    QFrame *m_findBar = nullptr;
    QLineEdit *m_findEdit = nullptr;
    QLabel *m_findCount = nullptr;
    QFrame *m_toast = nullptr;
    QLabel *m_toastLabel = nullptr;
    QFrame *m_statusBubble = nullptr;
    QLabel *m_statusText = nullptr;
    QWidget *m_savingOverlay = nullptr;
    QFrame *m_popup = nullptr;
    QList<ListRow *> m_suggestionRows;
};

} // namespace orv::app
