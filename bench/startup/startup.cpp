// Start-up cost of the whole program, as a user meets it: the real browser binary is started
// under its own display server with a fresh home, an account-protected profile that opens
// without the profile window, and a local page as its argument. Measured per run:
//   start_ms  from starting the process to the page's load event (the page's onload handler
//             fetches a beacon from the same local server, which notes the time);
//   pss_mb    the summed proportional set size of the browser and all its descendants (the web
//             engine's processes), 5 s after the load.
// The last line holds the medians over the runs:
//   {"start_ms":…,"pss_mb":…,"runs":5}
// With --lists, each run starts the browser twice, each time in a fresh home: first as after a
// list update (no stored engine: the lists compile before the first page, "compile_start_ms",
// "compile_pss_mb"), then as at every later start, with the engine the first start stored
// ("start_ms", "pss_mb").
//
//   startup [--runs N] [--lists DIR] [--binary PATH] [--env NAME=VALUE]... [--log]
//           [--wrapper COMMAND]
//
// --lists DIR  puts the filter lists of the folder (*.txt named like catalogue entries, e.g.
//              easylist.txt) into the filter folder as if downloaded today; any other *.txt,
//              and a list the download check refuses, becomes the user's own rules. Without
//              it only the built-in rules are compiled.
//              Either way no list is due, so no download runs while measuring.
// --env        an extra variable for the browser (to compare rendering paths, for example).
// --log        prints what each run left in the error log.
// --wrapper    a command the browser is started through, split at blanks (a profiler, for
//              finding out where the time goes; its own cost then counts too).
//
// The browser gets no QTWEBENGINE_CHROMIUM_FLAGS from here: it decides its switches itself.

#include "app/appsettings.h"
#include "app/paths.h"
#include "bench/processtree.h"
#include "bench/virtualdisplay.h"
#include "filter/filterlistcatalogue.h"
#include "filter/filterliststore.h"
#include "profile/profilesession.h"
#include "support/localhttpserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace orv;
using bench::processTree;
using bench::pssMegabytes;

namespace {

constexpr int settleMs = 5000;
constexpr int loadTimeoutMs = 60000;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

QByteArray loadAverage()
{
    return core::readFile(QStringLiteral("/proc/loadavg")).trimmed();
}

// ---- preparing a home (runs in a child process: the folders are decided once per process) ----

int installLists(const QString &folder)
{
    core::FilterListStore store(core::filterDir());
    for (const core::FilterListInfo &info : core::filterListCatalogue())
        store.setEnabled(info.id, false);
    if (folder.isEmpty())
        return 0;

    QString ownRules;
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        if (name.compare(QLatin1String("LICENSES.txt"), Qt::CaseInsensitive) == 0)
            continue;
        const QByteArray bytes = core::readFile(folder + QLatin1Char('/') + name);
        QString id = QFileInfo(name).completeBaseName();
        if (id == QLatin1String("ublock-filters"))
            id = QStringLiteral("ublock"); // the upstream file name of that list
        const auto &catalogue = core::filterListCatalogue();
        const bool known = std::any_of(catalogue.cbegin(), catalogue.cend(),
            [&](const core::FilterListInfo &info) { return info.id == id; });
        if (known) {
            store.setEnabled(id, true);
            if (store.storeDownloaded(id, bytes))
                continue;
            store.setEnabled(id, false);
            std::fprintf(stderr, "%s refused as a download (%s), compiled as own rules\n",
                qPrintable(name), qPrintable(store.state(id).error));
        }
        ownRules += QString::fromUtf8(bytes) + QLatin1Char('\n');
    }
    if (!ownRules.isEmpty() && !core::saveOwnRules(core::filterDir(), ownRules))
        return 1;
    return 0;
}

int prepareHome(const QString &listsFolder)
{
    try {
        std::unique_ptr<app::ProfileSession> session =
            app::ProfileSession::create(QStringLiteral("Messung"), true, QString());
        core::AppSettings settings;
        settings.load();
        settings.lastProfile = session->info().id;
        settings.save();
        session->close();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "profile not created: %s\n", error.what());
        return 1;
    }
    return installLists(listsFolder);
}

// ---- measuring ----

// Waits in a plain event loop until the condition holds or the time is up.
template<typename Condition>
bool waitFor(Condition condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        QEventLoop loop;
        QTimer::singleShot(std::min<qint64>(left, 20), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

struct Run
{
    double startMs = -1; // process start to the load event
    double navigationMs = -1; // process start to the page's navigation start
    double requestMs = -1; // process start to the page's request at the server
    double pssMb = 0;
    int processes = 0;
    QByteArray log;
    QString error;
};

class Bench
{
public:
    Bench(const QString &binary, const QString &listsFolder, const QStringList &extraEnvironment,
        const QString &wrapper)
        : m_binary(binary)
        , m_listsFolder(listsFolder)
        , m_extraEnvironment(extraEnvironment)
        , m_wrapper(wrapper.split(QLatin1Char(' '), Qt::SkipEmptyParts))
    {
        m_server.setHandler([this](const test::HttpRequest &request) { return respond(request); });
    }

    ~Bench()
    {
        if (m_display.state() != QProcess::NotRunning) {
            m_display.kill();
            m_display.waitForFinished(5000);
        }
    }

    QString start()
    {
        if (!QFileInfo(m_binary).isExecutable())
            return QStringLiteral("no browser at %1").arg(m_binary);
        if (!m_server.listen())
            return QStringLiteral("local server did not start");
        return bench::startVirtualDisplay(m_display, m_displayName);
    }

    // seedEngine: a stored engine put into the filter folder before the start; keepEngine: where
    // to copy the engine the browser stored.
    Run measure(int index, const QString &seedEngine = {}, const QString &keepEngine = {})
    {
        Run run;
        QTemporaryDir root;
        if (!root.isValid()) {
            run.error = QStringLiteral("no temporary folder");
            return run;
        }
        const QProcessEnvironment environment = environmentFor(root.path(), index);

        QProcess prepare;
        prepare.setProcessEnvironment(environment);
        QStringList prepareArguments {QStringLiteral("--prepare")};
        if (!m_listsFolder.isEmpty())
            prepareArguments << QStringLiteral("--lists") << m_listsFolder;
        prepare.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        prepare.start(QCoreApplication::applicationFilePath(), prepareArguments);
        if (!prepare.waitForFinished(120000) || prepare.exitCode() != 0) {
            run.error = QStringLiteral("home not prepared");
            return run;
        }
        const QString storedEngine =
            root.filePath(QStringLiteral("data/Veilport/filter/regeln-kompiliert.bin"));
        if (!seedEngine.isEmpty() && !QFile::copy(seedEngine, storedEngine)) {
            run.error = QStringLiteral("stored engine not copied");
            return run;
        }

        m_pageRequestMs = -1;
        m_beaconMs = -1;
        m_beacon.clear();
        const QString url =
            QStringLiteral("http://127.0.0.1:%1/?run=%2").arg(m_server.port()).arg(index);

        QProcess browser;
        browser.setProcessEnvironment(environment);
        browser.setStandardOutputFile(root.filePath(QStringLiteral("stdout.txt")));
        browser.setStandardErrorFile(root.filePath(QStringLiteral("stderr.txt")));
        // Its own process group, so that the whole tree can be ended at once.
        browser.setChildProcessModifier([] {
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
        m_startEpochMs = QDateTime::currentMSecsSinceEpoch();
        m_clock.start();
        if (m_wrapper.isEmpty())
            browser.start(m_binary, {url});
        else
            browser.start(m_wrapper.first(), m_wrapper.mid(1) + QStringList {m_binary, url});
        if (!browser.waitForStarted(10000)) {
            run.error = QStringLiteral("browser did not start");
            return run;
        }
        const qint64 pid = browser.processId();

        const bool loaded =
            waitFor([&] { return m_beaconMs >= 0 || browser.state() == QProcess::NotRunning; },
                loadTimeoutMs);
        if (!loaded || m_beaconMs < 0) {
            run.error = browser.state() == QProcess::NotRunning
                ? QStringLiteral("browser ended before the page loaded")
                : QStringLiteral("page did not load within %1 ms").arg(loadTimeoutMs);
        } else {
            run.startMs = m_beaconMs;
            run.requestMs = m_pageRequestMs;
            const QUrlQuery beacon(m_beacon);
            bool valid = false;
            const double origin = beacon.queryItemValue(QStringLiteral("o")).toDouble(&valid);
            if (valid)
                run.navigationMs = origin - double(m_startEpochMs);
            waitFor([] { return false; }, settleMs);
            const QList<qint64> tree = processTree(pid);
            run.processes = int(tree.size());
            run.pssMb = pssMegabytes(tree);
        }

        const QList<qint64> tree = processTree(pid);
        if (!m_wrapper.isEmpty()) {
            // A profiler writes its data when interrupted, not when killed.
            ::kill(-pid, SIGINT);
            browser.waitForFinished(30000);
        }
        ::kill(-pid, SIGKILL);
        for (qint64 member : tree)
            ::kill(pid_t(member), SIGKILL);
        browser.waitForFinished(10000);
        if (!keepEngine.isEmpty()) {
            QFile::remove(keepEngine);
            if (!QFile::copy(storedEngine, keepEngine))
                run.error = QStringLiteral("the browser stored no engine");
        }
        run.log =
            core::readFile(root.filePath(QStringLiteral("data/Veilport/fehler.log"))).trimmed();
        return run;
    }

private:
    QProcessEnvironment environmentFor(const QString &root, int index) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINE_DISABLE_SANDBOX",
                 "DBUS_SESSION_BUS_ADDRESS", "VEILPORT_DEBUG", "VEILPORT_NO_GPU",
                 "QT_QUICK_BACKEND", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        const QString home = root + QStringLiteral("/home");
        const QString runtime = root + QStringLiteral("/run");
        for (const QString &folder : {home, runtime})
            core::ensurePrivateDir(folder);
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("DISPLAY"), m_displayName);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("VEILPORT_NO_KEYRING"), QStringLiteral("1"));
        // A channel of its own: a browser the developer runs is not handed the page.
        environment.insert(QStringLiteral("USER"),
            QStringLiteral("veilport-startup-%1-%2")
                .arg(QCoreApplication::applicationPid())
                .arg(index));
        for (const QString &assignment : m_extraEnvironment) {
            const qsizetype equals = assignment.indexOf(QLatin1Char('='));
            if (equals > 0)
                environment.insert(assignment.left(equals), assignment.mid(equals + 1));
        }
        return environment;
    }

    test::HttpResponse respond(const test::HttpRequest &request)
    {
        test::HttpResponse response;
        const QByteArray path = request.path();
        if (path == "/") {
            if (m_pageRequestMs < 0)
                m_pageRequestMs = double(m_clock.nsecsElapsed()) / 1e6;
            response.body = "<!doctype html><html lang=de><head><meta charset=utf-8>"
                            "<title>Startseite</title></head><body><h1>Startseite</h1>"
                            "<p>Eine kleine lokale Seite.</p><script>"
                            "addEventListener('load',()=>{fetch('/beacon?o='+"
                            "performance.timeOrigin+'&l='+performance.now())});"
                            "</script></body></html>";
        } else if (path == "/beacon") {
            if (m_beaconMs < 0) {
                m_beaconMs = double(m_clock.nsecsElapsed()) / 1e6;
                const qsizetype query = request.target.indexOf('?');
                m_beacon =
                    query < 0 ? QString() : QString::fromLatin1(request.target.mid(query + 1));
            }
            response.status = 204;
        } else {
            response.status = 404;
        }
        return response;
    }

    QString m_binary;
    QString m_listsFolder;
    QStringList m_extraEnvironment;
    QStringList m_wrapper;
    test::LocalHttpServer m_server;
    QProcess m_display;
    QString m_displayName;
    QElapsedTimer m_clock;
    qint64 m_startEpochMs = 0;
    double m_pageRequestMs = -1;
    double m_beaconMs = -1;
    QString m_beacon;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("runs"), QStringLiteral("Runs (default 5)."), QStringLiteral("n"),
            QStringLiteral("5")},
        {QStringLiteral("lists"), QStringLiteral("Folder of filter lists to install."),
            QStringLiteral("dir")},
        {QStringLiteral("binary"), QStringLiteral("Browser to start."), QStringLiteral("path"),
            QStringLiteral(VEILPORT_BINARY)},
        {QStringLiteral("env"), QStringLiteral("Extra variable for the browser."),
            QStringLiteral("name=value")},
        {QStringLiteral("log"), QStringLiteral("Print each run's error log.")},
        {QStringLiteral("wrapper"), QStringLiteral("Start the browser through this command."),
            QStringLiteral("command")},
        {QStringLiteral("prepare"), QStringLiteral("Internal: prepare the home of one run.")},
    });
    parser.process(application);

    const QString listsFolder = parser.value(QStringLiteral("lists"));
    if (parser.isSet(QStringLiteral("prepare")))
        return prepareHome(listsFolder);
    if (!listsFolder.isEmpty() && !QFileInfo(listsFolder).isDir()) {
        std::printf("{\"error\":\"no list folder %s\"}\n", qPrintable(listsFolder));
        return 1;
    }

    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    Bench bench(parser.value(QStringLiteral("binary")), listsFolder,
        parser.values(QStringLiteral("env")), parser.value(QStringLiteral("wrapper")));
    if (const QString error = bench.start(); !error.isEmpty()) {
        std::printf("{\"error\":\"%s\"}\n", qPrintable(error));
        return 1;
    }

    std::printf("load before: %s\n", loadAverage().constData());
    std::vector<double> starts, pss, compileStarts, compilePss;
    QTemporaryDir kept;
    const QString keptEngine = kept.filePath(QStringLiteral("regeln-kompiliert.bin"));
    const auto report = [&](int i, const char *kind, const Run &run) {
        std::printf("run %d%s: load event %.0f ms (navigation start %.0f ms, page request %.0f "
                    "ms), pss %.1f MB in %d processes, %lld log lines\n",
            i + 1, kind, run.startMs, run.navigationMs, run.requestMs, run.pssMb, run.processes,
            run.log.isEmpty() ? 0LL : (long long)(run.log.count('\n') + 1));
        if (parser.isSet(QStringLiteral("log")) && !run.log.isEmpty())
            std::printf("%s\n", run.log.constData());
        std::fflush(stdout);
    };
    for (int i = 0; i < runs; ++i) {
        QString seed;
        if (!listsFolder.isEmpty()) {
            const Run first = bench.measure(i, {}, keptEngine);
            if (!first.error.isEmpty()) {
                std::printf("{\"error\":\"run %d: %s\"}\n", i + 1, qPrintable(first.error));
                return 1;
            }
            report(i, " (lists compiled)", first);
            compileStarts.push_back(first.startMs);
            compilePss.push_back(first.pssMb);
            seed = keptEngine;
        }
        const Run run = bench.measure(i, seed);
        if (!run.error.isEmpty()) {
            std::printf("{\"error\":\"run %d: %s\"}\n", i + 1, qPrintable(run.error));
            return 1;
        }
        report(i, seed.isEmpty() ? "" : " (stored engine)", run);
        starts.push_back(run.startMs);
        pss.push_back(run.pssMb);
    }
    std::printf("load after: %s\n", loadAverage().constData());
    std::printf("{\"start_ms\":%.0f,\"pss_mb\":%.1f,", median(starts), median(pss));
    if (!compileStarts.empty())
        std::printf("\"compile_start_ms\":%.0f,\"compile_pss_mb\":%.1f,", median(compileStarts),
            median(compilePss));
    std::printf("\"runs\":%d}\n", runs);
    return 0;
}
