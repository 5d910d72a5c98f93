// The main window's side panels (history by day, bookmarks, download cards) and its bookmarks
// bar, driven with the keys and the mouse on the real web engine. Pages come from a local HTTP
// server through Chromium's host-resolver rules.

#include "app/appsettings.h"
#include "app/isotime.h"
#include "app/paths.h"
#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/browserview.h"
#include "engine/downloadmanager.h"
#include "profile/profilesession.h"
#include "profile/profilestore.h"
#include "support/localhttpserver.h"
#include "support/webenginetest.h"
#include "ui/listrow.h"
#include "ui/mainwindow.h"
#include "update/updatenetwork.h"
#include "userdata/userdata.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

using namespace orv;
using namespace orv::app;
using orv::test::HttpResponse;

namespace {

quint16 serverPort = 0;

// The title appears both as the tab title and as the page text.
HttpResponse page(const QByteArray &title)
{
    HttpResponse response;
    response.body = "<!doctype html><html><head><title>" + title + "</title></head><body><p>"
        + title + "</p></body></html>";
    return response;
}

// All three conditions are needed because the URL changes before loading ends; it gives up after
// 30 s and returns false for QVERIFY.
bool waitForPage(BrowserTab *tab, const QString &url)
{
    return QTest::qWaitFor(
        [&] { return tab->currentUrl() == url && !tab->isLoading() && tab->progress() == 100; },
        30000);
}

// The tool tip of the address box's star.
QString starTip(MainWindow *window)
{
    // The star is recognised by the tool tip prefix shared by its "setzen" and "entfernen" forms;
    // an empty string means no such button was found.
    for (QToolButton *button :
        window->findChild<QFrame *>(QStringLiteral("AddressBox"))->findChildren<QToolButton *>()) {
        if (button->toolTip().startsWith(QLatin1String("Lesezeichen ")))
            return button->toolTip();
    }
    return QString();
}

QString toastText(MainWindow *window)
{
    // Returns an empty string when there is no toast or it is hidden, so a test can tell whether
    // one is showing right now.
    auto *toast = window->findChild<QFrame *>(QStringLiteral("Toast"));
    return toast && toast->isVisible() ? toast->findChild<QLabel *>()->text() : QString();
}

// The shown entries of the side panel's list: section labels as "# TEXT", rows as their title.
QString sideEntries(MainWindow *window)
{
    // Widgets added to a shown layout show themselves from the event loop.
    QApplication::processEvents();
    // Entries come in the order children() returns them. Hidden widgets and widgets of other kinds
    // are skipped. Mute labels, the list's empty-state text, are marked with "- ".
    QStringList entries;
    QWidget *list = window->findChild<QWidget *>(QStringLiteral("SideList"));
    for (QObject *child : list->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (!widget || widget->isHidden())
            continue;
        if (auto *row = qobject_cast<ListRow *>(widget))
            entries.append(row->title());
        else if (widget->objectName() == QLatin1String("Section"))
            entries.append(QStringLiteral("# ") + static_cast<QLabel *>(widget)->text());
        else if (widget->objectName() == QLatin1String("Mute"))
            entries.append(QStringLiteral("- ") + static_cast<QLabel *>(widget)->text());
    }
    return entries.join(QLatin1Char('|'));
}

// Like sideEntries it takes direct children only and skips hidden ones, so index i here matches
// the i-th row listed there.
QList<ListRow *> sideRows(MainWindow *window)
{
    QApplication::processEvents();
    QList<ListRow *> rows;
    for (ListRow *row : window->findChild<QWidget *>(QStringLiteral("SideList"))
                            ->findChildren<ListRow *>(Qt::FindDirectChildrenOnly)) {
        if (!row->isHidden())
            rows.append(row);
    }
    return rows;
}

QString joined(const QStringList &texts)
{
    // The same '|' separator as sideEntries and barTitles, so an expected list compares as one
    // string and a failure prints the whole list.
    return texts.join(QLatin1Char('|'));
}

// The full titles of the bookmarks whose buttons the bar shows (or hides), in bar order.
QString barTitles(MainWindow *window, BrowserEngine *engine, bool visible = true)
{
    // Buttons without a bookmark property, such as "»", are skipped. isVisibleTo(bar) tells which
    // buttons the overflow hid, independent of whether the window is on screen. Ids are matched
    // only against root bookmarks, which is all the bar holds.
    QStringList titles;
    QWidget *bar = window->findChild<QWidget *>(QStringLiteral("BookmarksBar"));
    for (QToolButton *button :
        bar->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly)) {
        const QString id = button->property("bookmark").toString();
        if (id.isEmpty() || button->isVisibleTo(bar) != visible)
            continue;
        for (const auto &bookmark : engine->userData()->roots()) {
            if (bookmark->id == id)
                titles.append(bookmark->title);
        }
    }
    return titles.join(QLatin1Char('|'));
}

QToolButton *moreButton(MainWindow *window)
{
    // The overflow button is found by its "»" text; nullptr means the bar has none.
    QWidget *bar = window->findChild<QWidget *>(QStringLiteral("BookmarksBar"));
    for (QToolButton *button :
        bar->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (button->text() == QStringLiteral("»"))
            return button;
    }
    return nullptr;
}

// Runs trigger, which opens a menu, and returns the texts of the menu's entries ("> " before a
// submenu, "(disabled) " before a disabled entry); the menu is closed again.
QStringList menuEntries(const std::function<void()> &trigger)
{
    // The timer reads whatever popup is active 200 ms later and closes it. The lambda writes the
    // local list by reference, so entries are filled only when trigger keeps the event loop
    // running until then, as a menu's own loop does. If no popup is active by then, the list stays
    // empty.
    QStringList entries;
    QTimer::singleShot(200, [&entries] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            QString text = action->text();
            if (action->menu())
                text.prepend(QStringLiteral("> "));
            if (!action->isEnabled())
                text.prepend(QStringLiteral("(disabled) "));
            entries.append(text);
        }
        menu->close();
    });
    trigger();
    return entries;
}

} // namespace

class TestSidePanels : public QObject
{
    Q_OBJECT
private:
    test::LocalHttpServer m_server;
    std::unique_ptr<BrowserEngine> m_engine;
    std::unique_ptr<MainWindow> m_window;
    core::AppSettings m_settings;
    // The profile id is kept so ctrlDBookmarksThePage can find and reopen the same profile after
    // the engine is gone.
    QString m_profileId;

    // history: the content of "verlauf.json" the profile starts with.
    void openWindow(const QStringList &startUrls = {}, const QByteArray &history = {})
    {
        // verlauf.json is written into the profile's veilport folder before the engine starts, so
        // the engine reads it as the stored history.
        std::unique_ptr<ProfileSession> session =
            ProfileSession::create(QStringLiteral("Seiten"), true, QString());
        m_profileId = session->info().id;
        if (!history.isEmpty()) {
            const QString folder = session->workdir() + QStringLiteral("/veilport");
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(core::writeFileAtomic(folder + QStringLiteral("/verlauf.json"), history));
        }
        startEngine(std::move(session));
        // Without the bookmarks a new profile starts with.
        m_engine->userData()->setRoots({});
        // The emptied bookmarks are saved, so neither the bar nor the stored file keeps the new
        // profile's starting set.
        m_engine->userData()->saveBookmarks();
        openWindowOnEngine(startUrls);
    }

    void startEngine(std::unique_ptr<ProfileSession> session)
    {
        // Kept apart from openWindow so that reopening an existing profile gets the same setup
        // without clearing its bookmarks.
        m_engine = std::make_unique<BrowserEngine>(std::move(session));
        // The start-up list downloads go to a closed local port, never to the list publishers.
        m_engine->setFilterListServer(QUrl(QStringLiteral("http://127.0.0.1:9")));
        // The upgrade is off because only a plain HTTP server exists here and there is no TLS
        // front.
        core::SiteShields defaults = m_engine->shields().defaults();
        defaults.httpsUpgrade = false;
        m_engine->shields().setDefaults(defaults);
        m_engine->userData()->restoreTabs = false;
    }

    void openWindowOnEngine(const QStringList &startUrls)
    {
        m_settings = core::AppSettings();
        m_window = std::make_unique<MainWindow>(m_engine.get(), m_settings, startUrls, false, true);
        // A fixed width of 1100 makes the bookmarks bar overflow predictably in
        // barOverflowAndMenus.
        m_window->resize(1100, 700);
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    void closeWindow()
    {
        // The early return makes a second call harmless: ctrlDBookmarksThePage closes mid-test,
        // reopens, and cleanup closes again.
        if (!m_window)
            return;
        QSignalSpy finished(m_window.get(), &MainWindow::finished);
        m_window->close();
        // The spy is made before close(), so an emission during close counts through the size
        // check.
        QVERIFY(finished.wait(30000) || finished.size() == 1);
        m_window->close();
        m_window.reset();
        m_engine.reset();
    }

    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Keys go to the focused widget, like a real key press; only when nothing has focus do
        // they go to the window.
        QWidget *target = QApplication::focusWidget();
        QTest::keyClick(target ? target : m_window.get(), Qt::Key(key), modifiers);
    }

    QWidget *sidePanel() const
    {
        return m_window->findChild<QWidget *>(QStringLiteral("SidePanel"));
    }

    QString sideTitle() const
    {
        return m_window->findChild<QLabel *>(QStringLiteral("SideTitle"))->text();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.listen(serverPort));
        // The window's start-up update check asks the local server, never the real one.
        setUpdateServerForTesting(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(serverPort)));
        // Fixed routes serve the pages that the bookmark and history tests load.
        m_server.route("site.test", "/eins.html", page("Eins"));
        m_server.route("site.test", "/zwei.html", page("Zwei"));
    }

    void cleanup() { closeWindow(); }

    void historyDayLabel_data()
    {
        // The reference day is passed in, 8 May 2024. A visit at 00:01 that day is "Heute", 23:59
        // on 7 May is "Gestern", and older days get the full German date with weekday, also across
        // a year boundary.
        QTest::addColumn<QDateTime>("visit");
        QTest::addColumn<QString>("label");
        // Today is Wednesday, 8 May 2024.
        QTest::newRow("today, early") << QDateTime(QDate(2024, 5, 8), QTime(0, 1)) << "Heute";
        QTest::newRow("yesterday, late")
            << QDateTime(QDate(2024, 5, 7), QTime(23, 59)) << "Gestern";
        QTest::newRow("older") << QDateTime(QDate(2024, 5, 1), QTime(12, 0))
                               << "Mittwoch, 1. Mai 2024";
        QTest::newRow("last year")
            << QDateTime(QDate(2023, 12, 24), QTime(18, 0)) << "Sonntag, 24. Dezember 2023";
    }

    // Visits are grouped by their local calendar day.
    void historyDayLabel()
    {
        // The visit is passed as UTC. Expecting 00:01 local to stay "Heute" means the day is
        // decided in local time and not by the UTC date.
        QFETCH(QDateTime, visit);
        QFETCH(QString, label);
        QCOMPARE(MainWindow::historyDayLabel(visit.toUTC(), QDate(2024, 5, 8)), label);
    }

    // The history panel lists the stored visits newest first under one section per day, each
    // row with its time and domain; Ctrl+H shows and hides it, Ctrl+J switches to the downloads.
    void historyPanelByDay()
    {
        // The times are relative to the current date, so the sections stay Heute, Gestern and an
        // older day whenever the test runs.
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime today(now.date(), QTime(0, 30));
        const QDateTime yesterday(now.date().addDays(-1), QTime(21, 15));
        const QDateTime older(now.date().addDays(-10), QTime(8, 5));
        QJsonArray entries;
        const auto add = [&entries](const char *url, const char *title, const QDateTime &time) {
            QJsonObject entry;
            entry.insert(QStringLiteral("Url"), QString::fromLatin1(url));
            entry.insert(QStringLiteral("Title"), QString::fromLatin1(title));
            entry.insert(QStringLiteral("LastVisitUtc"), core::toIsoUtc(time));
            entry.insert(QStringLiteral("Visits"), 1);
            entries.append(entry);
        };
        // Entries are written oldest first, so the newest-first order seen in the panel comes from
        // the panel's own sorting.
        add("http://www.alt.example.co.uk/a", "Alt", older);
        add("http://site.test/heute", "Heute besucht", today);
        // With an empty title the row shows its URL instead, as the expected list shows.
        add("http://site.test/gestern", "", yesterday);
        openWindow({}, QJsonDocument(entries).toJson());

        press(Qt::Key_H, Qt::ControlModifier);
        QVERIFY(sidePanel()->isVisible());
        QCOMPARE(sideTitle(), QStringLiteral("Verlauf"));
        // The older section label is built with the German locale and upper-cased, because
        // sections are shown in capitals.
        const QString olderDay = QLocale(QLocale::German, QLocale::Germany)
                                     .toString(older.date(), QStringLiteral("dddd, d. MMMM yyyy"))
                                     .toUpper();
        QCOMPARE(sideEntries(m_window.get()),
            joined({QStringLiteral("# HEUTE"), QStringLiteral("Heute besucht"),
                QStringLiteral("# GESTERN"), QStringLiteral("http://site.test/gestern"),
                QStringLiteral("# ") + olderDay, QStringLiteral("Alt")}));
        const QList<ListRow *> rows = sideRows(m_window.get());
        QCOMPARE(rows.at(0)->subtitle(), QStringLiteral("00:30 · site.test"));
        QCOMPARE(rows.at(2)->subtitle(), QStringLiteral("08:05 · example.co.uk"));

        // The search field narrows the list; nothing found gives the empty text.
        auto *search = m_window->findChild<QLineEdit *>(QStringLiteral("SideSearch"));
        // "gestern" matches only the entry whose URL contains it. The next keyClicks append,
        // making "gesternxyz", which matches nothing and leaves only the empty text.
        QTest::keyClicks(search, QStringLiteral("gestern"));
        QCOMPARE(sideEntries(m_window.get()),
            joined({QStringLiteral("# GESTERN"), QStringLiteral("http://site.test/gestern")}));
        QTest::keyClicks(search, QStringLiteral("xyz"));
        QCOMPARE(
            sideEntries(m_window.get()), joined({QStringLiteral("- Noch nichts im Verlauf.")}));

        // A click loads the entry into the current tab.
        search->clear();
        // The route is added before the click because /heute had none so far.
        m_server.route("site.test", "/heute", page("Heute"));
        QTest::mouseClick(sideRows(m_window.get()).at(0), Qt::LeftButton);
        QVERIFY(waitForPage(m_window->currentTab(), QStringLiteral("http://site.test/heute")));

        // Ctrl+H again hides the panel; Ctrl+H then Ctrl+J switches it to the downloads.
        m_window->currentTab()->view()->setFocus();
        // Focus is moved to the page view first, so the shortcut is not typed into the search
        // field.
        press(Qt::Key_H, Qt::ControlModifier);
        QVERIFY(!sidePanel()->isVisible());
        QVERIFY(m_window->sideName().isEmpty());
        press(Qt::Key_H, Qt::ControlModifier);
        // With history open, Ctrl+J switches the panel to the downloads instead of closing it.
        press(Qt::Key_J, Qt::ControlModifier);
        QVERIFY(sidePanel()->isVisible());
        QCOMPARE(m_window->sideName(), QStringLiteral("downloads"));
        QCOMPARE(sideTitle(), QStringLiteral("Downloads"));
        QCOMPARE(sideEntries(m_window.get()),
            joined({QStringLiteral("- Noch keine Downloads in dieser Sitzung.")}));
        // The downloads panel has no search field.
        QVERIFY(!m_window->findChild<QLineEdit *>(QStringLiteral("SideSearch")));
    }

    // Ctrl+D bookmarks the page: the bar and the panel show it, and it is still there when the
    // profile is opened again. Ctrl+D once more removes it, and the star follows.
    void ctrlDBookmarksThePage()
    {
        // The star's tip is checked before and after the bookmark, since it changes with the
        // page's bookmark state.
        openWindow({QStringLiteral("http://site.test/eins.html")});
        BrowserTab *tab = m_window->currentTab();
        QVERIFY(waitForPage(tab, QStringLiteral("http://site.test/eins.html")));
        QCOMPARE(starTip(m_window.get()), QStringLiteral("Lesezeichen setzen (Strg+D)"));

        tab->view()->setFocus();
        press(Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(toastText(m_window.get()), QStringLiteral("Lesezeichen gesetzt ★"));
        QCOMPARE(starTip(m_window.get()), QStringLiteral("Lesezeichen entfernen (Strg+D)"));
        // The toast and the star are updated at once, but the bar is rebuilt later, hence QTRY.
        QTRY_COMPARE(barTitles(m_window.get(), m_engine.get()), joined({QStringLiteral("Eins")}));
        // Ctrl+Shift+O opens the bookmarks panel.
        press(Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(sideTitle(), QStringLiteral("Lesezeichen"));
        QCOMPARE(sideEntries(m_window.get()), joined({QStringLiteral("Eins")}));
        QCOMPARE(sideRows(m_window.get()).at(0)->subtitle(),
            QStringLiteral("http://site.test/eins.html"));

        // Saved with the profile, and there again when it is opened once more.
        closeWindow();
        // The profile is looked up by its id. A default ProfileInfo is returned when it is
        // missing, so the next compare fails instead of opening some other profile.
        const core::ProfileInfo info = [this] {
            for (const core::ProfileInfo &profile : core::ProfileStore().listProfiles()) {
                if (profile.id == m_profileId)
                    return profile;
            }
            return core::ProfileInfo();
        }();
        QCOMPARE(info.id, m_profileId);
        // This time the roots are not cleared, so the bookmarks read from disk stay.
        startEngine(ProfileSession::open(info, QString()));
        // The file is read directly to prove the bookmark was written to disk, not only kept in
        // memory.
        const QByteArray stored =
            core::readFile(m_engine->userData()->folder() + QStringLiteral("/lesezeichen.json"));
        QVERIFY(stored.contains("http://site.test/eins.html"));
        openWindowOnEngine({QStringLiteral("http://site.test/eins.html")});
        tab = m_window->currentTab();
        QVERIFY(waitForPage(tab, QStringLiteral("http://site.test/eins.html")));
        QTRY_COMPARE(barTitles(m_window.get(), m_engine.get()), joined({QStringLiteral("Eins")}));

        tab->view()->setFocus();
        // Ctrl+D on a bookmarked page removes the bookmark, and the toast, star, bar and store all
        // follow.
        press(Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(toastText(m_window.get()), QStringLiteral("Lesezeichen entfernt"));
        QCOMPARE(starTip(m_window.get()), QStringLiteral("Lesezeichen setzen (Strg+D)"));
        QTRY_VERIFY(barTitles(m_window.get(), m_engine.get()).isEmpty());
        QVERIFY(!m_engine->userData()->findBookmark(QStringLiteral("http://site.test/eins.html")));
    }

    // What does not fit on the bar goes behind "»", in order and without gaps; folders open
    // their menus; the panel's search keeps folders and finds words of addresses.
    void barOverflowAndMenus()
    {
        // The root order becomes Ordner, Leer, twelve long titles, then the short K; titles
        // mirrors that order for the comparison.
        core::UserData *data = nullptr;
        openWindow({QStringLiteral("http://site.test/eins.html")});
        data = m_engine->userData();
        const std::shared_ptr<core::Bookmark> folder = data->addFolder(QStringLiteral("Ordner"));
        data->addBookmark(
            QStringLiteral("Drinnen"), QStringLiteral("http://site.test/zwei.html"), folder);
        data->addFolder(QStringLiteral("Unterordner"), folder);
        data->addFolder(QStringLiteral("Leer"));
        QStringList titles {QStringLiteral("Ordner"), QStringLiteral("Leer")};
        for (int i = 0; i < 12; ++i) {
            const QString title = QStringLiteral("Lesezeichen mit langem Namen %1").arg(i);
            data->addBookmark(title, QStringLiteral("http://site.test/%1.html").arg(i));
            titles.append(title);
        }
        data->addBookmark(QStringLiteral("K"), QStringLiteral("http://site.test/K.html"));
        titles.append(QStringLiteral("K"));
        // The bar is rebuilt explicitly after the data changes.
        m_window->rebuildBookmarksBar();

        QToolButton *more = nullptr;
        // The assignment sits inside QTRY so the button is looked up again on each try.
        QTRY_VERIFY((more = moreButton(m_window.get())) && more->isVisible());
        const QStringList shown = barTitles(m_window.get(), m_engine.get()).split(QLatin1Char('|'));
        const QStringList hidden =
            barTitles(m_window.get(), m_engine.get(), false).split(QLatin1Char('|'));
        // At least three must be shown, because shown.at(2) is used below; after Ordner and Leer
        // it is the bookmark for /0.html.
        QVERIFY(shown.size() >= 3);
        QVERIFY(!hidden.isEmpty());
        // A prefix of the bar is shown; the short last title stays behind "»" too.
        QCOMPARE(joined(shown + hidden), joined(titles));
        // shown + hidden equal the full list, so the overflow takes one suffix without gaps. K is
        // short but stays hidden because a longer title before it is hidden.
        QCOMPARE(hidden.last(), QStringLiteral("K"));
        QCOMPARE(menuEntries([&] { QTest::mouseClick(more, Qt::LeftButton); }), hidden);

        // The folder's menu holds its subfolder and its link; an empty folder says so.
        QWidget *bar = m_window->findChild<QWidget *>(QStringLiteral("BookmarksBar"));
        // This searches all button descendants of the bar for the root with that title. The
        // static_cast gives both returns the same type, and nullptr means no such button.
        const auto button = [this, bar](const QString &title) {
            for (QToolButton *b : bar->findChildren<QToolButton *>()) {
                for (const auto &bookmark : m_engine->userData()->roots()) {
                    if (bookmark->title == title && b->property("bookmark") == bookmark->id)
                        return b;
                }
            }
            return static_cast<QToolButton *>(nullptr);
        };
        // Links and subfolders come in the order they were added, and the subfolder is marked as a
        // submenu.
        QCOMPARE(joined(menuEntries([&] { QTest::mouseClick(button("Ordner"), Qt::LeftButton); })),
            joined({QStringLiteral("Drinnen"), QStringLiteral("> Unterordner")}));
        // An empty folder's menu holds a single disabled "(leer)" entry.
        QCOMPARE(joined(menuEntries([&] { QTest::mouseClick(button("Leer"), Qt::LeftButton); })),
            joined({QStringLiteral("(disabled) (leer)")}));

        // Ctrl+click opens a link in a background tab at the end; a plain click loads it here.
        m_server.route("site.test", "/0.html", page("Null"));
        // Ctrl+click adds a tab at index 1 while the current tab stays; a plain click then loads
        // the same link in the current tab.
        BrowserTab *tab = m_window->currentTab();
        QTest::mouseClick(button(shown.at(2)), Qt::LeftButton, Qt::ControlModifier);
        QCOMPARE(m_window->tabs().size(), 2);
        QCOMPARE(m_window->currentTab(), tab);
        QVERIFY(waitForPage(m_window->tabs().at(1), QStringLiteral("http://site.test/0.html")));
        QTest::mouseClick(button(shown.at(2)), Qt::LeftButton);
        QVERIFY(waitForPage(tab, QStringLiteral("http://site.test/0.html")));

        // Wider, everything fits and "»" goes.
        m_window->resize(3000, 700);
        // At a width of 3000 nothing is hidden anymore, and the "»" button goes too.
        QTRY_VERIFY(barTitles(m_window.get(), m_engine.get(), false).isEmpty());
        QVERIFY(!more->isVisible());

        // The panel lists folders expanded; a search keeps the folders and finds address words
        // in any letter case.
        m_window->toggleSide(QStringLiteral("bookmarks"));
        // Folders are expanded in place: Ordner, its two children, then Leer. The "2 Einträge"
        // subtitle counts Ordner's direct children.
        QVERIFY(sideEntries(m_window.get())
                    .startsWith(joined({QStringLiteral("Ordner"), QStringLiteral("Drinnen"),
                        QStringLiteral("Unterordner"), QStringLiteral("Leer")})));
        QCOMPARE(sideRows(m_window.get()).at(0)->subtitle(), QStringLiteral("2 Einträge"));
        // The upper-case query still finds zwei.html in Drinnen's address. All three folders stay
        // listed even though Unterordner and Leer hold no match.
        QTest::keyClicks(m_window->findChild<QLineEdit *>(QStringLiteral("SideSearch")),
            QStringLiteral("ZWEI.HTML"));
        QCOMPARE(sideEntries(m_window.get()),
            joined({QStringLiteral("Ordner"), QStringLiteral("Drinnen"),
                QStringLiteral("Unterordner"), QStringLiteral("Leer")}));
    }

    void downloadCard_data()
    {
        // Running shows "show in folder" and "cancel" with a bar, finished shows "open" and "show
        // in folder", and failed shows no buttons and no bar.
        QTest::addColumn<bool>("finished");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("bar");
        QTest::newRow("running") << false << false
                                 << QStringList {QStringLiteral("Im Ordner zeigen"),
                                        QStringLiteral("Abbrechen")}
                                 << true;
        QTest::newRow("finished") << true << false
                                  << QStringList {QStringLiteral("Öffnen"),
                                         QStringLiteral("Im Ordner zeigen")}
                                  << false;
        QTest::newRow("failed") << false << true << QStringList {} << false;
    }

    // A card shows the name and status, a bar while running, and the buttons of its state.
    void downloadCard()
    {
        // The card is built straight from a DownloadItem, without a running download or a window.
        QFETCH(bool, finished);
        QFETCH(bool, failed);
        QFETCH(QStringList, buttons);
        QFETCH(bool, bar);
        DownloadItem item;
        item.id = 7;
        item.fileName = QStringLiteral("bericht.pdf");
        item.path = QDir::tempPath() + QStringLiteral("/bericht.pdf");
        item.status = QStringLiteral("Statuszeile");
        item.progress = 40;
        item.finished = finished;
        item.failed = failed;
        // host is declared before card, so card is destroyed first, before host.
        QWidget host;
        std::unique_ptr<QFrame> card(MainWindow::downloadCard(item, nullptr, &host));
        QCOMPARE(card->objectName(), QStringLiteral("DownloadCard"));
        QStringList texts;
        for (QPushButton *button : card->findChildren<QPushButton *>())
            texts.append(button->text());
        QCOMPARE(texts, buttons);
        QProgressBar *progress = card->findChild<QProgressBar *>();
        // The bar must exist only in the running state, and then show the item's progress of 40.
        QCOMPARE(progress != nullptr, bar);
        if (progress)
            QCOMPARE(progress->value(), 40);
        QStringList labels;
        for (QLabel *label : card->findChildren<QLabel *>())
            labels.append(label->text());
        // There are exactly two labels, name then status line, in the order findChildren returns
        // them.
        QCOMPARE(
            joined(labels), joined({QStringLiteral("bericht.pdf"), QStringLiteral("Statuszeile")}));
        // The first label, the file name, carries the full path as its tool tip.
        QCOMPARE(card->findChildren<QLabel *>().first()->toolTip(), item.path);
    }
};

int main(int argc, char **argv)
{
    // The port is reserved before prepareWebEngineTest, because the resolver rule that maps *.test
    // to it is fixed before the engine starts.
    serverPort = test::reserveLocalPort();
    test::prepareWebEngineTest(QStringLiteral("MAP *.test 127.0.0.1:%1").arg(serverPort));
    return test::runWebEngineTest<TestSidePanels>(argc, argv);
}

#include "tst_sidepanels.moc"
