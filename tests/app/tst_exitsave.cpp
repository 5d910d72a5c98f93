// What the real executable leaves in its profile when it ends, driven through the display
// server (xdotool) on pages of a local server:
// - asked to end by a signal, as a logout, a closed terminal or Ctrl+C does, it goes through the
//   window's close: a bookmark set a moment before is in the container, and no decrypted working
//   folder stays behind.

#include "app/appsettings.h"
#include "app/paths.h"
#include "filter/filterlistcatalogue.h"
#include "filter/filterliststore.h"
#include "profile/profilesession.h"
#include "profile/profilestore.h"
#include "support/localhttpserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <optional>

#include <signal.h>
#include <unistd.h>

using namespace orv;

class TestExitSave : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void savedOnSignal_data();
    void savedOnSignal();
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
        if (path.startsWith("/seite")) {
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

void TestExitSave::cleanup()
{
    // Whatever a failed row left running of the browser's processes.
    if (m_browserPid > 0)
        ::kill(-pid_t(m_browserPid), SIGKILL);
    m_browserPid = 0;
}

QTEST_GUILESS_MAIN(TestExitSave)
#include "tst_exitsave.moc"
