/*
 * Drives ProfileWindow the way a user would and checks what it shows and what it leaves on disk.
 * Each test starts from an empty profile store, builds a window over fresh AppSettings, and finds
 * widgets by object name, by button text or by position. It then checks page titles, error labels,
 * enabled state and the profile, container and session paths. Confirmation dialogs are answered
 * through whenModalShown, which is armed before the click that opens them. Work that runBusy
 * starts in the background is awaited with QTRY macros, several with a 60-second limit.
 */
#include "app/appsettings.h"
#include "app/paths.h"
#include "profile/profilekey.h"
#include "profile/profilesession.h"
#include "profile/profilestore.h"
#include "profile/profilewindow.h"
#include "profile/vault.h"
#include "profile/vaulterror.h"
#include "ui/theme.h"

#include "support/modaldialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <semaphore>

using namespace orv::app;
using orv::core::AppSettings;
using orv::core::ProfileInfo;
using orv::core::ProfileProtection;
using orv::core::ProfileStore;
using orv::test::whenModalShown;

namespace {

// Delivers every pending DeferredDelete event so that widgets scheduled with deleteLater are
// really destroyed. Without this, findChild could return a label or edit from a page that has
// already been replaced.
void dropDeletedPages()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The label of the current page with that object name.
QLabel *pageLabel(QWidget *window, const QString &objectName)
{
    dropDeletedPages();
    // Returns nullptr when no label has that name. Pages reuse names such as Title and Error, so
    // the flush above decides which label is found.
    return window->findChild<QLabel *>(objectName);
}

QString pageTitle(QWidget *window)
{
    QLabel *title = pageLabel(window, QStringLiteral("Title"));
    // Gives an empty string when the current page has no Title label, so tests can compare titles
    // without a null check.
    return title ? title->text() : QString();
}

// Matches the caption exactly, including the leading spaces and the ellipsis. Returns the first
// match in findChildren order, or nullptr if no button has that text.
QPushButton *buttonNamed(QWidget *window, const QString &text)
{
    dropDeletedPages();
    for (QPushButton *button : window->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// Tests rely on the findChildren order. On the create page that is name, password, repetition. On
// a password unlock page, index 0 is the password field.
QList<QLineEdit *> pageEdits(QWidget *window)
{
    dropDeletedPages();
    return window->findChildren<QLineEdit *>();
}

// Searches the listing of a freshly constructed store. Returns a default ProfileInfo when no
// profile has the name, and the first match when names repeat.
ProfileInfo profileNamed(const QString &name)
{
    for (const ProfileInfo &profile : ProfileStore().listProfiles())
        if (profile.name == name)
            return profile;
    return {};
}

} // namespace

// Slots run in declaration order, with init() before each one. Every test therefore starts with no
// profiles, but all tests share the process, the installed theme and the environment checked once
// in initTestCase.
class TestProfileWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The whole run fails here unless VEILPORT_NO_KEYRING is exactly "1", so whoever launches
        // the binary must set it.
        QCOMPARE(qgetenv("VEILPORT_NO_KEYRING"), QByteArray("1"));
        // Installs the theme once on the application before any window is built.
        Theme::instance().installOn(qApp);
    }

    void init()
    {
        // Removes every listed profile before each test. The welcome-page and empty-store checks
        // below depend on this.
        const ProfileStore store;
        for (const ProfileInfo &profile : store.listProfiles())
            store.removeProfile(profile.id);
    }

    // With no profiles the window opens on the welcome page, and its first edit is prefilled with
    // Privat. The new-profile button leads to the create form with an empty name, and nothing is
    // selected.
    void welcomePageOnEmptyStore()
    {
        AppSettings settings;
        ProfileWindow window(settings);
        QCOMPARE(window.windowTitle(), QStringLiteral("Veilport – Profil"));
        QCOMPARE(window.size(), QSize(720, 440));
        QCOMPARE(pageTitle(&window), QStringLiteral("Willkommen bei Veilport"));
        QCOMPARE(pageEdits(&window).value(0)->text(), QStringLiteral("Privat"));
        QVERIFY(window.selectedId().isEmpty());

        QTest::mouseClick(buttonNamed(&window, QStringLiteral("+  Neues Profil")), Qt::LeftButton);
        QCOMPARE(pageTitle(&window), QStringLiteral("Neues Profil"));
        QCOMPARE(pageEdits(&window).value(0)->text(), QString());
    }

    // Each row breaks one rule while the others hold: a name of only blanks, a 7-character
    // password against the 8-character minimum, or a repetition that differs in its last digit.
    void createRefusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<QString>("message");
        QTest::newRow("blank name") << "   "
                                    << "geheim123"
                                    << "geheim123"
                                    << "Bitte einen Namen eingeben.";
        QTest::newRow("seven characters") << "Privat"
                                          << "geheim1"
                                          << "geheim1"
                                          << "Das Passwort braucht mindestens 8 Zeichen.";
        QTest::newRow("repetition differs") << "Privat"
                                            << "geheim123"
                                            << "geheim124"
                                            << "Die Passwörter stimmen nicht überein.";
    }
    // Return in the repetition field submits the form. The test expects the matching message, a
    // window that is still enabled (it is disabled while a creation runs) and no profile written.
    void createRefusals()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, repeat);
        QFETCH(QString, message);
        AppSettings settings;
        ProfileWindow window(settings);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QList<QLineEdit *> edits = pageEdits(&window);
        // The welcome page holds exactly three edits: name, password and repetition.
        QCOMPARE(edits.size(), 3);
        edits[0]->setText(name);
        edits[1]->setText(password);
        edits[2]->setText(repeat);
        QTest::keyClick(edits[2], Qt::Key_Return);
        QLabel *error = pageLabel(&window, QStringLiteral("Error"));
        QVERIFY(!error->isHidden());
        QCOMPARE(error->text(), message);
        QVERIFY(window.isEnabled());
        QVERIFY(ProfileStore().listProfiles().isEmpty());
    }

    // Choosing the account option hides the password edit and replaces the hint in the Mute label.
    void accountOptionHidesPasswords()
    {
        AppSettings settings;
        ProfileWindow window(settings);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        dropDeletedPages();
        // Radio buttons are found by position. Index 1 must be the account option, and its text is
        // checked next.
        auto *account = window.findChildren<QRadioButton *>().value(1);
        QCOMPARE(account->text(), QStringLiteral("Mit Linux-Konto (ohne Passwort)"));
        account->click();
        // Edit 1 is the password field. It stays in the widget tree but is no longer visible.
        QVERIFY(!pageEdits(&window)[1]->isVisible());
        QCOMPARE(pageLabel(&window, QStringLiteral("Mute"))->text(),
            QStringLiteral("Schlüssel geschützt im Benutzerordner – öffnet sich ohne "
                           "Passwort, nur unter diesem Benutzer."));
    }

    // Create with a password, then unlock: a wrong password is refused in place, the right one
    // opens the container.
    void createThenUnlock()
    {
        AppSettings settings;
        {
            // This window lives in its own scope so that it is destroyed before the store is read
            // and a second window is built over the same settings.
            ProfileWindow window(settings);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QSignalSpy accepted(&window, &QDialog::accepted);
            const QList<QLineEdit *> edits = pageEdits(&window);
            // Only the passwords are set. The name keeps the prefilled Privat, which the session
            // check below relies on.
            edits[1]->setText(QStringLiteral("geheim123"));
            edits[2]->setText(QStringLiteral("geheim123"));
            QTest::mouseClick(
                buttonNamed(&window, QStringLiteral("Profil anlegen")), Qt::LeftButton);
            // Right after the click the window is disabled while the creation runs, and the Accent
            // label is visible.
            QVERIFY(!window.isEnabled());
            QVERIFY(pageLabel(&window, QStringLiteral("Accent"))->isVisible());
            // Creation runs in the background. The accepted signal must fire exactly once within
            // 60 seconds.
            QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 60000);
            // takeSession hands the session to the test, which closes it before the scope ends.
            std::unique_ptr<ProfileSession> session = window.takeSession();
            QVERIFY(session);
            QCOMPARE(session->info().name, QStringLiteral("Privat"));
            QCOMPARE(session->info().protection, ProfileProtection::Password);
            session->close();
        }
        // After close, the container file is expected at the store's path for the new id.
        const ProfileInfo privat = profileNamed(QStringLiteral("Privat"));
        QVERIFY(QFileInfo::exists(ProfileStore().containerPath(privat.id)));

        ProfileWindow window(settings);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The second window preselects the only profile and shows its unlock page. The single edit
        // there is masked, and focus arrives asynchronously, hence QTRY_COMPARE.
        QCOMPARE(window.selectedId(), privat.id);
        QSignalSpy accepted(&window, &QDialog::accepted);
        QLineEdit *password = pageEdits(&window).value(0);
        QVERIFY(password);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QTRY_COMPARE(window.focusWidget(), password);

        // A wrong password keeps the window open. The error appears once the background check
        // ends, the typed text is selected for retyping, the window is enabled again and accepted
        // has not fired.
        QTest::keyClicks(password, QStringLiteral("falsch123"));
        QTest::keyClick(password, Qt::Key_Return);
        QLabel *error = pageLabel(&window, QStringLiteral("Error"));
        QTRY_VERIFY_WITH_TIMEOUT(!error->isHidden(), 60000);
        QCOMPARE(error->text(), QStringLiteral("Das Passwort stimmt nicht."));
        QCOMPARE(password->selectedText(), QStringLiteral("falsch123"));
        QVERIFY(window.isEnabled());
        QCOMPARE(accepted.size(), 0);

        // The right password, sent with the Öffnen button, opens the same profile id.
        password->setText(QStringLiteral("geheim123"));
        QTest::mouseClick(buttonNamed(&window, QStringLiteral("Öffnen")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 60000);
        std::unique_ptr<ProfileSession> session = window.takeSession();
        QVERIFY(session);
        QCOMPARE(session->info().id, privat.id);
        session->close();
    }

    // Columns: the protection passed to create, the force flag passed to chooseSession, and
    // whether a session comes back with no dialog. Only the unforced account row is silent.
    void silentOpening_data()
    {
        QTest::addColumn<bool>("account");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("silent");
        QTest::newRow("account profile") << true << false << true;
        QTest::newRow("account profile, chooser forced") << true << true << false;
        QTest::newRow("password profile") << false << false << false;
    }
    void silentOpening()
    {
        QFETCH(bool, account);
        QFETCH(bool, force);
        QFETCH(bool, silent);
        AppSettings settings;
        {
            // Creates Arbeit with or without account protection, records it as the last profile,
            // and closes it so it can be opened again.
            auto created = ProfileSession::create(
                QStringLiteral("Arbeit"), account, QStringLiteral("geheim123"));
            settings.lastProfile = created->info().id;
            created->close();
        }

        bool shown = false;
        QString title;
        // If chooseSession shows the window, this records the page title and closes the dialog,
        // and chooseSession then returns no session.
        QPointer<QTimer> watch = whenModalShown([&](QWidget *dialog) {
            shown = true;
            title = pageTitle(dialog);
            dialog->close();
        });
        std::unique_ptr<ProfileSession> session = ProfileWindow::chooseSession(settings, force);
        // Deletes the watch timer so it cannot fire during a later test. The QPointer is null if
        // the timer is already gone, and deleting null does nothing.
        delete watch.data();
        QCOMPARE(bool(session), silent);
        QCOMPARE(shown, !silent);
        if (session) {
            QCOMPARE(session->info().id, settings.lastProfile);
            session->close();
        } else {
            // When the chooser was shown, it opened on the last profile's page, titled with its
            // name.
            QCOMPARE(title, QStringLiteral("Arbeit"));
        }
    }

    // held keeps Offen open while the window tries to delete it. Zweites is created and closed so
    // that a second profile remains after Offen is gone.
    void deleteRefusedWhileOpen()
    {
        AppSettings settings;
        auto held = ProfileSession::create(QStringLiteral("Offen"), true, QString());
        const QString id = held->info().id;
        auto spare = ProfileSession::create(QStringLiteral("Zweites"), true, QString());
        spare->close();
        spare.reset();
        settings.lastProfile = id;

        ProfileWindow window(settings);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.selectedId(), id);
        // Answers the confirmation with Ja. Deletion is still refused because the profile is in
        // use, and its directory stays.
        whenModalShown([](QWidget *dialog) {
            QTest::mouseClick(buttonNamed(dialog, QStringLiteral("Ja")), Qt::LeftButton);
        });
        QTest::mouseClick(buttonNamed(&window, QStringLiteral("Profil löschen …")), Qt::LeftButton);
        QLabel *error = pageLabel(&window, QStringLiteral("Error"));
        QVERIFY(!error->isHidden());
        QCOMPARE(error->text(), QStringLiteral("Das Profil ist gerade geöffnet."));
        QVERIFY(QFileInfo::exists(ProfileStore().profileDir(id)));

        // Once closed it goes; the other profile is selected, then the last one leaves the
        // welcome page.
        held->close();
        held.reset();
        // Round 0 deletes Offen and the window moves to Zweites. Round 1 deletes Zweites, which
        // empties the store and brings back the welcome page. Each round arms a fresh answer
        // before its click.
        for (int round = 0; round < 2; ++round) {
            whenModalShown([](QWidget *dialog) {
                QTest::mouseClick(buttonNamed(dialog, QStringLiteral("Ja")), Qt::LeftButton);
            });
            QTest::mouseClick(
                buttonNamed(&window, QStringLiteral("Profil löschen …")), Qt::LeftButton);
            if (round == 0) {
                QVERIFY(!QFileInfo::exists(ProfileStore().profileDir(id)));
                QCOMPARE(pageTitle(&window), QStringLiteral("Zweites"));
            }
        }
        QVERIFY(ProfileStore().listProfiles().isEmpty());
        QCOMPARE(pageTitle(&window), QStringLiteral("Willkommen bei Veilport"));
    }

    // Names are shown as typed (or as an edited "profil.json" says), never as markup.
    void namesArePlainText()
    {
        AppSettings settings;
        const QString name = QStringLiteral("Arbeit <Firma>");
        const QString markup = QStringLiteral("<b>fett</b><img src=\"/etc/passwd\">");
        const ProfileInfo first = ProfileStore().createProfile(name, ProfileProtection::Password);
        ProfileInfo second =
            ProfileStore().createProfile(QStringLiteral("Zweites"), ProfileProtection::Password);
        second.name = markup;
        // Writes the markup name straight into the second profile's stored info, as a hand edit of
        // profil.json would.
        ProfileStore().writeProfileInfo(second);
        settings.lastProfile = first.id;

        ProfileWindow window(settings);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(pageTitle(&window), name);
        QCOMPARE(pageLabel(&window, QStringLiteral("Title"))->textFormat(), Qt::PlainText);
        // For each name, exactly one label other than the title may show it, and it must be plain
        // text. A rich-text label would render the bold tag and the image element instead of
        // showing the characters.
        for (const QString &shown : {name, markup}) {
            int cards = 0;
            for (QLabel *label : window.findChildren<QLabel *>()) {
                if (label->text() != shown || label->objectName() == QLatin1String("Title"))
                    continue;
                ++cards;
                QCOMPARE(label->textFormat(), Qt::PlainText);
            }
            QCOMPARE(cards, 1);
        }

        QString question;
        Qt::TextFormat format = Qt::AutoText;
        // Captures the confirmation label that contains the first name, then dismisses with Escape
        // so nothing is deleted.
        whenModalShown([&](QWidget *dialog) {
            for (QLabel *label : dialog->findChildren<QLabel *>()) {
                if (label->text().contains(name)) {
                    question = label->text();
                    format = label->textFormat();
                }
            }
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        QTest::mouseClick(buttonNamed(&window, QStringLiteral("Profil löschen …")), Qt::LeftButton);
        QCOMPARE(question,
            QStringLiteral("Profil „Arbeit <Firma>“ mit allen Lesezeichen, Verlauf, "
                           "Cookies und gespeicherten Logins endgültig löschen?"));
        QCOMPARE(format, Qt::PlainText);
    }

    // A refusal of the password choice does not stay on screen after switching to the account.
    void switchingProtectionClearsTheError()
    {
        AppSettings settings;
        ProfileWindow window(settings);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QList<QLineEdit *> edits = pageEdits(&window);
        // Four characters break the 8-character minimum.
        edits[1]->setText(QStringLiteral("kurz"));
        edits[2]->setText(QStringLiteral("kurz"));
        QTest::mouseClick(buttonNamed(&window, QStringLiteral("Profil anlegen")), Qt::LeftButton);
        QLabel *error = pageLabel(&window, QStringLiteral("Error"));
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("Das Passwort braucht mindestens 8 Zeichen."));

        // Switching to the account option must both hide the error label and empty its text.
        window.findChildren<QRadioButton *>().value(1)->click();
        QVERIFY(error->isHidden());
        QVERIFY(error->text().isEmpty());
    }

    // A profile whose last run crashed still has its decrypted working folder: deleting the
    // profile removes that too.
    void deleteTakesTheCrashedWorkingFolder()
    {
        AppSettings settings;
        QString id;
        QString workdir;
        {
            auto session = ProfileSession::create(QStringLiteral("Abgestürzt"), true, QString());
            id = session->info().id;
            workdir = session->workdir();
            // A written file shows that the working folder still has content when the session
            // object is destroyed without close().
            QFile cookies(workdir + QStringLiteral("/veilport/cookies.json"));
            QVERIFY(cookies.open(QIODevice::WriteOnly));
            cookies.write("[]");
        } // gone without close(), as in a crash
        QVERIFY(QFileInfo::exists(workdir + QStringLiteral("/veilport/cookies.json")));

        ProfileWindow window(settings);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.selectedId(), id);
        whenModalShown([](QWidget *dialog) {
            QTest::mouseClick(buttonNamed(dialog, QStringLiteral("Ja")), Qt::LeftButton);
        });
        QTest::mouseClick(buttonNamed(&window, QStringLiteral("Profil löschen …")), Qt::LeftButton);
        // Deleting removes the leftover working folder as well as the profile directory. With no
        // profile left, the welcome page shows.
        QVERIFY(!QFileInfo::exists(workdir));
        QVERIFY(!QFileInfo::exists(ProfileStore().profileDir(id)));
        QCOMPARE(pageTitle(&window), QStringLiteral("Willkommen bei Veilport"));
    }

    // A session that cannot mark its working folder as open is not handed out as if all were
    // well: the window says why and stays.
    void unwritableMarkerIsShown()
    {
        AppSettings settings;
        QString id;
        {
            auto session = ProfileSession::create(QStringLiteral("Markiert"), true, QString());
            id = session->info().id;
            session->close();
        }
        const ProfileStore store;
        // Loads the account key so the container can be rewritten below with the same key and
        // header, leaving it openable.
        const QByteArray key =
            orv::core::loadProfileKey(*store.readProfileInfo(id), store.keyFilePath(id));
        QTemporaryDir source;
        // Puts a non-empty directory named .offen at the root of the new container content. The
        // error text checked below names that marker.
        QVERIFY(QDir().mkpath(source.filePath(QStringLiteral(".offen"))));
        QFile inside(source.filePath(QStringLiteral(".offen/inhalt")));
        QVERIFY(inside.open(QIODevice::WriteOnly));
        inside.close();
        orv::core::writeVault(source.path(), store.containerPath(id), key,
            orv::core::readVaultHeader(store.containerPath(id)));

        ProfileWindow window(settings);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy accepted(&window, &QDialog::accepted);
        // The account profile opens with no password. The test expects an error with the fixed
        // prefix, no accepted signal, no session to take, and no session directory left for the
        // id.
        QTest::mouseClick(buttonNamed(&window, QStringLiteral("Öffnen")), Qt::LeftButton);
        QLabel *error = pageLabel(&window, QStringLiteral("Error"));
        QTRY_VERIFY_WITH_TIMEOUT(!error->isHidden(), 60000);
        QVERIFY(error->text().startsWith(
            QStringLiteral("Das Profil konnte nicht geöffnet werden: Die Markierung „.offen“")));
        QCOMPARE(accepted.size(), 0);
        QVERIFY(!window.takeSession());
        QVERIFY(!QFileInfo::exists(orv::core::sessionDir(id)));
    }

    // In "key gone" the stored account key is removed and keyMissingText is expected first. In
    // "key does not open" the key stays but no longer fits the container, and no error is
    // expected, only the password field.
    void accountKeyThatFailsAsksForPassword_data()
    {
        QTest::addColumn<bool>("keyKept");
        QTest::addColumn<QString>("firstError");
        QTest::newRow("key gone") << false << ProfileSession::keyMissingText();
        QTest::newRow("key does not open") << true << QString();
    }
    // An account profile whose container a password opens (re-keyed by an older version that
    // did not get to rewrite "profil.json"): the window offers the password field.
    void accountKeyThatFailsAsksForPassword()
    {
        QFETCH(bool, keyKept);
        QFETCH(QString, firstError);
        AppSettings settings;
        QString id;
        {
            auto session = ProfileSession::create(QStringLiteral("Umgestellt"), true, QString());
            id = session->info().id;
            session->close();
        }
        const ProfileStore store;
        const QString container = store.containerPath(id);
        QTemporaryDir source;
        QVERIFY(QDir().mkpath(source.filePath(QStringLiteral("veilport"))));
        // Rewrites the container under a fresh header and a key derived from geheim123, so only
        // that password opens it.
        const orv::core::VaultHeader header =
            orv::core::newVaultHeader(orv::core::vaultDefaultIterations);
        orv::core::writeVault(source.path(), container,
            orv::core::deriveVaultKey(QStringLiteral("geheim123"), header), header);
        if (!keyKept)
            orv::core::removeProfileKey(*store.readProfileInfo(id), store.keyFilePath(id));

        ProfileWindow window(settings);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The account page has no edit before the open attempt.
        QVERIFY(pageEdits(&window).isEmpty());
        QSignalSpy accepted(&window, &QDialog::accepted);
        QTest::mouseClick(buttonNamed(&window, QStringLiteral("Öffnen")), Qt::LeftButton);
        // Both conditions are polled together, because the password page appears only after the
        // background attempt ends and re-enables the window.
        QTRY_VERIFY_WITH_TIMEOUT(window.isEnabled() && !pageEdits(&window).isEmpty(), 60000);
        QLabel *error = pageLabel(&window, QStringLiteral("Error"));
        QCOMPARE(error->isHidden(), firstError.isEmpty());
        QCOMPARE(error->text(), firstError);
        QLineEdit *password = pageEdits(&window).value(0);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QTRY_COMPARE(window.focusWidget(), password);

        QTest::keyClicks(password, QStringLiteral("falsch123"));
        QTest::keyClick(password, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(window.isEnabled() && !error->isHidden(), 60000);
        QCOMPARE(error->text(), QStringLiteral("Das Passwort stimmt nicht."));
        // The same edit object remains after a wrong password, so the page was not rebuilt.
        QCOMPARE(pageEdits(&window).value(0), password);

        password->setText(QStringLiteral("geheim123"));
        QTest::keyClick(password, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 60000);
        std::unique_ptr<ProfileSession> session = window.takeSession();
        QVERIFY(session);
        QCOMPARE(session->info().protection, ProfileProtection::Password);
        session->close();
        // After the right password, the stored profile is password-protected and its account key
        // file no longer exists.
        QCOMPARE(
            profileNamed(QStringLiteral("Umgestellt")).protection, ProfileProtection::Password);
        QVERIFY(!QFileInfo::exists(store.keyFilePath(id)));
    }

    // Escape on the confirmation cancels. The last non-empty label is taken as the question, and
    // the profile directory must remain.
    void deleteNeedsYes()
    {
        AppSettings settings;
        const ProfileInfo info =
            ProfileStore().createProfile(QStringLiteral("Bleibt"), ProfileProtection::Password);
        ProfileWindow window(settings);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QString question;
        whenModalShown([&](QWidget *dialog) {
            for (QLabel *label : dialog->findChildren<QLabel *>())
                if (!label->text().isEmpty())
                    question = label->text();
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        QTest::mouseClick(buttonNamed(&window, QStringLiteral("Profil löschen …")), Qt::LeftButton);
        QCOMPARE(question,
            QStringLiteral("Profil „Bleibt“ mit allen Lesezeichen, Verlauf, "
                           "Cookies und gespeicherten Logins endgültig löschen?"));
        QVERIFY(QFileInfo::exists(ProfileStore().profileDir(info.id)));
    }

    // A Windows-account profile cannot be opened here: Öffnen is disabled, a Warn label exists and
    // there is no edit. The window is never shown, so only the widget tree is checked.
    void windowsAccountCannotOpen()
    {
        AppSettings settings;
        ProfileStore().createProfile(QStringLiteral("Windows"), ProfileProtection::WindowsAccount);
        ProfileWindow window(settings);
        QVERIFY(!buttonNamed(&window, QStringLiteral("Öffnen"))->isEnabled());
        QVERIFY(pageLabel(&window, QStringLiteral("Warn")));
        QVERIFY(pageEdits(&window).isEmpty());
    }

    // Only one task at a time; the window is disabled while it runs and keeps handling events:
    // the second task only finishes once the GUI thread has answered it.
    void runBusyStaysResponsive()
    {
        using namespace std::chrono_literals;
        AppSettings settings;
        ProfileWindow window(settings);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A hidden label is passed as the progress widget so the test can see when runBusy shows
        // and hides it.
        QLabel progress(QStringLiteral("läuft"), &window);
        progress.hide();
        QString failure;
        const auto onError = [&](const QString &message) { failure = message; };

        bool secondRan = false;
        // The first task throws at once. The second call comes while the first is still busy, is
        // expected to be dropped, and so secondRan stays false.
        window.runBusy(
            &progress,
            []() -> std::unique_ptr<ProfileSession> {
                throw orv::core::VaultError(QStringLiteral("unbrauchbar"));
            },
            onError);
        // The window is already disabled when runBusy returns, before any event is processed.
        QVERIFY(!window.isEnabled());
        window.runBusy(
            &progress,
            [&secondRan]() -> std::unique_ptr<ProfileSession> {
                secondRan = true;
                return nullptr;
            },
            onError);
        // Once the first failure reaches onError, the window is enabled again.
        QTRY_VERIFY(window.isEnabled());
        QCOMPARE(failure, QStringLiteral("unbrauchbar"));
        QVERIFY(!secondRan);

        // The third task blocks until a zero-delay timer has run on the GUI thread. That can only
        // happen if the event loop keeps turning while the task waits. The timer records that the
        // window is disabled and the progress label visible at that moment.
        std::binary_semaphore answered(0);
        bool disabledWhileWaiting = false;
        bool progressShown = false;
        QTimer::singleShot(0, &window, [&] {
            disabledWhileWaiting = !window.isEnabled();
            progressShown = progress.isVisible();
            answered.release();
        });
        window.runBusy(
            &progress,
            [&answered]() -> std::unique_ptr<ProfileSession> {
                // After 30 seconds with no answer, the task fails with another message, so the
                // compare below fails rather than hanging.
                if (!answered.try_acquire_for(30s))
                    throw orv::core::VaultError(QStringLiteral("keine Antwort"));
                throw orv::core::VaultError(QStringLiteral("fertig"));
            },
            onError);
        // The 40-second limit covers the task's 30-second wait with some margin.
        QTRY_COMPARE_WITH_TIMEOUT(failure, QStringLiteral("fertig"), 40000);
        QVERIFY(disabledWhileWaiting);
        QVERIFY(progressShown);
        QVERIFY(progress.isHidden());
        QVERIFY(window.isEnabled());
    }

    // A window closed while a profile opens must not leave that session locked behind it.
    void windowGoneWhileBusyClosesTheSession()
    {
        AppSettings settings;
        auto window = std::make_unique<ProfileWindow>(settings);
        std::binary_semaphore go(0);
        QString id;
        // The task waits on go, then creates and returns an account session. No progress widget
        // and an empty error handler are passed.
        window->runBusy(nullptr,
            [&go, &id] {
                go.acquire();
                auto session = ProfileSession::create(QStringLiteral("Spät"), true, QString());
                id = session->info().id;
                return session;
            },
            {});
        // The checks below run without waiting, so destroying the window must already have let the
        // task finish and closed its session. The session is then not in use, its directory is
        // gone and the container remains.
        go.release();
        window.reset();
        QVERIFY(!id.isEmpty());
        QVERIFY(!ProfileSession::isInUse(id));
        QVERIFY(!QFileInfo::exists(orv::core::sessionDir(id)));
        QVERIFY(QFileInfo::exists(ProfileStore().containerPath(id)));
    }

    // kind chooses what the task does. Cases 0 and 1 throw the authentication error with different
    // messages, 2 throws a vault error, 3 a std::runtime_error, 4 an int, and 5 returns no
    // session. Row 0 expects the fixed wrong-password text, rows 4 and 5 the generic fallback, and
    // the others their own message.
    void runBusyFailureTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("wrong password") << 0 << "Das Passwort stimmt nicht.";
        QTest::newRow("other authentication failure") << 1 << "Block 3 ist beschädigt";
        QTest::newRow("vault error") << 2 << "Datei fehlt";
        QTest::newRow("standard exception") << 3 << "Größe unzulässig";
        QTest::newRow("no exception object") << 4 << "Unbekannter Fehler";
        QTest::newRow("no session") << 5 << "Unbekannter Fehler";
    }
    void runBusyFailureTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        AppSettings settings;
        ProfileWindow window(settings);
        QString failure;
        window.runBusy(
            nullptr,
            [kind]() -> std::unique_ptr<ProfileSession> {
                switch (kind) {
                case 0:
                    throw orv::core::VaultAuthenticationError(QStringLiteral("Passwort falsch"));
                case 1:
                    throw orv::core::VaultAuthenticationError(
                        QStringLiteral("Block 3 ist beschädigt"));
                case 2:
                    throw orv::core::VaultError(QStringLiteral("Datei fehlt"));
                case 3:
                    throw std::runtime_error("Größe unzulässig");
                case 4:
                    throw 42;
                default:
                    return nullptr;
                }
            },
            [&](const QString &message) { failure = message; });
        // The window is never shown. QTRY waits until the failure text has been passed to the
        // handler.
        QTRY_COMPARE(failure, text);
    }
};

// Creates the application object the widgets need and runs every private slot as a test function.
QTEST_MAIN(TestProfileWindow)
#include "tst_profilewindow.moc"
