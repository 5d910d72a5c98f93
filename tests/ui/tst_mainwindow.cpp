// The main window driven as a user would, with keys and the mouse, on the real web engine. Pages
// come from a local HTTP server through Chromium's host-resolver rules.

#include "app/appsettings.h"
#include "app/paths.h"
#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/browserview.h"
#include "engine/orvpage.h"
#include "engine/orvscheme.h"
#include "filter/filterliststore.h"
#include "profile/profilesession.h"
#include "profile/profilestore.h"
#include "shields/shieldspanel.h"
#include "shields/shieldsstore.h"
#include "support/localhttpserver.h"
#include "support/localtlsfront.h"
#include "support/modaldialog.h"
#include "support/webenginetest.h"
#include "ui/mainwindow.h"
#include "ui/tabstrip.h"
#include "update/updatenetwork.h"
#include "userdata/userdata.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QWebEngineHistory>

#include <atomic>
#include <chrono>
#include <memory>
#include <semaphore>

using namespace orv;
using namespace orv::app;
using orv::test::HttpResponse;

namespace {

// Both ports are set in main before the application object exists, because the host-resolver rules
// that name them must already be in the Chromium switches; initTestCase then listens on exactly
// these ports, plain HTTP on serverPort and TLS on tlsPort.
quint16 serverPort = 0;
quint16 tlsPort = 0;

// Lets the thread pool finish whatever it still runs and delivers the signals of those results:
// a save that a second close would have started has reported back after this.
bool poolDrained()
{
    // Waits up to 60 s for every pool task and gives false if some still run. Finished tasks
    // report through queued signals, so sendPostedEvents and processEvents must follow before a
    // test counts finished signals or saves; otherwise a late second save would go unseen.
    if (!QThreadPool::globalInstance()->waitForDone(60000))
        return false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return true;
}

// Wraps body in a minimal HTML document whose title the window shows: page("Eins", "<p>eins</p>")
// gives a document titled Eins, which typedAddressOpensAndWordsSearch expects at the start of the
// window title.
HttpResponse page(const QByteArray &title, const QByteArray &body)
{
    HttpResponse response;
    response.body = "<!doctype html><html><head><title>" + title + "</title></head><body>" + body
        + "</body></html>";
    return response;
}

// Waits until the tab has finished loading the address.
bool waitForPage(BrowserTab *tab, const QString &url)
{
    // All three conditions are needed: the address changes when a navigation starts, before the
    // content has arrived, so checking the address alone could pass on a page still loading. Gives
    // up after 30 s.
    const bool loaded = QTest::qWaitFor(
        [&] { return tab->currentUrl() == url && !tab->isLoading() && tab->progress() == 100; },
        30000);
    // On a timeout the tab's state goes to the log, so a failing check shows where the load
    // stopped: another address, still loading, or progress short of 100.
    if (!loaded)
        qWarning("tab at %s (loading %d, progress %d, shown %s)", qPrintable(tab->currentUrl()),
            tab->isLoading(), tab->progress(), qPrintable(tab->displayUrl()));
    return loaded;
}

QLineEdit *addressEdit(MainWindow *window)
{
    // Looked up by object name on every call instead of kept in a member, since every test opens a
    // new window.
    return window->findChild<QLineEdit *>(QStringLiteral("Address"));
}

QString toastText(MainWindow *window)
{
    auto *toast = window->findChild<QFrame *>(QStringLiteral("Toast"));
    // Empty unless a toast exists and is visible, so text left in a hidden toast never counts; the
    // text is that of the first QLabel child of the toast.
    return toast && toast->isVisible() ? toast->findChild<QLabel *>()->text() : QString();
}

// Notes every object that is shown.
class ShowRecorder : public QObject
{
public:
    explicit ShowRecorder(QSet<QObject *> *shown)
        : m_shown(shown)
    { }

protected:
    // Only records and returns false, so every Show event still reaches its object. Installed on
    // qApp it sees the Show of every widget in the process, which backgroundTabsLoadUnseen needs
    // to prove that a view was never shown.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            m_shown->insert(watched);
        return false;
    }

private:
    // Not owned: the caller's set must outlive the filter's installation.
    QSet<QObject *> *m_shown;
};

} // namespace

// Each test opens its own window with a new profile through openWindow, and cleanup closes it
// again; the HTTP server and the TLS front live for the whole run and are set up once in
// initTestCase.
class TestMainWindow : public QObject
{
    Q_OBJECT
private:
    test::LocalHttpServer m_server;
    // The search engine speaks https; its stand-in is the local server behind TLS.
    test::LocalTlsFront m_tls;
    // The window gets a raw pointer to the engine, so each teardown in this class resets the
    // window first and the engine after it.
    std::unique_ptr<BrowserEngine> m_engine;
    std::unique_ptr<MainWindow> m_window;
    // Reset to defaults in openWindow, so no test sees settings that an earlier window changed.
    core::AppSettings m_settings;
    // Id of the profile the last openWindow created; the saving tests use it to find the profile's
    // container file.
    QString m_profileId;

    // Creates a new profile session per call and the engine that owns it. Before the window exists
    // it sets the filter list server, switches the HTTPS upgrade off in the default shields and
    // turns tab restoring off; backgroundTabsLoadUnseen relies on the window opening exactly
    // startUrls.
    void openWindow(const QStringList &startUrls = {}, bool crashRecovered = false)
    {
        std::unique_ptr<ProfileSession> session =
            ProfileSession::create(QStringLiteral("Fenster"), true, QString());
        m_profileId = session->info().id;
        m_engine = std::make_unique<BrowserEngine>(std::move(session));
        // The start-up list downloads go to a closed local port, never to the list publishers.
        m_engine->setFilterListServer(QUrl(QStringLiteral("http://127.0.0.1:9")));
        core::SiteShields defaults = m_engine->shields().defaults();
        defaults.httpsUpgrade = false;
        m_engine->shields().setDefaults(defaults);
        m_engine->userData()->restoreTabs = false;
        m_settings = core::AppSettings();
        m_window = std::make_unique<MainWindow>(
            m_engine.get(), m_settings, startUrls, crashRecovered, true);
        m_window->show();
        m_window->activateWindow();
        // A failed QVERIFY here returns only from this helper; the calling test goes on and does
        // not learn that the window never became active.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    // Closes the window as the user does and waits for the profile to be saved.
    void closeWindow()
    {
        // Tests that close and reset the window themselves leave it null, and cleanup then has
        // nothing to do.
        if (!m_window)
            return;
        QSignalSpy finished(m_window.get(), &MainWindow::finished);
        m_window->close();
        // The spy exists before close(), and accepting size() == 1 covers a finished signal that
        // arrived before wait() began; the first close only starts the save.
        QVERIFY(finished.wait(30000) || finished.size() == 1);
        // After finishing, this second close is the one that hides the window, as
        // closingSavesProfileOnce checks.
        m_window->close();
        m_window.reset();
        m_engine.reset();
    }

    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Keys go where a user's keys would go, to the widget with focus, so a shortcut is tried
        // from wherever the previous step left the focus; the window takes them when nothing has
        // focus.
        QWidget *target = QApplication::focusWidget();
        QTest::keyClick(target ? target : m_window.get(), Qt::Key(key), modifiers);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.listen(serverPort));
        // The TLS front forwards to the plain server, so one route table answers both the http and
        // the https requests.
        QVERIFY(m_tls.listen(tlsPort, serverPort));
        // The window's start-up update check asks the local server, never the real one.
        setUpdateServerForTesting(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(serverPort)));
        m_server.route("site.test", "/eins.html", page("Eins", "<p>eins</p>"));
        m_server.route("site.test", "/zwei.html", page("Zwei", "<p>zwei</p>"));
        m_server.route("site.test", "/drei.html", page("Drei", "<p>drei</p>"));
        // The link is a 400 by 200 pixel block near the top left of the page, so the click at
        // (100, 60) in blankTargetOpensTab lands on it.
        m_server.route("site.test", "/links.html",
            page("Links",
                "<a id=neu href=\"http://other.test/ziel.html\" target=_blank "
                "style=\"display:block;width:400px;height:200px\">neu</a>"));
        m_server.route("other.test", "/ziel.html", page("Ziel", "<p>ziel</p>"));
        // Apfel occurs three times, which gives the find bar its total of 3 in
        // historyReloadAndFind.
        m_server.route(
            "site.test", "/finden.html", page("Finden", "<p>Apfel Birne Apfel Kirsche Apfel</p>"));
        m_server.route("", "/", page("Suche", "<p>suche</p>"));
    }

    void cleanup() { closeWindow(); }

    void windowGeometry_data()
    {
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<QRect>("expected");
        const QRect screen(0, 0, 1920, 1080);
        QTest::newRow("stored on screen") << QRect(100, 100, 900, 700) << QRect(100, 100, 900, 700);
        // The fallback of 1280 by 820 sits centred on the 1920 by 1080 screen: (1920 - 1280) / 2 =
        // 320 and (1080 - 820) / 2 = 130. A stored rectangle below the 640 by 420 minimum, off
        // every screen, or with only 40 pixels on it at x = 1880 falls back to it.
        QTest::newRow("none stored") << QRect() << QRect(320, 130, 1280, 820);
        QTest::newRow("too small") << QRect(100, 100, 600, 400) << QRect(320, 130, 1280, 820);
        QTest::newRow("screen gone") << QRect(3000, 100, 900, 700) << QRect(320, 130, 1280, 820);
        QTest::newRow("only the edge on screen")
            << QRect(1880, 100, 900, 700) << QRect(320, 130, 1280, 820);
        Q_UNUSED(screen)
    }

    void windowGeometry()
    {
        QFETCH(QRect, stored);
        QFETCH(QRect, expected);
        const QRect screen(0, 0, 1920, 1080);
        QCOMPARE(MainWindow::initialGeometry(stored, QSize(640, 420), {screen}, screen), expected);
        // A small screen keeps 20 pixels free on every side.
        const QRect small(0, 0, 1024, 768);
        // 1024 - 2 * 20 = 984 and 768 - 2 * 20 = 728.
        QCOMPARE(MainWindow::initialGeometry(QRect(), QSize(640, 420), {small}, small),
            QRect(20, 20, 984, 728));
    }

    void chromeTexts_data()
    {
        QTest::addColumn<int>("blocked");
        QTest::addColumn<QString>("badge");
        QTest::newRow("1") << 1 << QStringLiteral("1");
        QTest::newRow("99") << 99 << QStringLiteral("99");
        // Counts above 99 are capped: 100 shows as 99+.
        QTest::newRow("100") << 100 << QStringLiteral("99+");
    }

    void chromeTexts()
    {
        QFETCH(int, blocked);
        QFETCH(QString, badge);
        QCOMPARE(MainWindow::badgeText(blocked), badge);
        // Zoom level 1 reads 120 % and -1 reads 83 %, that is 1.2 and 1 / 1.2 = 0.833 as rounded
        // percentages; these checks run once per badge row.
        QCOMPARE(MainWindow::zoomText(1), QStringLiteral("120 %"));
        QCOMPARE(MainWindow::zoomText(-1), QStringLiteral("83 %"));
    }

    void typedAddressOpensAndWordsSearch()
    {
        openWindow();
        QCOMPARE(m_window->tabs().size(), 1);
        BrowserTab *tab = m_window->currentTab();
        QLineEdit *address = addressEdit(m_window.get());

        press(Qt::Key_L, Qt::ControlModifier);
        // QTRY waits because the focus change may only arrive through the event loop.
        QTRY_VERIFY(address->hasFocus());
        QTest::keyClicks(address, QStringLiteral("http://site.test/eins.html"));
        QTest::keyClick(address, Qt::Key_Return);
        QVERIFY(waitForPage(tab, QStringLiteral("http://site.test/eins.html")));
        // Exactly one request proves the page was fetched once, not fetched twice.
        QCOMPARE(m_server.count("site.test", "/eins.html"), 1);
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Eins – Veilport"));
        QCOMPARE(address->text(), QStringLiteral("http://site.test/eins.html"));

        // Words go to the configured search engine, whose host is mapped to the local server.
        m_engine->userData()->searchEngine = QStringLiteral("duckduckgo");
        press(Qt::Key_L, Qt::ControlModifier);
        QTest::keyClicks(address, QStringLiteral("zwei worte"));
        QTest::keyClick(address, Qt::Key_Return);
        // The typed words are percent-encoded into the query, the space becoming %20.
        QVERIFY(waitForPage(tab, QStringLiteral("https://duckduckgo.com/?q=zwei%20worte")));
        const QList<test::HttpRequest> requests = m_server.requests();
        // duckduckgo.com is mapped to the TLS front, which marks what it forwards with x-tls 1, so
        // this request proves the search went over https and not plain http.
        QVERIFY(std::any_of(requests.cbegin(), requests.cend(), [](const test::HttpRequest &r) {
            return r.host == "duckduckgo.com" && r.target == "/?q=zwei%20worte"
                && r.headers.value("x-tls") == "1";
        }));
    }

    void suggestionsRankAndKeysPick()
    {
        openWindow();
        BrowserTab *tab = m_window->currentTab();
        // Both the visited page's title and the bookmark's title contain the typed zweit, so each
        // gives one suggestion row besides the typed text itself.
        m_engine->userData()->recordVisit(
            QStringLiteral("http://site.test/zwei.html"), QStringLiteral("Zweite Seite"));
        m_engine->userData()->addBookmark(
            QStringLiteral("Zweites Lesezeichen"), QStringLiteral("http://site.test/drei.html"));

        QLineEdit *address = addressEdit(m_window.get());
        press(Qt::Key_L, Qt::ControlModifier);
        QTest::keyClicks(address, QStringLiteral("zweit"));
        // The suggestion popup shares its look, and so its name, with the shields panel.
        QFrame *popup = nullptr;
        // Of the frames named Popup, the last one that is not the shields panel is taken.
        for (QFrame *frame : m_window->findChildren<QFrame *>(QStringLiteral("Popup"))) {
            if (!qobject_cast<ShieldsPanel *>(frame))
                popup = frame;
        }
        QTRY_VERIFY(popup->isVisible());
        QList<QFrame *> rows;
        // Suggestion rows are the visible QFrame children that carry a value property; the order
        // of the two stored entries is left open, only the typed text must come first.
        for (QObject *child : popup->children()) {
            auto *row = qobject_cast<QFrame *>(child);
            if (row && !row->isHidden() && row->property("value").isValid())
                rows.append(row);
        }
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0)->property("value").toString(), QStringLiteral("zweit"));
        QStringList values {
            rows.at(1)->property("value").toString(), rows.at(2)->property("value").toString()};
        QVERIFY(values.contains(QStringLiteral("http://site.test/zwei.html")));
        QVERIFY(values.contains(QStringLiteral("http://site.test/drei.html")));

        // Down selects the first row and puts its value into the box, Up leaves the text.
        QTest::keyClick(address, Qt::Key_Down);
        // The first Down selects the first row, whose value is the typed text itself, so the box
        // is unchanged; the second Down selects a stored entry and puts its address into the box.
        QCOMPARE(address->text(), QStringLiteral("zweit"));
        QTest::keyClick(address, Qt::Key_Down);
        const QString picked = rows.at(1)->property("value").toString();
        QCOMPARE(address->text(), picked);
        QVERIFY(rows.at(1)->property("selected").toBool());
        QVERIFY(popup->isVisible());
        // Return loads the selected value and closes the popup.
        QTest::keyClick(address, Qt::Key_Return);
        QVERIFY(waitForPage(tab, picked));
        QVERIFY(!popup->isVisible());

        // Only spaces hide the popup.
        press(Qt::Key_L, Qt::ControlModifier);
        QTest::keyClicks(address, QStringLiteral("   "));
        QVERIFY(!popup->isVisible());
    }

    void shortcutsManageTabs()
    {
        openWindow({QStringLiteral("http://site.test/eins.html")});
        BrowserTab *first = m_window->currentTab();
        QVERIFY(waitForPage(first, QStringLiteral("http://site.test/eins.html")));

        // Ctrl+T opens a second tab, makes it current and moves the focus into the address box.
        press(Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(m_window->tabs().size(), 2);
        BrowserTab *second = m_window->currentTab();
        QVERIFY(second != first);
        QTRY_VERIFY(addressEdit(m_window.get())->hasFocus());
        second->load(QStringLiteral("http://site.test/zwei.html"));
        QVERIFY(waitForPage(second, QStringLiteral("http://site.test/zwei.html")));

        // Ctrl+Tab wraps from the last tab to the first, Ctrl+Shift+Tab back again.
        press(Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(m_window->currentTab(), first);
        press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(m_window->currentTab(), second);
        press(Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(m_window->currentTab(), first);
        // With two tabs Ctrl+9 goes to the last tab, and Ctrl+5, beyond the count, leaves the
        // current one.
        press(Qt::Key_9, Qt::ControlModifier);
        QCOMPARE(m_window->currentTab(), second);
        press(Qt::Key_5, Qt::ControlModifier);
        QCOMPARE(m_window->currentTab(), second);

        // Ctrl+W closes the current tab; Ctrl+Shift+T brings its page back.
        press(Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(m_window->tabs().size(), 1);
        QCOMPARE(m_window->currentTab(), first);
        // Only the closed tab's address is remembered, and reopening takes it off the list again.
        QCOMPARE(
            m_window->closedUrls(), QList<QString> {QStringLiteral("http://site.test/zwei.html")});
        press(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(m_window->tabs().size(), 2);
        QVERIFY(waitForPage(m_window->currentTab(), QStringLiteral("http://site.test/zwei.html")));
        QVERIFY(m_window->closedUrls().isEmpty());

        // Closing the only tab leaves a new one on the start page.
        press(Qt::Key_W, Qt::ControlModifier);
        press(Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(m_window->tabs().size(), 1);
        QVERIFY(m_window->currentTab()->displayUrl().isEmpty());
    }

    void historyReloadAndFind()
    {
        openWindow({QStringLiteral("http://site.test/eins.html")});
        BrowserTab *tab = m_window->currentTab();
        QVERIFY(waitForPage(tab, QStringLiteral("http://site.test/eins.html")));
        tab->load(QStringLiteral("http://site.test/finden.html"));
        QVERIFY(waitForPage(tab, QStringLiteral("http://site.test/finden.html")));

        // Alt+Left and Alt+Right walk the tab's history back and forward.
        press(Qt::Key_Left, Qt::AltModifier);
        QVERIFY(waitForPage(tab, QStringLiteral("http://site.test/eins.html")));
        press(Qt::Key_Right, Qt::AltModifier);
        QVERIFY(waitForPage(tab, QStringLiteral("http://site.test/finden.html")));

        // The server count, not the tab state, proves that F5 fetched the page again: address and
        // progress are the same before and after a reload.
        const int before = m_server.count("site.test", "/finden.html");
        press(Qt::Key_F5);
        QTRY_COMPARE_WITH_TIMEOUT(m_server.count("site.test", "/finden.html"), before + 1, 30000);
        QVERIFY(waitForPage(tab, QStringLiteral("http://site.test/finden.html")));

        press(Qt::Key_F, Qt::ControlModifier);
        auto *findBar = m_window->findChild<QFrame *>(QStringLiteral("FindBar"));
        QVERIFY(findBar->isVisible());
        QLineEdit *find = findBar->findChild<QLineEdit *>();
        QTRY_VERIFY(find->hasFocus());
        auto *count = findBar->findChild<QLabel *>(QStringLiteral("Mute"));
        QTest::keyClicks(find, QStringLiteral("Apfel"));
        // Counts read position of total: typing finds the first of three, Return the next,
        // Shift+Return the previous; clearing the text clears the count, and a word not on the
        // page reads keine.
        QTRY_COMPARE(count->text(), QStringLiteral("1 von 3"));
        QTest::keyClick(find, Qt::Key_Return);
        QTRY_COMPARE(count->text(), QStringLiteral("2 von 3"));
        QTest::keyClick(find, Qt::Key_Return, Qt::ShiftModifier);
        QTRY_COMPARE(count->text(), QStringLiteral("1 von 3"));
        find->clear();
        QTRY_COMPARE(count->text(), QString());
        QTest::keyClicks(find, QStringLiteral("Banane"));
        QTRY_COMPARE(count->text(), QStringLiteral("keine"));
        QTest::keyClick(find, Qt::Key_Escape);
        QVERIFY(!findBar->isVisible());
    }

    void blankTargetOpensTab()
    {
        openWindow({QStringLiteral("http://site.test/links.html")});
        BrowserTab *tab = m_window->currentTab();
        QVERIFY(waitForPage(tab, QStringLiteral("http://site.test/links.html")));
        // The click goes to the view's focus proxy when there is one, otherwise to the view; the
        // link opens in a new tab placed right after the current one and made current.
        QWidget *view = tab->view()->focusProxy() ? tab->view()->focusProxy() : tab->view();
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(100, 60));
        QTRY_COMPARE_WITH_TIMEOUT(m_window->tabs().size(), 2, 30000);
        QCOMPARE(m_window->tabs().at(1), m_window->currentTab());
        QVERIFY(waitForPage(m_window->currentTab(), QStringLiteral("http://other.test/ziel.html")));
    }

    void dragReordersTabs()
    {
        openWindow({QStringLiteral("http://site.test/eins.html"),
            QStringLiteral("http://site.test/zwei.html"),
            QStringLiteral("http://site.test/drei.html")});
        const QList<BrowserTab *> before = m_window->tabs();
        auto *strip = m_window->findChild<TabStrip *>();
        // Drags the first tab onto the third: a small move first, then the jump to the third tab's
        // centre, and the first tab ends up last.
        const QPoint start = strip->tabRect(0).center();
        const QPoint end = strip->tabRect(2).center();
        QTest::mousePress(strip, Qt::LeftButton, {}, start);
        QTest::mouseMove(strip, start + QPoint(20, 0));
        QTest::mouseMove(strip, end);
        QTest::mouseRelease(strip, Qt::LeftButton, {}, end);
        QCOMPARE(
            m_window->tabs(), (QList<BrowserTab *> {before.at(1), before.at(2), before.at(0)}));
    }

    void shortcutTable_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("effect");
        QTest::newRow("new private tab")
            << QStringLiteral("Ctrl+Shift+N") << QStringLiteral("private");
        QTest::newRow("new tab") << QStringLiteral("Ctrl+T") << QStringLiteral("tab");
        // effect.mid(5) turns zoom 0.5 into the expected zoom level 0.5; Ctrl+= and Ctrl++ must
        // both zoom in.
        QTest::newRow("zoom in") << QStringLiteral("Ctrl++") << QStringLiteral("zoom 0.5");
        QTest::newRow("zoom in (=)") << QStringLiteral("Ctrl+=") << QStringLiteral("zoom 0.5");
        QTest::newRow("zoom out") << QStringLiteral("Ctrl+-") << QStringLiteral("zoom -0.5");
        QTest::newRow("fullscreen") << QStringLiteral("F11") << QStringLiteral("fullscreen");
        QTest::newRow("bookmarks bar") << QStringLiteral("Ctrl+Shift+B") << QStringLiteral("bar");
        QTest::newRow("source of a web page")
            << QStringLiteral("Ctrl+U") << QStringLiteral("source");
        QTest::newRow("address box") << QStringLiteral("Alt+D") << QStringLiteral("address");
        QTest::newRow("home") << QStringLiteral("Alt+Home") << QStringLiteral("home");
    }

    void shortcutTable()
    {
        QFETCH(QString, keys);
        QFETCH(QString, effect);
        openWindow({QStringLiteral("http://site.test/eins.html")});
        BrowserTab *tab = m_window->currentTab();
        QVERIFY(waitForPage(tab, QStringLiteral("http://site.test/eins.html")));
        // The focus goes to the page first, so each shortcut is shown to work while the web view
        // has the focus, and Alt+D has a loaded address to select.
        tab->view()->setFocus();
        // QKeySequence parses the text; its first combination is split into the key and modifiers
        // that press() sends.
        const QKeyCombination combination = QKeySequence(keys)[0];
        press(combination.key(), combination.keyboardModifiers());

        if (effect == QLatin1String("private") || effect == QLatin1String("tab")) {
            QCOMPARE(m_window->tabs().size(), 2);
            QCOMPARE(m_window->currentTab()->isPrivate(), effect == QLatin1String("private"));
        } else if (effect.startsWith(QLatin1String("zoom"))) {
            QCOMPARE(tab->zoomLevel(), effect.mid(5).toDouble());
            auto *zoom = m_window->findChild<QToolButton *>(QStringLiteral("Zoom"));
            QVERIFY(zoom->isVisible());
        } else if (effect == QLatin1String("fullscreen")) {
            QVERIFY(m_window->isFullscreenMode());
            QVERIFY(!m_window->findChild<QWidget *>(QStringLiteral("ToolBar"))->isVisible());
            // Escape only leaves fullscreen.
            press(Qt::Key_Escape);
            QVERIFY(!m_window->isFullscreenMode());
            QVERIFY(m_window->findChild<QWidget *>(QStringLiteral("ToolBar"))->isVisible());
        } else if (effect == QLatin1String("bar")) {
            // One press of Ctrl+Shift+B is expected to leave the bar off, both in the stored
            // setting and on screen.
            QVERIFY(!m_engine->userData()->showBookmarksBar);
            QVERIFY(!m_window->findChild<QWidget *>(QStringLiteral("BookmarksBar"))->isVisible());
        } else if (effect == QLatin1String("source")) {
            QCOMPARE(m_window->tabs().size(), 2);
            // The page source opens in a new tab whose address is view-source: followed by the
            // page's address.
            QTRY_VERIFY(m_window->currentTab()->currentUrl().startsWith(
                QStringLiteral("view-source:http://site.test/eins.html")));
        } else if (effect == QLatin1String("address")) {
            QTRY_VERIFY(addressEdit(m_window.get())->hasFocus());
            QTRY_COMPARE(addressEdit(m_window.get())->selectedText(),
                QStringLiteral("http://site.test/eins.html"));
        } else if (effect == QLatin1String("home")) {
            // Alt+Home loads the internal start page, whose address the box does not show.
            QTRY_VERIFY(tab->currentUrl().startsWith(QStringLiteral("orv://start")));
            QVERIFY(tab->displayUrl().isEmpty());
        }
    }

    // The lock stands only for a page the engine loaded over a connection it trusts.
    void securityIcon_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("failed"); // the load ends on the error page
        QTest::addColumn<bool>("typeOver");
        QTest::addColumn<bool>("lock");
        // duckduckgo.com is mapped to the TLS front, while kaputt.test falls under *.test and
        // reaches the plain server.
        const QString secure = QStringLiteral("https://duckduckgo.com/");
        // The mapped host answers plain HTTP: the TLS handshake fails.
        const QString broken = QStringLiteral("https://kaputt.test/");
        QTest::newRow("https page") << secure << false << false << true;
        QTest::newRow("https error page") << broken << true << false << false;
        QTest::newRow("typing over an https page") << secure << false << true << false;
        QTest::newRow("internal page") << QStringLiteral("orv://start/") << false << false << false;
    }

    void securityIcon()
    {
        QFETCH(QString, url);
        QFETCH(bool, failed);
        QFETCH(bool, typeOver);
        QFETCH(bool, lock);
        openWindow({QStringLiteral("http://site.test/eins.html")});
        BrowserTab *tab = m_window->currentTab();
        QVERIFY(waitForPage(tab, QStringLiteral("http://site.test/eins.html")));
        tab->load(url);
        if (failed)
            QTRY_COMPARE_WITH_TIMEOUT(tab->failedUrl(), url, 30000);
        else
            QVERIFY(waitForPage(tab, url));
        if (typeOver) {
            press(Qt::Key_L, Qt::ControlModifier);
            QTest::keyClicks(addressEdit(m_window.get()), QStringLiteral("andere"));
        }
        auto *icon = m_window->findChild<QLabel *>(QStringLiteral("SecurityIcon"));
        // The lock is recognised by its tooltip text.
        QTRY_COMPARE(icon->toolTip() == QStringLiteral("Sichere Verbindung (HTTPS)"), lock);
        // In these rows isSecure stays true while the user types over a secure page and on
        // internal pages, though no lock shows then; it is false only after the failed load.
        QCOMPARE(tab->isSecure(), lock || typeOver || url.startsWith(QLatin1String("orv:")));
    }

    // A private tab colours the toolbar and the address box and says so in the box; a normal
    // tab in the same window does not.
    void privateAccent_data()
    {
        QTest::addColumn<bool>("isPrivate");
        QTest::newRow("private tab") << true;
        QTest::newRow("normal tab") << false;
    }

    void privateAccent()
    {
        QFETCH(bool, isPrivate);
        openWindow({QStringLiteral("http://site.test/eins.html")});
        BrowserTab *normal = m_window->currentTab();
        // Ctrl+Shift+N opens a private tab on the internal private page, which leaves the address
        // box empty.
        press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        BrowserTab *privateTab = m_window->currentTab();
        QVERIFY(privateTab->isPrivate());
        QTRY_VERIFY(privateTab->currentUrl().startsWith(QStringLiteral("orv://privat")));
        QVERIFY(privateTab->displayUrl().isEmpty());
        // Both tabs stay open and only the current one changes, so the accent follows the current
        // tab, not the window.
        m_window->setCurrentTab(isPrivate ? privateTab : normal);
        auto *toolBar = m_window->findChild<QWidget *>(QStringLiteral("ToolBar"));
        auto *box = m_window->findChild<QFrame *>(QStringLiteral("AddressBox"));
        auto *chip = m_window->findChild<QToolButton *>(QStringLiteral("PrivateChip"));
        // The accent is read from the private property of the toolbar and the address box.
        QCOMPARE(toolBar->property("private").toBool(), isPrivate);
        QCOMPARE(box->property("private").toBool(), isPrivate);
        QCOMPARE(chip->isVisible(), isPrivate);
    }

    // "Jetzt aktualisieren" with every list failing names the failures instead of a success.
    void updateReportsFailedLists()
    {
        openWindow();
        // The list server is a closed local port: every download is refused.
        m_engine->updateFilterLists(true);
        QTRY_VERIFY_WITH_TIMEOUT(
            toastText(m_window.get()).startsWith(QStringLiteral("Filterlisten nicht aktualisiert")),
            30000);
        const QString text = toastText(m_window.get());
        const int lists = int(m_engine->filterLists()->enabledLists().size());
        // The text depends on how many lists are enabled: with one list it names the error, with
        // three it reads alle 3 Listen fehlgeschlagen (Verbindung abgelehnt).
        QVERIFY2(text.contains(lists == 1 ? QStringLiteral("Verbindung abgelehnt")
                                          : QStringLiteral("alle %1 Listen fehlgeschlagen "
                                                           "(Verbindung abgelehnt)")
                                                .arg(lists)),
            qPrintable(text));
        QVERIFY(!text.startsWith(QStringLiteral("Filterlisten aktualisiert")));
    }

    // Ctrl+Shift+T puts a closed tab back where it was, with the pages before it.
    void reopenedTabKeepsPlaceAndHistory()
    {
        openWindow({QStringLiteral("http://site.test/eins.html"),
            QStringLiteral("http://site.test/zwei.html"),
            QStringLiteral("http://site.test/drei.html")});
        BrowserTab *middle = m_window->tabs().at(1);
        QVERIFY(waitForPage(middle, QStringLiteral("http://site.test/zwei.html")));
        middle->load(QStringLiteral("http://site.test/finden.html"));
        QVERIFY(waitForPage(middle, QStringLiteral("http://site.test/finden.html")));
        // The middle tab holds two pages when it closes, so the reopened tab must come back at
        // index 1 and still go back from finden.html to zwei.html.
        m_window->closeTab(middle);
        QCOMPARE(m_window->tabs().size(), 2);

        press(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(m_window->tabs().size(), 3);
        BrowserTab *back = m_window->currentTab();
        QCOMPARE(m_window->tabs().indexOf(back), 1);
        QVERIFY(waitForPage(back, QStringLiteral("http://site.test/finden.html")));
        QVERIFY(back->page()->history()->canGoBack());
        press(Qt::Key_Left, Qt::AltModifier);
        QVERIFY(waitForPage(back, QStringLiteral("http://site.test/zwei.html")));
    }

    void privateTabsAndToast()
    {
        openWindow();
        press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        BrowserTab *first = m_window->currentTab();
        QVERIFY(first->isPrivate());
        press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        // A second private tab opened and closed again leaves the first one open, so no toast
        // about the last private tab yet; closing the first then shows it.
        press(Qt::Key_W, Qt::ControlModifier);
        QVERIFY(!toastText(m_window.get()).startsWith(QStringLiteral("Letzter privater Tab")));
        m_window->closeTab(first);
        QCOMPARE(toastText(m_window.get()),
            QStringLiteral("Letzter privater Tab geschlossen – private Daten sind gelöscht."));
        // Private tabs are not remembered for reopening.
        QVERIFY(m_window->closedUrls().isEmpty());
    }

    void handOverOpensResolvedTab()
    {
        openWindow();
        m_window->openFromOtherInstance(
            {QStringLiteral("http://site.test/drei.html"), QStringLiteral("drei worte")});
        // The window starts with one tab and gets one per entry, hence three; the words become a
        // search, and the check on the current tab shows the last opened tab is the one shown.
        QCOMPARE(m_window->tabs().size(), 3);
        QVERIFY(waitForPage(m_window->tabs().at(1), QStringLiteral("http://site.test/drei.html")));
        // Words are resolved into a search, as if typed into the address box.
        QTRY_VERIFY(m_window->currentTab()->currentUrl().startsWith(
            QStringLiteral("https://duckduckgo.com/?q=drei%20worte")));
    }

    void crashRecoveredToast()
    {
        // crashRecovered set to true makes the window report the restored session in a toast.
        openWindow({}, true);
        QTRY_COMPARE(toastText(m_window.get()),
            QStringLiteral("Letzte Sitzung wurde nach einem Absturz wiederhergestellt."));
    }

    // The periodic save runs beside the GUI thread: it only goes on once the GUI thread has
    // answered it, which a GUI thread held up by the save could not do.
    void autosaveWritesWhileResponsive()
    {
        using namespace std::chrono_literals;
        openWindow({QStringLiteral("http://site.test/eins.html")});
        const QString container = core::ProfileStore().containerPath(m_profileId);
        const QDateTime before = QFileInfo(container).lastModified();
        QTest::qWait(20);
        auto *timer = m_window->findChild<QTimer *>(QStringLiteral("AutosaveTimer"));
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        // The interval is the profile's autosave minutes in milliseconds: 5 minutes give 300000.
        QCOMPARE(timer->interval(), m_engine->userData()->autoSaveMinutes * 60000);

        // Shared with the saving thread, which may outlive a failed check.
        struct RoundTrip
        {
            std::binary_semaphore answered {0};
            std::atomic<int> saves {0};
            std::atomic<bool> unanswered {false};
        };
        const auto trip = std::make_shared<RoundTrip>();
        const QPointer<MainWindow> window = m_window.get();
        // Runs on the saving thread: counts the save, queues a release of the semaphore onto the
        // GUI thread with the window as context, and waits up to 20 s; a GUI thread held up by the
        // save would never run the queued call, and unanswered would be set.
        ProfileSession::setSaveHook([trip, window] {
            ++trip->saves;
            QMetaObject::invokeMethod(
                window, [trip] { trip->answered.release(); }, Qt::QueuedConnection);
            if (!trip->answered.try_acquire_for(20s))
                trip->unanswered = true;
        });
        // Removes the hook on every way out of the test, failed checks included, so later tests
        // save without it.
        const auto unhook = qScopeGuard([] { ProfileSession::setSaveHook({}); });
        // Once, now.
        timer->setSingleShot(true);
        // The window's own timer, restarted as single shot after 10 ms, triggers one save now
        // instead of after minutes; the 40 s wait covers the hook's 20 s.
        timer->start(10);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(container).lastModified() > before, 40000);
        QCOMPARE(trip->saves.load(), 1);
        QVERIFY(!trip->unanswered);
    }

    void closingSavesProfileOnce()
    {
        openWindow({QStringLiteral("http://site.test/eins.html"),
            QStringLiteral("http://site.test/zwei.html")});
        QVERIFY(waitForPage(m_window->tabs().at(1), QStringLiteral("http://site.test/zwei.html")));
        const QString container = core::ProfileStore().containerPath(m_profileId);
        const QByteArray before = core::readFile(container);
        const QString workdir = m_engine->session()->workdir();
        QVERIFY(QFileInfo::exists(workdir));

        // Shared because the hook runs on the saving thread.
        auto saves = std::make_shared<std::atomic<int>>(0);
        ProfileSession::setSaveHook([saves] { ++*saves; });
        const auto unhook = qScopeGuard([] { ProfileSession::setSaveHook({}); });
        QSignalSpy finished(m_window.get(), &MainWindow::finished);
        press(Qt::Key_Q, Qt::ControlModifier);
        // Ctrl+Q alone starts the close: the pages go behind the saving overlay.
        QVERIFY(m_window->findChild<QWidget *>(QStringLiteral("SavingOverlay"))->isVisible());
        // A second close while saving changes nothing.
        m_window->close();
        QVERIFY(finished.wait(30000));
        // Drained before counting, so a second save started by the second close would already be
        // counted.
        QVERIFY(poolDrained());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(saves->load(), 1);
        // The container was rewritten and the working folder removed, and the last tabs are both
        // web pages in their order.
        QVERIFY(core::readFile(container) != before);
        QVERIFY(!QFileInfo::exists(workdir));
        QCOMPARE(m_engine->userData()->lastTabs,
            (QStringList {QStringLiteral("http://site.test/eins.html"),
                QStringLiteral("http://site.test/zwei.html")}));
        // After finishing, close() hides the window.
        m_window->close();
        QVERIFY(!m_window->isVisible());
        m_window.reset();
        m_engine.reset();
    }

    // Tabs opened behind the current one load on their own, internal pages included, without
    // ever being shown, and every web tab among them is kept for the next start.
    void backgroundTabsLoadUnseen()
    {
        const QStringList urls {QStringLiteral("http://site.test/eins.html"),
            QStringLiteral("http://site.test/zwei.html"), QStringLiteral("orv://start/"),
            QStringLiteral("http://site.test/drei.html")};
        QSet<QObject *> shown;
        // Installed before the window exists, so every Show from construction on is recorded.
        ShowRecorder recorder(&shown);
        qApp->installEventFilter(&recorder);
        openWindow(urls);
        const QList<BrowserTab *> tabs = m_window->tabs();
        QCOMPARE(tabs.size(), urls.size());
        QCOMPARE(m_window->currentTab(), tabs.first());
        for (qsizetype i = 0; i < tabs.size(); ++i)
            QVERIFY2(waitForPage(tabs.at(i), urls.at(i)), qPrintable(urls.at(i)));
        qApp->removeEventFilter(&recorder);
        QCOMPARE(m_window->currentTab(), tabs.first());
        // Only the first tab, the current one, may have been shown; every other view never got a
        // Show event, and its page stays hidden.
        for (qsizetype i = 1; i < tabs.size(); ++i) {
            QVERIFY(!shown.contains(tabs.at(i)->view()));
            QVERIFY(!tabs.at(i)->page()->isVisible());
        }

        QSignalSpy finished(m_window.get(), &MainWindow::finished);
        m_window->close();
        QVERIFY(finished.wait(30000));
        // The internal start page at index 2 is not kept, so the stored list is the three web
        // addresses.
        QCOMPARE(
            m_engine->userData()->lastTabs, (QStringList {urls.at(0), urls.at(1), urls.at(3)}));
        m_window->close();
        m_window.reset();
        m_engine.reset();
    }

    // A close asked for from outside the window (a termination signal, the end of the desktop
    // session) while a question of the window waits for an answer: the question is dismissed,
    // and closeAndWait returns only once the profile is saved and the working folder gone.
    void outsideCloseDismissesQuestion()
    {
        openWindow();
        const QString workdir = m_engine->session()->workdir();
        QSignalSpy finished(m_window.get(), &MainWindow::finished);
        bool returned = false;
        qsizetype finishedOnReturn = 0;
        bool workdirOnReturn = true;
        // Registered before switchProfile, whose question runs a modal loop; the action runs
        // inside that loop, so closeAndWait is called while the question waits, as a close from
        // outside would be.
        test::whenModalShown([&](QWidget *) {
            m_window->closeAndWait();
            returned = true;
            finishedOnReturn = finished.size();
            workdirOnReturn = QFileInfo::exists(workdir);
        });
        // Returns only after the question is gone, so the values the action noted are read
        // afterwards.
        m_window->switchProfile();
        QVERIFY(returned);
        QCOMPARE(finishedOnReturn, 1);
        QVERIFY(!workdirOnReturn);
        // Dismissed, not confirmed: no profile switch follows.
        QVERIFY(!m_window->profileSwitchRequested());
        QVERIFY(poolDrained());
        // Still one finished signal after the pool drained: no second save or finish followed the
        // dismissed question.
        QCOMPARE(finished.size(), 1);
        m_window->close();
        QVERIFY(!m_window->isVisible());
        m_window.reset();
        m_engine.reset();
    }

    void failedSaveIsShownAndStillEnds()
    {
        openWindow();
        // A folder where the temporary container goes makes the final save fail.
        const QString blocker =
            core::ProfileStore().containerPath(m_profileId) + QStringLiteral(".neu");
        QVERIFY(QDir().mkpath(blocker));
        QString shown;
        // Collects every label text of the dialog that reports the failure and accepts it, so the
        // close goes on to finished.
        test::whenModalShown([&shown](QWidget *dialog) {
            for (QLabel *label : dialog->findChildren<QLabel *>())
                shown += label->text();
            static_cast<QDialog *>(dialog)->accept();
        });
        QSignalSpy finished(m_window.get(), &MainWindow::finished);
        m_window->close();
        QVERIFY(finished.wait(30000));
        QVERIFY(shown.contains(
            QStringLiteral("Das Profil konnte nicht vollständig gespeichert werden:")));
        // Removes the folder again so it does not stay in the profile store.
        QVERIFY(QDir(blocker).removeRecursively());
        m_window->close();
        m_window.reset();
        m_engine.reset();
    }
};

int main(int argc, char **argv)
{
    // Ports are reserved and the engine prepared before runWebEngineTest creates the application,
    // since prepareWebEngineTest must run before the application object exists.
    serverPort = test::reserveLocalPort();
    tlsPort = test::reserveLocalPort();
    // Every host ending in .test goes to the plain server and duckduckgo.com to the TLS front;
    // --ignore-certificate-errors lets Chromium accept the front's self-signed certificate.
    const QString rules = QStringLiteral("MAP *.test 127.0.0.1:%1, MAP duckduckgo.com 127.0.0.1:%2")
                              .arg(serverPort)
                              .arg(tlsPort);
    test::prepareWebEngineTest(rules, "--ignore-certificate-errors");
    return test::runWebEngineTest<TestMainWindow>(argc, argv);
}

#include "tst_mainwindow.moc"
