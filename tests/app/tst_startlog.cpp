// What one ordinary start leaves in the error log: the real executable opens an account
// profile without the profile window and loads an http page whose host name is mapped to a
// local server, so the HTTPS upgrade is tried first and falls back. Without VEILPORT_DEBUG the
// web engine's set-up report, its switch list and its network chatter stay out of the log; and
// that first page is filtered already.

#include "app/appsettings.h"
#include "app/paths.h"
#include "filter/filterlistcatalogue.h"
#include "filter/filterliststore.h"
#include "profile/profilesession.h"
#include "support/localhttpserver.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include <signal.h>
#include <unistd.h>

using namespace orv;

class TestStartLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void quietStart_data();
    void quietStart();

private:
    // What the start wrote into the error log and onto standard error.
    QPair<QByteArray, QByteArray> startAndLoad(bool debug);

    test::LocalHttpServer m_server;
};

void TestStartLog::initTestCase()
{
    QVERIFY(QDir(core::dataDir()).removeRecursively());
    core::ensurePrivateDir(core::dataDir());

    // An account profile that opens without the profile window.
    std::unique_ptr<app::ProfileSession> session =
        app::ProfileSession::create(QStringLiteral("Protokoll"), true, QString());
    QVERIFY(session);
    core::AppSettings settings;
    settings.lastProfile = session->info().id;
    settings.save();
    session->close();

    // No list downloads: nothing but the local server is asked.
    core::FilterListStore lists(core::filterDir());
    for (const core::FilterListInfo &info : core::filterListCatalogue())
        lists.setEnabled(info.id, false);

    // The first page of a start is filtered already: the rule compiled while the profile
    // opened blocks the advert of another site.
    QVERIFY(
        core::saveOwnRules(core::filterDir(), QStringLiteral("||werbung.startlog-ads.test^\n")));

    m_server.route({}, "/",
        {200, "text/html; charset=utf-8",
            "<!doctype html><title>Seite</title>"
            "<img src='http://werbung.startlog-ads.test/banner.png'>"
            "<img src='http://bilder.startlog-cdn.test/foto.png'>"
            "<script>addEventListener('load',()=>fetch('/geladen'))</script>",
            {}});
    m_server.route({}, "/geladen", {204, "text/plain", {}, {}});
    QVERIFY(m_server.listen());
}

// Starts the browser on the page, waits until the page reported its load and ends the browser.
QPair<QByteArray, QByteArray> TestStartLog::startAndLoad(bool debug)
{
    const QString logPath = core::dataDir() + QStringLiteral("/fehler.log");
    QFile::remove(logPath);
    m_server.clearRequests();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
        environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"))
            + QStringLiteral(" --host-resolver-rules=\"MAP * 127.0.0.1:%1\"").arg(m_server.port()));
    if (debug)
        environment.insert(QStringLiteral("VEILPORT_DEBUG"), QStringLiteral("1"));
    else
        environment.remove(QStringLiteral("VEILPORT_DEBUG"));

    QProcess browser;
    browser.setProcessEnvironment(environment);
    browser.setChildProcessModifier([] { ::setsid(); });
    browser.start(QStringLiteral(VEILPORT_BINARY), {QStringLiteral("http://www.startlog.test/")});
    if (!browser.waitForStarted(10000))
        return {"<not started>", {}};
    const bool loaded = QTest::qWaitFor(
        [&] {
            return m_server.count({}, "/geladen") > 0 || browser.state() == QProcess::NotRunning;
        },
        120000);
    ::kill(-pid_t(browser.processId()), SIGKILL);
    browser.waitForFinished(10000);
    if (!loaded || m_server.count({}, "/geladen") == 0)
        return {"<page not loaded>", {}};
    return {core::readFile(logPath), browser.readAllStandardError()};
}

void TestStartLog::quietStart_data()
{
    QTest::addColumn<bool>("debug");
    QTest::newRow("ordinary start") << false;
    QTest::newRow("VEILPORT_DEBUG=1") << true;
}

void TestStartLog::quietStart()
{
    QFETCH(bool, debug);

    const auto [log, standardError] = startAndLoad(debug);
    QVERIFY2(!log.startsWith('<'), log.constData());
    QCOMPARE(m_server.count("werbung.startlog-ads.test", "/banner.png"), 0);
    QVERIFY(m_server.count("bilder.startlog-cdn.test", "/foto.png") > 0); // the control
    if (debug) {
        // The same start with the switch keeps the engine's report (its word on the sandbox,
        // which the tests switch off) and Chromium's own network errors: the checks below do not
        // pass for want of messages.
        QVERIFY2(log.contains("Sandboxing disabled by user"), log.constData());
        QVERIFY2(standardError.contains("handshake failed"), standardError.constData());
    } else {
        QVERIFY2(log.isEmpty(), log.constData());
        QVERIFY2(standardError.isEmpty(), standardError.constData());
    }
}

QTEST_GUILESS_MAIN(TestStartLog)
#include "tst_startlog.moc"
