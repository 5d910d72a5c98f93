// Chrome extensions for real: a Manifest V3 extension made by the test (a content script that
// marks the page, an action popup, an options page) installed into the profile of a browser
// engine from every source the user has, run on a local page, switched off, removed, and kept
// across a save and reopen of the encrypted profile. Needs a web engine with an extension
// manager; on older ones the service's fallback is covered by tst_extensionservice.
#include "app/appsettings.h"
#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/orvpage.h"
#include "extensions/extensionpackage.h"
#include "extensions/extensionservice.h"
#include "extensions/googleservices.h"
#include "profile/profilesession.h"
#include "profile/profilestore.h"
#include "support/crxbuilder.h"
#include "support/localhttpserver.h"
#include "support/testsupport.h"
#include "support/webenginetest.h"
#include "ui/settingsdialog.h"
#include "ui/toggleswitch.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineProfile>

#include <memory>

using namespace orv;
using orv::app::BrowserEngine;
using orv::app::BrowserTab;
using orv::app::ExtensionPopup;
using orv::app::ExtensionService;
using orv::app::ProfileSession;
using orv::test::HttpResponse;

namespace {

// Set in main before any test runs. The server, the page URLs and the host mapping all use this
// one port.
quint16 serverPort = 0;
// The Web Store download path. installSources routes it with no host, under the Google services
// URL that initTestCase points at the local server.
const QByteArray crxPath = "/service/update2/crx";
// The success text that ends an install. messagesOf also stops waiting on any message ending in
// "ist installiert.".
const QString installed = QStringLiteral("„Markierer“ ist installiert.");

// The extension's files. The content script marks every page it runs on; the popup's contents
// are 300 x 150 pixels.
QList<QPair<QString, QByteArray>> extensionFiles(int manifestVersion = 3)
{
    // The version is a parameter, so manifestV2Refused can build the same files with
    // manifest_version 2.
    const QByteArray manifest = R"({
        "name": "Markierer",
        "version": "1.2",
        "manifest_version": )"
        + QByteArray::number(manifestVersion) + R"(,
        "description": "Markiert Seiten",
        "content_scripts": [{"matches": ["http://*/*"], "js": ["mark.js"],
                             "run_at": "document_end"}],
        "action": {"default_popup": "popup.html"},
        "options_page": "options.html",
        "permissions": ["storage"],
        "host_permissions": ["http://*/*"]
    })";
    // Pairs of file name and contents. writeFolder and test::zipArchive both take this list, so
    // every source installs identical files.
    return {{QStringLiteral("manifest.json"), manifest},
        {QStringLiteral("mark.js"),
            "document.documentElement.setAttribute('data-markierer', 'ja');"},
        {QStringLiteral("popup.html"),
            "<!doctype html><html><body style=\"margin:0\">"
            "<div style=\"width:300px;height:150px\">Popup</div></body></html>"},
        {QStringLiteral("options.html"),
            "<!doctype html><html><head><title>Optionen</title></head><body>o</body></html>"}};
}

// The folder must already exist. It returns false at the first file that cannot be opened or is
// written short; files before it stay written.
bool writeFolder(const QString &folder, const QList<QPair<QString, QByteArray>> &files)
{
    for (const auto &[name, content] : files) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
    }
    return true;
}

// A plain page with a title. The content script marks it, and pageMarked reads that mark.
HttpResponse page()
{
    HttpResponse response;
    response.body = "<!doctype html><html><head><title>Seite</title></head><body>x</body></html>";
    return response;
}

// Every file below the folder, relative to it.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    // Hidden and system files are included, so a leftover file with an unusual attribute is not
    // missed by the scan in survivesSaveAndReopen.
    QDirIterator it(
        folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    return files;
}

} // namespace

// The engine and its profile are rebuilt for every test function in init and closed in cleanup.
// The HTTP server and m_files live for the whole run.
class TestExtensionInstall : public QObject
{
    Q_OBJECT
private:
    // Started once in initTestCase and shared by all tests. Routes added later, such as the CRX
    // download, stay registered.
    test::LocalHttpServer m_server;
    std::unique_ptr<BrowserEngine> m_engine;
    // Remembered in openEngine, so survivesSaveAndReopen can find the same profile in the store
    // after the engine is gone.
    QString m_profileId;
    // Holds the package files written by the tests. Each data row reuses the same names and
    // overwrites them.
    QTemporaryDir m_files;

    // Valid only while m_engine is set, that is between openEngine and closeEngine.
    ExtensionService *service() const { return m_engine->extensions(); }

    void openEngine(std::unique_ptr<ProfileSession> session)
    {
        // The id must be read before the session is moved into the engine. After the move, session
        // no longer owns the object.
        m_profileId = session->info().id;
        m_engine = std::make_unique<BrowserEngine>(std::move(session));
    }

    // Does nothing when no engine is open. Otherwise it waits for the shutdown future and fails
    // the test if saveFailure reports any text.
    void closeEngine()
    {
        if (!m_engine)
            return;
        const QFuture<void> done = m_engine->shutdown();
        QCOMPARE(app::saveFailure(done), QString());
        m_engine.reset();
    }

    // Runs the action and returns the service's messages up to its last one.
    QList<QPair<QString, bool>> messagesOf(const std::function<void()> &action)
    {
        QList<QPair<QString, bool>> messages;
        bool done = false;
        // Connected before the action runs, so messages emitted synchronously inside the action
        // are caught too. Collection ends at the first error or the first success text.
        const QMetaObject::Connection connection = connect(
            service(), &ExtensionService::message, this, [&](const QString &text, bool error) {
                messages.append({text, error});
                done = done || error || text.endsWith(QStringLiteral("ist installiert."));
            });
        action();
        // Waits up to 30 seconds. On timeout it only warns, and the caller's checks on the
        // returned list decide the outcome.
        if (!QTest::qWaitFor([&] { return done; }, 30000))
            qWarning("no final message");
        // The lambda captures locals by reference. Disconnecting keeps later messages from writing
        // into them after this function returns.
        disconnect(connection);
        return messages;
    }

    // Used only as a failure message. It lists each enabled extension as name, id and path, joined
    // by commas.
    QString enabledNames() const
    {
        QStringList names;
        for (const app::compat::ExtensionInfo &extension : service()->extensions()) {
            if (extension.isEnabled())
                names.append(extension.name() + QLatin1Char(' ') + extension.id() + QLatin1Char(' ')
                    + extension.path());
        }
        return names.join(QLatin1String(", "));
    }

    // Returns a default-constructed info when no extension has that name. Tests check
    // id().isEmpty() to mean "not installed".
    app::compat::ExtensionInfo markierer() const
    {
        for (const app::compat::ExtensionInfo &extension : service()->extensions()) {
            if (extension.name() == QLatin1String("Markierer"))
                return extension;
        }
        return {};
    }

    // Whether the content script marked a freshly loaded page of a tab (private or not).
    bool pageMarked(bool isPrivate = false)
    {
        // Each call loads the page in a new tab, so the check sees a fresh document and never a
        // mark left from an earlier load.
        BrowserTab tab(m_engine.get(), isPrivate, nullptr);
        QSignalSpy finished(tab.page(), &QWebEnginePage::loadFinished);
        tab.load(QStringLiteral("http://seite.test:%1/seite.html").arg(serverPort));
        if (!finished.wait(15000))
            qWarning("page not loaded");
        // The script runs at the end of the document; give it the next frames.
        QString mark;
        (void)QTest::qWaitFor(
            [&] {
                // Polls for up to 1.5 seconds. When no script runs, the attribute stays empty and
                // the wait simply times out with false as the result.
                mark = test::evaluate(tab.page(),
                    QStringLiteral("document.documentElement.getAttribute('data-markierer')"),
                    QWebEngineScript::MainWorld)
                           .toString();
                return !mark.isEmpty();
            },
            1500);
        return mark == QLatin1String("ja");
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Listens on the port that main reserved before the host mapping was handed to the web
        // engine.
        QVERIFY(m_server.listen(serverPort));
        m_server.route("seite.test", "/seite.html", page());
        // Google service requests, including Web Store downloads, now go to the local server.
        core::setGoogleServicesOverride(
            QUrl(QStringLiteral("http://127.0.0.1:%1").arg(serverPort)));
        QVERIFY(test::sharedCrxKey().isValid());
    }

    void init()
    {
        // Creates a new profile per test function, named after it, so no test sees another test's
        // extensions.
        openEngine(ProfileSession::create(
            QStringLiteral("Erweiterungen %1").arg(QTest::currentTestFunction()), true, QString()));
        // QSKIP in init skips the current test function. cleanup still closes the engine.
        if (!service()->hasExtensionManager())
            QSKIP("Qt WebEngine before 6.10 has no extension manager; the fallback message is "
                  "tested in tst_extensionservice");
    }

    void cleanup() { closeEngine(); }

    // Undoes the override from initTestCase.
    void cleanupTestCase() { core::setGoogleServicesOverride(QUrl()); }

    // The manager keeps installed extensions in the web engine's storage, which lies in the
    // profile's working folder and so inside the encrypted container.
    void installPathInsideWorkingFolder()
    {
        const QString installPath =
            app::compat::extensionManager(m_engine->profile())->installPath();
        // The trailing slash keeps a sibling folder whose name merely starts with the working
        // folder's name from passing.
        QVERIFY2(installPath.startsWith(m_engine->session()->workdir() + QLatin1Char('/')),
            qPrintable(installPath));
    }

    void installSources_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("folder") << "folder";
        QTest::newRow("CRX file") << "crx";
        QTest::newRow("ZIP file") << "zip";
        QTest::newRow("Web Store") << "webstore";
    }

    // Each source installs, the script runs on a page, the button's popup and the options page
    // are there, and removing takes the files and the script away.
    void installSources()
    {
        // The folder, ZIP and CRX sources all carry the same files, and the CRX is signed with the
        // shared test key.
        QFETCH(QString, source);
        const QByteArray zip = test::zipArchive(extensionFiles());
        const test::CrxPackage crx = test::makeCrx3(zip, test::sharedCrxKey());
        QVERIFY(!crx.bytes.isEmpty());
        QTemporaryDir folder;
        QVERIFY(writeFolder(folder.path(), extensionFiles()));
        // The folder and webstore rows write this file too, but only the crx and zip rows install
        // from it.
        const QString file =
            m_files.filePath(source == QLatin1String("zip") ? QStringLiteral("markierer.zip")
                                                            : QStringLiteral("markierer.crx"));
        QFile package(file);
        QVERIFY(package.open(QIODevice::WriteOnly));
        package.write(source == QLatin1String("zip") ? zip : crx.bytes);
        package.close();
        // Serves the signed CRX, so the webstore row downloads the same package from the local
        // server.
        HttpResponse store;
        store.contentType = "application/x-chrome-extension";
        store.body = crx.bytes;
        m_server.route({}, crxPath, store);

        const auto messages = messagesOf([&] {
            if (source == QLatin1String("folder"))
                service()->installFromFolder(folder.path());
            else if (source == QLatin1String("webstore"))
                service()->installFromWebStore(crx.id);
            else
                service()->installFromFile(file);
        });
        QVERIFY(!messages.isEmpty());
        // Only the last message must be the success text. Progress messages before it may vary.
        QCOMPARE(messages.last(), qMakePair(installed, false));
        // The service may still be cleaning up after its final message, so the staging check waits
        // until it is idle.
        QTRY_VERIFY(!service()->isBusy());
        // The user's own folder stays; staged copies are gone.
        QVERIFY(QFile::exists(folder.filePath(QStringLiteral("manifest.json"))));
        QCOMPARE(
            QDir(core::extensionStagingDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList());

        const app::compat::ExtensionInfo extension = markierer();
        QVERIFY(extension.isEnabled());
        QVERIFY(extension.isInstalled());
        // Only packages signed with the shared key are compared against the key's id.
        if (source == QLatin1String("webstore") || source == QLatin1String("crx"))
            QCOMPARE(extension.id(), crx.id);
        QVERIFY2(extension.path().startsWith(m_engine->session()->workdir() + QLatin1Char('/')),
            qPrintable(extension.path()));
        QVERIFY(service()->hasEnabledExtension());
        QCOMPARE(service()->extensionVersion(extension), QStringLiteral("1.2"));
        // Plain permissions come first, then host permissions, in manifest order.
        QCOMPARE(service()->extensionPermissions(extension),
            QStringList({QStringLiteral("storage"), QStringLiteral("http://*/*")}));
        QVERIFY(extension.actionPopupUrl().toString().endsWith(QLatin1String("/popup.html")));
        QVERIFY(pageMarked());

        // The options page opens in a tab.
        {
            BrowserTab tab(m_engine.get(), false, nullptr);
            QSignalSpy finished(tab.page(), &QWebEnginePage::loadFinished);
            tab.page()->load(service()->extensionOptionsUrl(extension));
            QVERIFY(finished.wait(15000));
            QTRY_COMPARE(tab.page()->title(), QStringLiteral("Optionen"));
        }

        // The path is kept before removal, so the check below can tell that its files were
        // deleted.
        const QString path = extension.path();
        QSignalSpy changed(service(), &ExtensionService::changed);
        service()->remove(extension);
        QTRY_VERIFY(changed.size() > 0);
        // markierer() re-reads the list each time. An empty id means the extension is gone.
        QTRY_VERIFY(markierer().id().isEmpty());
        QTRY_VERIFY(!QFileInfo::exists(path));
        // A new page after removal must stay unmarked.
        QVERIFY(!pageMarked());
    }

    void disableStopsScript()
    {
        QTemporaryDir folder;
        QVERIFY(writeFolder(folder.path(), extensionFiles()));
        QCOMPARE(messagesOf([&] { service()->installFromFolder(folder.path()); }).last(),
            qMakePair(installed, false));
        QVERIFY(pageMarked());
        // Each call fetches a fresh info, since a copy taken earlier would not show the changed
        // state.
        service()->setEnabled(markierer(), false);
        QTRY_VERIFY(!markierer().isEnabled());
        // The failure message lists whatever is still enabled.
        QVERIFY2(!service()->hasEnabledExtension(), qPrintable(enabledNames()));
        QVERIFY(!pageMarked());
        service()->setEnabled(markierer(), true);
        QTRY_VERIFY(markierer().isEnabled());
        QVERIFY(pageMarked());
    }

    // The settings page lists the extension with its version and permissions, and its switch
    // turns it off.
    void settingsPageListsExtension()
    {
        QTemporaryDir folder;
        QVERIFY(writeFolder(folder.path(), extensionFiles()));
        QCOMPARE(messagesOf([&] { service()->installFromFolder(folder.path()); }).last(),
            qMakePair(installed, false));
        core::AppSettings settings;
        // Opens the dialog directly on the extensions page. Its labels are then collected as plain
        // texts.
        app::SettingsDialog dialog(m_engine.get(), settings, QStringLiteral("erweiterungen"));
        QStringList texts;
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            texts.append(label->text());
        QVERIFY2(texts.contains(QStringLiteral("Markierer  ·  1.2")), qPrintable(texts.join('|')));
        QVERIFY(texts.contains(QStringLiteral("Berechtigungen: storage, http://*/*")));
        QVERIFY(texts.contains(QStringLiteral("Installiert (1)")));
        const QList<app::ToggleSwitch *> switches = dialog.findChildren<app::ToggleSwitch *>();
        // A fresh profile holds only this extension, so exactly one switch must exist.
        QCOMPARE(switches.size(), 1);
        QVERIFY(switches.first()->isChecked());
        // Switching it off must reach the service and disable the extension.
        switches.first()->setChecked(false);
        QTRY_VERIFY(!markierer().isEnabled());
    }

    // Private tabs use a profile of their own, where no extension runs.
    void privateTabRunsNoExtension()
    {
        QTemporaryDir folder;
        QVERIFY(writeFolder(folder.path(), extensionFiles()));
        QCOMPARE(messagesOf([&] { service()->installFromFolder(folder.path()); }).last(),
            qMakePair(installed, false));
        QVERIFY(pageMarked());
        // The same page in a private tab stays unmarked, while the normal tab is marked.
        QVERIFY(!pageMarked(true));
    }

    // The action popup takes the size of its page's contents, below the anchor's right edge.
    void popupTakesContentSize()
    {
        QTemporaryDir folder;
        QVERIFY(writeFolder(folder.path(), extensionFiles()));
        QCOMPARE(messagesOf([&] { service()->installFromFolder(folder.path()); }).last(),
            qMakePair(installed, false));
        QWidget anchor;
        // The anchor's bottom-right corner is the reference point for the popup's position.
        anchor.setGeometry(700, 100, 40, 30);
        anchor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&anchor));
        // QPointer turns null once the popup deletes itself after close, which the last line
        // checks.
        QPointer<ExtensionPopup> popup =
            new ExtensionPopup(m_engine->profile(), markierer().actionPopupUrl(), &anchor);
        popup->show();
        // The size is two pixels wider and taller than the 300 x 150 contents. It waits up to 15
        // seconds for the page to lay out.
        QTRY_COMPARE_WITH_TIMEOUT(popup->size(), QSize(302, 152), 15000);
        const QPoint corner = anchor.mapToGlobal(anchor.rect().bottomRight());
        // The popup's right edge (pos.x + 302) lines up with the corner's x, and its top sits 2
        // pixels below the corner.
        QCOMPARE(popup->pos(), QPoint(corner.x() - 302, corner.y() + 2));
        popup->close();
        QTRY_VERIFY(popup.isNull());
    }

    void manifestV2Refused()
    {
        const QString file = m_files.filePath(QStringLiteral("alt.zip"));
        QFile package(file);
        QVERIFY(package.open(QIODevice::WriteOnly));
        package.write(test::zipArchive(extensionFiles(2)));
        package.close();
        // The error ends the message wait at once. The last message must be the refusal, flagged
        // as an error.
        const auto messages = messagesOf([&] { service()->installFromFile(file); });
        QCOMPARE(messages.last(),
            qMakePair(QStringLiteral("„Markierer“ nutzt Manifest V2. Chromium unterstützt nur "
                                     "noch Manifest-V3-Erweiterungen – bitte die aktuelle Version "
                                     "der Erweiterung verwenden."),
                true));
        // A refused package leaves nothing installed.
        QVERIFY(markierer().id().isEmpty());
    }

    // An installed extension is part of the profile: it is there, and runs, after the profile
    // was saved, closed and opened again, and nothing of it lies outside the working folder.
    void survivesSaveAndReopen()
    {
        const QString file = m_files.filePath(QStringLiteral("bleibt.crx"));
        QFile package(file);
        QVERIFY(package.open(QIODevice::WriteOnly));
        // The package is signed with the shared key, so its id is known in advance and can be
        // compared after reopening.
        const test::CrxPackage crx =
            test::makeCrx3(test::zipArchive(extensionFiles()), test::sharedCrxKey());
        package.write(crx.bytes);
        package.close();
        QCOMPARE(messagesOf([&] { service()->installFromFile(file); }).last(),
            qMakePair(installed, false));
        QVERIFY(pageMarked());

        const QString workdir = m_engine->session()->workdir();
        closeEngine();
        // Closing the engine must remove the working folder.
        QVERIFY(!QFileInfo::exists(workdir));
        // Nothing of the extension is left in the temporary folder or the home folder.
        for (const QString &base : {QDir::tempPath(), QDir::homePath()}) {
            for (const QString &name : filesBelow(base))
                QVERIFY2(!name.endsWith(QLatin1String("mark.js")), qPrintable(base + name));
        }

        core::ProfileInfo info;
        // Searches the saved profiles for the id remembered by openEngine. The QCOMPARE below
        // fails if none matched.
        for (const core::ProfileInfo &profile : core::ProfileStore().listProfiles()) {
            if (profile.id == m_profileId)
                info = profile;
        }
        QCOMPARE(info.id, m_profileId);
        openEngine(ProfileSession::open(info, QString()));
        // Loading extensions after opening can take a while, so this waits up to 15 seconds for
        // the same id.
        QTRY_COMPARE_WITH_TIMEOUT(markierer().id(), crx.id, 15000);
        QVERIFY(markierer().isEnabled());
        QVERIFY(pageMarked());
    }
};

int main(int argc, char **argv)
{
    // The port is reserved before the web engine starts. The host mapping sends every .test host
    // to the local server on that port.
    serverPort = test::reserveLocalPort();
    test::prepareWebEngineTest(QStringLiteral("MAP *.test 127.0.0.1:%1").arg(serverPort));
    return test::runWebEngineTest<TestExtensionInstall>(argc, argv);
}

#include "tst_extensioninstall.moc"
