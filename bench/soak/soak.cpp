// A long run of the real browser, as a day of use compressed into minutes: the browser binary
// under its own display server, with a fresh home and an account-protected profile, on pages of
// its own local server only (every host name is mapped to 127.0.0.1 by Chromium's host-resolver
// rules, nothing reaches the internet).
//
// The soak: 20 tabs load 500 pages between them over about ten minutes. Every page has scripts
// (one of them builds a few thousand objects and writes local storage), images, a frame of
// another site and a tracker of the built-in list that the browser must block; now and then a
// page downloads a file, and every few loads the bench bookmarks the page of one of the first
// eight tabs (Ctrl+1..8, Ctrl+D through xdotool). The profile is saved every minute. At the end
// the browser is asked to end (SIGTERM, as a logout does), the profile is opened again and its
// bookmarks and history are compared with what the working folder held before the end.
//
// Then two faults, each on a fresh start of the browser on the same profile:
//   renderer_kill  the renderer of the only tab is killed while its page loads: the crash page
//                  shows (the window's title becomes the host) and Ctrl+R loads the page again;
//   autosave_kill  the browser is killed (SIGKILL) while a periodic save writes the container:
//                  the next start opens the profile (the crashed working folder is taken over)
//                  and a bookmark set after the last complete save is in the container after
//                  that run's close.
//
// The last line:
//   {"loads":…,"crashes":…,"pss_start_mb":…,"pss_end_mb":…,"fds_start":…,"fds_end":…,"lost":…,
//    …,"renderer_kill":"ok","autosave_kill":"ok"}
// loads          page loads that reached their load event (the page reports it to the server);
// crashes        renderers that ended abnormally during the soak (from the browser's log) and
//                the browser itself when it ended before it was asked to;
// pss_start_mb   summed proportional set size of the browser and all its processes at load
//                100 (a fifth of the loads in shorter runs), once each tab the bench switches
//                to has been shown; pss_end_mb after the last load;
// fds_start/end  open files of all those processes at the same two moments;
// lost           bookmarks and history entries missing after the final save and a reopening:
//                those the working folder held before the end, and every page that reported
//                its load (a history entry each);
// and beside them: bookmarks and history entries checked, downloads that arrived, requests
// that reached the tracker (0: all blocked), completed periodic saves, tabs whose chain of
// pages stopped early, seconds the soak took, and the outcome of each fault ("ok" or what went
// wrong; "skipped" with --no-faults).
//
//   soak [--loads N] [--tabs N] [--minutes M] [--autosave-minutes N] [--binary PATH]
//        [--no-faults] [--keep]
//
// A short run for trying it out: soak --loads 60 --tabs 6 --minutes 1.5
// --keep leaves the temporary home (profile, logs of each browser start) and names it.
//
// Needs Xvfb and xdotool. The browser's own log goes to browser-N.log in the temporary home.

#include "app/appsettings.h"
#include "app/paths.h"
#include "bench/processtree.h"
#include "bench/virtualdisplay.h"
#include "filter/filterlistcatalogue.h"
#include "filter/filterliststore.h"
#include "profile/profilesession.h"
#include "profile/profilestore.h"
#include "support/localhttpserver.h"
#include "userdata/userdata.h"

#include <QBuffer>
#include <QColor>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orv;
using namespace orv::bench;

namespace {

// The host of the built-in list's tracker that every page includes.
const QByteArray trackerHost = "script.ioam.de";

struct Options
{
    int loads = 500;
    int tabs = 20;
    double minutes = 10;
    int autosaveMinutes = 1;
    QString binary;
    bool faults = true;
};

// Waits in a plain event loop until the condition holds or the time is up.
template<typename Condition>
bool waitFor(Condition condition, qint64 timeoutMs)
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

void pause(int ms)
{
    waitFor([] { return false; }, ms);
}

// The URLs of the bookmarks and the history entries in a profile's data folder.
struct Stores
{
    QSet<QString> bookmarks;
    QSet<QString> history;
};

Stores storesIn(const QString &dataFolder)
{
    Stores stores;
    const core::UserData data(dataFolder);
    for (const auto &node : data.allBookmarks()) {
        if (!node->isFolder)
            stores.bookmarks.insert(node->url);
    }
    for (const core::HistoryEntry &entry :
        data.searchHistory(QString(), core::UserData::maxHistoryEntries))
        stores.history.insert(entry.url);
    return stores;
}

// ---- the bench ----

class Soak
{
public:
    explicit Soak(const Options &options)
        : m_options(options)
        , m_perTab(std::max(1, (options.loads + options.tabs - 1) / options.tabs))
        , m_total(m_perTab * options.tabs)
        , m_intervalMs(qint64(options.minutes * 60000.0 / m_perTab))
    {
        m_server.setHandler([this](const test::HttpRequest &request) { return respond(request); });
    }

    ~Soak()
    {
        endBrowser(SIGKILL);
        if (m_display.state() != QProcess::NotRunning) {
            m_display.kill();
            m_display.waitForFinished(5000);
        }
    }

    QString start();
    void soak();
    void rendererKill();
    void autosaveKill();
    void printResult() const;

private:
    bool startBrowser(const QStringList &urls);
    // Sends the signal to the browser's process group and every process below it, waits for
    // its end; true when it ended within the time.
    bool endBrowser(int signal, int timeoutMs = 180000);
    bool browserRunning() const { return m_browser && m_browser->state() != QProcess::NotRunning; }
    QStringList xdotoolArguments(const QStringList &action) const;
    bool press(const QString &keys);
    void pressLater(const QString &keys);
    QString windowTitle();
    bool waitForRequest(const QByteArray &path, int timeoutMs);
    void measure(double &pss, int &fds);
    QString dataFolder() const
    {
        return core::sessionDir(m_profile.id) + QStringLiteral("/veilport");
    }
    int rendererCrashesLogged() const;

    test::HttpResponse respond(const test::HttpRequest &request);
    test::HttpResponse soakPage(const test::HttpRequest &request, int tab, int index);
    QByteArray image(int number);

    Options m_options;
    const int m_perTab;
    const int m_total;
    const qint64 m_intervalMs;
    test::LocalHttpServer m_server;
    QProcess m_display;
    QString m_displayName;
    QString m_xdotool;
    core::ProfileInfo m_profile;
    std::unique_ptr<QProcess> m_browser;
    int m_browserRuns = 0;
    qint64 m_soakStartEpochMs = 0;
    QHash<int, QByteArray> m_images;

    // What the pages reported.
    QSet<QString> m_loadedUrls;
    QSet<QByteArray> m_requestedPaths;
    int m_trackerRequests = 0;
    int m_downloadRequests = 0;
    bool m_killRendererNow = false;
    int m_renderersKilled = 0;
    bool m_pressing = false;

    // The figures.
    int m_loads = 0;
    int m_crashes = 0;
    double m_pssStart = 0;
    double m_pssEnd = 0;
    int m_fdsStart = 0;
    int m_fdsEnd = 0;
    int m_lost = 0;
    int m_bookmarksChecked = 0;
    int m_historyChecked = 0;
    int m_downloads = 0;
    int m_autosaves = 0;
    int m_stalledTabs = 0;
    double m_seconds = 0;
    QString m_rendererKill = QStringLiteral("skipped");
    QString m_autosaveKill = QStringLiteral("skipped");
};

QString Soak::start()
{
    if (!QFileInfo(m_options.binary).isExecutable())
        return QStringLiteral("no browser at %1").arg(m_options.binary);
    m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (m_xdotool.isEmpty())
        return QStringLiteral("xdotool is needed to press the browser's shortcuts");
    if (!m_server.listen())
        return QStringLiteral("local server did not start");

    // An account profile that opens without the profile window, saved every few minutes, that
    // does not bring back the tabs of the previous run; no filter list is due.
    try {
        std::unique_ptr<app::ProfileSession> session =
            app::ProfileSession::create(QStringLiteral("Dauerlauf"), true, QString());
        m_profile = session->info();
        {
            core::UserData data(session->workdir() + QStringLiteral("/veilport"));
            data.autoSaveMinutes = m_options.autosaveMinutes;
            data.restoreTabs = false;
            if (!data.save())
                return QStringLiteral("settings of the profile not written");
        }
        session->close();
    } catch (const std::exception &error) {
        return QStringLiteral("profile not created: %1").arg(QString::fromUtf8(error.what()));
    }
    core::AppSettings settings;
    settings.load();
    settings.lastProfile = m_profile.id;
    settings.save();
    core::FilterListStore lists(core::filterDir());
    for (const core::FilterListInfo &info : core::filterListCatalogue())
        lists.setEnabled(info.id, false);
    QDir().mkpath(QDir::homePath() + QStringLiteral("/Downloads"));

    return bench::startVirtualDisplay(m_display, m_displayName);
}

bool Soak::startBrowser(const QStringList &urls)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QTWEBENGINE_DISABLE_SANDBOX", "DBUS_SESSION_BUS_ADDRESS",
             "VEILPORT_NO_GPU", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
        QStringLiteral("--host-resolver-rules=\"MAP * 127.0.0.1:%1\"").arg(m_server.port()));
    environment.insert(QStringLiteral("DISPLAY"), m_displayName);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Warnings reach the log: a renderer that ends abnormally is counted from it.
    environment.insert(QStringLiteral("VEILPORT_DEBUG"), QStringLiteral("1"));

    m_browser = std::make_unique<QProcess>();
    m_browser->setProcessEnvironment(environment);
    const QString log =
        QDir::homePath() + QStringLiteral("/../browser-%1.log").arg(++m_browserRuns);
    m_browser->setStandardOutputFile(log);
    m_browser->setStandardErrorFile(log);
    // Its own process group, so that the whole tree can be ended at once.
    m_browser->setChildProcessModifier([] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    m_browser->start(m_options.binary, urls);
    return m_browser->waitForStarted(10000);
}

bool Soak::endBrowser(int signal, int timeoutMs)
{
    if (!browserRunning())
        return true;
    const qint64 pid = m_browser->processId();
    const QList<qint64> tree = processTree(pid);
    if (signal == SIGKILL) {
        ::kill(-pid_t(pid), SIGKILL);
        for (qint64 member : tree)
            ::kill(pid_t(member), SIGKILL);
    } else {
        // Only the browser: it ends its own processes.
        ::kill(pid_t(pid), signal);
    }
    return waitFor([this] { return !browserRunning(); }, timeoutMs);
}

QStringList Soak::xdotoolArguments(const QStringList &action) const
{
    return QStringList {QStringLiteral("search"), QStringLiteral("--sync"),
               QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
               QString::number(m_browser->processId()), QStringLiteral("--name"),
               QStringLiteral("Veilport$")}
    + action;
}

bool Soak::press(const QString &keys)
{
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_displayName);
    xdotool.setProcessEnvironment(environment);
    xdotool.start(m_xdotool,
        xdotoolArguments(QStringList {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                             QStringLiteral("key"), QStringLiteral("--clearmodifiers")}
            + keys.split(QLatin1Char(' '))));
    bool finished = false;
    QObject::connect(&xdotool, &QProcess::finished, [&finished] { finished = true; });
    // Not waitForFinished: the server keeps answering the pages meanwhile.
    if (!waitFor([&] { return finished || xdotool.state() == QProcess::NotRunning; }, 30000)) {
        xdotool.kill();
        xdotool.waitForFinished(1000);
        return false;
    }
    const bool pressed = xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
    if (!pressed)
        std::printf("xdotool did not press %s: %s\n", qPrintable(keys),
            xdotool.readAllStandardError().trimmed().constData());
    return pressed;
}

void Soak::pressLater(const QString &keys)
{
    if (m_pressing || !browserRunning())
        return;
    m_pressing = true;
    QTimer::singleShot(0, [this, keys] {
        press(keys);
        m_pressing = false;
    });
}

QString Soak::windowTitle()
{
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_displayName);
    xdotool.setProcessEnvironment(environment);
    QStringList arguments = xdotoolArguments({QStringLiteral("getwindowname")});
    arguments.removeAll(QStringLiteral("--sync"));
    xdotool.start(m_xdotool, arguments);
    bool finished = false;
    QObject::connect(&xdotool, &QProcess::finished, [&finished] { finished = true; });
    if (!waitFor([&] { return finished || xdotool.state() == QProcess::NotRunning; }, 10000)) {
        xdotool.kill();
        xdotool.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(xdotool.readAllStandardOutput()).split(QLatin1Char('\n')).value(0);
}

bool Soak::waitForRequest(const QByteArray &path, int timeoutMs)
{
    return waitFor([&] { return m_requestedPaths.contains(path) || !browserRunning(); }, timeoutMs)
        && m_requestedPaths.contains(path);
}

void Soak::measure(double &pss, int &fds)
{
    if (!browserRunning())
        return;
    const QList<qint64> tree = processTree(m_browser->processId());
    pss = pssMegabytes(tree);
    fds = openFiles(tree);
    std::printf("load %d: pss %.1f MB, %d open files in %d processes\n", m_loads, pss, fds,
        int(tree.size()));
    std::fflush(stdout);
}

int Soak::rendererCrashesLogged() const
{
    const QByteArray log =
        core::readFile(QDir::homePath() + QStringLiteral("/../browser-%1.log").arg(m_browserRuns));
    return int(log.count("renderer ended abnormally"));
}

// ---- what the server answers ----

QByteArray Soak::image(int number)
{
    QByteArray &bytes = m_images[number];
    if (bytes.isEmpty()) {
        QImage picture(64 + number % 7, 48, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv((number * 37) % 360, 160, 220));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    return bytes;
}

test::HttpResponse Soak::soakPage(const test::HttpRequest &request, int tab, int index)
{
    test::HttpResponse response;
    const int global = index * m_options.tabs + tab;
    QByteArray next = "null";
    qint64 target = 0;
    if (index + 1 < m_perTab) {
        next = "'/t/" + QByteArray::number(tab) + '/' + QByteArray::number(index + 1) + ".html'";
        // The loads of all tabs spread evenly over the run.
        target =
            m_soakStartEpochMs + (index + 1) * m_intervalMs + tab * m_intervalMs / m_options.tabs;
    }
    const int downloadEvery = std::max(1, m_total / 10);
    QByteArray images;
    for (int i = 0; i < 3; ++i)
        images += "<img alt='' src='/bild/" + QByteArray::number((global * 3 + i) % 150) + ".png'>";
    const QByteArray download = global % downloadEvery == downloadEvery - 1
        ? "<a id=d download href='/datei/" + QByteArray::number(global) + ".bin'>Datei</a>"
        : QByteArray();
    response.body = "<!doctype html><html lang=de><head><meta charset=utf-8><title>Seite "
        + QByteArray::number(tab) + '-' + QByteArray::number(index) + "</title>"
        + "<script src='/skript.js?n=" + QByteArray::number(global % 40) + "'></script>"
        + "<script src='http://" + trackerHost + "/iam.js'></script></head><body>" + "<h1>Seite "
        + QByteArray::number(index) + " im Tab " + QByteArray::number(tab) + "</h1><p>"
        + QByteArray("Ein Absatz mit etwas Text. ").repeated(40) + "</p>" + images
        + "<iframe width=300 height=120 src='http://www.rahmen.test/rahmen.html?n="
        + QByteArray::number(global) + "'></iframe>" + download + "<script>const weiter=" + next
        + ",ziel=" + QByteArray::number(target) + ";" + "try{localStorage.setItem('seite-"
        + QByteArray::number(index) + "','y'.repeat(2000))}catch(e){}"
        + "addEventListener('load',()=>{fetch('/geladen?t=" + QByteArray::number(tab)
        + "&k=" + QByteArray::number(index) + "').finally(()=>{"
        + "const d=document.getElementById('d');if(d)d.click();"
        + "if(weiter)setTimeout(()=>{location.href=weiter},Math.max(100,ziel-Date.now()))})})"
        + "</script></body></html>";
    Q_UNUSED(request);
    return response;
}

test::HttpResponse Soak::respond(const test::HttpRequest &request)
{
    test::HttpResponse response;
    const QByteArray path = request.path();
    m_requestedPaths.insert(path);
    if (request.host == trackerHost) {
        ++m_trackerRequests;
        response.contentType = "text/javascript";
        response.body = "window.verfolgt=1;";
        return response;
    }
    if (path.startsWith("/t/") && path.endsWith(".html")) {
        const QList<QByteArray> parts = path.mid(3).chopped(5).split('/');
        return soakPage(request, parts.value(0).toInt(), parts.value(1).toInt());
    }
    if (path == "/geladen") {
        const QUrlQuery query(
            QString::fromLatin1(request.target.mid(request.target.indexOf('?') + 1)));
        const QString url =
            QStringLiteral("http://%1/t/%2/%3.html")
                .arg(QString::fromLatin1(request.host), query.queryItemValue(QStringLiteral("t")),
                    query.queryItemValue(QStringLiteral("k")));
        if (!m_loadedUrls.contains(url)) {
            m_loadedUrls.insert(url);
            m_loads = int(m_loadedUrls.size());
            const int first = std::min(100, std::max(1, m_total / 5));
            if (m_loads == first)
                QTimer::singleShot(0, [this] { measure(m_pssStart, m_fdsStart); });
            if (m_loads == m_total)
                QTimer::singleShot(0, [this] { measure(m_pssEnd, m_fdsEnd); });
            // A bookmark every few loads, on the page of one of the first eight tabs. Before
            // the first measurement each of those tabs is shown once: a tab shown for the first
            // time starts drawing, which is no growth of the run.
            const int shownTabs = std::min(8, m_options.tabs);
            const int showEvery = std::max(1, first / (shownTabs + 1));
            const int bookmarkEvery = std::max(1, m_total / 25);
            if (m_loads < first && m_loads % showEvery == 0 && m_loads / showEvery <= shownTabs) {
                pressLater(QStringLiteral("ctrl+%1").arg(m_loads / showEvery));
            } else if (m_loads >= first && m_loads % bookmarkEvery == 0) {
                const int tab = 1 + (m_loads / bookmarkEvery) % shownTabs;
                pressLater(QStringLiteral("ctrl+%1 ctrl+d").arg(tab));
            }
        }
        response.status = 204;
        return response;
    }
    if (path == "/skript.js") {
        response.contentType = "text/javascript";
        response.body = "(()=>{const m=new Map();for(let i=0;i<5000;i++)m.set('k'+i,{i,t:'w'+i});"
                        "window.summe=[...m.values()].reduce((s,v)=>s+v.i,0)})();";
        return response;
    }
    if (path.startsWith("/bild/")) {
        response.contentType = "image/png";
        response.body = image(path.mid(6).chopped(4).toInt());
        return response;
    }
    if (path == "/rahmen.html") {
        response.body = "<!doctype html><title>Rahmen</title><p>Ein Rahmen einer anderen Seite"
                        "<img alt='' src='/bild/7.png'><script src='/skript.js?n=rahmen'>"
                        "</script>";
        return response;
    }
    if (path.startsWith("/datei/")) {
        ++m_downloadRequests;
        response.contentType = "application/octet-stream";
        response.body = QByteArray(256 * 1024, 'd');
        return response;
    }
    // The fault runs' pages.
    if (path == "/absturz.html") {
        response.body = "<!doctype html><title>Absturz</title><p>Die Seite lädt noch."
                        "<script src='/absturz.js'></script><script>addEventListener('load',"
                        "()=>fetch('/geladen-absturz'))</script>";
        return response;
    }
    if (path == "/absturz.js") {
        // The document is there and waits for this script: its renderer ends in mid-load.
        if (m_killRendererNow && browserRunning()) {
            m_killRendererNow = false;
            for (qint64 pid : renderers(processTree(m_browser->processId()))) {
                if (::kill(pid_t(pid), SIGKILL) == 0)
                    ++m_renderersKilled;
            }
        }
        response.contentType = "text/javascript";
        response.body = "document.title='Absturz';";
        return response;
    }
    if (path == "/seite.html" || path == "/zwei.html") {
        response.body = "<!doctype html><title>Wiederherstellung</title><p>Lesezeichen<script>"
                        "addEventListener('load',()=>fetch('/geladen-"
            + path.mid(1).chopped(5) + "'))</script>";
        return response;
    }
    response.status = path.startsWith("/geladen") ? 204 : 404;
    return response;
}

// ---- the runs ----

void Soak::soak()
{
    QStringList urls;
    for (int tab = 0; tab < m_options.tabs; ++tab)
        urls.append(QStringLiteral("http://www.soak%1.test/t/%2/0.html").arg(tab % 10).arg(tab));
    m_soakStartEpochMs = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer clock;
    clock.start();
    if (!startBrowser(urls)) {
        m_crashes = 1;
        return;
    }

    // Completed periodic saves: the container's time changes.
    const QString container = core::ProfileStore().containerPath(m_profile.id);
    QDateTime saved = QFileInfo(container).lastModified();
    QTimer saves;
    QObject::connect(&saves, &QTimer::timeout, [&] {
        const QDateTime now = QFileInfo(container).lastModified();
        if (now != saved) {
            saved = now;
            ++m_autosaves;
        }
    });
    saves.start(1000);

    // The machine may be busy: the run may stretch well beyond its planned time.
    const qint64 planned = qint64(m_options.minutes * 60000.0);
    int reported = 0;
    waitFor(
        [&] {
            if (m_loads >= reported + 50) {
                reported = m_loads - m_loads % 50;
                std::printf("%d loads after %.0f s\n", m_loads, clock.elapsed() / 1000.0);
                std::fflush(stdout);
            }
            return m_loads >= m_total || !browserRunning();
        },
        planned * 3 + 180000);
    m_seconds = clock.elapsed() / 1000.0;
    saves.stop();
    if (!browserRunning()) {
        std::printf("the browser ended during the soak (exit code %d)\n", m_browser->exitCode());
        m_crashes += 1;
        m_crashes += rendererCrashesLogged();
        return;
    }
    pause(500); // the measurement of the last load comes first
    if (m_loads < m_total) {
        // Chains that stopped: a tab whose page did not come.
        QHash<int, int> perTab;
        for (const QString &url : std::as_const(m_loadedUrls))
            ++perTab[url.section(QLatin1Char('/'), 4, 4).toInt()];
        for (int tab = 0; tab < m_options.tabs; ++tab)
            m_stalledTabs += perTab.value(tab) < m_perTab ? 1 : 0;
        measure(m_pssEnd, m_fdsEnd);
    }
    m_crashes += rendererCrashesLogged();
    for (const QString &name :
        QDir(QDir::homePath() + QStringLiteral("/Downloads")).entryList(QDir::Files)) {
        if (name.endsWith(QLatin1String(".bin")))
            ++m_downloads;
    }

    // The history file follows the visits after a short wait; what the working folder holds
    // then is what the final save has to keep.
    Stores before;
    waitFor(
        [&] {
            before = storesIn(dataFolder());
            for (const QString &url : std::as_const(m_loadedUrls)) {
                if (!before.history.contains(url))
                    return false;
            }
            return true;
        },
        30000);
    const QSet<QString> expectedHistory = before.history + m_loadedUrls;

    const bool ended = endBrowser(SIGTERM);
    if (!ended) {
        std::printf("the browser did not end within 3 minutes of SIGTERM\n");
        endBrowser(SIGKILL);
    } else if (m_browser->exitStatus() != QProcess::NormalExit || m_browser->exitCode() != 0) {
        std::printf("the browser ended with exit code %d\n", m_browser->exitCode());
        m_crashes += 1;
    }

    Stores after;
    try {
        std::unique_ptr<app::ProfileSession> reopened = app::ProfileSession::open(m_profile, {});
        if (reopened->recovered())
            std::printf("the profile was taken over from a crash at the reopening\n");
        after = storesIn(reopened->workdir() + QStringLiteral("/veilport"));
        reopened->close();
    } catch (const std::exception &error) {
        std::printf("the profile did not open again: %s\n", error.what());
    }
    m_bookmarksChecked = int(before.bookmarks.size());
    m_historyChecked = int(expectedHistory.size());
    m_lost =
        int((before.bookmarks - after.bookmarks).size() + (expectedHistory - after.history).size());
}

void Soak::rendererKill()
{
    m_requestedPaths.clear();
    m_killRendererNow = true;
    m_renderersKilled = 0;
    const auto outcome = [this]() -> QString {
        if (!startBrowser({QStringLiteral("http://www.absturz.test/absturz.html")}))
            return QStringLiteral("browser did not start");
        if (!waitForRequest("/absturz.js", 60000))
            return QStringLiteral("page did not load");
        if (m_renderersKilled == 0)
            return QStringLiteral("no renderer found");
        // The tab hears of the renderer's end (and logs it) before it shows the crash page,
        // which is titled with the host.
        if (!waitFor([this] { return rendererCrashesLogged() > 0 || !browserRunning(); }, 30000)
            || !browserRunning())
            return QStringLiteral("the tab did not notice the renderer's end");
        QString title;
        if (!waitFor(
                [&] {
                    title = windowTitle();
                    return title.contains(QLatin1String("absturz.test")) || !browserRunning();
                },
                30000)
            || !browserRunning())
            return QStringLiteral("no crash page (window title \"%1\")").arg(title);
        if (m_requestedPaths.contains("/geladen-absturz"))
            return QStringLiteral("the page loaded although its renderer was killed");
        pause(1000);
        if (!press(QStringLiteral("ctrl+r")))
            return QStringLiteral("Ctrl+R not pressed");
        if (!waitForRequest("/geladen-absturz", 60000)) {
            QStringList seen;
            for (const QByteArray &path : std::as_const(m_requestedPaths))
                seen.append(QString::fromLatin1(path));
            std::printf("after Ctrl+R: window title \"%s\", requests %s\n",
                qPrintable(windowTitle()), qPrintable(seen.join(QLatin1Char(' '))));
            return QStringLiteral("reload did not load the page");
        }
        return QStringLiteral("ok");
    };
    m_rendererKill = outcome();
    if (!endBrowser(SIGTERM))
        endBrowser(SIGKILL);
}

void Soak::autosaveKill()
{
    m_requestedPaths.clear();
    const QString url = QStringLiteral("http://www.wieder.test/seite.html");
    const QString container = core::ProfileStore().containerPath(m_profile.id);
    const QString workdir = core::sessionDir(m_profile.id);
    const auto outcome = [&]() -> QString {
        if (!startBrowser({url}))
            return QStringLiteral("browser did not start");
        if (!waitForRequest("/geladen-seite", 60000))
            return QStringLiteral("page did not load");
        if (!press(QStringLiteral("ctrl+d")))
            return QStringLiteral("Ctrl+D not pressed");
        if (!waitFor([&] { return storesIn(dataFolder()).bookmarks.contains(url); }, 30000))
            return QStringLiteral("the bookmark was not set");

        // Killed as soon as the next periodic save writes the container's new copy.
        const qint64 pid = m_browser->processId();
        std::atomic<bool> killed {false};
        std::atomic<bool> giveUp {false};
        const QByteArray writing = QFile::encodeName(container + QStringLiteral(".neu"));
        ::unlink(writing.constData()); // a copy an earlier kill left
        std::thread watcher([&] {
            struct stat status;
            while (!giveUp.load()) {
                if (::stat(writing.constData(), &status) == 0) {
                    ::kill(-pid_t(pid), SIGKILL);
                    killed = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        waitFor([&] { return killed.load() || !browserRunning(); },
            m_options.autosaveMinutes * 60000 * 2 + 60000);
        giveUp = true;
        watcher.join();
        if (!killed)
            return QStringLiteral("no periodic save came");
        endBrowser(SIGKILL); // what the group signal did not reach
        if (!QFileInfo::exists(workdir))
            return QStringLiteral("no working folder left by the kill");
        // The next start takes the working folder over.
        m_requestedPaths.clear();
        if (!startBrowser({QStringLiteral("http://www.wieder.test/zwei.html")}))
            return QStringLiteral("browser did not start again");
        if (!waitForRequest("/geladen-zwei", 60000))
            return QStringLiteral("the profile did not open after the kill");
        if (!endBrowser(SIGTERM))
            return QStringLiteral("the browser did not end after the recovery");
        if (m_browser->exitCode() != 0)
            return QStringLiteral("exit code %1 after the recovery").arg(m_browser->exitCode());
        if (QFileInfo::exists(workdir))
            return QStringLiteral("working folder left after the recovery");
        std::unique_ptr<app::ProfileSession> reopened = app::ProfileSession::open(m_profile, {});
        const bool kept =
            storesIn(reopened->workdir() + QStringLiteral("/veilport")).bookmarks.contains(url);
        reopened->close();
        if (!kept)
            return QStringLiteral("the bookmark set before the kill is lost");
        return QStringLiteral("ok");
    };
    try {
        m_autosaveKill = outcome();
    } catch (const std::exception &error) {
        m_autosaveKill =
            QStringLiteral("profile did not open: %1").arg(QString::fromUtf8(error.what()));
    }
    if (!endBrowser(SIGTERM))
        endBrowser(SIGKILL);
}

void Soak::printResult() const
{
    std::printf("{\"loads\":%d,\"crashes\":%d,\"pss_start_mb\":%.1f,\"pss_end_mb\":%.1f,"
                "\"fds_start\":%d,\"fds_end\":%d,\"lost\":%d,\"bookmarks\":%d,\"history\":%d,"
                "\"downloads\":%d,\"tracker_requests\":%d,\"autosaves\":%d,\"stalled_tabs\":%d,"
                "\"seconds\":%.0f,\"renderer_kill\":\"%s\",\"autosave_kill\":\"%s\"}\n",
        m_loads, m_crashes, m_pssStart, m_pssEnd, m_fdsStart, m_fdsEnd, m_lost, m_bookmarksChecked,
        m_historyChecked, m_downloads, m_trackerRequests, m_autosaves, m_stalledTabs, m_seconds,
        qPrintable(m_rendererKill), qPrintable(m_autosaveKill));
}

} // namespace

int main(int argc, char **argv)
{
    // A home of its own, set before anything reads the folders (they are decided once).
    char folder[] = "/tmp/veilport-soak-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::printf("{\"error\":\"no temporary folder\"}\n");
        return 1;
    }
    const QByteArray root(folder);
    for (const char *sub : {"/home", "/run", "/data", "/config", "/cache"})
        ::mkdir((root + sub).constData(), 0700);
    qputenv("HOME", root + "/home");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("XDG_RUNTIME_DIR", root + "/run");
    qputenv("VEILPORT_NO_KEYRING", "1");
    // A channel of its own: a browser the developer runs is not handed the pages.
    qputenv("USER", "veilport-soak-" + QByteArray::number(::getpid()));
    qunsetenv("VEILPORT_SESSION_ON_DISK");

    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("loads"), QStringLiteral("Page loads (default 500)."), QStringLiteral("n"),
            QStringLiteral("500")},
        {QStringLiteral("tabs"), QStringLiteral("Tabs (default 20)."), QStringLiteral("n"),
            QStringLiteral("20")},
        {QStringLiteral("minutes"), QStringLiteral("Planned length of the soak (default 10)."),
            QStringLiteral("m"), QStringLiteral("10")},
        {QStringLiteral("autosave-minutes"),
            QStringLiteral("Minutes between periodic saves (default 1)."), QStringLiteral("n"),
            QStringLiteral("1")},
        {QStringLiteral("binary"), QStringLiteral("Browser to start."), QStringLiteral("path"),
            QStringLiteral(VEILPORT_BINARY)},
        {QStringLiteral("no-faults"), QStringLiteral("Skip the two fault runs.")},
        {QStringLiteral("keep"), QStringLiteral("Keep the temporary home.")},
    });
    parser.process(application);

    Options options;
    options.loads = std::max(1, parser.value(QStringLiteral("loads")).toInt());
    options.tabs = std::clamp(parser.value(QStringLiteral("tabs")).toInt(), 1, 100);
    options.minutes = std::max(0.1, parser.value(QStringLiteral("minutes")).toDouble());
    options.autosaveMinutes = std::max(1, parser.value(QStringLiteral("autosave-minutes")).toInt());
    options.binary = parser.value(QStringLiteral("binary"));
    options.faults = !parser.isSet(QStringLiteral("no-faults"));

    int status = 0;
    {
        Soak soak(options);
        if (const QString error = soak.start(); !error.isEmpty()) {
            std::printf("{\"error\":\"%s\"}\n", qPrintable(error));
            status = 1;
        } else {
            std::printf("load average before: %s\n",
                core::readFile(QStringLiteral("/proc/loadavg")).trimmed().constData());
            std::fflush(stdout);
            soak.soak();
            if (options.faults) {
                soak.rendererKill();
                soak.autosaveKill();
            }
            std::printf("load average after: %s\n",
                core::readFile(QStringLiteral("/proc/loadavg")).trimmed().constData());
            soak.printResult();
        }
    }
    if (parser.isSet(QStringLiteral("keep")))
        std::fprintf(stderr, "home kept in %s\n", root.constData());
    else
        QDir(QString::fromLocal8Bit(root)).removeRecursively();
    return status;
}
