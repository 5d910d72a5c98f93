// Renders the windows in both designs into PNG files for a visual check:
//   ui_screenshots <output folder>
// Run through tools/screenshots.sh, which sets up a throw-away home and an X server.
#include "app/appsettings.h"
#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/browserview.h"
#include "engine/downloadmanager.h"
#include "engine/orvpage.h"
#include "engine/orvscheme.h"
#include "filter/filterliststore.h"
#include "profile/profilesession.h"
#include "profile/profilestore.h"
#include "profile/profilewindow.h"
#include "shields/shieldspanel.h"
#include "shields/shieldsstore.h"
#include "support/localhttpserver.h"
#include "ui/dialogs.h"
#include "ui/mainwindow.h"
#include "ui/settingsdialog.h"
#include "ui/theme.h"
#include "update/updatenetwork.h"
#include "userdata/userdata.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <memory>

using namespace orv::app;

namespace {

QString g_out;

bool save(QWidget *widget, const QString &name)
{
    const QString path = g_out + QLatin1Char('/') + name + QStringLiteral(".png");
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Grabs the next modal dialog once it is on screen, then closes it.
void grabNextModal(const QString &name)
{
    QTimer::singleShot(400, [name] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        save(modal, name);
        modal->close();
    });
}

void iconSheet(const QString &design)
{
    Theme &theme = Theme::instance();
    QWidget sheet;
    sheet.setObjectName(QStringLiteral("Root"));
    auto *grid = new QGridLayout(&sheet);
    const QStringList names = Theme::iconNames();
    for (int i = 0; i < names.size(); ++i) {
        auto *icon = new QLabel(&sheet);
        icon->setPixmap(theme.renderIcon(names[i], 24));
        auto *small = new QLabel(&sheet);
        small->setPixmap(theme.renderIcon(names[i], 16, theme.accent));
        auto *label = new QLabel(names[i], &sheet);
        label->setObjectName(QStringLiteral("Mute"));
        const int row = i / 5, col = (i % 5) * 3;
        grid->addWidget(icon, row, col);
        grid->addWidget(small, row, col + 1);
        grid->addWidget(label, row, col + 2);
    }
    sheet.show();
    QApplication::processEvents();
    save(&sheet, QStringLiteral("icons-") + design);
}

// The welcome page on an empty store, then the unlock page with three profiles listed.
void profilePages(const QString &design)
{
    const orv::core::ProfileStore store;
    for (const auto &profile : store.listProfiles())
        store.removeProfile(profile.id);
    orv::core::AppSettings settings;
    {
        ProfileWindow window(settings);
        window.show();
        QTest::qWait(200);
        save(&window, QStringLiteral("welcome-") + design);
    }
    using orv::core::ProfileProtection;
    store.createProfile(QStringLiteral("Arbeit"), ProfileProtection::LinuxAccount);
    store.createProfile(QStringLiteral("Alter Laptop"), ProfileProtection::WindowsAccount);
    settings.lastProfile =
        store.createProfile(QStringLiteral("Privat"), ProfileProtection::Password).id;
    {
        ProfileWindow window(settings);
        window.show();
        QTest::qWait(200);
        save(&window, QStringLiteral("unlock-") + design);
    }
    for (const auto &profile : store.listProfiles())
        store.removeProfile(profile.id);
}

quint16 g_port = 0;

// Grabs the next pop-up menu once it is open, then closes it.
void grabNextMenu(const QString &name)
{
    QTimer::singleShot(400, [name] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        save(menu, name);
        menu->close();
    });
}

// Waits until no tab of the window loads any more.
void waitLoaded(MainWindow &window)
{
    const auto loaded = [&window] {
        for (BrowserTab *tab : window.tabs()) {
            if (tab->isLoading() || tab->currentUrl().isEmpty())
                return false;
        }
        return true;
    };
    if (!QTest::qWaitFor(loaded, 30000))
        std::printf("page not loaded\n");
}

// The part of the screen around a window's piece, as the user sees it (pop-ups included).
void grabScreen(QWidget &window, const QRect &area, const QString &name)
{
    const QString path = g_out + QLatin1Char('/') + name + QStringLiteral(".png");
    const bool ok =
        window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
}

// The text of the toast while it is shown.
QString toastText(MainWindow &window)
{
    auto *toast = window.findChild<QFrame *>(QStringLiteral("Toast"));
    return toast && toast->isVisible() ? toast->findChild<QLabel *>()->text() : QString();
}

// The shields panel, the three side panels with content and the bookmarks bar with more
// bookmarks than fit, behind "»".
void panels(MainWindow &window, BrowserEngine &engine, const QString &suffix)
{
    window.showShieldsPanel();
    QTest::qWait(300);
    if (auto *panel = window.findChild<ShieldsPanel *>()) {
        save(panel, QStringLiteral("shields-") + suffix);
        // As the screen shows it over the light page: no square corners around the frame.
        grabScreen(window, panel->frameGeometry().adjusted(-16, -16, 16, 16),
            QStringLiteral("shields-bildschirm-") + suffix);
        panel->hide();
    }
    window.toggleSide(QStringLiteral("history"));
    QTest::qWait(300);
    save(&window, QStringLiteral("side-history-") + suffix);
    window.toggleSide(QStringLiteral("bookmarks"));
    QTest::qWait(300);
    save(&window, QStringLiteral("side-bookmarks-") + suffix);

    // A real download from the local server; it opens the downloads panel.
    window.currentTab()->load(QStringLiteral("http://beispiel.test/bericht.zip"));
    DownloadManager *downloads = engine.downloads();
    if (!downloads
        || !QTest::qWaitFor(
            [downloads] {
                return !downloads->items().isEmpty() && downloads->items().first().finished;
            },
            15000))
        std::printf("download did not finish\n");
    window.openSide(QStringLiteral("downloads"));
    QTest::qWait(500);
    save(&window, QStringLiteral("side-downloads-") + suffix);
    window.toggleSide(QStringLiteral("downloads"));

    orv::core::UserData *data = engine.userData();
    for (const QString &title : {QStringLiteral("Nachrichten"), QStringLiteral("Wetter"),
             QStringLiteral("Ein sehr langer Titel eines Lesezeichens, der gekürzt wird"),
             QStringLiteral("Kalender"), QStringLiteral("Rezepte für jeden Tag"),
             QStringLiteral("Fahrplan"), QStringLiteral("Bibliothek"), QStringLiteral("Karten"),
             QStringLiteral("Wörterbuch"), QStringLiteral("Forum")})
        data->addBookmark(title, QStringLiteral("http://beispiel.test/") + title.left(4));
    window.rebuildBookmarksBar();
    QTest::qWait(300);
    save(&window, QStringLiteral("bookmarksbar-") + suffix);
    // A bookmark of the bar opened: no focus ring on the page's first link, no stale address.
    for (QToolButton *button : window.findChildren<QToolButton *>(QStringLiteral("Bookmark"))) {
        if (button->text() == QStringLiteral("Beispiel-Blog")) {
            QTest::mouseClick(button, Qt::LeftButton);
            break;
        }
    }
    if (!QTest::qWaitFor(
            [&window] {
                return window.currentTab()->currentUrl().endsWith(QStringLiteral("/blog"))
                    && !window.currentTab()->isLoading();
            },
            30000))
        std::printf("bookmark not opened\n");
    QTest::qWait(1000);
    save(&window, QStringLiteral("bookmarksbar-geoeffnet-") + suffix);
    // More tiles than fit on a small start page: the scroll bar in the page's colours.
    window.currentTab()->load(QStringLiteral("orv://start/"));
    window.resize(900, 560);
    if (!QTest::qWaitFor(
            [&window] {
                BrowserTab *tab = window.currentTab();
                return tab->currentUrl().startsWith(QStringLiteral("orv://start"))
                    && !tab->isLoading();
            },
            30000))
        std::printf("start page not loaded\n");
    QTest::qWait(1500);
    save(&window, QStringLiteral("main-startseite-klein-") + suffix);
    window.resize(1280, 800);
    window.currentTab()->load(QStringLiteral("http://beispiel.test/"));
    waitLoaded(window);
    for (QToolButton *button : window.findChildren<QToolButton *>(QStringLiteral("Bookmark"))) {
        if (button->text() == QStringLiteral("»") && button->isVisible()) {
            grabNextMenu(QStringLiteral("bookmarksbar-menu-") + suffix);
            button->click();
        }
    }
}

// The page's context menu on a link, grabbed from the screen together with the window under it.
void linkMenu(MainWindow &window, const QString &suffix)
{
    BrowserTab *tab = window.currentTab();
    // Shared state: a page answers pending scripts when it is deleted, after this call is over.
    const auto answer = std::make_shared<std::pair<QVariantList, bool>>();
    tab->page()->runJavaScript(
        QStringLiteral("(() => { const r = document.querySelector('a').getBoundingClientRect();"
                       " return [r.left + r.width / 2, r.top + r.height / 2]; })()"),
        [answer](const QVariant &value) {
            answer->first = value.toList();
            answer->second = true;
        });
    const QVariantList &centre = answer->first;
    if (!QTest::qWaitFor([&answer] { return answer->second; }, 5000) || centre.size() != 2) {
        std::printf("link not found\n");
        return;
    }
    QWidget *view = tab->view()->focusProxy() ? tab->view()->focusProxy() : tab->view();
    const QPoint at(qRound(centre.at(0).toDouble()), qRound(centre.at(1).toDouble()));
    QTest::mouseMove(view, at);
    QTest::mouseClick(view, Qt::RightButton, {}, at);
    QMenu *menu = nullptr;
    if (!QTest::qWaitFor(
            [&menu] {
                menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                return menu && menu->isVisible();
            },
            5000)) {
        std::printf("no context menu\n");
        return;
    }
    QTest::qWait(300);
    const QRect area = window.frameGeometry();
    const QString path =
        g_out + QStringLiteral("/contextmenu-link-") + suffix + QStringLiteral(".png");
    const bool ok =
        window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    menu->close();
}

// The main window on a throw-away profile with a local page: frameless and with the system
// frame, then with the suggestion popup open, with the find bar, and with the panels.
void mainWindow(const QString &design, bool frameless)
{
    std::unique_ptr<ProfileSession> session =
        ProfileSession::create(QStringLiteral("Privat"), true, QString());
    BrowserEngine engine(std::move(session));
    // Start-up list downloads go to a closed local port, never to the list publishers.
    engine.setFilterListServer(QUrl(QStringLiteral("http://127.0.0.1:9")));
    // The local page is plain http.
    orv::core::SiteShields defaults = engine.shields().defaults();
    defaults.httpsUpgrade = false;
    engine.shields().setDefaults(defaults);
    orv::core::UserData *data = engine.userData();
    data->restoreTabs = false;
    data->recordVisit(QStringLiteral("http://beispiel.test/"), QStringLiteral("Beispielseite"));
    data->recordVisit(
        QStringLiteral("http://beispiel.test/preise"), QStringLiteral("Beispiel – Preise"));
    data->addBookmark(QStringLiteral("Beispiel-Blog"), QStringLiteral("http://beispiel.test/blog"));
    const std::shared_ptr<orv::core::Bookmark> folder =
        data->addFolder(QStringLiteral("Lesestoff"));
    data->addBookmark(
        QStringLiteral("Beispiel – Preise"), QStringLiteral("http://beispiel.test/preise"), folder);
    data->addBookmark(QStringLiteral("Beispiel – Über uns"),
        QStringLiteral("http://beispiel.test/ueber"), folder);
    orv::core::AppSettings settings;
    settings.systemFrame = !frameless;
    {
        MainWindow window(&engine, settings,
            {QStringLiteral("http://beispiel.test/"), QStringLiteral("orv://start/")}, false, true);
        window.resize(1280, 800);
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            std::printf("window not active\n");
        window.setCurrentTab(window.tabs().first());
        const auto loaded = [&window] {
            for (BrowserTab *tab : window.tabs()) {
                if (tab->isLoading() || tab->currentUrl().isEmpty())
                    return false;
            }
            return true;
        };
        if (!QTest::qWaitFor(loaded, 30000))
            std::printf("page not loaded\n");
        QTest::qWait(800);
        const QString suffix = design + (frameless ? QString() : QStringLiteral("-systemrahmen"));
        save(&window, QStringLiteral("main-") + suffix);
        if (frameless) {
            auto *address = window.findChild<QLineEdit *>(QStringLiteral("Address"));
            address->setFocus();
            QTest::keyClicks(address, QStringLiteral("beisp"));
            QTest::qWait(300);
            save(&window, QStringLiteral("main-suggestions-") + suffix);
            QTest::keyClick(address, Qt::Key_Escape);
            window.showFindBar();
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Veilport"));
            QTest::qWait(600);
            save(&window, QStringLiteral("main-findbar-") + suffix);
            // Escape closes the bar: the page keeps no focus ring and no status bubble.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            QTest::qWait(600);
            save(&window, QStringLiteral("main-findbar-zu-") + suffix);

            // A private tab with its own start page and accent.
            window.newPrivateTab();
            waitLoaded(window);
            QTest::qWait(2000); // the page's inline fonts take a while on a busy machine
            save(&window, QStringLiteral("main-privat-") + suffix);
            window.closeTab(window.currentTab());
            window.setCurrentTab(window.tabs().first());

            // An https address that fails: the error page has no lock.
            window.currentTab()->load(QStringLiteral("https://beispiel.test/"));
            if (!QTest::qWaitFor(
                    [&window] { return !window.currentTab()->failedUrl().isEmpty(); }, 30000))
                std::printf("no error page\n");
            waitLoaded(window);
            QTest::qWait(1500);
            save(&window, QStringLiteral("main-fehlerseite-") + suffix);
            window.currentTab()->load(QStringLiteral("http://beispiel.test/"));
            waitLoaded(window);

            // "Jetzt aktualisieren" while every list fails (a closed local port).
            engine.updateFilterLists(true);
            if (!QTest::qWaitFor(
                    [&window] {
                        return toastText(window).startsWith(QStringLiteral("Filterliste"))
                            && !toastText(window).startsWith(
                                QStringLiteral("Filterlisten aktualisiert"));
                    },
                    30000))
                std::printf("no update notice\n");
            QTest::qWait(300);
            save(&window, QStringLiteral("main-filterfehler-") + suffix);

            // The question before a profile switch, its buttons alike.
            grabNextModal(QStringLiteral("profilwechsel-") + suffix);
            window.switchProfile();
            linkMenu(window, suffix);
            panels(window, engine, suffix);
        }
        QSignalSpy finished(&window, &MainWindow::finished);
        window.close();
        finished.wait(30000);
        window.close();
    }
}

// Every page of the settings dialog on a throw-away profile with a few sites of their own, a
// refused filter list and own rules with a line the parser does not understand.
void settingsPages(const QString &design)
{
    std::unique_ptr<ProfileSession> session =
        ProfileSession::create(QStringLiteral("Privat"), true, QString());
    BrowserEngine engine(std::move(session));
    orv::core::SiteShields site = engine.shields().defaults();
    site.enabled = false;
    engine.shields().setSite(QStringLiteral("kaputt.example"), site);
    site = engine.shields().defaults();
    site.trackers = orv::core::TrackerLevel::Aggressive;
    site.fingerprinting = false;
    engine.shields().setSite(QStringLiteral("nachrichten.example"), site);
    engine.filterLists()->setError(QStringLiteral("easylist-de"), QStringLiteral("Liste ist leer"));
    orv::core::AppSettings settings;
    SettingsDialog dialog(&engine, settings, QString());
    dialog.show();
    for (const QString page :
        {"allgemein", "schilde", "filter", "seiten", "erweiterungen", "daten", "profil"}) {
        dialog.showPage(page);
        QTest::qWait(250);
        save(&dialog, QStringLiteral("settings-%1-%2").arg(page, design));
    }
    // The own rules below the lists, one line of them not understood.
    dialog.showPage(QStringLiteral("filter"));
    QTest::qWait(100);
    // Stored rules of an earlier design's round would make the same text no change.
    if (!orv::core::saveOwnRules(engine.filterLists()->dir(), QString()))
        std::printf("own rules not reset\n");
    if (auto *rules = dialog.findChild<QPlainTextEdit *>(QStringLiteral("Rules"))) {
        rules->setPlainText(QStringLiteral(
            "||werbung.example.com^\n||kaputt.example$$script\nexample.com##.banner\n"));
        for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Eigene Regeln übernehmen"))
                button->click();
        }
    }
    QTest::qWait(1500); // the engine is rebuilt with the rules and the page with it
    save(&dialog, QStringLiteral("settings-filter-regeln-") + design);
    dialog.close();
}

} // namespace

int main(int argc, char **argv)
{
    g_port = orv::test::reserveLocalPort();
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
        "--no-sandbox --disable-gpu --disable-gpu-shader-disk-cache --host-resolver-rules=\"MAP "
        "*.test 127.0.0.1:"
            + QByteArray::number(g_port) + '"');
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("MESA_SHADER_CACHE_DISABLE", "true");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    registerOrvScheme();
    QApplication app(argc, argv);
    // The windows' start-up update check asks a closed local port, never the real server.
    orv::app::setUpdateServerForTesting(QUrl(QStringLiteral("http://127.0.0.1:9")));
    QApplication::setApplicationName(QStringLiteral("Veilport"));
    QApplication::setOrganizationName(QStringLiteral("Tessmark"));
    orv::test::LocalHttpServer server;
    server.listen(g_port);
    orv::test::HttpResponse page;
    page.body = "<!doctype html><html><head><title>Beispielseite</title><style>body{font:16px "
                "sans-serif;margin:48px;max-width:760px;color:#223}h1{color:#0a5}</style></head>"
                "<body><h1>Beispielseite</h1><p>Veilport blockiert Werbung und Tracker auf "
                "jeder Seite.</p><p>Diese Seite kommt von einem lokalen Server; Veilport zeigt "
                "sie wie jede andere.</p><p>Noch einmal: Veilport.</p>"
                "<p><a href=\"http://beispiel.test/preise\">Zu den Preisen</a></p>"
                "<img src=\"http://script.ioam.de/pixel.gif\" alt=\"\"></body></html>";
    server.route("", "/", page);
    server.route("", "/blog", page);
    orv::test::HttpResponse file;
    file.contentType = "application/zip";
    file.headers = {{"Content-Disposition", "attachment; filename=bericht.zip"}};
    file.body = QByteArray(300 * 1024, 'x');
    server.route("", "/bericht.zip", file);
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(g_out);

    Theme &theme = Theme::instance();
    theme.loadFonts();
    for (const QString design : {"Neon", "Dark"}) {
        theme.apply(design);
        theme.installOn(&app);
        const QString suffix = design.toLower();
        iconSheet(suffix);
        profilePages(suffix);

        grabNextModal(QStringLiteral("message-") + suffix);
        showMessage(nullptr, QStringLiteral("Profil löschen"),
            QStringLiteral("Profil „Privat“ mit allen Lesezeichen, Verlauf, Cookies und "
                           "gespeicherten Logins endgültig löschen?"),
            MessageButtons::YesNo, MessageKind::Warning);
        grabNextModal(QStringLiteral("ask-") + suffix);
        askText(nullptr, QStringLiteral("Ordner umbenennen"), QStringLiteral("Neuer Name:"),
            QStringLiteral("Nachrichten"));
        mainWindow(suffix, true);
        mainWindow(suffix, false);
        settingsPages(suffix);
    }
    return 0;
}
