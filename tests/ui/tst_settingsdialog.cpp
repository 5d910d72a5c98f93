// The settings dialog driven as a user would, on a real browser engine of a temporary profile.
// Filter lists come from a local HTTP server.

#include "app/appsettings.h"
#include "app/paths.h"
#include "engine/browserengine.h"
#include "filter/filterengine.h"
#include "filter/filterliststore.h"
#include "filter/ownrulecheck.h"
#include "profile/profilesession.h"
#include "profile/profilestore.h"
#include "shields/shieldsstore.h"
#include "support/localhttpserver.h"
#include "support/modaldialog.h"
#include "support/webenginetest.h"
#include "ui/mainwindow.h"
#include "ui/settingsdialog.h"
#include "update/updatenetwork.h"
#include "userdata/userdata.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTest>

#include <memory>

using namespace orv;
using namespace orv::app;

namespace {

// Returns the first descendant of type T whose text equals the given text exactly and that is
// visible relative to root, or nullptr when there is none; callers that expect the widget
// dereference the result directly.
template<class T>
T *findByText(QWidget *root, const QString &text)
{
    // findChildren searches the whole subtree, so the visibility check is what keeps hidden
    // widgets, such as those on a page replaced by showPage, from matching the same text.
    for (T *widget : root->findChildren<T *>()) {
        if (widget->text() == text && widget->isVisibleTo(root))
            return widget;
    }
    return nullptr;
}

// The visible labels of the shown page with the style name, e.g. "Heading".
QStringList labels(QWidget *root, const QString &objectName)
{
    // The objectName filter selects labels by their style name; visibility relative to root drops
    // labels of hidden pages, so only the shown page's texts come back, in child order.
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>(objectName)) {
        if (label->isVisibleTo(root))
            texts << label->text();
    }
    return texts;
}

// Lets the pages replaced by showPage go.
void settle()
{
    // Runs the pending deleteLater calls now. Without this, the widgets of the old page would
    // still be children of the dialog, and an unfiltered findChild could return the old page's
    // combo box or line edit instead of the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Navigation buttons all carry the object name "Nav"; the one that is checked marks the current
// page, and nullptr means no page is marked.
QAbstractButton *checkedNavButton(QWidget *dialog)
{
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>(QStringLiteral("Nav"))) {
        if (button->isChecked())
            return button;
    }
    return nullptr;
}

QJsonObject readJson(const QString &path)
{
    // A missing or unparsable file gives a null document, whose object() is empty, so lookups on
    // it return undefined values rather than failing.
    return QJsonDocument::fromJson(core::readFile(path)).object();
}

// The labels, title and text field of a modal dialog while it is shown.
QString modalText(QWidget *modal)
{
    // Only labels are collected; labels with empty text are skipped so the joined message has no
    // blank lines, and the order follows the modal's child order.
    QStringList texts;
    for (QLabel *label : modal->findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            texts << label->text();
    }
    return texts.join(QLatin1Char('\n'));
}

// Answers the next modal text question with the text.
void answerNext(const QString &text)
{
    // Registers a handler for the next modal only. It assumes the modal is a QDialog with at least
    // one QLineEdit, fills the first one and accepts, which lets a chain of password questions be
    // answered.
    test::whenModalShown([text](QWidget *modal) {
        modal->findChild<QLineEdit *>()->setText(text);
        static_cast<QDialog *>(modal)->accept();
    });
}

} // namespace

// Test functions share one engine, one profile and one settings object for the whole run, so
// whatever a test changes is seen by the tests after it; several tests therefore put shields,
// sites and search engine back to a known state before they return.
class TestSettingsDialog : public QObject
{
    Q_OBJECT
private:
    // Local server for filter-list downloads and the update check; each test adds the routes it
    // needs, and paths without a route are refused, which is how lists other than the routed one
    // end up in an error state.
    test::LocalHttpServer m_server;
    // Created in initTestCase and shut down explicitly in cleanupTestCase before it is destroyed,
    // so the shutdown result can be reported.
    std::unique_ptr<BrowserEngine> m_engine;
    // Passed by reference to every dialog and window, so a change made through one dialog is seen
    // by the next.
    core::AppSettings m_settings;

    // The engine's filter list store, which holds the enabled state of each list by id.
    core::FilterListStore *lists() const { return m_engine->filterLists(); }

    // Network rule count of the currently installed filter engine; compilation runs
    // asynchronously, so tests poll this value with QTRY macros instead of reading it once.
    int networkRules() const { return m_engine->shields().filterEngine()->networkRuleCount(); }

    // Closes the dialog and waits for every queued write.
    static void closeDialog(SettingsDialog &dialog)
    {
        // The close button is looked up by its German caption; the visibility check confirms the
        // click was not refused, as it is while the dialog is busy.
        findByText<QPushButton>(&dialog, QStringLiteral("Schließen"))->click();
        QVERIFY(!dialog.isVisible());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The port is only known after listen succeeds, and both server URLs below are built from
        // it.
        QVERIFY(m_server.listen());
        // The window's start-up update check asks the local server, never the real one.
        setUpdateServerForTesting(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.port())));
        // Removing the filter folder drops list copies stored by earlier runs, so the first
        // compilation holds only the built-in list and rule counts start from a known base.
        QDir(core::filterDir()).removeRecursively();
        // The profile named "Einstellungen" is the one whose name appears in the profile page
        // heading.
        std::unique_ptr<ProfileSession> session =
            ProfileSession::create(QStringLiteral("Einstellungen"), true, QString());
        // The engine takes ownership of the session; m_engine->session() gives access to it
        // afterwards.
        m_engine = std::make_unique<BrowserEngine>(std::move(session));
        // All filter list downloads go to the local server, so a list is only found there when a
        // test has routed its path.
        m_engine->setFilterListServer(
            QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.port())));
        // The first compilation (built-in list only) has been installed.
        QTRY_VERIFY_WITH_TIMEOUT(networkRules() > 0, 30000);
    }

    // The guard covers a failed initTestCase, where no engine was ever created.
    void cleanupTestCase()
    {
        // The result of shutdown is handed to saveFailure before the engine is released by the
        // reset below.
        if (m_engine)
            saveFailure(m_engine->shutdown());
        m_engine.reset();
    }

    // Each row gives the page name passed to the constructor, the expected caption of the checked
    // navigation button (with its two leading spaces), and the first heading shown.
    void pagesBuildFromLiveState_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("navText");
        QTest::addColumn<QString>("heading");
        // An empty page name opens the general page, as the checked button and heading show.
        QTest::newRow("empty name") << QString() << "  Allgemein"
                                    << "Allgemein";
        QTest::newRow("schilde") << "schilde"
                                 << "  Schutzschild"
                                 << "Schutzschild – Standard für alle Seiten";
        QTest::newRow("filter") << "filter"
                                << "  Filterlisten"
                                << "Filterlisten";
        QTest::newRow("seiten") << "seiten"
                                << "  Seiten-Ausnahmen"
                                << "Seiten mit eigenen Schild-Einstellungen";
        QTest::newRow("erweiterungen") << "erweiterungen"
                                       << "  Erweiterungen"
                                       << "Erweiterungen";
        QTest::newRow("daten") << "daten"
                               << "  Datenschutz"
                               << "Datenschutz";
        QTest::newRow("profil") << "profil"
                                << "  Profil"
                                << "Profil „Einstellungen“";
        // An unknown name leaves no navigation button checked, so navText is a null string, yet
        // the dialog still shows the profile page heading.
        QTest::newRow("unknown") << "unbekannt" << QString() << "Profil „Einstellungen“";
    }

    void pagesBuildFromLiveState()
    {
        QFETCH(QString, page);
        QFETCH(QString, navText);
        QFETCH(QString, heading);
        // The dialog builds its pages from the engine's current state when it is constructed.
        SettingsDialog dialog(m_engine.get(), m_settings, page);
        dialog.show();
        QAbstractButton *checked = checkedNavButton(&dialog);
        // When no button is checked the comparison uses an empty string, which matches the
        // unknown-name row.
        QCOMPARE(checked ? checked->text() : QString(), navText);
        // value(0) yields an empty string when no heading is visible, so a missing heading fails
        // the compare instead of crashing.
        QCOMPARE(labels(&dialog, QStringLiteral("Heading")).value(0), heading);
    }

    // Whether the decrypted working copy is said to be in memory follows the file system it is
    // on, as the mount table tells it.
    void workingCopyPlaceFollowsFileSystem()
    {
        SettingsDialog dialog(m_engine.get(), m_settings, QStringLiteral("profil"));
        dialog.show();
        // The working directory of the session is the folder whose storage kind the profile page
        // describes.
        const QString workdir = m_engine->session()->workdir();
        // QStorageInfo looks up the file system of the mount that holds the path; tmpfs and ramfs
        // keep their data in memory.
        const QByteArray type = QStorageInfo(workdir).fileSystemType();
        const bool memory = type == "tmpfs" || type == "ramfs";
        // All muted labels are joined, because the working-copy line can sit in any of them; the
        // test only needs it to contain the path followed by the matching phrase.
        const QString text = labels(&dialog, QStringLiteral("Mute")).join(QLatin1Char('\n'));
        QVERIFY2(text.contains(workdir
                     + (memory ? QStringLiteral(" – im Arbeitsspeicher, nicht auf "
                                                "der Platte")
                               : QStringLiteral(" – auf der Platte, nicht im "
                                                "Arbeitsspeicher"))),
            qPrintable(text));
    }

    // asked is the page passed to openSettings, shown is what currentPage reports; an empty
    // request reports "allgemein".
    void openedFromTheMainWindow_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("shown");
        QTest::newRow("main menu") << QString() << "allgemein";
        QTest::newRow("shields panel") << "schilde"
                                       << "schilde";
        QTest::newRow("extensions button") << "erweiterungen"
                                           << "erweiterungen";
    }

    void openedFromTheMainWindow()
    {
        QFETCH(QString, asked);
        QFETCH(QString, shown);
        // Tabs are not restored, so the window starts from a fixed state; the bookmarks bar starts
        // shown, so the dialog can switch it off.
        m_engine->userData()->restoreTabs = false;
        m_engine->userData()->showBookmarksBar = true;
        // The window is built on the shared engine and settings, so the dialog it opens works on
        // the same user data the test checks.
        MainWindow window(m_engine.get(), m_settings, {}, false, true);
        window.show();
        // Waiting for the window to be exposed makes the following visibility check of the
        // bookmarks bar meaningful.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *bar = window.findChild<QWidget *>(QStringLiteral("BookmarksBar"));
        QVERIFY(bar && bar->isVisible());
        QString page;
        // The handler runs while the settings dialog is open as a modal. If the modal is not a
        // SettingsDialog, page gets a marker text that fails the comparison and makes clear what
        // was shown instead.
        test::whenModalShown([&page](QWidget *modal) {
            auto *dialog = qobject_cast<SettingsDialog *>(modal);
            page = dialog ? dialog->currentPage() : QStringLiteral("kein Einstellungsdialog");
            // The window follows what was changed once the dialog is closed.
            if (dialog)
                dialog->showPage(QStringLiteral("allgemein"));
            findByText<QCheckBox>(modal, QStringLiteral("Lesezeichenleiste anzeigen"))->click();
            findByText<QPushButton>(modal, QStringLiteral("Schließen"))->click();
        });
        // The checks after this call run only once the modal has been closed by the handler.
        window.openSettings(asked);
        QCOMPARE(page, shown);
        // One click turned the stored flag from true to false, and the window hid the bar once the
        // dialog closed.
        QVERIFY(!m_engine->userData()->showBookmarksBar);
        QVERIFY(!bar->isVisible());
    }

    void liveStateShown()
    {
        // A site with its own shields and a changed default show up when their pages open.
        core::SiteShields site = m_engine->shields().defaults();
        // A site with shields switched off appears on the sites page with a warning-style label.
        site.enabled = false;
        m_engine->shields().setSite(QStringLiteral("aus.example"), site);
        // The second site starts again from the defaults with only cleanUrls changed, so its line
        // is the muted summary of trackers and cookies rather than a warning.
        site = m_engine->shields().defaults();
        site.cleanUrls = false;
        m_engine->shields().setSite(QStringLiteral("sauber.example"), site);
        // Seven minutes is not one of the offered intervals; the interval box later shows "alle 10
        // Minuten" for it.
        m_engine->userData()->autoSaveMinutes = 7;

        SettingsDialog dialog(m_engine.get(), m_settings, QStringLiteral("seiten"));
        dialog.show();
        QCOMPARE(labels(&dialog, QStringLiteral("Warn")),
            QStringList {QStringLiteral("Schutzschild AUS")});
        QCOMPARE(labels(&dialog, QStringLiteral("Mute")),
            QStringList {QStringLiteral("Tracker: Standard · Cookies: Drittanbieter blockiert")});
        // The first visible reset button belongs to aus.example, as the following checks show:
        // that site is removed from the store and its warning label disappears from the page.
        findByText<QPushButton>(&dialog, QStringLiteral("Zurücksetzen"))->click();
        QVERIFY(!m_engine->shields().hasSite(QStringLiteral("aus.example")));
        QCOMPARE(labels(&dialog, QStringLiteral("Warn")), QStringList());
        // The other site is reset through the store directly, so later tests see no per-site
        // entries.
        m_engine->shields().resetSite(QStringLiteral("sauber.example"));

        // After the page switch, settle deletes the old page, so findChild finds the interval box
        // of the data page and not a combo box of the sites page.
        dialog.showPage(QStringLiteral("daten"));
        settle();
        auto *interval = dialog.findChild<QComboBox *>();
        QCOMPARE(interval->currentText(), QStringLiteral("alle 10 Minuten"));
        // Index 3 stands for 30 minutes; the choice is written to user data at once, without
        // closing the dialog.
        interval->setCurrentIndex(3);
        QCOMPARE(m_engine->userData()->autoSaveMinutes, 30);
    }

    void changedSettingReachesStoreAndDisk_data()
    {
        // file: "profil" for einstellungen.json/schilde.json in the profile's data folder,
        // "app" for settings.json; key "Defaults/…" reads inside the shield defaults.
        QTest::addColumn<QString>("page");
        // check is the exact checkbox caption; file selects which JSON file holds the value; key
        // names the field, with a "Defaults/" prefix meaning a field inside the shield defaults
        // object.
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("key");
        QTest::newRow("restore tabs") << "allgemein"
                                      << "Beim Start die Tabs der letzten Sitzung wiederherstellen"
                                      << "einstellungen.json"
                                      << "RestoreTabs";
        QTest::newRow("download question")
            << "allgemein"
            << "Bei jedem Download fragen, wo gespeichert werden soll"
            << "einstellungen.json"
            << "AskWhereToSave";
        QTest::newRow("system frame")
            << "allgemein"
            << "Fensterrahmen des Systems statt der Veilport-Titelleiste (nach Neustart)"
            << "settings.json"
            << "SystemFrame";
        QTest::newRow("https default") << "schilde"
                                       << "Verbindungen automatisch auf HTTPS umstellen"
                                       << "schilde.json"
                                       << "Defaults/HttpsUpgrade";
        QTest::newRow("scripts default")
            << "schilde"
            << "Skripte überall blockieren (viele Seiten funktionieren dann nicht)"
            << "schilde.json"
            << "Defaults/BlockScripts";
        QTest::newRow("privacy signals") << "schilde"
                                         << "„Global Privacy Control“ und „Do Not Track“ senden"
                                         << "einstellungen.json"
                                         << "SendGpc";
        QTest::newRow("clear history") << "daten"
                                       << "Verlauf beim Beenden löschen"
                                       << "einstellungen.json"
                                       << "ClearHistoryOnExit";
        QTest::newRow("protected media") << "daten"
                                         << "Kopiergeschützte Inhalte abspielen (Widevine)"
                                         << "settings.json"
                                         << "Drm";
    }

    void changedSettingReachesStoreAndDisk()
    {
        QFETCH(QString, page);
        QFETCH(QString, check);
        QFETCH(QString, file);
        QFETCH(QString, key);
        // settings.json lives in the application data folder, while einstellungen.json and
        // schilde.json live in the profile's data folder.
        const QString path = file == QLatin1String("settings.json")
            ? core::dataDir() + QStringLiteral("/settings.json")
            : m_engine->dataFolder() + QLatin1Char('/') + file;
        // The value as the store holds it in memory, and as the file holds it.
        const auto inMemory = [&] {
            QJsonObject object;
            // The in-memory value comes from the store that owns each file; only the application
            // settings are read back from disk, since they are saved as soon as they change.
            if (file == QLatin1String("einstellungen.json"))
                object = m_engine->userData()->settingsToJson();
            else if (file == QLatin1String("schilde.json"))
                object = QJsonDocument::fromJson(m_engine->shields().toJson()).object();
            else
                object = readJson(path); // the application settings are saved at once
            // mid(9) drops the nine characters of "Defaults/", so "Defaults/HttpsUpgrade" reads
            // the field HttpsUpgrade inside the Defaults object.
            return key.startsWith(QLatin1String("Defaults/"))
                ? object.value(QStringLiteral("Defaults")).toObject().value(key.mid(9))
                : object.value(key);
        };
        const auto onDisk = [&] {
            // The file is read again on every call, so QTRY_COMPARE sees the write once it has
            // landed.
            const QJsonObject object = readJson(path);
            return key.startsWith(QLatin1String("Defaults/"))
                ? object.value(QStringLiteral("Defaults")).toObject().value(key.mid(9))
                : object.value(key);
        };

        SettingsDialog dialog(m_engine.get(), m_settings, page);
        dialog.show();
        QCheckBox *box = findByText<QCheckBox>(&dialog, check);
        QVERIFY(box);
        // The test toggles from whatever state earlier tests left, so it holds whether the box
        // starts checked or unchecked.
        const bool before = box->isChecked();
        box->click();
        // The change must reach the store immediately after the click, before the dialog is
        // closed.
        QCOMPARE(inMemory().toBool(!before), !before);
        closeDialog(dialog);
        // toBool(before) means a missing key or unreadable file yields the old value, so the
        // comparison keeps failing until the new value has been written.
        QTRY_COMPARE(onDisk().toBool(before), !before);

        // The page opened again shows the stored state.
        SettingsDialog again(m_engine.get(), m_settings, page);
        again.show();
        // A new dialog built from the stored state must show the toggled value.
        QCOMPARE(findByText<QCheckBox>(&again, check)->isChecked(), !before);
    }

    void fieldsAndChoices()
    {
        core::UserData *data = m_engine->userData();
        SettingsDialog dialog(m_engine.get(), m_settings, QString());
        dialog.show();
        // The first combo box on the general page chooses the search engine; items are looked up
        // by their data id, not by caption.
        auto *engines = dialog.findChild<QComboBox *>();
        engines->setCurrentIndex(engines->findData(QStringLiteral("startpage")));
        QCOMPARE(data->searchEngine, QStringLiteral("startpage"));

        // A bare word becomes the search address of the chosen engine; empty is the start page.
        QLineEdit *home = dialog.findChildren<QLineEdit *>().value(0);
        // setText does not emit editingFinished, which Qt only sends on Return or focus loss, so
        // the signal is emitted by hand to make the dialog store the field.
        home->setText(QStringLiteral("wetter"));
        Q_EMIT home->editingFinished();
        // With startpage chosen, the word "wetter" becomes an https search address carrying
        // query=wetter.
        QVERIFY2(data->homePage.startsWith(QLatin1String("https://"))
                && data->homePage.contains(QLatin1String("query=wetter")),
            qPrintable(data->homePage));
        home->clear();
        Q_EMIT home->editingFinished();
        // An empty field stores the internal start page address.
        QCOMPARE(data->homePage, QStringLiteral("orv://start"));
        dialog.showPage(QStringLiteral("allgemein"));
        settle();
        // Rebuilt from the stored value, the field shows nothing for the internal start page
        // rather than the internal address.
        QCOMPARE(dialog.findChildren<QLineEdit *>().value(0)->text(), QString());

        dialog.showPage(QStringLiteral("schilde"));
        settle();
        // On the shields page the first combo box sets the tracker level, where index 2 is
        // Aggressive; the second sets the cookie policy, where index 1 is BlockAll.
        dialog.findChildren<QComboBox *>().value(0)->setCurrentIndex(2);
        QCOMPARE(m_engine->shields().defaults().trackers, core::TrackerLevel::Aggressive);
        dialog.findChildren<QComboBox *>().value(1)->setCurrentIndex(1);
        QCOMPARE(m_engine->shields().defaults().cookies, core::CookiePolicy::BlockAll);
        closeDialog(dialog);
        // Read at once without polling, since closing the dialog waits for the queued writes.
        QCOMPARE(readJson(m_engine->dataFolder() + QStringLiteral("/einstellungen.json"))
                     .value(QStringLiteral("SearchEngine")),
            QStringLiteral("startpage"));
        // The shield defaults and search engine go back to fixed values so later tests do not
        // inherit the changes made here.
        m_engine->shields().setDefaults(core::SiteShields());
        data->searchEngine = QStringLiteral("duckduckgo");
    }

    void listSwitchedOnDownloadsAndCounts()
    {
        // The annoyance list (off by default) comes from the local server; every other list
        // is missing there and must show why.
        test::HttpResponse list;
        list.contentType = "text/plain";
        // The list has a title comment, three network rules and one cosmetic rule: the network
        // count should rise by 3 and the list's status should report 4 rules.
        list.body = "! Title: Test\n||nervig-eins.example^\n||nervig-zwei.example^\n"
                    "||nervig-drei.example^\nexample.org##.popup\n";
        // Only this path is routed, so every other list download is refused by the server.
        m_server.route("", "/fanboy-annoyance.txt", list);
        // Baseline taken before enabling, so the expected counts are relative to whatever earlier
        // tests left installed.
        const int before = networkRules();

        SettingsDialog dialog(m_engine.get(), m_settings, QStringLiteral("filter"));
        dialog.show();
        QCheckBox *annoyances =
            findByText<QCheckBox>(&dialog, QStringLiteral("Fanboy’s Annoyance List"));
        QVERIFY(annoyances && !annoyances->isChecked());
        annoyances->click();
        // The enabled state is stored on the click itself, before any download has finished.
        QVERIFY(lists()->state(QStringLiteral("annoyances")).enabled);
        // The download runs at once, shown on the list's line; the page stays usable.
        const auto statusOf = [&dialog](const QString &id) -> QLabel * {
            for (QLabel *label : dialog.findChildren<QLabel *>()) {
                if (label->property("listId").toString() == id && label->isVisibleTo(&dialog))
                    return label;
            }
            return nullptr;
        };
        QVERIFY(
            statusOf(QStringLiteral("annoyances"))->text().contains(QLatin1String("wird geladen")));
        // Exactly one request shows the download started once and was not repeated.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.count("", "/fanboy-annoyance.txt"), 1, 20000);

        // Only the three network rules count here; the cosmetic rule is not part of
        // networkRuleCount.
        QTRY_COMPARE_WITH_TIMEOUT(networkRules(), before + 3, 30000);
        const auto statusText = [&statusOf](const QString &id) {
            QLabel *label = statusOf(id);
            return label ? label->text() : QString();
        };
        // 3 network rules plus 1 cosmetic rule gives the "4 Regeln" reported on the list's line.
        QTRY_VERIFY2(statusText(QStringLiteral("annoyances"))
                         .contains(QStringLiteral("4 Regeln · aktualisiert")),
            qPrintable(statusText(QStringLiteral("annoyances"))));
        // The hint uses German digit grouping, so, for example, 12345 rules would show as
        // "12.345".
        QTRY_VERIFY(
            labels(&dialog, QStringLiteral("Hint"))
                .value(0)
                .startsWith(
                    QStringLiteral("Aktiv: %1 Netzwerkregeln")
                        .arg(QLocale(QLocale::German, QLocale::Germany).toString(before + 3))));
        // A list the server refused shows the reason in the error style.
        QTRY_VERIFY(statusOf(QStringLiteral("easylist"))
            && statusOf(QStringLiteral("easylist"))->objectName() == QLatin1String("Error"));
        // The refused download marks the list's line with the error style and a "Fehler beim
        // Laden: " text.
        QVERIFY(statusOf(QStringLiteral("easylist"))
                    ->text()
                    .contains(QLatin1String("Fehler beim Laden: ")));
        // The checkbox stays enabled after the downloads, so the list can be switched off again.
        QVERIFY(
            findByText<QCheckBox>(&dialog, QStringLiteral("Fanboy’s Annoyance List"))->isEnabled());

        // Switched off again, its rules leave with the rebuild; the stored copy stays on disk.
        findByText<QCheckBox>(&dialog, QStringLiteral("Fanboy’s Annoyance List"))->click();
        // Switching off is stored at once; the rule count only drops after the asynchronous
        // rebuild.
        QVERIFY(!lists()->state(QStringLiteral("annoyances")).enabled);
        QTRY_COMPARE_WITH_TIMEOUT(networkRules(), before, 30000);
    }

    // Each row gives the own-rules text, the expected start of the error report (empty when none),
    // and how many network rules it adds.
    void ownRulesReportRejectedLines_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QString>("report");
        QTest::addColumn<int>("addedNetwork");
        // One network and one cosmetic rule, both accepted, so there is no report and the network
        // count rises by 1.
        QTest::newRow("all understood") << "||werbung.example.com^\nexample.com##.banner\n"
                                        << QString() << 1;
        QTest::newRow("second line rejected")
            << "||werbung.example.com^\n||kaputt.example$$script\n! Kommentar\n"
               "||noch.example^\nexample.com##.banner"
            << "Zeile 2 wird nicht verstanden und bleibt ohne Wirkung: ||kaputt.example$$script"
            << 2;
    }

    void ownRulesReportRejectedLines()
    {
        QFETCH(QString, rules);
        QFETCH(QString, report);
        QFETCH(int, addedNetwork);
        // Saving empty own rules and rebuilding gives a known base; waiting for zero cosmetic
        // rules shows the rebuild without any own rules is installed.
        QVERIFY(core::saveOwnRules(lists()->ownRulesDir(), QString()));
        m_engine->rebuildFilters();
        QTRY_COMPARE_WITH_TIMEOUT(
            m_engine->shields().filterEngine()->cosmeticRuleCount(), 0, 30000);
        const int before = networkRules();

        SettingsDialog dialog(m_engine.get(), m_settings, QStringLiteral("filter"));
        dialog.show();
        auto *editor = dialog.findChild<QPlainTextEdit *>(QStringLiteral("Rules"));
        // The text is only typed into the editor here; nothing is applied yet.
        editor->setPlainText(rules);
        // Typed but not applied: the text survives a rebuild of the page.
        dialog.showPage(QStringLiteral("filter"));
        settle();
        editor = dialog.findChild<QPlainTextEdit *>(QStringLiteral("Rules"));
        // The editor is looked up again because showPage replaced it, and the restored text must
        // equal what was typed.
        QTRY_COMPARE(editor->toPlainText(), rules);
        findByText<QPushButton>(&dialog, QStringLiteral("Eigene Regeln übernehmen"))->click();

        // Every line is kept; the valid ones take effect, the rejected one is named.
        QCOMPARE(core::loadOwnRules(lists()->ownRulesDir()), rules);
        QTRY_COMPARE_WITH_TIMEOUT(networkRules(), before + addedNetwork, 30000);
        // Both rows contain exactly one cosmetic rule, and the base had none.
        QCOMPARE(m_engine->shields().filterEngine()->cosmeticRuleCount(), 1);
        QStringList reports;
        for (QLabel *label : dialog.findChildren<QLabel *>(QStringLiteral("Error"))) {
            // Error labels with a listId belong to filter lists, such as refused downloads; only
            // labels without it are own-rule reports.
            if (label->isVisibleTo(&dialog) && !label->property("listId").isValid())
                reports << label->text();
        }
        const QString shown = reports.join(QLatin1Char('\n'));
        // An empty expected report means no visible own-rule error label may exist.
        if (report.isEmpty())
            QCOMPARE(shown, QString());
        else
            QVERIFY2(shown.startsWith(report), qPrintable(shown));
        // The report is on screen next to the button, not below the visible part of the page.
        for (QLabel *label : dialog.findChildren<QLabel *>(QStringLiteral("Error"))) {
            // The report label is marked by the ownRulesReport property; a non-empty visible
            // region means it has been scrolled into view.
            if (label->property("ownRulesReport").toBool())
                QTRY_VERIFY(!label->visibleRegion().isEmpty());
        }
    }

    void clearDataReachesClearDataDialog()
    {
        // A recorded visit gives the history something to delete, and the first check proves it is
        // found before the deletion.
        m_engine->userData()->recordVisit(
            QStringLiteral("https://verlauf.example/"), QStringLiteral("Verlauf"));
        QVERIFY(!m_engine->userData()->searchHistory(QStringLiteral("verlauf"), 5).isEmpty());
        SettingsDialog dialog(m_engine.get(), m_settings, QStringLiteral("daten"));
        dialog.show();
        QString title;
        QString message;
        // The first modal is the clear-data dialog. The handler for the confirmation is registered
        // before accepting, because accepting leads straight to that second modal; registered
        // later, it would miss it.
        test::whenModalShown([&](QWidget *modal) {
            title = modal->windowTitle();
            test::whenModalShown([&](QWidget *done) {
                message = modalText(done);
                static_cast<QDialog *>(done)->accept();
            });
            static_cast<QDialog *>(modal)->accept();
        });
        // The click returns only after both modals have been handled.
        findByText<QPushButton>(&dialog, QStringLiteral("Browserdaten jetzt löschen …"))->click();
        QCOMPARE(title, QStringLiteral("Browserdaten löschen"));
        QCOMPARE(message, QStringLiteral("Gelöscht."));
        // The visit recorded above is gone from history after the deletion.
        QVERIFY(m_engine->userData()->searchHistory(QStringLiteral("verlauf"), 5).isEmpty());
    }

    void saveNowRunsOnThePool()
    {
        SettingsDialog dialog(m_engine.get(), m_settings, QStringLiteral("profil"));
        dialog.show();
        // The save starts on a worker pool, so the dialog is busy right after the click.
        findByText<QPushButton>(&dialog, QStringLiteral("Jetzt sichern"))->click();
        QVERIFY(dialog.isBusy());
        QVERIFY(findByText<QLabel>(&dialog, QStringLiteral("Sichere Profil …")));
        // Saving may take long, hence the 60-second wait for the busy state to end.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isBusy(), 60000);
        // The page shows the last save time as local HH:mm:ss, so the expected line is built the
        // same way from the session.
        const QString time =
            m_engine->session()->lastSaved().toLocalTime().toString(QStringLiteral("HH:mm:ss"));
        QTRY_VERIFY(labels(&dialog, QStringLiteral("Mute"))
                        .value(0)
                        .endsWith(QStringLiteral("\nZuletzt gesichert: ") + time));
    }

    // first and second are the answers to the two password questions; a null second means the
    // second question must never be asked.
    void passwordQuestionsRefuse_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("message");
        // Seven characters are one short of the minimum of 8, so the refusal comes after the first
        // question.
        QTest::newRow("seven characters")
            << "1234567" << QString() << "Das Passwort braucht mindestens 8 Zeichen.";
        QTest::newRow("different") << "geheim-eins"
                                   << "geheim-zwei"
                                   << "Die Passwörter stimmen nicht überein.";
    }

    // The second modal is either the repeat question, recognised by its line edit, or the refusal
    // message. Each handler registers the next one before accepting its own modal, since accepting
    // shows the next modal.
    void passwordQuestionsRefuse()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, message);
        SettingsDialog dialog(m_engine.get(), m_settings, QStringLiteral("profil"));
        dialog.show();
        QString shown;
        int questions = 0;
        test::whenModalShown([&](QWidget *modal) {
            ++questions;
            modal->findChild<QLineEdit *>()->setText(first);
            test::whenModalShown([&](QWidget *next) {
                if (QLineEdit *edit = next->findChild<QLineEdit *>()) {
                    ++questions;
                    edit->setText(second);
                    test::whenModalShown([&](QWidget *last) {
                        shown = modalText(last);
                        static_cast<QDialog *>(last)->accept();
                    });
                } else {
                    shown = modalText(next);
                }
                static_cast<QDialog *>(next)->accept();
            });
            static_cast<QDialog *>(modal)->accept();
        });
        findByText<QPushButton>(&dialog, QStringLiteral("Mit Passwort schützen (portabel) …"))
            ->click();
        QCOMPARE(shown, message);
        // A null second means one question; otherwise both were asked.
        QCOMPARE(questions, second.isNull() ? 1 : 2);
        QVERIFY(!dialog.isBusy());
        // After a refusal the profile keeps the LinuxAccount protection it has.
        QCOMPARE(m_engine->session()->info().protection, core::ProfileProtection::LinuxAccount);
    }

    void protectionChangeRunsOffTheGuiThread_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("button");
        // In the failing row the profile folder is unusable, and the page keeps offering password
        // protection; after success it offers changing the password.
        QTest::newRow("container folder unusable") << true << "Fehlgeschlagen: "
                                                   << "Mit Passwort schützen (portabel) …";
        QTest::newRow("success") << false
                                 << "Das Profil ist jetzt mit dem neuen Passwort verschlüsselt."
                                 << "Passwort ändern …";
    }

    void protectionChangeRunsOffTheGuiThread()
    {
        QFETCH(bool, fail);
        QFETCH(QString, message);
        QFETCH(QString, button);
        // The profile's container folder is named after the profile id inside the profiles folder.
        const QString folder =
            core::profilesDir() + QLatin1Char('/') + m_engine->session()->info().id;
        const QString moved = folder + QStringLiteral("-weg");
        if (fail) {
            // Nothing can be written where the container lives.
            QVERIFY(QDir().rename(folder, moved));
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }

        SettingsDialog dialog(m_engine.get(), m_settings, QStringLiteral("profil"));
        dialog.show();
        const QString password = QStringLiteral("neues-passwort");
        // The first modal asks for the password; answerNext registers the answer for the repeat
        // question before accepting, since accepting shows it.
        test::whenModalShown([&](QWidget *modal) {
            modal->findChild<QLineEdit *>()->setText(password);
            answerNext(password);
            static_cast<QDialog *>(modal)->accept();
        });
        findByText<QPushButton>(&dialog, QStringLiteral("Mit Passwort schützen (portabel) …"))
            ->click();

        // Both questions are answered; the work runs on the pool while the dialog shows that it
        // is busy and keeps handling events.
        QVERIFY(dialog.isBusy());
        // The click returns while the re-encryption still runs, so the busy label, the progress
        // bar and the disabled close button can be checked.
        QVERIFY(findByText<QLabel>(&dialog, QStringLiteral("Verschlüssele Profil neu …")));
        QVERIFY(dialog.findChild<QProgressBar *>()->isVisible());
        QVERIFY(!findByText<QPushButton>(&dialog, QStringLiteral("Schließen"))->isEnabled());
        // Rejecting, as Escape does, is ignored while the work runs.
        dialog.reject(); // Escape while busy does not close the dialog
        QVERIFY(dialog.isVisible());
        QString shown;
        // The result message appears only after the work finishes, so its handler can be
        // registered after the click returned.
        test::whenModalShown([&](QWidget *modal) {
            shown = modalText(modal);
            static_cast<QDialog *>(modal)->accept();
        });
        // Re-encrypting a profile may take long, hence the 60-second limit.
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 60000);
        QVERIFY2(shown.startsWith(message), qPrintable(shown));
        QVERIFY(!dialog.isBusy());
        QVERIFY(!dialog.findChild<QProgressBar *>()->isVisible());
        if (fail) {
            // After the "Fehlgeschlagen: " prefix comes the reason reported by the profile layer,
            // so the message is longer than the prefix.
            QVERIFY(shown.size() > message.size()); // the profile layer's reason follows
            // The blocking file is removed and the folder moved back, so the profile is usable
            // again for the tests and cleanup that follow.
            QVERIFY(QFile::remove(folder));
            QVERIFY(QDir().rename(moved, folder));
        }
        // The page was rebuilt for the protection now in force.
        QVERIFY(findByText<QPushButton>(&dialog, button));
        // Password protection is in force after success only; a failure leaves the protection
        // unchanged.
        QCOMPARE(
            m_engine->session()->info().protection == core::ProfileProtection::Password, !fail);
    }
};

int main(int argc, char **argv)
{
    // The argument is in Chromium's host-resolver-rules form, where it makes every host name fail
    // to resolve, while the numeric local server address needs no resolution.
    test::prepareWebEngineTest(QStringLiteral("MAP * ~NOTFOUND"));
    // The runner executes the test functions of TestSettingsDialog in declaration order, each with
    // its data rows.
    return test::runWebEngineTest<TestSettingsDialog>(argc, argv);
}

#include "tst_settingsdialog.moc"
