// What the real executable leaves in its profile when it ends, driven through the display
// server (xdotool) on pages of a local server:
// - asked to end by a signal, as a logout, a closed terminal or Ctrl+C does, it goes through the
//   window's close: a bookmark set a moment before is in the container, and no decrypted working
//   folder stays behind;
// - closed with Ctrl+Q right after a page stored something, the web engine's databases are
//   packed only once the engine has written and closed them: local storage and an IndexedDB
//   record are there at the next start.

#include "app/appsettings.h"
#include "app/paths.h"
#include "filter/filterlistcatalogue.h"
#include "filter/filterliststore.h"
#include "profile/profilesession.h"
#include "profile/profilestore.h"
#include "support/localhttpserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUrlQuery>

#include <memory>
#include <optional>

#include <signal.h>
#include <unistd.h>

using namespace orv;

namespace {

// Stores the value of the page's query in local storage and in an IndexedDB record, then
// reports "/geschrieben".
const QByteArray writingPage =
    "<!doctype html><title>Speichern</title><script>"
    "const wert=new URLSearchParams(location.search).get('wert');"
    "localStorage.setItem('wert','.'.repeat(2000000)+wert);"
    "const offen=indexedDB.open('ablage',1);"
    "offen.onupgradeneeded=()=>offen.result.createObjectStore('werte');"
    "offen.onsuccess=()=>{const t=offen.result.transaction('werte','readwrite');"
    "t.objectStore('werte').put(wert,'wert');"
    "t.oncomplete=()=>fetch('/geschrieben?wert='+encodeURIComponent(wert));};"
    "</script>";

// Reports what local storage and IndexedDB hold under "/gelesen?ls=…&idb=…".
const QByteArray readingPage =
    "<!doctype html><title>Lesen</title><script>"
    "const ls=(localStorage.getItem('wert')||'').replace(/^[.]*/,'');"
    "const melden=idb=>fetch('/gelesen?ls='+encodeURIComponent(ls)+'&idb='"
    "+encodeURIComponent(idb));"
    "const offen=indexedDB.open('ablage',1);"
    "offen.onupgradeneeded=()=>offen.result.createObjectStore('werte');"
    "offen.onerror=()=>melden('');"
    "offen.onsuccess=()=>{const g=offen.result.transaction('werte').objectStore('werte')"
    ".get('wert');g.onsuccess=()=>melden(g.result||'');g.onerror=()=>melden('');};"
    "</script>";

} // namespace

class TestExitSave : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void savedOnSignal_data();
    void savedOnSignal();
    void pageStorageKept_data();
    void pageStorageKept();
    void cleanup();

private:
    // Starts the browser on the address in a process group of its own, as a terminal's
    // foreground job has.
    std::unique_ptr<QProcess> startBrowser(const QString &url);
    // The first request to a path that begins with prefix, once it came (60 s at most).
    std::optional<test::HttpRequest> waitForRequest(
        const QByteArray &prefix, const QProcess &browser);
    // Presses the keys in the browser's window, as xdotool names them.
    bool pressKeys(const QProcess &browser, const QString &keys);

    test::LocalHttpServer m_server;
    core::ProfileInfo m_profile;
    QString m_xdotool;
    qint64 m_browserPid = 0;
};

void TestExitSave::initTestCase()
{
    m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    QVERIFY2(!m_xdotool.isEmpty(), "xdotool is needed to press the browser's shortcuts");

    QVERIFY(QDir(core::dataDir()).removeRecursively());
    core::ensurePrivateDir(core::dataDir());

    // An account profile that opens without the profile window.
    std::unique_ptr<app::ProfileSession> session =
        app::ProfileSession::create(QStringLiteral("Beenden"), true, QString());
    QVERIFY(session);
    m_profile = session->info();
    core::AppSettings settings;
    settings.lastProfile = m_profile.id;
    settings.save();
    session->close();

    // No list downloads: nothing but the local server is asked.
    core::FilterListStore lists(core::filterDir());
    for (const core::FilterListInfo &info : core::filterListCatalogue())
        lists.setEnabled(info.id, false);

    m_server.setHandler([](const test::HttpRequest &request) {
        test::HttpResponse response;
        const QByteArray path = request.path();
        if (path == "/speichern") {
            response.body = writingPage;
        } else if (path == "/lesen") {
            response.body = readingPage;
        } else if (path.startsWith("/seite")) {
            // Reports its load under its own name.
            response.body = "<!doctype html><title>Seite " + path.mid(1)
                + "</title><p>Lesezeichen<script>addEventListener('load',()=>fetch('/geladen" + path
                + "'))</script>";
        } else {
            response.status = 204;
        }
        return response;
    });
    QVERIFY(m_server.listen());
}

std::unique_ptr<QProcess> TestExitSave::startBrowser(const QString &url)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
        environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"))
            + QStringLiteral(" --host-resolver-rules=\"MAP * 127.0.0.1:%1\"").arg(m_server.port()));
    auto browser = std::make_unique<QProcess>();
    browser->setProcessEnvironment(environment);
    browser->setChildProcessModifier([] { ::setsid(); });
    browser->start(QStringLiteral(VEILPORT_BINARY), {url});
    if (!browser->waitForStarted(10000))
        return {};
    m_browserPid = browser->processId();
    return browser;
}

std::optional<test::HttpRequest> TestExitSave::waitForRequest(
    const QByteArray &prefix, const QProcess &browser)
{
    std::optional<test::HttpRequest> found;
    [[maybe_unused]] const bool ended = QTest::qWaitFor(
        [&] {
            for (const test::HttpRequest &request : m_server.requests()) {
                if (request.path().startsWith(prefix)) {
                    found = request;
                    return true;
                }
            }
            return browser.state() == QProcess::NotRunning;
        },
        60000);
    return found;
}

bool TestExitSave::pressKeys(const QProcess &browser, const QString &keys)
{
    QProcess xdotool;
    xdotool.start(m_xdotool,
        {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
            QStringLiteral("--pid"), QString::number(browser.processId()), QStringLiteral("--name"),
            QStringLiteral("."), QStringLiteral("windowfocus"), QStringLiteral("--sync"),
            QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
    if (!xdotool.waitForFinished(30000) || xdotool.exitCode() != 0) {
        qWarning("xdotool: %s", xdotool.readAllStandardError().constData());
        return false;
    }
    return true;
}

void TestExitSave::savedOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("toGroup"); // to the browser's processes, not the browser alone
    QTest::addColumn<bool>("twice"); // again while the profile is being saved
    QTest::addColumn<QByteArray>("page"); // a page of its own, for a bookmark of its own

    QTest::newRow("SIGTERM") << int(SIGTERM) << false << false << QByteArray("/seite-term");
    QTest::newRow("SIGTERM to every process of the session")
        << int(SIGTERM) << true << false << QByteArray("/seite-term-alle");
    QTest::newRow("SIGHUP, closed terminal")
        << int(SIGHUP) << true << false << QByteArray("/seite-hup");
    QTest::newRow("SIGINT, Ctrl+C") << int(SIGINT) << true << false << QByteArray("/seite-int");
    QTest::newRow("SIGTERM again during the save")
        << int(SIGTERM) << false << true << QByteArray("/seite-term-zweimal");
}

void TestExitSave::savedOnSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, toGroup);
    QFETCH(bool, twice);
    QFETCH(QByteArray, page);

    const QString url = QStringLiteral("http://www.signale.test") + QString::fromLatin1(page);
    const QString workdir = core::sessionDir(m_profile.id);

    m_server.clearRequests();
    const std::unique_ptr<QProcess> browser = startBrowser(url);
    QVERIFY(browser);
    QVERIFY2(waitForRequest("/geladen" + page, *browser), "the page did not load");

    // Ctrl+D sets the bookmark, which the browser writes into its working folder at once; the
    // container has it only after the next save.
    QVERIFY(pressKeys(*browser, QStringLiteral("ctrl+d")));
    const QString bookmarksFile = workdir + QStringLiteral("/veilport/lesezeichen.json");
    QVERIFY2(QTest::qWaitFor(
                 [&] { return core::readFile(bookmarksFile).contains(url.toUtf8()); }, 30000),
        "the bookmark was not set");

    const pid_t target = toGroup ? -pid_t(m_browserPid) : pid_t(m_browserPid);
    QCOMPARE(::kill(target, signalNumber), 0);
    if (twice) {
        // The close has written the cookie mirror: the profile is being saved now.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return QFileInfo::exists(workdir + QStringLiteral("/veilport/cookies.json"))
                    || browser->state() == QProcess::NotRunning;
            },
            30000));
        ::kill(target, signalNumber);
    }
    QVERIFY(browser->waitForFinished(120000) || browser->state() == QProcess::NotRunning);
    m_browserPid = 0;

    // No decrypted copy is left, and the next opening finds the bookmark in the container.
    QVERIFY2(!QFileInfo::exists(workdir), qPrintable(workdir));
    std::unique_ptr<app::ProfileSession> reopened = app::ProfileSession::open(m_profile, {});
    QVERIFY(!reopened->recovered());
    const QByteArray bookmarks =
        core::readFile(reopened->workdir() + QStringLiteral("/veilport/lesezeichen.json"));
    reopened->close();
    QVERIFY2(bookmarks.contains(url.toUtf8()), bookmarks.constData());
    // The browser ended as after a close of its window.
    QCOMPARE(browser->exitStatus(), QProcess::NormalExit);
    QCOMPARE(browser->exitCode(), 0);
}

void TestExitSave::pageStorageKept_data()
{
    // The same close a few times: a race lost now and then would show.
    QTest::addColumn<QString>("value");
    QTest::newRow("first close") << QStringLiteral("erster-wert");
    QTest::newRow("second close") << QStringLiteral("zweiter-wert");
    QTest::newRow("third close") << QStringLiteral("dritter-wert");
}

void TestExitSave::pageStorageKept()
{
    QFETCH(QString, value);

    // The page stores the value; Ctrl+Q follows as soon as the page says it is stored.
    m_server.clearRequests();
    std::unique_ptr<QProcess> browser =
        startBrowser(QStringLiteral("http://www.ablage.test/speichern?wert=") + value);
    QVERIFY(browser);
    const std::optional<test::HttpRequest> written = waitForRequest("/geschrieben", *browser);
    QVERIFY2(written, "the page did not store its value");
    QVERIFY(pressKeys(*browser, QStringLiteral("ctrl+q")));
    QVERIFY(browser->waitForFinished(120000));
    QCOMPARE(browser->exitStatus(), QProcess::NormalExit);
    m_browserPid = 0;

    // Nothing the engine was still writing went into the container: its files are written
    // under a temporary name and then renamed over the old one.
    {
        std::unique_ptr<app::ProfileSession> reopened = app::ProfileSession::open(m_profile, {});
        QVERIFY(!reopened->recovered());
        QDirIterator files(reopened->workdir() + QStringLiteral("/qtwebengine"),
            QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList halfWritten;
        while (files.hasNext()) {
            files.next();
            if (files.fileName().startsWith(QLatin1String(".org.chromium.")))
                halfWritten.append(files.filePath());
        }
        reopened->close();
        QVERIFY2(halfWritten.isEmpty(), qPrintable(halfWritten.join(QLatin1Char(' '))));
    }

    // The next start reads both back on the same site.
    m_server.clearRequests();
    browser = startBrowser(QStringLiteral("http://www.ablage.test/lesen"));
    QVERIFY(browser);
    const std::optional<test::HttpRequest> read = waitForRequest("/gelesen", *browser);
    QVERIFY2(read, "the page did not report what it found");
    QVERIFY(pressKeys(*browser, QStringLiteral("ctrl+q")));
    QVERIFY(browser->waitForFinished(120000));
    m_browserPid = 0;

    const QUrlQuery found(QString::fromUtf8(read->target.mid(read->target.indexOf('?') + 1)));
    QCOMPARE(found.queryItemValue(QStringLiteral("ls")), value);
    QCOMPARE(found.queryItemValue(QStringLiteral("idb")), value);
}

void TestExitSave::cleanup()
{
    // Whatever a failed row left running of the browser's processes.
    if (m_browserPid > 0)
        ::kill(-pid_t(m_browserPid), SIGKILL);
    m_browserPid = 0;
}

QTEST_GUILESS_MAIN(TestExitSave)
#include "tst_exitsave.moc"
