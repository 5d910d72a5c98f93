// What the engine keeps of a profile in its working folder, with pages from a local server:
// the history and the cookies reach their files shortly after they change (a crash then loses
// at most those seconds), and with "Verlauf beim Beenden löschen" nothing of the visited sites
// is left in the saved profile, the web engine's own stores included.

#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/browserview.h"
#include "engine/orvpage.h"
#include "profile/profilesession.h"
#include "profile/profilestore.h"
#include "support/localhttpserver.h"
#include "support/webenginetest.h"
#include "userdata/userdata.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace orv;
using namespace orv::app;

namespace {

quint16 serverPort = 0;
const QString password = QStringLiteral("passwort-123");

// Creates the spy before starting the load so a quick loadFinished is not missed. It returns true
// once any loadFinished arrives within 15 s, whatever its success flag says.
bool loadAndWait(BrowserTab *tab, const QString &url)
{
    QSignalSpy finished(tab->page(), &QWebEnginePage::loadFinished);
    tab->load(url);
    return finished.wait(15000);
}

// An unreadable or missing file gives an empty array, so callers' contains() is simply false and
// the QTRY loops keep polling until the file appears.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files below the folder whose bytes contain the text, relative to the folder.
QStringList filesContaining(const QString &folder, const QByteArray &text)
{
    QStringList found;
    // Hidden files are included and every subfolder is walked. Each file is read whole into memory
    // and searched for the text.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (readAll(path).contains(text))
            found.append(QDir(folder).relativeFilePath(path));
    }
    // The paths are relative, such as "qtwebengine/Favicons", which is the form
    // historyOfTheEngineAtExit compares against.
    return found;
}

} // namespace

// Each test slot creates its own profile and removes it again at the end, so rows do not see each
// other's files.
class TestProfileDisk : public QObject
{
    Q_OBJECT
private:
    test::LocalHttpServer m_server;

    // The tab is declared after the engine, so default destruction removes the tab first. The
    // tests still reset the tab explicitly before calling shutdown().
    struct Open
    {
        QString id;
        std::unique_ptr<BrowserEngine> engine;
        std::unique_ptr<BrowserTab> tab;
    };

    // The session is moved into the engine, so the engine owns it from here on. The id is kept so
    // the profile can be read back and removed after the engine is gone.
    static Open openProfile(const QString &name)
    {
        Open open;
        std::unique_ptr<ProfileSession> session = ProfileSession::create(name, false, password);
        open.id = session->info().id;
        open.engine = std::make_unique<BrowserEngine>(std::move(session));
        open.tab = std::make_unique<BrowserTab>(open.engine.get(), false, nullptr);
        // The view is given a size and shown so the tab renders the page like a visible tab would.
        open.tab->view()->resize(800, 600);
        open.tab->view()->show();
        return open;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The port was reserved in main and is the target of the host-resolver rule, so this is
        // where site.test requests arrive.
        QVERIFY(m_server.listen(serverPort));
        // Encodes a 16×16 red PNG in memory. Both pages link it as their icon, which is what the
        // engine's favicon store records.
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QBuffer png;
        QVERIFY(png.open(QIODevice::WriteOnly));
        QVERIFY(image.save(&png, "PNG"));
        test::HttpResponse icon;
        icon.contentType = "image/png";
        icon.body = png.data();
        m_server.route("site.test", "/icon.png", icon);
        test::HttpResponse page;
        // The script writes to sessionStorage, so the engine's session storage also gets an entry
        // for site.test.
        page.body = "<!doctype html><html><head><title>Eins</title><link rel=icon href=/icon.png>"
                    "<script>sessionStorage.setItem('x','1')</script></head>"
                    "<body><a href=/zwei.html>zwei</a></body></html>";
        m_server.route("site.test", "/eins.html", page);
        page.body = "<!doctype html><html><head><title>Zwei</title><link rel=icon href=/icon.png>"
                    "</head><body><a href=/eins.html>eins</a></body></html>";
        m_server.route("site.test", "/zwei.html", page);
        page.body = "<!doctype html><html><head><title>Keks</title></head><body>k</body></html>";
        // Max-Age of 3600 s makes this a persistent cookie rather than a session cookie.
        page.headers = {{"Set-Cookie", "keks=1; Max-Age=3600; Path=/"}};
        m_server.route("site.test", "/keks.html", page);
    }

    void storesReachTheWorkingFolder_data()
    {
        // Each row gives the page to load, the file in the data folder, and the bytes that show
        // the change reached that file.
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("visit") << "http://site.test/eins.html"
                               << "verlauf.json" << QByteArray("http://site.test/eins.html");
        QTest::newRow("cookie") << "http://site.test/keks.html"
                                << "cookies.json" << QByteArray("\"keks\"");
    }

    // Without waiting for the periodic save: the working folder, which survives a crash, holds
    // the change a moment later.
    void storesReachTheWorkingFolder()
    {
        QFETCH(QString, page);
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        Open open = openProfile(QStringLiteral("Sofort"));
        // With only a 50 ms store delay, the 15 s poll below checks how soon the file follows the
        // change, not the periodic save.
        open.engine->setStoreWriteDelay(50);
        const QString path = open.engine->dataFolder() + QLatin1Char('/') + file;
        QVERIFY(loadAndWait(open.tab.get(), page));
        // Polls because the file is written some time after the load finishes.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(path).contains(content), 15000);
        open.tab.reset();
        // An empty string from saveFailure means shutdown saved the profile without error.
        QCOMPARE(saveFailure(open.engine->shutdown()), QString());
        open.engine.reset();
        // Both rows use the profile name "Sofort", so each row removes its profile before the next
        // one starts.
        ProfileSession::remove(open.id);
    }

    void historyOfTheEngineAtExit_data()
    {
        QTest::addColumn<bool>("clearAtExit");
        QTest::newRow("kept") << false;
        QTest::newRow("cleared at exit") << true;
    }

    // The engine keeps the visited sites in files of its own (visited links, favicons, session
    // storage); clearing the history at exit takes them along.
    void historyOfTheEngineAtExit()
    {
        QFETCH(bool, clearAtExit);
        Open open = openProfile(QStringLiteral("Verlauf"));
        // Set before any visit, so the flag is in place when shutdown runs.
        open.engine->userData()->clearHistoryOnExit = clearAtExit;
        QVERIFY(loadAndWait(open.tab.get(), QStringLiteral("http://site.test/eins.html")));
        QVERIFY(loadAndWait(open.tab.get(), QStringLiteral("http://site.test/zwei.html")));
        // Waits until the favicon has arrived. Otherwise the "kept" row could shut down before the
        // favicon store holds site.test.
        QTRY_VERIFY_WITH_TIMEOUT(!open.tab->page()->icon().isNull(), 15000);
        open.tab.reset();
        QCOMPARE(saveFailure(open.engine->shutdown()), QString());
        open.engine.reset();

        // Reads the saved profile back from the store after the engine is gone and opens it with
        // the same password, so its working folder can be searched.
        const std::optional<core::ProfileInfo> info = core::ProfileStore().readProfileInfo(open.id);
        QVERIFY(info);
        auto session = ProfileSession::open(*info, password);
        const QStringList naming = filesContaining(session->workdir(), "site.test");
        const bool visitedLinks =
            QFileInfo::exists(session->workdir() + QStringLiteral("/qtwebengine/Visited Links"));
        // Closes and removes the profile before any assertion. A failing QVERIFY returns from the
        // slot, and doing this first keeps a failed row from leaving the profile behind.
        session->close();
        session.reset();
        ProfileSession::remove(open.id);
        if (clearAtExit) {
            // On failure, the message lists every file that still names site.test.
            QVERIFY2(naming.isEmpty(), qPrintable(naming.join(QStringLiteral(", "))));
            QVERIFY(!visitedLinks);
        } else {
            // What the cleared profile lacks was there.
            QVERIFY2(naming.contains(QStringLiteral("qtwebengine/Favicons")),
                qPrintable(naming.join(QStringLiteral(", "))));
            QVERIFY(naming.contains(QStringLiteral("veilport/verlauf.json")));
            QVERIFY(visitedLinks);
        }
    }
};

int main(int argc, char **argv)
{
    // The port is reserved before the engine is prepared because the resolver rule string is built
    // from it.
    serverPort = test::reserveLocalPort();
    test::prepareWebEngineTest(QStringLiteral("MAP *.test 127.0.0.1:%1").arg(serverPort));
    return test::runWebEngineTest<TestProfileDisk>(argc, argv);
}

#include "tst_profiledisk.moc"
