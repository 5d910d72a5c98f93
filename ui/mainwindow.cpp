/*
 * Builds and drives the browser's main window: a title bar with the tab strip, a toolbar around
 * the address box, a progress line, a bookmarks bar, and a content host whose page stack holds one
 * view per tab under overlays placed by hand. m_tabs keeps the tabs in strip order and
 * m_currentTab the one shown. Tab signals, engine signals and toolbar buttons all end in openTab,
 * closeTab, setCurrentTab or updateChrome, which keeps the toolbar, strip and progress line in
 * step with the current tab. Closing takes two steps: the first close is refused while the profile
 * is saved, finishClosing then sets m_readyToClose, and only a later close is accepted.
 */
#include "ui/mainwindow.h"

#include "app/appsettings.h"
#include "app/chromiumswitches.h"
#include "engine/addressresolver.h"
#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/browserview.h"
#include "engine/downloadmanager.h"
#include "engine/orvpage.h"
#include "extensions/extensionservice.h"
#include "filter/filterengine.h"
#include "profile/profilesession.h"
#include "shields/shieldspanel.h"
#include "shields/siteshields.h"
#include "ui/cleardatadialog.h"
#include "ui/dialogs.h"
#include "ui/listrow.h"
#include "ui/mainwindowparts.h"
#include "ui/settingsdialog.h"
#include "ui/tabstrip.h"
#include "ui/theme.h"
#include "update/companyedition.h"
#include "update/updateservice.h"
#include "userdata/searchengineinfo.h"
#include "userdata/userdata.h"
#include "widevine/widevineinstaller.h"
#include "widevine/widevinelibrary.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEventLoop>
#include <QFileDialog>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWindow>
#include <QtConcurrent>

#include <cmath>
#include <exception>
#include <memory>

namespace orv::app {

// Fills the line with the toolbar background, tinted 20 % towards the private accent for private
// tabs. While a page loads, it draws a gradient bar from the left, with its end colours switched
// to the private accent in private tabs.
void ProgressLine::paintEvent(QPaintEvent *)
{
    const Theme &theme = Theme::instance();
    QPainter painter(this);
    painter.fillRect(rect(), privateTab ? mix(theme.bg1, theme.privateAccent, 0.2) : theme.bg1);
    if (!active)
        return;
    // The bar covers at least 5 % of the width and at least 30 pixels. At 800 pixels wide, a value
    // of 0.02 gives 40 pixels; at 400 pixels it gives 30; a value of 0.5 at 800 pixels gives 400.
    const int barWidth = std::max(30, int(std::floor(width() * std::max(0.05, value))));
    QLinearGradient gradient(0, 0, barWidth, 0);
    gradient.setColorAt(0, privateTab ? theme.privateAccent : theme.accent);
    gradient.setColorAt(0.6, theme.accent2);
    gradient.setColorAt(1.0, privateTab ? theme.privateAccent : theme.accent3);
    painter.fillRect(QRect(0, 0, barWidth, height()), gradient);
}

namespace {

// Upper bound on the addresses tabsToRestore keeps for the next start.
constexpr int maxRestoredTabs = 50;
const QString startPage = QStringLiteral("orv://start/");
const QString privateStartPage = QStringLiteral("orv://privat/");

// Paints the profile colour as an 8-by-8 antialiased circle on a transparent pixmap for the
// profile chip. Colour text QColor cannot parse falls back to the theme accent.
QPixmap profileDot(const QString &colourText)
{
    QColor colour(colourText);
    if (!colour.isValid())
        colour = Theme::instance().accent;
    QPixmap dot(8, 8);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0, 0, 8, 8));
    return dot;
}

// The notice after the filter engine was rebuilt: the rule count, and for a download round that
// lost lists, how many and why.
QString filterUpdateMessage(const BrowserEngine::ListRound &round, qint64 rules)
{
    // German digit grouping: 123456 rules are shown as "123.456".
    const QString ruleText = QLocale(QLocale::German, QLocale::Germany).toString(rules);
    if (round.failures.isEmpty())
        return QStringLiteral("Filterlisten aktualisiert · %1 Regeln").arg(ruleText);
    // Reasons are kept once each, in order of first appearance, and at most two are shown.
    // Failures with reasons A, A, B give "A; B"; reasons A, B, C give "A; B; …".
    QStringList reasons;
    for (const auto &[title, reason] : round.failures) {
        if (!reasons.contains(reason))
            reasons.append(reason);
    }
    QString why = reasons.mid(0, 2).join(QStringLiteral("; "));
    if (reasons.size() > 2)
        why += QStringLiteral("; …");
    const auto failed = round.failures.size();
    // Three outcomes. A single failure out of at most one list names that list. As many failures
    // as lists says all failed. Otherwise the counts are shown, so 2 failures of 5 lists read "2
    // von 5 Listen fehlgeschlagen".
    if (failed == 1 && round.lists <= 1)
        return QStringLiteral("Filterliste „%1“ nicht aktualisiert: %2 · weiter %3 Regeln aktiv")
            .arg(round.failures.first().first, why, ruleText);
    if (failed >= round.lists)
        return QStringLiteral("Filterlisten nicht aktualisiert: alle %1 Listen fehlgeschlagen (%2) "
                              "· weiter %3 Regeln aktiv")
            .arg(failed)
            .arg(why, ruleText);
    return QStringLiteral("Filterlisten aktualisiert · %1 Regeln · %2 von %3 Listen "
                          "fehlgeschlagen (%4)")
        .arg(ruleText)
        .arg(failed)
        .arg(round.lists)
        .arg(why);
}

// A fixed gap that lets mouse events pass to the bar under it, so a press on the gap acts like a
// press on the bar.
QWidget *fixedSpacer(int width, QWidget *parent)
{
    auto *spacer = new QWidget(parent);
    spacer->setFixedWidth(width);
    spacer->setAttribute(Qt::WA_TransparentForMouseEvents);
    return spacer;
}

} // namespace

// Builds the widgets from top to bottom and wires the tab strip, shields panel, engine and
// download signals. Only then does it open the first tabs, install the shortcuts and the
// application-wide event filter, and restore the saved geometry. m_frameless is read from the
// settings once, here, and decides the window flags, the edge margin and the window buttons.
MainWindow::MainWindow(BrowserEngine *engine, core::AppSettings &appSettings,
    const QList<QString> &startUrls, bool crashRecovered, bool sandboxAvailable)
    : m_engine(engine)
    , m_appSettings(appSettings)
    , m_sandboxAvailable(sandboxAvailable)
    , m_crashRecovered(crashRecovered)
    , m_frameless(!appSettings.systemFrame)
{
    Theme &theme = Theme::instance();
    setObjectName(QStringLiteral("Root"));
    setAttribute(Qt::WA_StyledBackground);
    setWindowIcon(theme.appIconOrDefault());
    setWindowTitle(QStringLiteral("Veilport"));
    setMinimumSize(640, 420);
    if (m_frameless)
        setWindowFlag(Qt::FramelessWindowHint);

    m_rootLayout = new QVBoxLayout(this);
    // In frameless mode a 1-pixel border of the window itself stays free of child widgets around
    // the content.
    const int margin = m_frameless ? 1 : 0;
    m_rootLayout->setContentsMargins(margin, margin, margin, margin);
    m_rootLayout->setSpacing(0);
    m_titleBar = buildTitleBar();
    m_rootLayout->addWidget(m_titleBar);
    m_toolBar = buildToolBar();
    m_rootLayout->addWidget(m_toolBar);
    m_progress = new ProgressLine(this);
    m_rootLayout->addWidget(m_progress);

    m_bookmarksBar = new QWidget(this);
    m_bookmarksBar->setObjectName(QStringLiteral("BookmarksBar"));
    m_bookmarksBar->setAttribute(Qt::WA_StyledBackground);
    m_bookmarksBar->setFixedHeight(32);
    auto *barLayout = new QHBoxLayout(m_bookmarksBar);
    barLayout->setContentsMargins(10, 2, 10, 4);
    barLayout->setSpacing(2);
    m_rootLayout->addWidget(m_bookmarksBar);

    auto *body = new QWidget(this);
    auto *bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    // The content host has no layout. The page stack and every overlay are its children, and
    // layoutOverlays sets their geometry each time the host is resized.
    auto *contentHost = new ContentHost(body);
    contentHost->onResize = [this] { layoutOverlays(); };
    m_contentHost = contentHost;
    m_pageStack = new QStackedWidget(m_contentHost);
    bodyLayout->addWidget(m_contentHost, 1);
    m_sidePanel = new QFrame(body);
    m_sidePanel->setObjectName(QStringLiteral("SidePanel"));
    m_sidePanel->setFixedWidth(360);
    m_sidePanel->hide();
    buildSidePanel();
    bodyLayout->addWidget(m_sidePanel);
    m_rootLayout->addWidget(body, 1);

    m_findBar = buildFindBar();

    // The toast and the status bubble let the mouse through, so clicks on the page under them
    // still reach it.
    m_toast = new QFrame(m_contentHost);
    m_toast->setObjectName(QStringLiteral("Toast"));
    auto *toastLayout = new QHBoxLayout(m_toast);
    toastLayout->setContentsMargins(16, 9, 16, 9);
    m_toastLabel = new QLabel(m_toast);
    toastLayout->addWidget(m_toastLabel);
    m_toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_toast->hide();

    m_statusBubble = new QFrame(m_contentHost);
    m_statusBubble->setObjectName(QStringLiteral("StatusBubble"));
    auto *statusLayout = new QHBoxLayout(m_statusBubble);
    statusLayout->setContentsMargins(10, 4, 10, 4);
    m_statusText = new QLabel(m_statusBubble);
    m_statusText->setObjectName(QStringLiteral("StatusText"));
    statusLayout->addWidget(m_statusText);
    m_statusBubble->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_statusBubble->hide();

    // Covers the page area during the close sequence, while the profile is being saved.
    m_savingOverlay = new QWidget(m_contentHost);
    m_savingOverlay->setObjectName(QStringLiteral("SavingOverlay"));
    m_savingOverlay->setAttribute(Qt::WA_StyledBackground);
    auto *savingLayout = new QVBoxLayout(m_savingOverlay);
    savingLayout->addStretch();
    auto *shield = new QLabel(m_savingOverlay);
    shield->setPixmap(theme.renderIcon(QStringLiteral("shield"), 48, theme.accent));
    shield->setAlignment(Qt::AlignCenter);
    savingLayout->addWidget(shield);
    auto *savingText =
        new QLabel(QStringLiteral("Profil wird verschlüsselt gespeichert …"), m_savingOverlay);
    savingText->setStyleSheet(QStringLiteral("font-size: 15px; background: transparent;"));
    savingText->setAlignment(Qt::AlignCenter);
    savingLayout->addWidget(savingText);
    savingLayout->addStretch();
    m_savingOverlay->hide();

    // The popup is a child of the window rather than the content host, so it can extend over the
    // toolbar and the page. While it is visible, updateChrome treats the address as being edited.
    m_popup = new QFrame(this);
    m_popup->setObjectName(QStringLiteral("Popup"));
    auto *popupLayout = new QVBoxLayout(m_popup);
    popupLayout->setContentsMargins(6, 6, 6, 6);
    popupLayout->setSpacing(1);
    m_popup->hide();
    if (theme.shadows) {
        auto *shadow = new QGraphicsDropShadowEffect(m_popup);
        shadow->setBlurRadius(28);
        shadow->setOffset(0, 8);
        shadow->setColor(QColor(0, 0, 0, 140));
        m_popup->setGraphicsEffect(shadow);
    }

    m_shieldsPanel = new ShieldsPanel(m_engine, this);
    // A change in the shields panel reloads the current tab, so the page loads again under the new
    // settings, then refreshes the shield button.
    connect(m_shieldsPanel, &ShieldsPanel::changed, this, [this] {
        if (m_currentTab)
            m_currentTab->reload(false);
        updateChrome();
    });
    connect(m_shieldsPanel, &ShieldsPanel::openSettings, this,
        [this](const QString &page) { openSettings(page); });

    m_autosaveTimer.setParent(this);
    m_autosaveTimer.setObjectName(QStringLiteral("AutosaveTimer"));
    // Single-shot, so a burst of side-panel render requests within 250 ms produces one renderSide
    // call.
    m_sideRenderTimer.setSingleShot(true);
    m_sideRenderTimer.setInterval(250);
    connect(&m_sideRenderTimer, &QTimer::timeout, this, &MainWindow::renderSide);
    // Single-shot. showToast restarts it with each new text, so the newest toast sets the hiding
    // time.
    m_toastTimer.setSingleShot(true);
    connect(&m_toastTimer, &QTimer::timeout, m_toast, &QWidget::hide);

    m_bookmarksBar->setVisible(m_engine->userData()->showBookmarksBar);
    rebuildBookmarksBar();

    connect(m_engine, &BrowserEngine::openPrivateRequested, this,
        [this](const QString &url) { openTab(url, true, true, -1); });
    connect(m_engine, &BrowserEngine::openTabRequested, this,
        [this](const QString &url) { openTab(url, true, false, -1); });
    updateExtensionsButton();
    connect(m_engine, &BrowserEngine::searchRequested, this, [this](const QString &text) {
        // Text that resolveAddress turns into no address opens nothing.
        const QString url = core::resolveAddress(text, searchEngine());
        if (!url.isEmpty())
            openTab(url, true, false, -1);
    });
    connect(m_engine, &BrowserEngine::filtersReloaded, this, [this] {
        const std::shared_ptr<const core::FilterEngine> filters =
            m_engine->shields().filterEngine();
        // The network and cosmetic counts are added in 64 bits. With no filter engine the count is
        // 0.
        const qint64 rules =
            filters ? qint64(filters->networkRuleCount()) + filters->cosmeticRuleCount() : 0;
        // A rebuild after a download round that lost lists says so, with the reasons.
        const BrowserEngine::ListRound round = m_engine->takeListRoundResult();
        const QString message = filterUpdateMessage(round, rules);
        // A round that lost lists keeps its notice up for 8 s instead of 2.6 s, long enough to
        // read the reasons.
        showToast(message, round.failures.isEmpty() ? 2600 : 8000);
    });
    connect(m_engine, &BrowserEngine::shieldsChanged, this, &MainWindow::updateChrome);
    // A new download opens the downloads panel; progress redraws it at most every 250 ms (a
    // running timer is left alone, or steady progress would put the redraw off for ever).
    connect(m_engine->downloads(), &DownloadManager::started, this, [this] {
        // A download started while the downloads panel is already open does not open it again.
        if (m_sideName != QLatin1String("downloads"))
            openSide(QStringLiteral("downloads"));
    });
    connect(m_engine->downloads(), &DownloadManager::notice, this,
        [this](const QString &text) { showToast(text, 7000); });
    connect(m_engine->downloads(), &DownloadManager::changed, this, [this] {
        if (m_sideName == QLatin1String("downloads") && !m_sideRenderTimer.isActive())
            m_sideRenderTimer.start();
    });

    openFirstTabs(startUrls);
    installShortcuts();
    // One filter on the application sees the events of every widget: the title bar, the
    // bookmarks bar, the address and find line edits, and the window edges.
    qApp->installEventFilter(this);
    restoreGeometry();

    // The setting is in minutes: 5 gives an interval of 300000 ms. Zero or a negative value leaves
    // the autosave timer stopped and unconnected.
    const int autoSaveMinutes = m_engine->userData()->autoSaveMinutes;
    if (autoSaveMinutes > 0) {
        m_autosaveTimer.setInterval(autoSaveMinutes * 60000);
        connect(&m_autosaveTimer, &QTimer::timeout, this, &MainWindow::runAutosave);
        m_autosaveTimer.start();
    }
    // The start-up tasks (cookie restore, list downloads) wait 400 ms, and also for the first
    // page, so that they do not compete with it; a page that never finishes holds them back
    // for 10 s at most.
    auto waits = std::make_shared<int>(2);
    // The counter starts at 2. The 400 ms timer and the first-page wait each count down once, and
    // runStartupTasks runs when the second of them arrives.
    const auto ready = [this, waits] {
        if (--*waits == 0)
            runStartupTasks();
    };
    auto *firstPage = new QTimer(this);
    firstPage->setSingleShot(true);
    // The first page counts only once. loadFinished stops the 10 s timer, and after a timeout the
    // timer is inactive, so a later loadFinished is ignored. Further loadFinished signals are
    // ignored the same way.
    const auto pageReady = [firstPage, ready] {
        if (!firstPage->isActive())
            return;
        firstPage->stop();
        ready();
    };
    connect(firstPage, &QTimer::timeout, this, ready);
    firstPage->start(10000);
    // With no tab, the page wait counts as done at once.
    if (m_currentTab)
        connect(m_currentTab->page(), &QWebEnginePage::loadFinished, firstPage, pageReady);
    else
        pageReady();
    QTimer::singleShot(400, this, ready);
}

// Removes the application-wide filter first, and restores a resize cursor still set by the edge
// handling. The tab list is emptied and the current tab cleared before the tabs are deleted, so
// code reached during the deletions finds no tabs.
MainWindow::~MainWindow()
{
    qApp->removeEventFilter(this);
    if (m_resizeCursorSet)
        QApplication::restoreOverrideCursor();
    const QList<BrowserTab *> tabs = std::exchange(m_tabs, {});
    m_currentTab = nullptr;
    qDeleteAll(tabs);
}

// --- Building ---------------------------------------------------------------------------------

QWidget *MainWindow::buildTitleBar()
{
    Theme &theme = Theme::instance();
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("TitleBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(42);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 0, 0, 0);
    layout->setSpacing(0);

    // The icon and brand labels let mouse presses through to the title bar under them.
    auto *icon = new QLabel(bar);
    icon->setPixmap(theme.appIconOrDefault().pixmap(24, 24));
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(icon);
    layout->addWidget(fixedSpacer(8, bar));
    auto *orv = new QLabel(QStringLiteral("ORV"), bar);
    orv->setObjectName(QStringLiteral("BrandOrv"));
    orv->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *ane = new QLabel(QStringLiteral("ANE"), bar);
    ane->setObjectName(QStringLiteral("BrandAne"));
    ane->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(orv);
    layout->addWidget(ane);
    layout->addWidget(fixedSpacer(10, bar));

    // The profile chip shows the session's profile name with its colour dot; clicking it starts
    // switchProfile.
    const core::ProfileInfo info = m_engine->session()->info();
    auto *chip = new QToolButton(bar);
    chip->setObjectName(QStringLiteral("ProfileChip"));
    chip->setText(info.name);
    chip->setIcon(QIcon(profileDot(info.color)));
    chip->setIconSize(QSize(8, 8));
    chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    chip->setToolTip(QStringLiteral("Profil (verschlüsselt) – klicken zum Wechseln"));
    chip->setCursor(Qt::PointingHandCursor);
    chip->setFocusPolicy(Qt::NoFocus);
    connect(chip, &QToolButton::clicked, this, &MainWindow::switchProfile);
    layout->addWidget(chip, 0, Qt::AlignVCenter);
    layout->addWidget(fixedSpacer(10, bar));

    // The tab strip only reports what the user did; every change to the tabs goes through the
    // window's methods, which then call setTabs on the strip.
    m_tabStrip = new TabStrip(bar);
    layout->addWidget(m_tabStrip, 1);
    connect(m_tabStrip, &TabStrip::activateTab, this, &MainWindow::setCurrentTab);
    connect(m_tabStrip, &TabStrip::closeTab, this, &MainWindow::closeTab);
    connect(m_tabStrip, &TabStrip::tabMenu, this, &MainWindow::showTabMenu);
    connect(m_tabStrip, &TabStrip::newTabMenu, this, &MainWindow::showNewTabMenu);
    connect(m_tabStrip, &TabStrip::moveTab, this, &MainWindow::moveTab);
    connect(m_tabStrip, &TabStrip::newTab, this, &MainWindow::newTab);
    // Only a frameless window records the cursor position in m_movePressPos when the strip is
    // dragged; with the system frame nothing is recorded.
    connect(m_tabStrip, &TabStrip::dragWindow, this, [this] {
        if (m_frameless)
            m_movePressPos = QCursor::pos();
    });
    connect(m_tabStrip, &TabStrip::toggleMaximize, this, &MainWindow::toggleMaximize);

    // The minimise, maximise and close buttons exist only in frameless mode. With the system
    // frame, m_maximizeButton is never set here.
    if (m_frameless) {
        layout->addWidget(makeWindowButton(QStringLiteral("min"), QStringLiteral("Minimieren"),
                              QStringLiteral("Chrome"), [this] { showMinimized(); }),
            0, Qt::AlignTop);
        m_maximizeButton = makeWindowButton(QStringLiteral("max"), QStringLiteral("Maximieren"),
            QStringLiteral("Chrome"), [this] { toggleMaximize(); });
        layout->addWidget(m_maximizeButton, 0, Qt::AlignTop);
        layout->addWidget(makeWindowButton(QStringLiteral("close"), QStringLiteral("Schließen"),
                              QStringLiteral("ChromeClose"), [this] { close(); }),
            0, Qt::AlignTop);
    }
    return bar;
}

QWidget *MainWindow::buildToolBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("ToolBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(2);

    // Back and forward act through runOnCurrent, so with no current tab they do nothing.
    m_backButton = makeNavButton(QStringLiteral("back"), QStringLiteral("Zurück (Alt+←)"), [this] {
        runOnCurrent([](BrowserTab *tab) { tab->page()->triggerAction(QWebEnginePage::Back); });
    });
    m_forwardButton =
        makeNavButton(QStringLiteral("forward"), QStringLiteral("Vor (Alt+→)"), [this] {
            runOnCurrent(
                [](BrowserTab *tab) { tab->page()->triggerAction(QWebEnginePage::Forward); });
        });
    // The reload button stops a page that is still loading. updateChrome swaps its icon and
    // tooltip to match.
    m_reloadButton =
        makeNavButton(QStringLiteral("reload"), QStringLiteral("Neu laden (F5)"), [this] {
            runOnCurrent([](BrowserTab *tab) {
                if (tab->isLoading())
                    tab->page()->triggerAction(QWebEnginePage::Stop);
                else
                    tab->reload(false);
            });
        });
    auto *home =
        makeNavButton(QStringLiteral("home"), QStringLiteral("Startseite (Alt+Pos1)"), [this] {
            runOnCurrent([this](BrowserTab *tab) {
                // A private tab's start page is its own.
                const QString home = homeUrl();
                // An empty home page gives startPage, so a private tab loads privateStartPage. Any
                // other home page is loaded as it is, in private tabs too.
                tab->load(tab->isPrivate() && home == startPage ? privateStartPage : home);
            });
        });
    for (QToolButton *button : {m_backButton, m_forwardButton, m_reloadButton, home})
        layout->addWidget(button);
    layout->addSpacing(6);
    layout->addWidget(buildAddressBox(), 1);
    layout->addSpacing(6);

    // The shield button is widened to 44 pixels to make room for the blocked-count badge. The
    // badge is a child label that ignores the mouse, so clicks on it reach the button.
    m_shieldButton = makeNavButton(QStringLiteral("shield"),
        QStringLiteral("Schutzschild für diese Seite"), [this] { showShieldsPanel(); });
    m_shieldButton->setIconSize(QSize(20, 20));
    m_shieldButton->setFixedWidth(44);
    m_shieldBadge = new QLabel(m_shieldButton);
    m_shieldBadge->setObjectName(QStringLiteral("ShieldBadge"));
    m_shieldBadge->setAlignment(Qt::AlignCenter);
    m_shieldBadge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_shieldBadge->hide();
    layout->addWidget(m_shieldButton);

    // Its visibility is set by updateExtensionsButton, which the constructor calls after the
    // toolbar is built.
    m_extensionsButton = makeNavButton(QStringLiteral("puzzle"), QStringLiteral("Erweiterungen"),
        [this] { showExtensionsMenu(); });
    layout->addWidget(m_extensionsButton);
    layout->addWidget(makeNavButton(QStringLiteral("download"),
        QStringLiteral("Downloads (Strg+J)"), [this] { toggleSide(QStringLiteral("downloads")); }));
    layout->addWidget(
        makeNavButton(QStringLiteral("bookmarks"), QStringLiteral("Lesezeichen (Strg+Umschalt+O)"),
            [this] { toggleSide(QStringLiteral("bookmarks")); }));
    layout->addWidget(makeNavButton(QStringLiteral("history"), QStringLiteral("Verlauf (Strg+H)"),
        [this] { toggleSide(QStringLiteral("history")); }));
    m_menuButton =
        makeNavButton(QStringLiteral("menu"), QStringLiteral("Menü"), [this] { showMenu(); });
    layout->addWidget(m_menuButton);
    return bar;
}

// Creates a flat toolbar button that never takes keyboard focus, so clicking it leaves the focus
// where it was. The button is recorded with its icon name in m_themedButtons, so refreshTheme can
// redraw the icon.
QToolButton *MainWindow::makeNavButton(
    const QString &iconName, const QString &toolTip, std::function<void()> onClick)
{
    auto *button = new QToolButton(this);
    button->setObjectName(QStringLiteral("Nav"));
    button->setIcon(Theme::instance().themedIcon(iconName));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(toolTip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QToolButton::clicked, this, [onClick = std::move(onClick)] { onClick(); });
    m_themedButtons.append({button, iconName});
    return button;
}

// Title-bar window buttons have a fixed 46-by-34 size and are recorded for theme redraws like the
// toolbar buttons.
QToolButton *MainWindow::makeWindowButton(const QString &iconName, const QString &toolTip,
    const QString &objectName, std::function<void()> onClick)
{
    auto *button = new QToolButton(this);
    button->setObjectName(objectName);
    button->setIcon(Theme::instance().themedIcon(iconName));
    button->setIconSize(QSize(14, 14));
    button->setToolTip(toolTip);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(46, 34);
    connect(button, &QToolButton::clicked, this, [onClick = std::move(onClick)] { onClick(); });
    m_themedButtons.append({button, iconName});
    return button;
}

// Changes a button's icon and remembers the new name, so refreshTheme redraws the icon shown now,
// such as "stop" rather than "reload". Asking for the name already stored returns without
// rendering. A button not in the list still gets the icon, but the name is not remembered.
void MainWindow::setThemedIcon(QToolButton *button, const QString &iconName)
{
    for (auto &[themed, name] : m_themedButtons) {
        if (themed == button) {
            if (name == iconName)
                return;
            name = iconName;
        }
    }
    button->setIcon(Theme::instance().themedIcon(iconName));
}

// --- Tabs -------------------------------------------------------------------------------------

void MainWindow::openFirstTabs(const QList<QString> &startUrls)
{
    // Start arguments come first; each is resolved, and those that resolve to nothing are dropped.
    // Only when none remain are the last session's tabs used, if restoring is on. Failing that,
    // the home page opens, so at least one tab is always opened.
    QList<QString> urls;
    for (const QString &argument : startUrls) {
        const QString url = resolveStartArgument(argument);
        if (!url.isEmpty())
            urls.append(url);
    }
    if (urls.isEmpty() && m_engine->userData()->restoreTabs)
        urls = m_engine->userData()->lastTabs;
    if (urls.isEmpty())
        urls.append(homeUrl());
    // Opened without activation. The first tab still becomes current because openTab activates a
    // tab whenever there is no current one.
    for (const QString &url : std::as_const(urls))
        openTab(url, false, false, -1);
    if (!m_tabs.isEmpty() && m_currentTab != m_tabs.first())
        setCurrentTab(m_tabs.first());
}

QString MainWindow::resolveStartArgument(const QString &argument) const
{
    return core::resolveInput(argument, searchEngine());
}

// Addresses passed on by a second start of the program. The window is restored if minimised and
// raised, and each resolved address opens as an active tab, so the last one ends up shown.
void MainWindow::openFromOtherInstance(const QList<QString> &urls)
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    for (const QString &argument : urls) {
        const QString url = resolveStartArgument(argument);
        if (!url.isEmpty())
            openTab(url, true, false, -1);
    }
}

const core::SearchEngineInfo &MainWindow::searchEngine() const
{
    return core::searchEngineById(m_engine->userData()->searchEngine);
}

QString MainWindow::homeUrl() const
{
    const QString home = m_engine->userData()->homePage.trimmed();
    if (home.isEmpty() || home.startsWith(QLatin1String("orv://start")))
        return startPage;
    return home;
}

// Creates the tab, wires its signals and adds its view to the page stack before placing it in
// m_tabs. A negative or too large index appends: with 3 tabs, index 3 or 7 appends and index 1
// inserts as second. An empty address loads nothing, so a caller can fill the page itself. The tab
// becomes current when asked or when none is; otherwise only the strip is refreshed.
BrowserTab *MainWindow::openTab(const QString &url, bool activate, bool isPrivate, int index)
{
    auto *tab = new BrowserTab(m_engine, isPrivate, m_pageStack);
    connectTab(tab);
    m_pageStack->addWidget(tab->view());
    if (index < 0 || index > m_tabs.size())
        m_tabs.append(tab);
    else
        m_tabs.insert(index, tab);
    if (!url.isEmpty())
        tab->load(url);
    if (activate || !m_currentTab)
        setCurrentTab(tab);
    else
        updateTabStrip();
    return tab;
}

void MainWindow::connectTab(BrowserTab *tab)
{
    // A change to the shown tab refreshes all chrome; a change to a background tab only redraws
    // the strip.
    connect(tab, &BrowserTab::changed, this, [this](BrowserTab *changed) {
        if (changed == m_currentTab)
            updateChrome();
        else
            updateTabStrip();
    });
    // Links opened in a new tab go right after the tab they came from and inherit its privacy. A
    // background request leaves the current tab shown.
    connect(tab, &BrowserTab::newTabRequested, this,
        [this](BrowserTab *from, const QString &url, bool background) {
            openTab(url, !background, from->isPrivate(), m_tabs.indexOf(from) + 1);
        });
    connect(tab, &BrowserTab::newWindowRequested, this,
        [this](BrowserTab *from, QWebEngineNewWindowRequest &request) {
            // A new-window request gets an empty tab after its origin, activated unless it asks
            // for a background tab. The request is then opened in that tab's page, so nothing is
            // loaded by address.
            const bool activate =
                request.destination() != QWebEngineNewWindowRequest::InNewBackgroundTab;
            BrowserTab *opened =
                openTab(QString(), activate, from->isPrivate(), m_tabs.indexOf(from) + 1);
            request.openIn(opened->page());
        });
    // Closing is put off to the next event-loop pass, so the tab is not deleted while it is still
    // emitting the signal.
    connect(tab, &BrowserTab::closeRequested, this, [this](BrowserTab *closing) {
        QTimer::singleShot(0, this, [this, closing] { closeTab(closing); });
    });
    connect(tab, &BrowserTab::fullscreenRequested, this,
        [this](BrowserTab *, bool on) { setFullscreen(on); });
    // Status texts and find results from background tabs are dropped.
    connect(tab, &BrowserTab::statusMessage, this, [this](BrowserTab *from, const QString &text) {
        if (from == m_currentTab)
            showStatus(text);
    });
    connect(tab, &BrowserTab::findResult, this, [this](BrowserTab *from, int active, int total) {
        if (from != m_currentTab)
            return;
        // Shows "2 von 7" for the second of seven matches, or "keine" when there are none.
        m_findCount->setText(total != 0 ? QStringLiteral("%1 von %2").arg(active).arg(total)
                                        : QStringLiteral("keine"));
    });
    connect(tab, &BrowserTab::toast, this, [this](const QString &text) { showToast(text, 2600); });
    // The prompt runs on the next event-loop pass. The QPointer skips it when the tab was deleted
    // in between, and promptDrm also checks that the tab is still listed.
    connect(tab, &BrowserTab::drmMissing, this, [this](BrowserTab *from) {
        QPointer<BrowserTab> guarded(from);
        QTimer::singleShot(0, this, [this, guarded] {
            if (guarded)
                promptDrm(guarded);
        });
    });
}

// Ignores null, the tab already shown and tabs not in m_tabs. The find bar and status bubble
// belonged to the tab shown before, so they are cleared.
void MainWindow::setCurrentTab(BrowserTab *tab)
{
    if (!tab || tab == m_currentTab || !m_tabs.contains(tab))
        return;
    m_currentTab = tab;
    m_pageStack->setCurrentWidget(tab->view());
    hideFindBar();
    showStatus(QString());
    // Whatever was typed belonged to the tab shown before.
    m_address->setModified(false);
    updateChrome();
    // A tab with an address gets the keyboard focus in its page. A tab without one focuses and
    // selects the address box on the next event-loop pass, after the focus handling of the current
    // event.
    if (!tab->displayUrl().isEmpty()) {
        tab->view()->setFocus();
    } else {
        QTimer::singleShot(0, this, [this] {
            m_address->setFocus();
            m_address->selectAll();
        });
    }
}

void MainWindow::newTab()
{
    openTab(startPage, true, false, -1);
    focusAddress();
}

void MainWindow::newPrivateTab()
{
    openTab(privateStartPage, true, true, -1);
    focusAddress();
}

// Oldest first; reopenClosedTab takes from the end.
QList<QString> MainWindow::closedUrls() const
{
    QList<QString> urls;
    urls.reserve(m_closedTabs.size());
    for (const ClosedTab &closed : m_closedTabs)
        urls.append(closed.url);
    return urls;
}

// Reopens the most recently closed tab at its old position, or at the end when fewer tabs remain
// now. Its history and address are restored before it is shown. It opens as a normal tab; closeTab
// never records private tabs.
void MainWindow::reopenClosedTab()
{
    if (m_closedTabs.isEmpty())
        return;
    const ClosedTab closed = m_closedTabs.takeLast();
    BrowserTab *tab = openTab(QString(), false, false, closed.index);
    tab->restoreSessionHistory(closed.history, closed.url);
    setCurrentTab(tab);
}

void MainWindow::closeTab(BrowserTab *tab)
{
    const int index = m_tabs.indexOf(tab);
    if (index < 0)
        return;
    const QString url = tab->currentUrl();
    // Only normal, non-internal tabs with an address are remembered for reopening.
    if (!tab->isPrivate() && !tab->isInternal() && !url.isEmpty())
        m_closedTabs.append({url, int(index), tab->sessionHistory()});
    m_tabs.removeAt(index);
    m_pageStack->removeWidget(tab->view());

    // When the shown tab closes, the tab now at its index takes over, or the new last tab. Closing
    // index 1 of 4 shows the former third tab; closing index 3 of 4 shows index 2.
    if (tab == m_currentTab)
        m_currentTab = nullptr;
    if (!m_tabs.isEmpty()) {
        if (!m_currentTab)
            setCurrentTab(m_tabs.at(std::min<qsizetype>(index, m_tabs.size() - 1)));
    } else {
        // Closing the only tab opens a home tab, so the window never stays without one.
        openTab(homeUrl(), true, false, -1);
    }

    // Privacy is read before the delete. The count after it covers only the tabs that remain: when
    // none of them is private, the private profile is released and the user is told.
    const bool wasPrivate = tab->isPrivate();
    delete tab;
    if (wasPrivate) {
        const auto remaining = std::count_if(
            m_tabs.cbegin(), m_tabs.cend(), [](BrowserTab *other) { return other->isPrivate(); });
        if (remaining == 0) {
            m_engine->releasePrivateProfile(0);
            showToast(
                QStringLiteral("Letzter privater Tab geschlossen – private Daten sind gelöscht."),
                2600);
        }
    }
    updateTabStrip();
}

// Indices outside the list are ignored. QList::move shifts the tabs in between: moving 0 to 2
// turns A B C into B C A.
void MainWindow::moveTab(int from, int to)
{
    if (from < 0 || to < 0 || from >= m_tabs.size() || to >= m_tabs.size())
        return;
    m_tabs.move(from, to);
    updateTabStrip();
}

// Wraps around both ends. With 5 tabs, going back one from index 0 gives (0 - 1 + 5) % 5 = 4, and
// going forward one from 4 gives 0.
void MainWindow::selectTabRelative(int delta)
{
    if (!m_currentTab || m_tabs.size() < 2)
        return;
    const qsizetype count = m_tabs.size();
    const qsizetype index = (m_tabs.indexOf(m_currentTab) + delta + count) % count;
    setCurrentTab(m_tabs.at(index));
}

// Runs the action on the shown tab; with no current tab it is skipped.
void MainWindow::runOnCurrent(const std::function<void(BrowserTab *)> &action)
{
    if (m_currentTab)
        action(m_currentTab);
}

void MainWindow::updateTabStrip()
{
    m_tabStrip->setTabs(m_tabs, m_currentTab);
}

// --- Chrome -----------------------------------------------------------------------------------

QString MainWindow::badgeText(int blocked)
{
    return blocked >= 100 ? QStringLiteral("99+") : QString::number(blocked);
}

// The zoom level is an exponent of 1.2. Level 0 reads "100 %", level 0.5 reads "110 %" and level
// -1 reads "83 %".
QString MainWindow::zoomText(double level)
{
    return QStringLiteral("%1 %").arg(qRound(std::pow(1.2, level) * 100));
}

// Brings every piece of chrome in line with the current tab. The strip is refreshed first, even
// when there is no current tab.
void MainWindow::updateChrome()
{
    updateTabStrip();
    BrowserTab *tab = m_currentTab;
    if (!tab)
        return;
    Theme &theme = Theme::instance();
    // The address text belongs to the user while they edit it. A box that only holds the focus
    // (a start address still loading when the window opened) follows the tab, or it would stay
    // empty over the loaded page.
    const bool editing = m_address->hasFocus() && (m_address->isModified() || m_popup->isVisible());
    // Only a differing text is replaced, so an unchanged address keeps its cursor. A replaced text
    // is selected again if the box has focus, so typing still replaces it.
    if (!editing && m_address->text() != tab->displayUrl()) {
        m_address->setText(tab->displayUrl());
        if (m_address->hasFocus())
            m_address->selectAll();
    }
    setWindowTitle(tab->title() + QStringLiteral(" – Veilport"));

    QWebEngineHistory *history = tab->page()->history();
    m_backButton->setEnabled(history->canGoBack());
    m_forwardButton->setEnabled(history->canGoForward());

    if (tab->isLoading()) {
        setThemedIcon(m_reloadButton, QStringLiteral("stop"));
        m_reloadButton->setToolTip(QStringLiteral("Laden abbrechen (Esc)"));
    } else {
        setThemedIcon(m_reloadButton, QStringLiteral("reload"));
        m_reloadButton->setToolTip(QStringLiteral("Neu laden (F5)"));
    }

    // The line is active only while loading below 100 %; a progress of 45 gives a value of 0.45.
    m_progress->active = tab->progress() < 100 && tab->isLoading();
    m_progress->value = tab->progress() / 100.0;
    m_progress->update();

    const bool internal = tab->isInternal();
    updateSecurityIcon();

    // Private tabs are unmistakable: the toolbar, the address box and the progress line take
    // their accent, and the address box says so.
    const bool isPrivate = tab->isPrivate();
    // Style sheets read property selectors only when a widget is polished, so the toolbar and
    // address box are re-polished after the property changes. This is skipped when the toolbar
    // already has the tab's private state.
    if (m_toolBar->property("private").toBool() != isPrivate) {
        for (QWidget *widget : {m_toolBar, static_cast<QWidget *>(m_addressBox)}) {
            widget->setProperty("private", isPrivate);
            widget->style()->unpolish(widget);
            widget->style()->polish(widget);
            widget->update();
        }
        m_privateChip->setVisible(isPrivate);
    }
    if (m_progress->privateTab != isPrivate) {
        m_progress->privateTab = isPrivate;
        m_progress->update();
    }

    // Internal pages always show the shield as off and never show a badge.
    const bool shieldsOn = m_engine->shields().forSite(tab->host()).enabled && !internal;
    const int blocked = tab->stats().blocked.load();
    m_shieldButton->setIcon(shieldsOn
            ? theme.themedIcon(QStringLiteral("shield"), theme.accent)
            : theme.themedIcon(QStringLiteral("shield-off"), theme.textMute));
    const bool badge = shieldsOn && blocked > 0;
    m_shieldBadge->setVisible(badge);
    if (badge) {
        m_shieldBadge->setText(badgeText(blocked));
        m_shieldBadge->setFixedHeight(14);
        m_shieldBadge->setMinimumWidth(15);
        m_shieldBadge->adjustSize();
        // The badge sits 2 pixels in from the top right of the button: a 20-pixel badge on a
        // 44-pixel button goes to x = 22.
        m_shieldBadge->move(m_shieldButton->width() - m_shieldBadge->width() - 2, 2);
    }
    if (internal)
        m_shieldButton->setToolTip(QStringLiteral("Schutzschild"));
    else if (shieldsOn)
        m_shieldButton->setToolTip(QStringLiteral("Schutzschild AN · %1 blockiert").arg(blocked));
    else
        m_shieldButton->setToolTip(QStringLiteral("Schutzschild für diese Seite AUS"));

    // Internal pages always show the empty star.
    if (!internal && m_engine->userData()->findBookmark(tab->currentUrl())) {
        m_starButton->setIcon(theme.themedIcon(QStringLiteral("star-filled"), theme.warning));
        m_starButton->setToolTip(QStringLiteral("Lesezeichen entfernen (Strg+D)"));
    } else {
        m_starButton->setIcon(theme.themedIcon(QStringLiteral("star")));
        m_starButton->setToolTip(QStringLiteral("Lesezeichen setzen (Strg+D)"));
    }

    const double zoom = tab->zoomLevel();
    // The zoom button appears only when the level differs from 0 by more than 0.01.
    m_zoomButton->setVisible(std::abs(zoom) > 0.01);
    m_zoomButton->setText(zoomText(zoom));

    if (m_shieldsPanel)
        m_shieldsPanel->refresh();
}

// Checks in order, and the first match wins: internal pages or an address being typed show the
// search icon, then an error page shows a muted warning, then HTTPS shows the lock, and anything
// else shows the insecure warning.
void MainWindow::updateSecurityIcon()
{
    BrowserTab *tab = m_currentTab;
    if (!tab)
        return;
    Theme &theme = Theme::instance();
    // What the user types over the address is not the page shown: no verdict on it.
    const bool typing = m_address->hasFocus() && m_address->isModified();
    if (tab->isInternal() || typing) {
        m_securityIcon->setPixmap(theme.renderIcon(QStringLiteral("search"), 15, theme.textMute));
        m_securityIcon->setToolTip(QStringLiteral("Suchen oder Adresse eingeben"));
    } else if (tab->showsErrorPage()) {
        m_securityIcon->setPixmap(theme.renderIcon(QStringLiteral("warning"), 15, theme.textMute));
        m_securityIcon->setToolTip(QStringLiteral("Die Seite wurde nicht geladen."));
    } else if (tab->isSecure()) {
        m_securityIcon->setPixmap(theme.renderIcon(QStringLiteral("lock"), 15, theme.success));
        m_securityIcon->setToolTip(QStringLiteral("Sichere Verbindung (HTTPS)"));
    } else {
        m_securityIcon->setPixmap(theme.renderIcon(QStringLiteral("warning"), 15, theme.warning));
        m_securityIcon->setToolTip(
            QStringLiteral("Nicht sicher – unverschlüsselte Verbindung (http)"));
    }
}

// Connects to the extension service's change signal, which calls this method again.
// Qt::UniqueConnection keeps repeated calls from adding more connections. The button shows only
// when a service exists and has an enabled extension.
void MainWindow::updateExtensionsButton()
{
    ExtensionService *service = m_engine->extensions();
    if (service)
        connect(service, &ExtensionService::changed, this, &MainWindow::updateExtensionsButton,
            Qt::UniqueConnection);
    m_extensionsButton->setVisible(service && service->hasEnabledExtension());
}

// The page stack and saving overlay cover the whole host. The find bar sits 18 pixels from the
// right and 10 from the top, the toast is centred 24 pixels above the bottom, and the status
// bubble sits at the bottom left. The saving overlay is raised last, so it covers everything.
void MainWindow::layoutOverlays()
{
    const int w = m_contentHost->width();
    const int h = m_contentHost->height();
    m_pageStack->setGeometry(0, 0, w, h);
    m_savingOverlay->setGeometry(0, 0, w, h);
    m_findBar->resize(m_findBar->sizeHint());
    m_findBar->move(w - m_findBar->width() - 18, 10);
    m_toast->resize(m_toast->sizeHint());
    m_toast->move((w - m_toast->width()) / 2, h - m_toast->height() - 24);
    m_statusBubble->resize(m_statusBubble->sizeHint());
    m_statusBubble->move(0, h - m_statusBubble->height());
    m_findBar->raise();
    m_toast->raise();
    m_statusBubble->raise();
    m_savingOverlay->raise();
}

// A new toast replaces the text of the one shown and restarts its timer. Placement is redone
// because the size hint follows the text.
void MainWindow::showToast(const QString &text, int milliseconds)
{
    m_toastLabel->setText(text);
    m_toast->show();
    layoutOverlays();
    m_toastTimer.start(milliseconds);
}

// An empty text hides the bubble. Longer texts are elided in the middle to 700 pixels, so both
// ends of an address stay visible.
void MainWindow::showStatus(const QString &text)
{
    if (text.isEmpty()) {
        m_statusBubble->hide();
        return;
    }
    m_statusText->setText(
        QFontMetrics(m_statusText->font()).elidedText(text, Qt::ElideMiddle, 700));
    m_statusBubble->show();
    layoutOverlays();
}

// --- Start-up, autosave and the close sequence -------------------------------------------------

void MainWindow::runStartupTasks()
{
    // Runs once, after the start-up wait in the constructor has counted down.
    if (m_crashRecovered)
        showToast(
            QStringLiteral("Letzte Sitzung wurde nach einem Absturz wiederhergestellt."), 4000);
    m_engine->restorePersistedCookies();
    m_engine->updateFilterLists(false);
    UpdateService::checkOnStartup(this);
    // The theme refresh answers later, so the callback checks through a QPointer that the window
    // still exists. Only a positive version is announced.
    const QPointer<MainWindow> window = this;
    refreshCompanyTheme([window](int version) {
        if (window && version > 0)
            window->showToast(
                QStringLiteral("Neues Firmen-Design geladen – gilt ab dem nächsten Start."), 4000);
    });
}

void MainWindow::runAutosave()
{
    // The save runs as a future. The watcher reports its outcome and deletes itself afterwards, so
    // each autosave leaves nothing behind.
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [watcher] {
        const QString failure = saveFailure(watcher->future());
        // A failed periodic save is not shown, but it must reach the error log.
        if (!failure.isEmpty())
            qCritical("Automatisches Sichern fehlgeschlagen: %s", qPrintable(failure));
        watcher->deleteLater();
    });
    watcher->setFuture(m_engine->autoSave());
}

QList<QString> MainWindow::tabsToRestore(const QList<BrowserTab *> &tabs)
{
    // Keeps at most maxRestoredTabs addresses in tab order, and only those of normal, non-internal
    // tabs whose address starts with "http", which covers https as well.
    QList<QString> urls;
    for (BrowserTab *tab : tabs) {
        if (urls.size() >= maxRestoredTabs)
            break;
        const QString url = tab->currentUrl();
        if (!tab->isPrivate() && !tab->isInternal() && url.startsWith(QLatin1String("http")))
            urls.append(url);
    }
    return urls;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The second pass of the close sequence: once the save has finished, the close is accepted.
    if (m_readyToClose) {
        event->accept();
        return;
    }
    // Every earlier close is refused. While the sequence runs, further closes end here.
    event->ignore();
    if (m_closing)
        return;
    m_closing = true;

    m_autosaveTimer.stop();
    setFullscreen(false);
    saveGeometry();
    // The session's tabs are captured now, before the tabs are deleted below.
    m_engine->userData()->lastTabs = tabsToRestore(m_tabs);

    hideSuggestions();
    m_sidePanel->hide();
    // The overlay replaces the hidden page stack, and repaint() draws it at once, so it is on
    // screen before the work starts.
    m_savingOverlay->show();
    layoutOverlays();
    m_pageStack->hide();
    repaint();

    // After 60 ms, the tabs are taken out of the list and deleted before the engine shutdown
    // starts. finishClosing receives the shutdown's future when it completes.
    QTimer::singleShot(60, this, [this] {
        const QList<BrowserTab *> tabs = std::exchange(m_tabs, {});
        m_currentTab = nullptr;
        for (BrowserTab *tab : tabs) {
            m_pageStack->removeWidget(tab->view());
            delete tab;
        }
        updateTabStrip();
        auto *watcher = new QFutureWatcher<void>(this);
        connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
            watcher->deleteLater();
            finishClosing(watcher->future());
        });
        watcher->setFuture(m_engine->shutdown());
    });
}

void MainWindow::requestClose()
{
    if (m_closing)
        return; // the close under way finishes its save; a second one is not started
    // Menus and dialogs run event loops of their own, and the code after them expects the
    // window as it was: dismiss them first and close once their loops have returned.
    bool dismissed = false;
    if (QWidget *popup = QApplication::activePopupWidget()) {
        popup->close();
        dismissed = true;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window != this && window->isVisible() && window->isModal()) {
            window->close();
            dismissed = true;
        }
    }
    if (dismissed)
        QTimer::singleShot(0, this, [this] { close(); });
    else
        close();
}

// Blocks in a local event loop until finished is emitted. Returns at once when the window is
// already ready. When a close is already under way, requestClose does nothing and the loop waits
// for that close.
void MainWindow::closeAndWait()
{
    if (m_readyToClose)
        return;
    QEventLoop saved;
    connect(this, &MainWindow::finished, &saved, &QEventLoop::quit);
    requestClose();
    if (!m_readyToClose)
        saved.exec();
}

// A failed save is logged and shown in a modal dialog. Only after the dialog is dismissed is the
// window marked ready and finished emitted.
void MainWindow::finishClosing(QFuture<void> future)
{
    const QString failure = saveFailure(future);
    if (!failure.isEmpty()) {
        qCritical("Profil konnte beim Beenden nicht gespeichert werden: %s", qPrintable(failure));
        showMessage(this, QStringLiteral("Veilport"),
            QStringLiteral("Das Profil konnte nicht vollständig gespeichert werden:\n\n") + failure,
            MessageButtons::Ok, MessageKind::Error);
    }
    m_readyToClose = true;
    Q_EMIT finished();
}

// --- Flows ------------------------------------------------------------------------------------

void MainWindow::showNotYetAvailable(const QString &what)
{
    showToast(QStringLiteral("%1 ist in dieser Version noch nicht verfügbar.").arg(what), 2600);
}

// Cancel leaves everything as it was. The flag is set before close() starts the close sequence.
void MainWindow::switchProfile()
{
    if (!showMessage(this, QStringLiteral("Profil wechseln"),
            QStringLiteral("Veilport speichert und verschlüsselt das aktuelle Profil und startet "
                           "dann mit der Profilauswahl neu."),
            MessageButtons::OkCancel, MessageKind::Question))
        return;
    m_profileSwitchRequested = true;
    close();
}

// Switches between the "Dark" and "Neon" themes, stores the choice in the app settings, and
// applies it to the whole application. Internal pages are reloaded after the switch; other pages
// are left as they are.
void MainWindow::toggleTheme()
{
    const QString name = Theme::instance().isDark ? QStringLiteral("Neon") : QStringLiteral("Dark");
    m_appSettings.theme = name;
    m_appSettings.save();
    Theme::instance().apply(name);
    Theme::instance().installOn(qApp);
    refreshTheme();
    for (BrowserTab *tab : std::as_const(m_tabs)) {
        if (tab->isInternal())
            tab->reload(false);
    }
}

void MainWindow::refreshTheme()
{
    // Entries whose button is null are skipped.
    for (const auto &[button, name] : std::as_const(m_themedButtons)) {
        if (button)
            button->setIcon(Theme::instance().themedIcon(name));
    }
    rebuildBookmarksBar();
    // The list rows take their colours when they are made.
    renderSide();
    updateChrome();
    update();
}

// The dialog lives in its own scope, so it is destroyed before the bookmarks bar and chrome are
// rebuilt from the changed data.
void MainWindow::openSettings(const QString &page)
{
    {
        SettingsDialog dialog(m_engine, m_appSettings, page, this);
        dialog.exec();
    }
    rebuildBookmarksBar();
    // In fullscreen the bookmarks bar stays hidden, whatever the setting.
    m_bookmarksBar->setVisible(m_engine->userData()->showBookmarksBar && !m_fullscreen);
    updateChrome();
}

void MainWindow::showShieldsPanel()
{
    if (!m_currentTab)
        return;
    // The panel is anchored at the shield button's bottom-right corner, in screen coordinates.
    m_shieldsPanel->showFor(
        m_currentTab, m_shieldButton->mapToGlobal(m_shieldButton->rect().bottomRight()));
}

void MainWindow::zoomBy(int step)
{
    if (!m_currentTab)
        return;
    // Step 0 resets the level to 0. Each other step changes it by 0.5, so one step up from 0 reads
    // 110 % on the zoom button.
    if (step == 0)
        m_currentTab->setZoomLevel(0);
    else
        m_currentTab->setZoomLevel(m_currentTab->zoomLevel() + 0.5 * step);
}

void MainWindow::saveAsPdf()
{
    if (!m_currentTab)
        return;
    // The file name comes from the page title, or "Seite" when the title is empty. Characters not
    // allowed in file names are removed, so "a/b: c?" becomes "ab c".
    QString name = m_currentTab->title();
    if (name.isEmpty())
        name = QStringLiteral("Seite");
    static const QRegularExpression forbidden(QStringLiteral("[/\\\\:*?\"<>|]"));
    name.remove(forbidden);
    const QString proposed = m_engine->downloadFolder() + QLatin1Char('/') + name + ".pdf";
    QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Als PDF speichern"), proposed, QStringLiteral("PDF (*.pdf)"));
    if (path.isEmpty())
        return;
    // ".pdf" is added unless the chosen name already ends with it, in any letter case.
    if (!path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        path += QLatin1String(".pdf");
    m_currentTab->printToPdf(path);
}

void MainWindow::promptDrm(BrowserTab *tab)
{
    // Asks at most once per window, and not at all when the content-protection module is already
    // active or the tab is gone.
    if (!m_tabs.contains(tab) || m_drmAsked || core::widevineActive())
        return;
    m_drmAsked = true;
    if (!m_appSettings.drm) {
        showToast(QStringLiteral("Kopiergeschützte Inhalte sind in den Einstellungen "
                                 "(Datenschutz) ausgeschaltet."),
            5000);
        return;
    }
    // An installed module that is not active yet needs a restart. The restart is only offered;
    // declining leaves it for later.
    if (!core::installedWidevineLibrary().isEmpty()) {
        if (showMessage(this, QStringLiteral("Kopierschutz"),
                QStringLiteral("Das Widevine-Modul ist installiert, aber erst nach einem Neustart "
                               "von Veilport aktiv. Jetzt neu starten?\n\nDas Profil wird dabei "
                               "gespeichert und verschlüsselt."),
                MessageButtons::YesNo, MessageKind::Question)) {
            m_restartRequested = true;
            close();
        }
        return;
    }
    // Once the download has been declined in the settings, no further prompt follows.
    if (m_appSettings.drmDeclined)
        return;
    const QString host = tab->host().isEmpty() ? QStringLiteral("Diese Seite") : tab->host();
    if (showMessage(this, QStringLiteral("Kopiergeschützte Inhalte"),
            host
                + QStringLiteral(
                    " möchte kopiergeschützte Videos oder Musik abspielen (Netflix, Prime Video, "
                    "Disney+, Spotify …).\n\nDafür braucht Chromium das Widevine-Modul von Google "
                    "(~22 MB). Es gehört nicht zu Veilport, wird direkt bei Google geladen und "
                    "nur installiert, wenn Googles Signatur des Pakets stimmt. Jetzt laden?"),
            MessageButtons::YesNo, MessageKind::Question))
        installWidevine();
}

void MainWindow::installWidevine()
{
    // One installer is kept as a direct child of the window. Its signals are connected only when
    // it is created, so repeated calls do not add connections, and a download that is running is
    // not started again.
    auto *installer = findChild<WidevineInstaller *>(QString(), Qt::FindDirectChildrenOnly);
    if (!installer) {
        installer = new WidevineInstaller(this);
        connect(
            installer, &WidevineInstaller::progress, this, [this](qint64 received, qint64 total) {
                // Progress is shown only when the total size is known: 5 MB of 20 MB reads "25 %".
                if (total > 0)
                    showToast(
                        QStringLiteral("Widevine wird geladen … %1 %").arg(received * 100 / total),
                        1500);
            });
        connect(
            installer, &WidevineInstaller::finished, this, [this](bool ok, const QString &message) {
                // A successful install takes effect at once only if the module is active already.
                // Otherwise a restart is offered, and a failure shows the installer's message as
                // an error.
                if (ok && core::widevineActive()) {
                    showToast(message, 2600);
                } else if (ok) {
                    if (showMessage(this, QStringLiteral("Widevine"),
                            message
                                + QStringLiteral(
                                    "\n\nVeilport muss neu starten, damit Chromium das "
                                    "Modul lädt. Jetzt neu starten?\nDas Profil wird "
                                    "dabei gespeichert und verschlüsselt."),
                            MessageButtons::YesNo, MessageKind::Question)) {
                        m_restartRequested = true;
                        close();
                    }
                } else {
                    showMessage(this, QStringLiteral("Widevine"), message, MessageButtons::Ok,
                        MessageKind::Error);
                }
            });
    }
    if (installer->isRunning())
        return;
    showToast(QStringLiteral("Widevine wird bei Google angefragt …"), 2600);
    installer->start();
}

void MainWindow::clearBrowsingData()
{
    ClearDataDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Clears what the dialog selected. If the history panel is open, it is rendered again so the
    // removed entries disappear.
    m_engine->clearBrowsingData(dialog.history(), dialog.cookies(), dialog.cache());
    showToast(QStringLiteral("Browserdaten gelöscht"), 2600);
    if (m_sideName == QLatin1String("history"))
        renderSide();
}

void MainWindow::showAbout()
{
    UpdateService::showAboutDialog(this, m_sandboxAvailable);
}

} // namespace orv::app
