// Page-load cost of the shields: one local page with 300 sub-resources from 30 hosts (half of
// them another site's), loaded with the real filter lists compiled in, against the same page with
// the site's shields off.
// Prints the median load-time ratio and the request interceptor's own cost per request.
// "--rounds N" (default 10) loads the page N times on each side, in pairs whose order
// alternates; "load_ratio_paired" is the median of the pairs' ratios and "load_ratio_iqr" the
// width of their interquartile range, which shrinks as rounds are added.
//
// For a breakdown, "--without cosmetic,fingerprint,interceptor" (any of the three) leaves parts
// out of the side with shields: no element-hiding script (an elemhide exception for the page's
// site), no fingerprinting script (taken out of the profile's scripts), an interceptor that
// decides nothing. The load ratio then shows what is left. Every run also measures the element-
// hiding script on its own: the time the tab needs to select and build it, its size, and its
// cost inside a page of about 2000 elements (parse and run, then the style and layout it causes),
// and the scriptlets' page script the same way (measureScriptlets). The procedural engine is
// measured in the same page with a set of rules like the lists' site rules: its first run, and
// what it adds to each batch of changes the page makes afterwards (the work it does in the frame
// before that frame paints), beside what such a batch costs when it takes up the whole page (the
// pass the engine makes at DOMContentLoaded).
//
// The same tool is a probe for checks by hand:
//   pageload --url URL --eval EXPRESSION [--host-rules RULES] [--seed HEX]
// opens a tab on a fresh engine and profile, waits for the load, evaluates the expression in
// the page (promises awaited) and prints its JSON value on the last line.

#include "app/chromiumswitches.h"
#include "app/paths.h"
#include "app/sandboxprobe.h"
#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/browserview.h"
#include "engine/orvpage.h"
#include "engine/orvscheme.h"
#include "engine/scriptletregistry.h"
#include "engine/tabinterceptor.h"
#include "engine/webenginecompat.h"
#include "filter/cosmeticscript.h"
#include "filter/filterengine.h"
#include "filter/filterliststore.h"
#include "filter/proceduralscript.h"
#include "filter/proceduralselector.h"
#include "profile/profilesession.h"
#include "support/localhttpserver.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

using namespace orv;
using namespace orv::app;

namespace {

constexpr int hostCount = 30;
constexpr int resourceCount = 300;
int rounds = 10; // "--rounds N"
const QString pageHost = QStringLiteral("www.pageload.test");
constexpr int cosmeticRounds = 15;

// The parts of the shields that a run can leave out of the side with shields.
struct Without
{
    bool cosmetic = false;
    bool fingerprint = false;
    bool interceptor = false;
    QString text;
};

// The tab's interceptor with two stopwatches around it. Both overstate the cost: the thread's
// CPU time includes one read of that clock (a system call, about a microsecond here), the wall
// time includes any moment the thread was preempted by the renderer or the server on a busy
// machine. The smaller of the two is therefore still an upper bound, and the closest one; both
// are kept beside it.
class TimedInterceptor : public TabInterceptor
{
public:
    using TabInterceptor::TabInterceptor;

    struct Sample
    {
        qint64 cpuNs;
        qint64 wallNs;
    };

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const qint64 cpuStart = threadCpuNs();
        const qint64 wallStart = wallNs();
        if (!decideNothing)
            TabInterceptor::interceptRequest(info);
        const qint64 wallEnd = wallNs();
        const qint64 cpuEnd = threadCpuNs();
        if (recording) {
            const std::lock_guard lock(mutex);
            samples.push_back({cpuEnd - cpuStart, wallEnd - wallStart});
        }
    }

    static qint64 threadCpuNs() { return clockNs(CLOCK_THREAD_CPUTIME_ID); }
    static qint64 wallNs() { return clockNs(CLOCK_MONOTONIC); }
    static qint64 clockNs(clockid_t clock)
    {
        timespec now {};
        clock_gettime(clock, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    bool recording = false;
    std::atomic<bool> decideNothing = false; // the part left out of a breakdown run
    std::mutex mutex;
    std::vector<Sample> samples;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// Half the hosts belong to the page's own site, half to another one, as on a typical page: the
// filters are asked only about the other site's requests.
QString resourceHost(int i)
{
    const int host = i % hostCount;
    return host % 2 ? QStringLiteral("cdn%1.pageload-cdn.test").arg(host)
                    : QStringLiteral("cdn%1.pageload.test").arg(host);
}

// 150 images, 75 style sheets and 75 scripts spread over the hosts; names like real assets.
QByteArray benchPage()
{
    QByteArray head, body;
    for (int i = 0; i < resourceCount; ++i) {
        const QByteArray base = "http://" + resourceHost(i).toUtf8();
        if (i % 4 == 1)
            head += "<link rel=stylesheet href=\"" + base + "/static/css/site."
                + QByteArray::number(i) + ".min.css?v=20240501\">";
        else if (i % 4 == 3)
            body += "<script src=\"" + base + "/static/js/bundle." + QByteArray::number(i)
                + ".chunk.js?v=20240501\"></script>";
        else
            body += "<img src=\"" + base + "/media/images/teaser-" + QByteArray::number(i)
                + "-640x360.png\" width=16 height=16>";
    }
    return "<!doctype html><html><head><title>pageload</title>" + head + "</head><body>" + body
        + "</body></html>";
}

// A page of about 2000 elements without sub-resources, for the element-hiding script alone:
// nested blocks whose classes and ids look like those of a news site.
QByteArray domPage()
{
    static const char *const names[] = {"header", "nav", "main", "article", "teaser", "teaser__img",
        "teaser__title", "col-md-4", "row", "container", "btn", "btn-primary", "footer", "sidebar",
        "widget", "social", "share", "comments", "meta", "author", "date", "tag", "related",
        "newsletter", "search", "logo", "menu", "menu-item", "card", "card-body", "ad", "ad-slot",
        "sponsored", "promo", "banner", "cookie-notice", "video", "player", "caption", "lead"};
    constexpr int nameCount = int(sizeof(names) / sizeof(names[0]));
    QByteArray body;
    for (int block = 0; block < 100; ++block) {
        body += "<div class=\"" + QByteArray(names[block % nameCount]) + " row\" id=\"b"
            + QByteArray::number(block) + "\">";
        for (int item = 0; item < 19; ++item) {
            const int n = (block * 7 + item * 3) % nameCount;
            body += "<p class=\"" + QByteArray(names[n]) + ' ' + names[(n + 11) % nameCount]
                + "\"><span>Text " + QByteArray::number(item) + "</span></p>";
        }
        body += "</div>";
    }
    return "<!doctype html><html><head><title>dom</title></head><body>" + body + "</body></html>";
}

test::HttpResponse handle(const test::HttpRequest &request)
{
    static const QByteArray page = benchPage();
    // The smallest valid PNG (1x1, transparent).
    static const QByteArray png =
        QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAY"
                               "AAjCB0C8AAAAASUVORK5CYII=");
    test::HttpResponse response;
    const QByteArray path = request.path();
    if (path == "/" || path == "/index.html") {
        response.body = page;
    } else if (path == "/dom.html") {
        static const QByteArray dom = domPage();
        response.body = dom;
    } else if (path.endsWith(".css")) {
        response.contentType = "text/css";
        response.body = ".x" + path.right(8).toHex() + "{color:#123}";
    } else if (path.endsWith(".js")) {
        response.contentType = "text/javascript";
        response.body = "window.n=(window.n||0)+1;";
    } else {
        response.contentType = "image/png";
        response.body = png;
    }
    return response;
}

// Loads the address and waits, in a plain event loop (no polling pauses), until the page has
// loaded it successfully.
bool waitForLoad(BrowserTab *tab, const QString &url, int timeoutMs = 60000)
{
    QEventLoop loop;
    bool ok = false;
    const auto connection =
        QObject::connect(tab->page(), &QWebEnginePage::loadFinished, &loop, [&](bool success) {
            if (success) {
                ok = true;
                loop.quit();
            }
        });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    tab->load(url);
    loop.exec();
    QObject::disconnect(connection);
    return ok;
}

QString listsFolder(const QString &given)
{
    if (!given.isEmpty())
        return given;
    return QStringLiteral(ORV_SOURCE_DIR "/../shared/bench/lists");
}

// All lists of the folder as the user's own rules, so the engine compiles them in; extra lines
// follow them.
int installLists(const QString &folder, const QString &extra)
{
    QString rules;
    int files = 0;
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        if (name.compare(QLatin1String("LICENSES.txt"), Qt::CaseInsensitive) == 0)
            continue;
        rules += QString::fromUtf8(core::readFile(folder + QLatin1Char('/') + name));
        rules += QLatin1Char('\n');
        ++files;
    }
    rules += extra;
    if (!core::saveOwnRules(core::filterDir(), rules))
        return -1;
    return files;
}

// Runs the expression in the tab's page, in the world given, and returns its value (empty after
// the time-out). A late answer (a page answers pending scripts when it is deleted) lands in
// shared state.
QVariant evaluateIn(
    BrowserTab &tab, const QString &expression, quint32 world, int timeoutMs = 30000)
{
    const auto answer = std::make_shared<std::pair<QVariant, bool>>();
    tab.page()->runJavaScript(expression, world, [answer](const QVariant &value) {
        answer->first = value;
        answer->second = true;
    });
    if (!QTest::qWaitFor([&] { return answer->second; }, timeoutMs))
        return {};
    return answer->first;
}

int runProbe(BrowserEngine *engine, const QString &url, const QString &expression)
{
    BrowserTab tab(engine, false, nullptr);
    tab.view()->resize(1280, 800);
    tab.view()->show();
    if (!waitForLoad(&tab, url)) {
        std::printf("{\"error\":\"load timed out\"}\n");
        return 1;
    }
    const QString wrapped =
        QStringLiteral("window.__orvProbe=undefined;Promise.resolve().then(()=>(%1)).then("
                       "v=>{window.__orvProbe={ok:true,value:v===undefined?null:v}},"
                       "e=>{window.__orvProbe={ok:false,value:String(e)}});0")
            .arg(expression);
    tab.page()->runJavaScript(wrapped, QWebEngineScript::MainWorld);
    QString json;
    const bool done = QTest::qWaitFor(
        [&] {
            json = evaluateIn(tab,
                QStringLiteral(
                    "window.__orvProbe===undefined?'':JSON.stringify(window.__orvProbe)"),
                QWebEngineScript::MainWorld, 5000)
                       .toString();
            return !json.isEmpty();
        },
        60000);
    if (!done) {
        std::printf("{\"error\":\"no answer\"}\n");
        return 1;
    }
    const QJsonObject answer = QJsonDocument::fromJson(json.toUtf8()).object();
    if (!answer.value(QStringLiteral("ok")).toBool()) {
        std::printf("%s\n",
            QJsonDocument(
                QJsonObject {{QStringLiteral("error"), answer.value(QStringLiteral("value"))}})
                .toJson(QJsonDocument::Compact)
                .constData());
        return 1;
    }
    const QJsonValue value = answer.value(QStringLiteral("value"));
    QByteArray out;
    if (value.isObject())
        out = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        out = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else // a scalar: wrapped in an array and unwrapped again
        out = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    std::printf("%s\n", out.constData());
    return 0;
}

// For trying variants of the element-hiding script by hand: where to write the one the engine
// builds, which text to measure in the page instead, and whether to measure only that.
QString cosmeticDumpFile;
QString cosmeticScriptFile;
bool cosmeticOnly = false;

// The element-hiding script of the bench page on its own.
struct CosmeticCost
{
    int selectors = 0;
    int scriptBytes = 0;
    double buildUs = 0; // selecting and building it on the GUI thread, as a navigation does
    double installUs = 0; // replacing the page script of the page
    double pageMs = 0; // parsing and running it in the page
    double styleMs = 0; // the style and layout it causes
    double rerunMs = 0; // running it again in the same page, where it returns at once
    double spreadPageMs = 0; // interquartile range of pageMs
    double spreadStyleMs = 0;
    QJsonArray marksMs; // medians of the times a variant noted in window.__orvMarks
};

CosmeticCost measureCosmetic(BrowserEngine *engine, BrowserTab &tab, const QString &pageUrl)
{
    CosmeticCost cost;
    std::vector<double> build, install;
    QString script;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer timer;
        timer.start();
        const core::CosmeticResult cosmetic = engine->shields().cosmeticFor(pageUrl);
        core::CosmeticCapabilities caps;
        caps.cssHas = compat::cssHasSelector();
        script = QString::fromStdString(core::buildHidingScript(cosmetic, caps));
        build.push_back(double(timer.nsecsElapsed()) / 1000.0);
        cost.selectors = int(cosmetic.selectors.size());
    }
    cost.buildUs = percentile(build, 0.5);
    if (!cosmeticDumpFile.isEmpty() && !core::writeFileAtomic(cosmeticDumpFile, script.toUtf8()))
        std::fprintf(stderr, "pageload: %s not written\n", qPrintable(cosmeticDumpFile));
    if (!cosmeticScriptFile.isEmpty())
        script = QString::fromUtf8(core::readFile(cosmeticScriptFile));
    cost.scriptBytes = int(script.toUtf8().size());
    if (script.isEmpty())
        return cost;

    QWebEngineScriptCollection &scripts = tab.page()->scripts();
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer timer;
        timer.start();
        for (const QWebEngineScript &old : scripts.find(QStringLiteral("orv-ausblenden-messung")))
            scripts.remove(old);
        QWebEngineScript page;
        page.setName(QStringLiteral("orv-ausblenden-messung"));
        page.setSourceCode(script);
        page.setInjectionPoint(QWebEngineScript::DocumentCreation);
        page.setWorldId(QWebEngineScript::ApplicationWorld);
        page.setRunsOnSubFrames(true);
        scripts.insert(page);
        install.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    for (const QWebEngineScript &old : scripts.find(QStringLiteral("orv-ausblenden-messung")))
        scripts.remove(old);
    cost.installUs = percentile(install, 0.5);

    // The page's own site with shields off: nothing of the shields runs in it but the probe.
    core::SiteShields off = engine->shields().defaults();
    off.enabled = false;
    engine->shields().setSite(pageHost, off);
    QCoreApplication::processEvents();
    const QString literal = QString::fromUtf8(
        QJsonDocument(QJsonArray {script}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
    // Each round's text ends in a comment of its own, so that the page compiles it afresh as it
    // would a new page's script, instead of taking it from the renderer's compilation cache.
    const QString probe = QStringLiteral(
        "(()=>{const src=%1+'\\n//%2';const t0=performance.now();(0,eval)(src);"
        "const t1=performance.now();document.body.offsetTop;const t2=performance.now();"
        "(0,eval)(src);const t3=performance.now();"
        "return [t1-t0,t2-t1,t3-t2,...(window.__orvMarks||[]).map(m=>m-t0)]})()");
    std::vector<double> page, style, rerun;
    std::vector<std::vector<double>> marks;
    for (int i = 0; i < cosmeticRounds; ++i) {
        if (!waitForLoad(&tab, QStringLiteral("http://%1/dom.html?i=%2").arg(pageHost).arg(i)))
            continue;
        const QVariantList times = evaluateIn(
            tab, probe.arg(literal, QString::number(i)), QWebEngineScript::ApplicationWorld)
                                       .toList();
        if (times.size() < 3)
            continue;
        marks.resize(std::max(marks.size(), size_t(times.size() - 3)));
        for (qsizetype m = 3; m < times.size(); ++m)
            marks[m - 3].push_back(times[m].toDouble());
        page.push_back(times[0].toDouble());
        style.push_back(times[1].toDouble());
        rerun.push_back(times[2].toDouble());
    }
    engine->shields().resetSite(pageHost);
    QCoreApplication::processEvents();
    cost.pageMs = percentile(page, 0.5);
    cost.styleMs = percentile(style, 0.5);
    cost.rerunMs = percentile(rerun, 0.5);
    for (const std::vector<double> &mark : marks)
        cost.marksMs.append(percentile(mark, 0.5));
    cost.spreadPageMs = percentile(page, 0.75) - percentile(page, 0.25);
    cost.spreadStyleMs = percentile(style, 0.75) - percentile(style, 0.25);
    return cost;
}

// The procedural engine in the 2000-element page, with rules of the kinds the lists use.
struct ProceduralCost
{
    int rules = 0;
    int scriptBytes = 0;
    double buildUs = 0; // compiling the rules and building the script, as a navigation does
    double pageMs = 0; // its first run over the page
    double frameMs = 0; // what it adds to one batch of changes of the page
    double frameBaseMs = 0; // the same batch without it
    double frameFullMs = 0; // one pass over the whole page after such a batch
};

ProceduralCost measureProcedural(BrowserEngine *engine, BrowserTab &tab)
{
    static const char *const selectors[] = {
        ".teaser:has-text(Text 3)",
        ".sponsored > span:has-text(/^Text 1\\d$/):upward(2)",
        ".promo:upward(.row)",
        "p.banner:matches-css(display: block):has-text(Text 5)",
        ".card:min-text-length(7)",
        ".widget:xpath(./span[contains(., 'Text 8')])",
        "div.row:has(> p.ad-slot:has-text(Text 2))",
        ".lead:not(:has-text(Text)):remove()",
        ".newsletter:has-text(Text 4):style(outline: 1px solid red !important)",
        ".cookie-notice:remove-class(cookie-notice)",
        ".social:matches-attr(class=/share/)",
        "body:style(overflow: auto !important)",
    };
    ProceduralCost cost;
    cost.rules = int(std::size(selectors));
    core::CosmeticResult result;
    for (const char *selector : selectors)
        result.procedural.emplace_back(selector);
    std::vector<double> build;
    QString script;
    core::CosmeticCapabilities caps;
    caps.cssHas = compat::cssHasSelector();
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer timer;
        timer.start();
        script = QString::fromStdString(core::buildHidingScript(result, caps));
        build.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    cost.buildUs = percentile(build, 0.5);
    cost.scriptBytes = int(script.toUtf8().size());

    core::SiteShields off = engine->shields().defaults();
    off.enabled = false;
    engine->shields().setSite(pageHost, off);
    QCoreApplication::processEvents();
    const QString literal = QString::fromUtf8(
        QJsonDocument(QJsonArray {script}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
    // Twenty batches of five added paragraphs, each awaited past the mutation observers' turn,
    // before and after the engine starts; then twenty more, each followed by a pass over the
    // whole page, which the engine makes on DOMContentLoaded.
    const QString probe = QStringLiteral(
        "(async()=>{const src=%1+'\\n//%2';const add=()=>{const d=document.createElement('div');"
        "d.innerHTML='<p class=\"teaser promo\"><span>Text 3</span></p>'.repeat(5);"
        "document.body.appendChild(d)};const batch=async()=>{const t=performance.now();add();"
        "await Promise.resolve();return performance.now()-t};let b=0,w=0;"
        "for(let i=0;i<20;i++)b+=await batch();const t0=performance.now();(0,eval)(src);"
        "const t1=performance.now();for(let i=0;i<20;i++)w+=await batch();let f=0;"
        "for(let i=0;i<20;i++){await batch();const t=performance.now();"
        "document.dispatchEvent(new Event('DOMContentLoaded'));f+=performance.now()-t}"
        "return [t1-t0,(w-b)/20,b/20,f/20]})()");
    std::vector<double> page, frame, base, full;
    for (int i = 0; i < cosmeticRounds; ++i) {
        if (!waitForLoad(&tab, QStringLiteral("http://%1/dom.html?p=%2").arg(pageHost).arg(i)))
            continue;
        tab.page()->runJavaScript(
            QStringLiteral("window.__orvProbe=undefined;(%1).then(v=>window.__orvProbe=v);0")
                .arg(probe.arg(literal, QString::number(i))),
            QWebEngineScript::ApplicationWorld);
        QVariantList times;
        (void)QTest::qWaitFor(
            [&] {
                times = evaluateIn(tab, QStringLiteral("window.__orvProbe||0"),
                    QWebEngineScript::ApplicationWorld, 5000)
                            .toList();
                return times.size() == 4;
            },
            30000);
        if (times.size() != 4)
            continue;
        page.push_back(times[0].toDouble());
        frame.push_back(times[1].toDouble());
        base.push_back(times[2].toDouble());
        full.push_back(times[3].toDouble());
    }
    engine->shields().resetSite(pageHost);
    QCoreApplication::processEvents();
    cost.pageMs = percentile(page, 0.5);
    cost.frameMs = percentile(frame, 0.5);
    cost.frameBaseMs = percentile(base, 0.5);
    cost.frameFullMs = percentile(full, 0.5);
    return cost;
}

void insertProcedural(QJsonObject &result, const ProceduralCost &cost)
{
    result.insert(QStringLiteral("procedural_rules"), cost.rules);
    result.insert(QStringLiteral("procedural_script_bytes"), cost.scriptBytes);
    result.insert(QStringLiteral("procedural_build_median_us"), cost.buildUs);
    result.insert(QStringLiteral("procedural_page_median_ms"), cost.pageMs);
    result.insert(QStringLiteral("procedural_frame_median_ms"), cost.frameMs);
    result.insert(QStringLiteral("procedural_frame_base_median_ms"), cost.frameBaseMs);
    result.insert(QStringLiteral("procedural_frame_full_median_ms"), cost.frameFullMs);
}

// The scriptlets of the compiled lists. Hosts the lists give scriptlets of their own, announced
// one after the other as new frame hosts: selecting their calls and rebuilding and installing
// the profile's page script. In the 2000-element page: running that page script in a frame
// whose host has no calls (it returns at once) and in one whose host has them (the calls of the
// last announced host, given to the page's host), each compiled afresh.
struct ScriptletCost
{
    double noteUs = 0;
    int scriptBytes = 0;
    double idleFrameMs = 0;
    double callingFrameMs = 0;
    int calls = 0;
};

ScriptletCost measureScriptlets(BrowserEngine *engine, BrowserTab &tab)
{
    ScriptletCost cost;
    ScriptletRegistry *registry = engine->scriptlets(false);
    if (!registry)
        return cost;
    const char *const hosts[] = {"web.de", "bild.de", "usatoday.com", "www.youtube.com",
        "sleazyneasy.com", "3movs.com", "luxuretv.com", "imgprime.com", "realgfporn.com",
        "magnetdl.com", "watchmygf.me", "short.pe"};
    std::vector<double> note;
    std::string last;
    for (const char *host : hosts) {
        QElapsedTimer timer;
        timer.start();
        registry->noteHost(host);
        note.push_back(double(timer.nsecsElapsed()) / 1000.0);
        const auto calls =
            engine->shields().filterEngine()->scriptletsFor("https://" + std::string(host) + "/");
        if (!calls.empty()) {
            last = host;
            cost.calls = int(calls.size());
        }
    }
    cost.noteUs = percentile(note, 0.5);
    const QString script = registry->script();
    cost.scriptBytes = int(script.toUtf8().size());
    if (script.isEmpty() || last.empty())
        return cost;
    QString calling = script;
    calling.replace(QStringLiteral("\"%1\":").arg(QString::fromStdString(last)),
        QStringLiteral("\"%1\":").arg(pageHost));

    core::SiteShields off = engine->shields().defaults();
    off.enabled = false;
    engine->shields().setSite(pageHost, off);
    QCoreApplication::processEvents();
    const QString probe =
        QStringLiteral("(()=>{const src=%1+'\\n//%2';const t0=performance.now();(0,eval)(src);"
                       "return performance.now()-t0})()");
    std::vector<double> idle, busy;
    for (int i = 0; i < cosmeticRounds; ++i) {
        if (!waitForLoad(
                &tab, QStringLiteral("http://%1/dom.html?scriptlets=%2").arg(pageHost).arg(i)))
            continue;
        const std::pair<const QString *, std::vector<double> *> variants[] = {
            {&script, &idle}, {&calling, &busy}};
        for (const auto &[text, times] : variants) {
            const QString literal = QString::fromUtf8(
                QJsonDocument(QJsonArray {*text}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
            times->push_back(
                evaluateIn(tab, probe.arg(literal, QString::number(i)), QWebEngineScript::MainWorld)
                    .toDouble());
        }
    }
    engine->shields().resetSite(pageHost);
    QCoreApplication::processEvents();
    cost.idleFrameMs = percentile(idle, 0.5);
    cost.callingFrameMs = percentile(busy, 0.5);
    return cost;
}

int runBenchmark(BrowserEngine *engine, quint16 port, const Without &without)
{
    BrowserTab tab(engine, false, nullptr);
    tab.view()->resize(1280, 800);
    tab.view()->show();
    auto *timed = new TimedInterceptor(&tab, tab.page());
    tab.page()->setUrlRequestInterceptor(timed);

    const QString base = QStringLiteral("http://%1/index.html?run=").arg(pageHost);
    // The local server speaks plain HTTP only: an upgrade attempt would measure its fallback.
    core::SiteShields defaults = engine->shields().defaults();
    defaults.httpsUpgrade = false;
    engine->shields().setDefaults(defaults);
    core::SiteShields off = defaults;
    off.enabled = false;

    std::vector<double> withShields, withoutShields;
    int run = 0;
    auto measure = [&](bool shieldsOn) -> double {
        if (shieldsOn)
            engine->shields().resetSite(pageHost);
        else
            engine->shields().setSite(pageHost, off);
        QCoreApplication::processEvents(); // the queued change reinstalls the scripts
        if (shieldsOn && without.fingerprint) {
            QWebEngineScriptCollection *scripts = engine->profile()->scripts();
            for (const QWebEngineScript &script : scripts->find(QStringLiteral("orv-fp")))
                scripts->remove(script);
        }
        timed->decideNothing = shieldsOn && without.interceptor;
        timed->recording = shieldsOn;
        QElapsedTimer timer;
        timer.start();
        if (!waitForLoad(&tab, base + QString::number(run++)))
            return -1;
        timed->recording = false;
        return double(timer.nsecsElapsed()) / 1e6;
    };

    if (cosmeticOnly) {
        const CosmeticCost cosmetic = measureCosmetic(engine, tab, base + QStringLiteral("0"));
        QJsonObject result {{QStringLiteral("cosmetic_selectors"), cosmetic.selectors},
            {QStringLiteral("cosmetic_script_bytes"), cosmetic.scriptBytes},
            {QStringLiteral("cosmetic_build_median_us"), cosmetic.buildUs},
            {QStringLiteral("cosmetic_page_median_ms"), cosmetic.pageMs},
            {QStringLiteral("cosmetic_page_iqr_ms"), cosmetic.spreadPageMs},
            {QStringLiteral("cosmetic_style_median_ms"), cosmetic.styleMs},
            {QStringLiteral("cosmetic_rerun_median_ms"), cosmetic.rerunMs},
            {QStringLiteral("cosmetic_marks_ms"), cosmetic.marksMs}};
        insertProcedural(result, measureProcedural(engine, tab));
        std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
        return 0;
    }

    // Warm-up of both paths (connections, code, caches of the engine).
    const double warm = measure(true);
    if (warm < 0 || measure(false) < 0) {
        std::printf("{\"error\":\"page did not load\"}\n");
        return 1;
    }
    {
        const std::lock_guard lock(timed->mutex);
        timed->samples.clear();
    }
    for (int i = 0; i < rounds; ++i) {
        // Alternate the order so that drift hits both sides alike.
        const bool onFirst = i % 2 == 0;
        const double a = measure(onFirst);
        const double b = measure(!onFirst);
        if (a < 0 || b < 0) {
            std::printf("{\"error\":\"page did not load\"}\n");
            return 1;
        }
        (onFirst ? withShields : withoutShields).push_back(a);
        (onFirst ? withoutShields : withShields).push_back(b);
    }

    std::vector<double> costs, cpuCosts, wallCosts;
    {
        const std::lock_guard lock(timed->mutex);
        for (const TimedInterceptor::Sample &sample : timed->samples) {
            costs.push_back(double(std::min(sample.cpuNs, sample.wallNs)) / 1000.0);
            cpuCosts.push_back(double(sample.cpuNs) / 1000.0);
            wallCosts.push_back(double(sample.wallNs) / 1000.0);
        }
    }
    // What one read of the CPU-time clock adds to the CPU figures.
    std::vector<double> clockCosts;
    for (int i = 0; i < 1000; ++i) {
        const qint64 start = TimedInterceptor::threadCpuNs();
        clockCosts.push_back(double(TimedInterceptor::threadCpuNs() - start) / 1000.0);
    }
    const double onMedian = percentile(withShields, 0.5);
    const double offMedian = percentile(withoutShields, 0.5);
    std::vector<double> ratios;
    for (size_t i = 0; i < withShields.size() && i < withoutShields.size(); ++i)
        ratios.push_back(withShields[i] / withoutShields[i]);
    const CosmeticCost cosmetic = measureCosmetic(engine, tab, base + QStringLiteral("0"));
    const ScriptletCost scriptlets = measureScriptlets(engine, tab);
    const auto filters = engine->shields().filterEngine();
    std::fprintf(stderr,
        "pageload: %d rules, %zu intercepted requests, median load %.1f ms with shields, %.1f ms "
        "without; port %u\n",
        filters->networkRuleCount() + filters->cosmeticRuleCount(), costs.size(), onMedian,
        offMedian, unsigned(port));
    QJsonObject result;
    result.insert(QStringLiteral("load_ratio"), offMedian > 0 ? onMedian / offMedian : 0);
    result.insert(QStringLiteral("load_median_ms"), onMedian);
    result.insert(QStringLiteral("load_median_off_ms"), offMedian);
    result.insert(QStringLiteral("interceptor_median_us"), percentile(costs, 0.5));
    result.insert(QStringLiteral("interceptor_p99_us"), percentile(costs, 0.99));
    result.insert(QStringLiteral("interceptor_cpu_median_us"), percentile(cpuCosts, 0.5));
    result.insert(QStringLiteral("interceptor_cpu_p99_us"), percentile(cpuCosts, 0.99));
    result.insert(QStringLiteral("interceptor_wall_median_us"), percentile(wallCosts, 0.5));
    result.insert(QStringLiteral("interceptor_wall_p99_us"), percentile(wallCosts, 0.99));
    result.insert(QStringLiteral("cpu_clock_read_us"), percentile(clockCosts, 0.5));
    result.insert(QStringLiteral("requests"), int(costs.size()));
    result.insert(
        QStringLiteral("rules"), filters->networkRuleCount() + filters->cosmeticRuleCount());
    // The spread of the ratio over the rounds (each round loads both sides once).
    result.insert(QStringLiteral("load_ratio_p25"), percentile(ratios, 0.25));
    result.insert(QStringLiteral("load_ratio_p75"), percentile(ratios, 0.75));
    result.insert(QStringLiteral("load_ratio_paired"), percentile(ratios, 0.5));
    result.insert(
        QStringLiteral("load_ratio_iqr"), percentile(ratios, 0.75) - percentile(ratios, 0.25));
    result.insert(QStringLiteral("rounds"), rounds);
    if (!without.text.isEmpty())
        result.insert(QStringLiteral("without"), without.text);
    result.insert(QStringLiteral("cosmetic_selectors"), cosmetic.selectors);
    result.insert(QStringLiteral("cosmetic_script_bytes"), cosmetic.scriptBytes);
    result.insert(QStringLiteral("cosmetic_build_median_us"), cosmetic.buildUs);
    result.insert(QStringLiteral("cosmetic_install_median_us"), cosmetic.installUs);
    result.insert(QStringLiteral("cosmetic_page_median_ms"), cosmetic.pageMs);
    result.insert(QStringLiteral("cosmetic_page_iqr_ms"), cosmetic.spreadPageMs);
    result.insert(QStringLiteral("cosmetic_style_median_ms"), cosmetic.styleMs);
    result.insert(QStringLiteral("cosmetic_style_iqr_ms"), cosmetic.spreadStyleMs);
    result.insert(QStringLiteral("cosmetic_rerun_median_ms"), cosmetic.rerunMs);
    insertProcedural(result, measureProcedural(engine, tab));
    result.insert(QStringLiteral("scriptlet_rules"), filters->scriptletRuleCount());
    result.insert(QStringLiteral("scriptlet_new_host_median_us"), scriptlets.noteUs);
    result.insert(QStringLiteral("scriptlet_script_bytes"), scriptlets.scriptBytes);
    result.insert(QStringLiteral("scriptlet_calls"), scriptlets.calls);
    result.insert(QStringLiteral("scriptlet_frame_without_calls_ms"), scriptlets.idleFrameMs);
    result.insert(QStringLiteral("scriptlet_frame_with_calls_ms"), scriptlets.callingFrameMs);
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    parser.addOption(
        {QStringLiteral("url"), QStringLiteral("Probe: the page to open."), QStringLiteral("URL")});
    parser.addOption({QStringLiteral("eval"), QStringLiteral("Probe: the expression."),
        QStringLiteral("EXPRESSION")});
    parser.addOption({QStringLiteral("host-rules"), QStringLiteral("Chromium host-resolver rules."),
        QStringLiteral("RULES")});
    parser.addOption({QStringLiteral("seed"), QStringLiteral("Fingerprinting seed in hex."),
        QStringLiteral("HEX")});
    parser.addOption({QStringLiteral("lists"), QStringLiteral("Folder of the filter lists."),
        QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("rounds"),
        QStringLiteral("Paired rounds of loads, each side once per round (default 10)."),
        QStringLiteral("N"), QStringLiteral("10")});
    parser.addOption({QStringLiteral("without"),
        QStringLiteral("Parts left out of the side with shields: cosmetic, fingerprint, "
                       "interceptor (separated by commas)."),
        QStringLiteral("PARTS")});
    parser.addOption({QStringLiteral("cosmetic-only"),
        QStringLiteral("Measure only the element-hiding script, no page loads.")});
    parser.addOption({QStringLiteral("dump-script"),
        QStringLiteral("Write the element-hiding script of the bench page to this file."),
        QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("script"),
        QStringLiteral("Measure this text in the page instead of the element-hiding script "
                       "(times it stores in window.__orvMarks are reported)."),
        QStringLiteral("FILE")});
    parser.process(arguments);
    const bool probe = parser.isSet(QStringLiteral("url"));
    cosmeticOnly = parser.isSet(QStringLiteral("cosmetic-only"));
    cosmeticDumpFile = parser.value(QStringLiteral("dump-script"));
    cosmeticScriptFile = parser.value(QStringLiteral("script"));
    rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());
    Without without;
    without.text = parser.value(QStringLiteral("without"));
    for (const QString &part : without.text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("cosmetic")) {
            without.cosmetic = true;
        } else if (part == QLatin1String("fingerprint")) {
            without.fingerprint = true;
        } else if (part == QLatin1String("interceptor")) {
            without.interceptor = true;
        } else {
            std::printf("{\"error\":\"unknown part to leave out: %s\"}\n", qPrintable(part));
            return 1;
        }
    }

    // A throw-away home: the profile, the lists and everything else stay out of the user's.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        qputenv(
            name, QFile::encodeName(home.path() + QLatin1Char('/') + QString::fromLatin1(name)));
    qputenv("XDG_RUNTIME_DIR", QByteArray());
    qputenv("VEILPORT_NO_KEYRING", "1");

    test::LocalHttpServer *server = nullptr;
    QThread serverThread;
    quint16 port = 0;
    QString hostRules = parser.value(QStringLiteral("host-rules"));
    if (!probe) {
        port = test::reserveLocalPort();
        hostRules =
            QStringLiteral("MAP *.pageload.test 127.0.0.1:%1, MAP *.pageload-cdn.test 127.0.0.1:%1")
                .arg(port);
    }

    const bool sandboxUsable = core::probeSandbox();
    QByteArray flags = core::chromiumFlagsValue(
        core::chromiumSwitches(false, QString(), sandboxUsable, qgetenv("VEILPORT_NO_GPU") == "1"),
        qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"));
    if (!hostRules.isEmpty())
        flags += " --host-resolver-rules=\"" + hostRules.toUtf8() + '"';
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    if (!sandboxUsable)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_LOG_LEVEL", "3");
    qputenv("MESA_SHADER_CACHE_DISABLE", "true");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    registerOrvScheme();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veilport"));
    QApplication::setOrganizationName(QStringLiteral("Tessmark"));

    if (!probe) {
        // Without the element-hiding script: an exception that gives the site no selectors and
        // leaves its requests alone.
        const int lists = installLists(listsFolder(parser.value(QStringLiteral("lists"))),
            without.cosmetic ? QStringLiteral("@@||pageload.test^$elemhide\n") : QString());
        if (lists <= 0) {
            std::printf("{\"error\":\"no filter lists found; give --lists DIR\"}\n");
            return 1;
        }
        // The server answers on a thread of its own, away from the interceptor's.
        server = new test::LocalHttpServer;
        server->setHandler(handle);
        server->moveToThread(&serverThread);
        serverThread.start();
        bool listening = false;
        QMetaObject::invokeMethod(
            server, [&] { listening = server->listen(port); }, Qt::BlockingQueuedConnection);
        if (!listening) {
            std::printf("{\"error\":\"server did not start\"}\n");
            return 1;
        }
    }

    int status = 1;
    {
        std::unique_ptr<ProfileSession> session = ProfileSession::create(
            QStringLiteral("Messung"), false, QStringLiteral("messung-1234"));
        BrowserEngine engine(std::move(session));
        if (parser.isSet(QStringLiteral("seed")))
            engine.setFingerprintSeed(
                QByteArray::fromHex(parser.value(QStringLiteral("seed")).toLatin1()));
        status = probe ? runProbe(&engine, parser.value(QStringLiteral("url")),
                     parser.value(QStringLiteral("eval")))
                       : runBenchmark(&engine, port, without);
        const QString failure = saveFailure(engine.shutdown());
        if (!failure.isEmpty())
            std::fprintf(stderr, "pageload: %s\n", qPrintable(failure));
    }
    if (server) {
        QMetaObject::invokeMethod(server, &QObject::deleteLater);
        serverThread.quit();
        serverThread.wait();
    }
    return status;
}
