// Measures the filter engine on real lists and a recorded request set.
//
//   filterbench LIST[,LIST...] REQUESTS.jsonl [--decisions FILE] [--stored FILE] [--shields]
//
// REQUESTS holds one JSON object per line: {"url":..., "frameUrl":..., "cpt":...}. The last
// line of the output is one JSON object with the figures.
//
// --stored FILE  stores the compiled engine in FILE, loads it back as the browser does at
//                start, and measures the loaded engine; every request's decision (blocked,
//                deciding rule, redirect, removed parameters) and every document's selectors
//                are compared with the compiled engine's first ("stored_mismatches" counts the
//                differences, "load_ms" is the load).
#include "benchstats.h"
#include "filter/cosmeticscript.h"
#include "filter/enginefile.h"
#include "filter/filterengine.h"
#include "filter/filterparser.h"
#include "filter/hostnames.h"
#include "filter/matchrequest.h"
#include "filter/scriptletlibrary.h"
#include "optioncount.h"
#include "shieldsmode.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

using namespace orv::core;
using orv::bench::median;
using orv::bench::percentile99;

namespace {

// One line of the request file. The resource type is already turned into the engine's integer, so
// the timed loops only have to build a MatchRequest from it.
struct Request
{
    std::string url;
    std::string frameUrl;
    int type;
};

// Reads the second field of /proc/self/statm, the resident set in pages, and converts it to MiB;
// e.g. 25600 pages of 4096 bytes give 100.0. Callers subtract an earlier reading, so only growth
// is reported.
double residentMb()
{
    malloc_trim(0); // count what is held, not what the allocator keeps in reserve
    std::ifstream status("/proc/self/statm");
    long pages = 0, resident = 0;
    status >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// CPU time of the whole process across all its threads, in milliseconds. Unlike the steady clock,
// time the process spends not running is left out.
double cpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// Rounds to three decimals for the JSON figures; e.g. 1.23456 becomes 1.235.
double round3(double x)
{
    return std::round(x * 1000) / 1000;
}

} // namespace

// Reads the lists and requests and times parsing and building, then optionally checks a stored
// round trip. It then times request preparation, decisions, hiding and scriptlet selection, and
// ends with one JSON line on standard output while diagnostics go to standard error. Exit code 2
// means bad arguments, and 1 means an unreadable or unwritable file or a refused stored engine.
int main(int argc, char **argv)
{
    // --shields: also through ShieldsStore::decide with default shields (shieldsmode.cpp).
    bool throughShields = false;
    const char *decisionsPath = nullptr;
    const char *storedPath = nullptr;
    // Fewer than two positional arguments means usage.
    bool usage = argc < 3;
    // Options start at argv[3], after the two positional arguments. An unknown word, or a value
    // option given as the last argument, switches to the usage message.
    for (int i = 3; i < argc && !usage; ++i) {
        const std::string option = argv[i];
        if (option == "--shields")
            throughShields = true;
        else if (option == "--decisions" && i + 1 < argc)
            decisionsPath = argv[++i];
        else if (option == "--stored" && i + 1 < argc)
            storedPath = argv[++i];
        else
            usage = true;
    }
    if (usage) {
        std::fprintf(stderr,
            "usage: filterbench LIST[,LIST...] REQUESTS.jsonl [--decisions FILE] [--stored FILE] "
            "[--shields]\n");
        return 2;
    }
    using Clock = std::chrono::steady_clock;

    std::vector<QByteArray> texts;
    std::vector<bool> trusted;
    // Each comma-separated path becomes one text, with its trust flag at the same index in
    // trusted.
    for (const QByteArray &path : QByteArray(argv[1]).split(',')) {
        QFile file(QString::fromLocal8Bit(path));
        // The lists the catalogue trusts are the uBlock ones; the bench files carry their names.
        trusted.push_back(QFileInfo(file).fileName().startsWith(QLatin1String("ublock")));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", path.constData());
            return 1;
        }
        texts.push_back(file.readAll());
    }

    std::vector<Request> requests;
    {
        QFile file(QString::fromLocal8Bit(argv[2]));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 1;
        }
        // Blank lines are skipped. A line that is not a JSON object still adds a request, with
        // empty strings in its fields.
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            requests.push_back({o.value(QLatin1String("url")).toString().toStdString(),
                o.value(QLatin1String("frameUrl")).toString().toStdString(),
                int(resourceTypeFromName(o.value(QLatin1String("cpt")).toString().toStdString()))});
        }
    }
    // The suffix table belongs to the process, not to the engine: load it before measuring.
    (void)registrableDomain("www.example.com");

    // The build timer starts before parsing, so buildMs covers parse plus build while parseMs
    // covers parsing alone.
    const double rssBefore = residentMb();
    const double cpuBefore = cpuMs();
    const auto buildStart = Clock::now();
    std::vector<ParsedList> lists;
    for (size_t i = 0; i < texts.size(); ++i) {
        lists.push_back(parseFilterText(
            std::string_view(texts[i].constData(), size_t(texts[i].size())), trusted[i]));
    }
    const double parseMs =
        std::chrono::duration<double, std::milli>(Clock::now() - buildStart).count();
    const double parseCpuMs = cpuMs();
    // Memory growth from parsing alone, before the engine exists.
    const double rssParsed = residentMb() - rssBefore;
    // The parsed lists are moved into the build, so lists is not used again.
    std::shared_ptr<const FilterEngine> engine = FilterEngine::build(std::move(lists));
    const double buildMs =
        std::chrono::duration<double, std::milli>(Clock::now() - buildStart).count();
    // -1 stands for no load measured; load_ms is printed only with --stored.
    double loadMs = -1;
    size_t storedMismatches = 0;
    double storedMb = 0;
    if (storedPath) {
        // The same identity is passed both to store and to EngineFile::open, so the file is opened
        // with the identity it was written with.
        const QByteArray identity(32, 'b');
        const QByteArray bytes = engine->store(identity);
        storedMb = double(bytes.size()) / (1024.0 * 1024.0);
        if (!writeEngineFile(QString::fromLocal8Bit(storedPath), bytes)) {
            std::fprintf(stderr, "cannot write %s\n", storedPath);
            return 1;
        }
        // The load time covers opening the file and making the engine from it, not the earlier
        // store and write.
        const auto loadStart = Clock::now();
        QString why;
        std::shared_ptr<const FilterEngine> loaded = FilterEngine::load(
            EngineFile::open(QString::fromLocal8Bit(storedPath), identity, &why));
        loadMs = std::chrono::duration<double, std::milli>(Clock::now() - loadStart).count();
        // A null engine means the file was refused, and why holds the text EngineFile::open gave.
        if (!loaded) {
            std::fprintf(stderr, "stored engine refused: %s\n", qPrintable(why));
            return 1;
        }
        // Two decisions count as the same when the blocked flag, the deciding rule text and the
        // redirect all agree.
        const auto same = [](const FilterDecision &a, const FilterDecision &b) {
            return a.blocked == b.blocked && a.text == b.text && a.redirect == b.redirect;
        };
        // The buffers are reused across requests. The cleaned URLs are compared only when removedA
        // is nonzero.
        std::string cleanedA, cleanedB;
        for (const Request &r : requests) {
            const MatchRequest request(r.url, r.frameUrl, r.type);
            const int removedA = engine->removeParams(request, cleanedA);
            const int removedB = loaded->removeParams(request, cleanedB);
            // Request decision, parameter removal, page allowance, page decision and popup
            // decision are all compared; any difference adds one mismatch for the request.
            if (!same(engine->decide(request), loaded->decide(request)) || removedA != removedB
                || (removedA && cleanedA != cleanedB)
                || engine->isPageAllowed(r.url) != loaded->isPageAllowed(r.url)
                || !same(engine->decidePage(r.url), loaded->decidePage(r.url))
                || !same(engine->decidePopup(r.url, r.frameUrl),
                    loaded->decidePopup(r.url, r.frameUrl))) {
                // Only the first ten mismatches are printed, but every one is counted.
                if (++storedMismatches <= 10)
                    std::fprintf(stderr, "stored engine decides otherwise: %s\n", r.url.c_str());
            }
            const auto hidingDiffers = [&] {
                const CosmeticResult a = engine->cosmeticFor(r.url), b = loaded->cosmeticFor(r.url);
                return a.selectors != b.selectors || a.procedural != b.procedural
                    || engine->scriptletsFor(r.url) != loaded->scriptletsFor(r.url);
            };
            // The && runs the hiding comparison only for documents. It compares selectors,
            // procedural rules and scriptlets, and may add a second mismatch for the same request.
            if (r.type == int(ResourceType::Document) && hidingDiffers()) {
                if (++storedMismatches <= 10)
                    std::fprintf(stderr, "stored engine hides otherwise: %s\n", r.url.c_str());
            }
        }
        // Differing rule counts add a single mismatch, however many of the three counts differ.
        if (engine->networkRuleCount() != loaded->networkRuleCount()
            || engine->cosmeticRuleCount() != loaded->cosmeticRuleCount()
            || engine->scriptletRuleCount() != loaded->scriptletRuleCount())
            ++storedMismatches;
        // Everything timed below uses the loaded engine.
        engine = loaded; // measured from here on
    }
    // FILTERBENCH_OPTIONS=1: per option, how many rule lines the parser keeps and drops.
    if (std::getenv("FILTERBENCH_OPTIONS"))
        orv::bench::printOptionCounts(texts, trusted);
    // The texts are freed only after the option counts have read them and before the memory
    // reading. This way rssMb counts the engine and not the source text.
    texts.clear();
    texts.shrink_to_fit();
    const double rssMb = residentMb() - rssBefore;
    std::fprintf(stderr, "parsed: %.1f MB, %.0f ms cpu; built: %.0f ms cpu\n", rssParsed,
        parseCpuMs - cpuBefore, cpuMs() - cpuBefore);

    // Warm-up, untimed.
    size_t sink = 0;
    // An untimed pass over every request, so the timed pass that follows does not start with a
    // cold engine. Results go into sink, and sink % 2 is printed later, so the calls' results are
    // used.
    for (const Request &r : requests)
        sink += engine->decide(MatchRequest(r.url, r.frameUrl, r.type)).blocked;

    // Preparing the request alone, for the diagnostics line.
    std::vector<double> prepareUs(requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        const Request &r = requests[i];
        const auto t0 = Clock::now();
        const MatchRequest request(r.url, r.frameUrl, r.type);
        const auto t1 = Clock::now();
        // Adding thirdParty to sink uses the prepared request.
        sink += request.thirdParty;
        prepareUs[i] = std::chrono::duration<double, std::micro>(t1 - t0).count();
    }

    // FILTERBENCH_REPEAT=N runs the timed pass N times (the last one counts), for profilers.
    const char *repeatText = std::getenv("FILTERBENCH_REPEAT");
    // A missing value gives one pass; a value that is zero or not a number also gives one, because
    // atoi returns 0 and max raises it to 1.
    const int repeat = repeatText ? std::max(1, std::atoi(repeatText)) : 1;
    std::vector<double> us(requests.size());
    std::vector<char> blocked(requests.size());
    // Each pass overwrites us and blocked, so the percentiles and the decisions file reflect the
    // last pass only.
    for (int pass = 0; pass < repeat; ++pass)
        for (size_t i = 0; i < requests.size(); ++i) {
            const Request &r = requests[i];
            // The time covers both preparing the request and deciding it.
            const auto t0 = Clock::now();
            const MatchRequest request(r.url, r.frameUrl, r.type);
            const FilterDecision decision = engine->decide(request);
            const auto t1 = Clock::now();
            blocked[i] = decision.blocked;
            us[i] = std::chrono::duration<double, std::micro>(t1 - t0).count();
        }

    // Cosmetic filtering for every document of the set (each distinct URL once).
    std::vector<double> cosmeticUs;
    std::vector<double> selectorCounts;
    std::unordered_set<std::string> seen;
    for (const Request &r : requests) {
        // Only document requests count, each URL once: insert reports false for a URL already
        // seen.
        if (r.type != int(ResourceType::Document) || !seen.insert(r.url).second)
            continue;
        // The time covers both selecting selectors and building the page script from them.
        const auto t0 = Clock::now();
        const CosmeticResult result = engine->cosmeticFor(r.url);
        const std::string script = buildCosmeticScript(result.selectors);
        const auto t1 = Clock::now();
        sink += script.size();
        cosmeticUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        selectorCounts.push_back(double(result.selectors.size()));
    }

    // Scriptlets for every frame host of the set (pages and frames, each host once): the
    // selection a tab makes for a host it has not seen, and the page script built from it.
    std::vector<double> scriptletUs;
    std::vector<double> scriptBytes;
    size_t hostsWithCalls = 0;
    std::unordered_set<std::string> frameHosts;
    for (const Request &r : requests) {
        // The frame URL of every request is looked at; the request URL is looked at only for
        // subdocument requests.
        for (const std::string *url : {&r.frameUrl, &r.url}) {
            if (url == &r.url && r.type != int(ResourceType::Subdocument))
                continue;
            const std::string host = hostOf(*url);
            // Requests whose host is empty are skipped, as are hosts already measured.
            if (host.empty() || !frameHosts.insert(host).second)
                continue;
            const std::string page = "https://" + host + "/";
            const auto t0 = Clock::now();
            ScriptletPageData data;
            data.hosts.push_back({host, engine->scriptletsFor(page)});
            const auto t1 = Clock::now();
            scriptletUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            // A host without calls is still timed for selection but adds nothing to the script
            // sizes.
            if (data.hosts.front().calls.empty())
                continue;
            ++hostsWithCalls;
            scriptBytes.push_back(double(buildScriptletScript(data).size()));
        }
    }

    // One line per request, in the order of the request file: '1' if the last timed pass blocked
    // it, '0' otherwise.
    if (decisionsPath) {
        std::ofstream out(decisionsPath);
        for (char b : blocked)
            out << (b ? '1' : '0') << '\n';
    }

    double sum = 0;
    for (double x : us)
        sum += x;
    // blocked holds only 0 or 1, so counting ones gives the number blocked.
    const size_t blockedCount = size_t(std::count(blocked.begin(), blocked.end(), 1));
    std::fprintf(stderr,
        "network rules %d, cosmetic rules %d; parse %.0f ms; request preparation median "
        "%.3f us, p99 %.3f us (%zu)\n",
        engine->networkRuleCount(), engine->cosmeticRuleCount(), parseMs, median(prepareUs),
        percentile99(prepareUs), sink % 2);
    // FILTERBENCH_PASSES=N: the best of N whole passes in thread CPU time, mean per request, for
    // comparing builds on a busy machine (time spent preempted does not count).
    if (const char *passesText = std::getenv("FILTERBENCH_PASSES")) {
        // CPU time of this thread alone, in microseconds.
        const auto threadUs = [] {
            timespec ts;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
            return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
        };
        // Both bests start at 1e9 µs so that the first pass replaces them.
        double bestPrepare = 1e9, bestDecide = 1e9;
        const double n = double(requests.size());
        // e.g. FILTERBENCH_PASSES=5 over 1000 requests: each pass times 1000 preparations and then
        // 1000 prepare-plus-decide calls, and the lowest per-request mean of each kind over the
        // five passes is kept.
        for (int pass = 0; pass < std::max(1, std::atoi(passesText)); ++pass) {
            const double t0 = threadUs();
            for (const Request &r : requests)
                sink += MatchRequest(r.url, r.frameUrl, r.type).thirdParty;
            const double t1 = threadUs();
            for (const Request &r : requests)
                sink += engine->decide(MatchRequest(r.url, r.frameUrl, r.type)).blocked;
            const double t2 = threadUs();
            bestPrepare = std::min(bestPrepare, (t1 - t0) / n);
            bestDecide = std::min(bestDecide, (t2 - t1) / n);
        }
        std::fprintf(stderr, "best pass: prepare %.3f us, prepare+decide %.3f us (%zu)\n",
            bestPrepare, bestDecide, sink % 2);
    }
    // FILTERBENCH_COLD: every 37th request after 64 MB of other memory traffic, as the browser's
    // GUI thread meets the first filtered request of a page.
    if (std::getenv("FILTERBENCH_COLD")) {
        // A 64 MiB buffer (64 << 20 bytes) that is larger than the caches.
        std::vector<char> flush(size_t(64) << 20, 1);
        std::vector<double> coldPrepare, coldDecide;
        // Requests 0, 37, 74 and so on; with 100 requests that means three cold samples.
        for (size_t i = 0; i < requests.size(); i += 37) {
            // Writing one byte every 64 bytes touches each typical cache line once, pushing the
            // engine's data out before each measured request.
            for (size_t k = 0; k < flush.size(); k += 64)
                flush[k] = char(flush[k] + 1);
            const Request &r = requests[i];
            const auto t0 = Clock::now();
            const MatchRequest request(r.url, r.frameUrl, r.type);
            const auto t1 = Clock::now();
            sink += engine->decide(request).blocked;
            const auto t2 = Clock::now();
            coldPrepare.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            coldDecide.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        }
        std::fprintf(stderr,
            "cold: prepare median %.2f p99 %.2f us, decide median %.2f p99 %.2f us (%zu)\n",
            median(coldPrepare), percentile99(coldPrepare), median(coldDecide),
            percentile99(coldDecide), sink % 2);
    }
    // Lists the 30 slowest requests of the last timed pass, slowest first, for finding costly
    // URLs.
    if (std::getenv("FILTERBENCH_SLOW")) {
        std::vector<size_t> order(us.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return us[a] > us[b]; });
        for (size_t i = 0; i < 30 && i < order.size(); ++i)
            std::fprintf(stderr, "%8.2f us %s\n", us[order[i]], requests[order[i]].url.c_str());
    }
    // With no requests the mean is printed as 0 instead of dividing by zero. Medians and
    // percentiles of empty sets also come out as 0.
    std::printf("{\"engine\":\"veilport\",\"requests\":%zu,\"blocked\":%zu,\"build_ms\":%.0f,"
                "\"rss_mb\":%.1f,\"median_us\":%.3f,\"p99_us\":%.3f,\"mean_us\":%.3f,"
                "\"cosmetic_median_us\":%.1f,\"cosmetic_selectors_median\":%.0f",
        requests.size(), blockedCount, buildMs, rssMb, round3(median(us)), round3(percentile99(us)),
        round3(requests.empty() ? 0 : sum / double(us.size())), median(cosmeticUs),
        median(selectorCounts));
    // The stored figures are added only when --stored was given.
    if (storedPath)
        std::printf(",\"load_ms\":%.1f,\"stored_mb\":%.1f,\"stored_mismatches\":%zu", loadMs,
            storedMb, storedMismatches);
    std::printf(",\"scriptlet_rules\":%d,\"scriptlet_frame_hosts\":%zu,"
                "\"scriptlet_hosts_with_calls\":%zu,\"scriptlet_select_median_us\":%.2f,"
                "\"scriptlet_select_p99_us\":%.2f,\"scriptlet_script_median_bytes\":%.0f",
        engine->scriptletRuleCount(), frameHosts.size(), hostsWithCalls, median(scriptletUs),
        percentile99(scriptletUs), median(scriptBytes));
    // The shields figures are added before the closing brace, from the same requests in the same
    // order.
    if (throughShields) {
        std::vector<std::string> urls, frameUrls;
        std::vector<int> types;
        for (const Request &r : requests) {
            urls.push_back(r.url);
            frameUrls.push_back(r.frameUrl);
            types.push_back(r.type);
        }
        std::printf("%s", shieldsFigures(engine, urls, frameUrls, types).c_str());
    }
    // Closes the one JSON object that makes up the last line of output.
    std::printf("}\n");
    return 0;
}
