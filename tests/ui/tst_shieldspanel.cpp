// The shields panel of the main window on the real web engine: what it shows about the current
// tab, and that its changes reach the site's next requests. Plain HTTP goes to a local server,
// HTTPS through a local TLS front; the built-in tracker host and the test hosts map to them
// through Chromium's host-resolver rules.

#include "app/appsettings.h"
#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/browserview.h"
#include "profile/profilesession.h"
#include "shields/shieldspanel.h"
#include "shields/shieldsstore.h"
#include "support/localhttpserver.h"
#include "support/localtlsfront.h"
#include "support/modaldialog.h"
#include "support/webenginetest.h"
#include "ui/mainwindow.h"
#include "ui/theme.h"
#include "ui/toggleswitch.h"
#include "update/updatenetwork.h"
#include "userdata/userdata.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace orv;
using namespace orv::app;
using orv::test::HttpRequest;
using orv::test::HttpResponse;

namespace {

// Set in main before the test object exists, so the ports that initTestCase listens on are the
// same ones that main's host-resolver rules point at.
quint16 httpPort = 0;
quint16 tlsPort = 0;

// This is the address that every page except up.test embeds. It is also what the blocked-address
// list must show, so it has to match the script tag in the server's handler.
const QString trackerUrl = QStringLiteral("http://script.ioam.de/iam.js");

HttpResponse page(const QByteArray &title, const QByteArray &body = {})
{
    HttpResponse response;
    response.body = "<!doctype html><html><head><title>" + title + "</title></head><body>" + body
        + "</body></html>";
    return response;
}

// The handler and the final check of shieldsOffStopsTheUpgrade treat an x-tls header as the sign
// that a request came in through the TLS front rather than straight over HTTP.
bool overTls(const HttpRequest &request)
{
    return request.headers.contains("x-tls");
}

// All three conditions are needed because the URL can change before the load is done. It returns
// false after 30 s instead of failing by itself, so callers wrap it in QVERIFY.
bool waitForPage(BrowserTab *tab, const QString &url)
{
    return QTest::qWaitFor(
        [&] { return tab->currentUrl() == url && !tab->isLoading() && tab->progress() == 100; },
        30000);
}

// A missing label and a hidden one both give an empty string, so one comparison covers both cases.
QString labelText(QWidget *content, const char *name)
{
    auto *label = content->findChild<QLabel *>(QLatin1String(name));
    return label && !label->isHidden() ? label->text() : QString();
}

} // namespace

class TestShieldsPanel : public QObject
{
    Q_OBJECT
private:
    // The server and the TLS front live for the whole test case and keep one handler. The engine
    // and the window are made anew for each test and dropped in cleanup, the window first because
    // it is built on the engine's pointer.
    test::LocalHttpServer m_server;
    test::LocalTlsFront m_tls;
    std::unique_ptr<BrowserEngine> m_engine;
    std::unique_ptr<MainWindow> m_window;
    core::AppSettings m_settings;

    void openWindow(const QStringList &startUrls, bool httpsUpgrade)
    {
        // Each test gets a fresh profile, so shield entries stored by one test never carry over
        // into the next.
        m_engine = std::make_unique<BrowserEngine>(
            ProfileSession::create(QStringLiteral("Schild"), true, QString()));
        // The start-up list downloads go to a closed local port, never to the list publishers.
        m_engine->setFilterListServer(QUrl(QStringLiteral("http://127.0.0.1:9")));
        // The HTTPS-upgrade default is set before the window exists, so the start URLs already
        // load under it; restoreTabs is off so only startUrls open.
        core::SiteShields defaults = m_engine->shields().defaults();
        defaults.httpsUpgrade = httpsUpgrade;
        m_engine->shields().setDefaults(defaults);
        m_engine->userData()->restoreTabs = false;
        m_settings = core::AppSettings();
        m_window = std::make_unique<MainWindow>(m_engine.get(), m_settings, startUrls, false, true);
        m_window->show();
        m_window->activateWindow();
        // A failed QVERIFY here only leaves openWindow; QTest still records the failure for the
        // calling test.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    ShieldsPanel *showPanel()
    {
        // This only warns when the panel is missing or hidden, and may return null, so each caller
        // checks the result itself.
        m_window->showShieldsPanel();
        auto *panel = m_window->findChild<ShieldsPanel *>();
        if (!panel || !panel->isVisible())
            qWarning("the shields panel did not open");
        return panel;
    }

    // Waits for the store's change to come back as shieldsChanged, which rebuilds the panel.
    void waitForRebuild(QSignalSpy &spy)
    {
        // The store's signal may already have arrived before wait is called; wait then returns
        // false, but the spy still holds it. Clearing makes the next call wait for a new emission,
        // and processEvents runs the queued rebuild.
        QVERIFY(spy.wait(5000) || !spy.isEmpty());
        spy.clear();
        QApplication::processEvents();
    }

    // The tracker host resolves to the local server through the *.ioam.de rule, so its request log
    // shows whether the script got past the blocker.
    int trackerRequests() const { return m_server.count("script.ioam.de", "/iam.js"); }

private Q_SLOTS:
    void initTestCase()
    {
        // The server has to listen first, because the TLS front forwards to httpPort.
        QVERIFY(m_server.listen(httpPort));
        // The window's start-up update check asks the local server, never the real one.
        setUpdateServerForTesting(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(httpPort)));
        // HTTPS for *.test arrives here (rule *.test:443) and is passed on to the plain server.
        QVERIFY(m_tls.listen(tlsPort, httpPort));
        // up.test names its page after the transport it came in on, the tracker host serves a
        // small script, and every other host gets a page that loads the tracker.
        m_server.setHandler([](const HttpRequest &request) {
            if (request.host == "up.test")
                return page(overTls(request) ? "Sicher" : "Unsicher");
            if (request.host == "script.ioam.de") {
                HttpResponse script;
                script.contentType = "text/javascript";
                script.body = "window.tracked = true;";
                return script;
            }
            return page("Seite", "<script src=\"http://script.ioam.de/iam.js\"></script>");
        });
    }

    void cleanup()
    {
        // Tests that never opened a window leave nothing to close.
        if (!m_window)
            return;
        if (auto *panel = m_window->findChild<ShieldsPanel *>())
            panel->hide();
        // The spy is set up before close() so that a finished signal emitted during close is still
        // counted, which the size check allows for.
        QSignalSpy finished(m_window.get(), &MainWindow::finished);
        m_window->close();
        QVERIFY(finished.wait(30000) || finished.size() == 1);
        m_window->close();
        // The window goes before the engine it was built on.
        m_window.reset();
        m_engine.reset();
    }

    // The start page offers nothing to change. On a web page the card shows the tab's
    // counters; choosing no tracker blocking for the site stores it, reloads the tab and lets
    // the tracker through, and "Zurücksetzen" blocks it again.
    void trackersOffLetsTheTrackerThrough()
    {
        // With no start URL the tab shows the internal start page; with the upgrade off the
        // tracker's http address stays as it is.
        openWindow({}, false);
        ShieldsPanel *panel = showPanel();
        QVERIFY(panel && panel->isVisible());
        QCOMPARE(labelText(panel->content(), "PanelTitle"), QStringLiteral("Veilport"));
        QCOMPARE(labelText(panel->content(), "PanelStatus"), QStringLiteral("Interne Seite"));
        // On the internal page there is nothing to set: the switch is disabled and no selector,
        // hint or reset button exists, though the download card does.
        QVERIFY(!panel->content()
                     ->findChild<ToggleSwitch *>(QStringLiteral("ShieldsSwitch"))
                     ->isEnabled());
        QVERIFY(panel->content()->findChild<QFrame *>(QStringLiteral("DownloadCard")));
        QVERIFY(!panel->content()->findChild<QComboBox *>());
        QVERIFY(!panel->content()->findChild<QLabel *>(QStringLiteral("Hint")));
        QVERIFY(!panel->content()->findChild<QPushButton *>(QStringLiteral("Reset")));
        // The panel is hidden so that showPanel later reopens it and builds it for the web page.
        panel->hide();

        BrowserTab *tab = m_window->currentTab();
        const QString url = QStringLiteral("http://www.site.test/seite.html");
        tab->load(url);
        QVERIFY(waitForPage(tab, url));
        // The counter is updated asynchronously, hence QTRY. One block together with zero server
        // requests shows that the tracker was stopped before it reached the network.
        QTRY_COMPARE(tab->stats().blocked.load(), 1);
        QCOMPARE(trackerRequests(), 0);

        panel = showPanel();
        // The panel names the site without its www prefix.
        QCOMPARE(labelText(panel->content(), "PanelTitle"), QStringLiteral("site.test"));
        QCOMPARE(labelText(panel->content(), "PanelStatus"), QStringLiteral("Schutzschild ist AN"));
        QCOMPARE(labelText(panel->content(), "Big"), QStringLiteral("1"));
        auto *list = panel->content()->findChild<QToolButton *>(QStringLiteral("Row"));
        QCOMPARE(list->text(), QStringLiteral("Blockierte Adressen (1)"));
        auto *addresses = panel->content()->findChild<QScrollArea *>(QStringLiteral("BlockedUrls"));
        // The address list starts collapsed and opens only when its row is clicked.
        QVERIFY(addresses->isHidden());
        list->click();
        QVERIFY(addresses->isVisible());
        QCOMPARE(addresses->findChild<QLabel *>(QStringLiteral("Mono"))->toolTip(), trackerUrl);
        // There is no Reset while the site has no entry of its own.
        QVERIFY(!panel->content()->findChild<QPushButton *>(QStringLiteral("Reset")));

        // The spy is created before the change so that the store's emission cannot be missed.
        QSignalSpy rebuilt(m_engine.get(), &BrowserEngine::shieldsChanged);
        auto *trackers = panel->content()->findChild<QComboBox *>(QStringLiteral("tracker"));
        QCOMPARE(trackers->currentText(), QStringLiteral("Standard (Drittanbieter)"));
        // Index 0 is the Off level, as the store check that follows confirms.
        trackers->setCurrentIndex(0);
        QCOMPARE(m_engine->shields().forSite(QStringLiteral("site.test")).trackers,
            core::TrackerLevel::Off);
        // The reload lets the tracker through exactly once, and the block counter of the new load
        // drops to 0.
        QTRY_COMPARE_WITH_TIMEOUT(trackerRequests(), 1, 30000);
        QVERIFY(waitForPage(tab, url));
        QCOMPARE(tab->stats().blocked.load(), 0);
        waitForRebuild(rebuilt);
        QVERIFY(panel->isVisible());
        QTRY_COMPARE(labelText(panel->content(), "Big"), QStringLiteral("0"));
        QCOMPARE(
            panel->content()->findChild<QComboBox *>(QStringLiteral("tracker"))->currentIndex(), 0);

        // Back to the defaults: the entry goes and the tracker is blocked again.
        panel->content()->findChild<QPushButton *>(QStringLiteral("Reset"))->click();
        // Reset removes the site entry. The tab reloads with the defaults, the block counter
        // returns to 1, and the tracker's request count stays at 1.
        QVERIFY(!m_engine->shields().hasSite(QStringLiteral("site.test")));
        QTRY_COMPARE_WITH_TIMEOUT(tab->stats().blocked.load(), 1, 30000);
        QVERIFY(waitForPage(tab, url));
        QCOMPARE(trackerRequests(), 1);
        waitForRebuild(rebuilt);
        QVERIFY(!panel->content()->findChild<QPushButton *>(QStringLiteral("Reset")));

        // The card follows the tab's counters, grouped the German way.
        tab->stats().blocked = 1234;
        // The counters are written directly and then build() redraws them without a load: 1234
        // becomes "1.234", and the upgraded and script counts make up the second line.
        tab->stats().upgraded = 3;
        tab->stats().scriptsBlocked = 2;
        panel->build();
        QCOMPARE(labelText(panel->content(), "Big"), QStringLiteral("1.234"));
        QCOMPARE(labelText(panel->content(), "Mute"),
            QStringLiteral("3× auf HTTPS umgestellt · 2 Skripte blockiert"));

        // The link to the defaults closes the panel and asks for the shields page.
        QSignalSpy settings(panel, &ShieldsPanel::openSettings);
        // This timer closes any modal dialog that the click opens. The QPointer is deleted
        // straight after, so the timer cannot fire into later steps.
        QPointer<QTimer> closeDialog =
            test::whenModalShown([](QWidget *dialog) { dialog->close(); });
        panel->content()->findChild<QPushButton *>(QStringLiteral("AllSettings"))->click();
        delete closeDialog;
        QVERIFY(!panel->isVisible());
        QCOMPARE(settings.size(), 1);
        // The signal's first argument names the settings page to open.
        QCOMPARE(settings.first().first().toString(), QStringLiteral("schilde"));
    }

    // With the shields off for a site its plain address is no longer upgraded; the panel says
    // so in the warning colour and offers to go back.
    void shieldsOffStopsTheUpgrade()
    {
        // The start address is plain http with the upgrade on. The tab must end on https, and the
        // title "Sicher" proves that the request came through the TLS front.
        openWindow({QStringLiteral("http://up.test/")}, true);
        BrowserTab *tab = m_window->currentTab();
        QVERIFY(waitForPage(tab, QStringLiteral("https://up.test/")));
        QCOMPARE(tab->title(), QStringLiteral("Sicher"));

        ShieldsPanel *panel = showPanel();
        QSignalSpy rebuilt(m_engine.get(), &BrowserEngine::shieldsChanged);
        // Clearing the log makes any request seen afterwards belong to the reload caused by the
        // switch.
        m_server.clearRequests();
        panel->content()->findChild<ToggleSwitch *>(QStringLiteral("ShieldsSwitch"))->click();
        QVERIFY(!m_engine->shields().forSite(QStringLiteral("up.test")).enabled);
        // The tab reloads its (secure) address.
        QTRY_VERIFY_WITH_TIMEOUT(!m_server.requests().isEmpty(), 30000);
        // The reload keeps the address the tab already had, so it is still https even though
        // upgrading is now off for the site.
        QVERIFY(waitForPage(tab, QStringLiteral("https://up.test/")));
        waitForRebuild(rebuilt);
        QCOMPARE(labelText(panel->content(), "PanelStatus"),
            QStringLiteral("Schutzschild ist AUS für diese Seite"));
        // The warning state is checked through the theme's warning colour appearing in the label's
        // style sheet.
        QVERIFY(panel->content()
                    ->findChild<QLabel *>(QStringLiteral("PanelStatus"))
                    ->styleSheet()
                    .contains(Theme::instance().warning.name()));
        QVERIFY(panel->content()->findChild<QLabel *>(QStringLiteral("Hint")));
        // With the shields off, the per-type selectors are gone; only the hint and Reset remain.
        QVERIFY(!panel->content()->findChild<QComboBox *>());
        QVERIFY(panel->content()->findChild<QPushButton *>(QStringLiteral("Reset")));
        panel->hide();

        m_server.clearRequests();
        // Loading the plain address again now stays on http, and none of the logged requests came
        // through the TLS front.
        tab->load(QStringLiteral("http://up.test/"));
        QVERIFY(waitForPage(tab, QStringLiteral("http://up.test/")));
        QCOMPARE(tab->title(), QStringLiteral("Unsicher"));
        const QList<HttpRequest> requests = m_server.requests();
        QVERIFY(std::none_of(requests.cbegin(), requests.cend(), overTls));
    }
};

int main(int argc, char **argv)
{
    // Both ports are reserved before prepareWebEngineTest, because the resolver rules that name
    // them are fixed before the engine starts.
    httpPort = test::reserveLocalPort();
    tlsPort = test::reserveLocalPort();
    // The :443 rule comes first so that https to *.test reaches the TLS front, while plain *.test
    // and the tracker host go to the HTTP server.
    const QString rules = QStringLiteral("MAP *.test:443 127.0.0.1:%1, MAP *.test 127.0.0.1:%2, "
                                         "MAP *.ioam.de 127.0.0.1:%2")
                              .arg(tlsPort)
                              .arg(httpPort);
    // --ignore-certificate-errors lets the engine accept the local front's certificate.
    test::prepareWebEngineTest(rules, "--ignore-certificate-errors");
    return test::runWebEngineTest<TestShieldsPanel>(argc, argv);
}

#include "tst_shieldspanel.moc"
