// Times the user-data operations that run on every page load, key press and auto-save, on a
// profile with 20 000 history entries and 2 000 bookmarks. Prints one JSON object last.

#include "app/isotime.h"
#include "userdata/userdata.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

using namespace orv::core;

namespace {

// Profile sizes. main draws the revisited addresses by index below historyEntries, so the history
// array must hold at least that many entries.
constexpr int historyEntries = 20000;
constexpr int bookmarkCount = 2000;

// Hosts and words only feed the generated URLs and titles. Picks come from the seeded generator,
// so the same profile is built on each run.
const QStringList hosts {"www.wikipedia.org", "de.wikipedia.org", "www.heise.de", "www.spiegel.de",
    "github.com", "www.tagesschau.de", "stackoverflow.com", "www.zeit.de", "docs.qt.io",
    "www.bahn.de", "www.wetter.com", "news.ycombinator.com", "www.amazon.de", "www.ebay.de",
    "www.youtube.com", "www.golem.de", "wiki.archlinux.org", "www.dwds.de", "www.chefkoch.de",
    "www.openstreetmap.org"};
const QStringList words {"Nachrichten", "Wetter", "Wissen", "Technik", "Reise", "zwischen",
    "Anleitung", "Rezept", "Karte", "Fahrplan", "Linux", "Browser", "Politik", "Sport", "Kultur",
    "Forum", "Frage", "Antwort"};

// Each call advances the generator, so adding or reordering calls changes every entry generated
// after it.
QString word(QRandomGenerator &random)
{
    return words[random.bounded(words.size())];
}

// Writes indented JSON. It gives false when the file cannot be opened or the write comes up short;
// main stops on either result before UserData is built on the same folder.
bool writeJson(const QString &path, const QJsonArray &array)
{
    QFile file(path);
    const QByteArray data = QJsonDocument(array).toJson();
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The list is taken by value so sorting leaves the caller's copy alone. With an even count the
// upper middle value wins, e.g. 4 values give index 2. The list must not be empty.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Processor time used so far by the calling thread, in ms: tv_sec 2 and tv_nsec 500000000 give
// 2500.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct Timing
{
    double wallMs; // median wall time
    double cpuMs; // median processor time of this thread: less disturbed by a busy machine
};

// Median times of run(); prepare() runs untimed before each round.
Timing measure(
    int rounds, const std::function<void()> &run, const std::function<void()> &prepare = {})
{
    QList<double> wall;
    QList<double> cpu;
    // prepare runs outside both clocks, so only run() is measured.
    for (int i = 0; i < rounds; ++i) {
        if (prepare)
            prepare();
        const double cpuStart = threadCpuMs();
        QElapsedTimer timer;
        timer.start();
        run();
        wall.append(timer.nsecsElapsed() / 1e6);
        cpu.append(threadCpuMs() - cpuStart);
    }
    // The two medians are taken independently, so wall and cpu may come from different rounds.
    return {median(wall), median(cpu)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    // The fixed seed makes the profile and the visit addresses repeat across runs; only timestamps
    // follow the current time.
    QRandomGenerator random(20240501);
    const QDateTime now = QDateTime::currentDateTimeUtc();

    QJsonArray history;
    // Each URL ends in "-i", so all 20 000 addresses are distinct. LastVisitUtc lies up to 90 days
    // back, and Visits runs from 1 to 39.
    for (int i = 0; i < historyEntries; ++i) {
        const QString host = hosts[random.bounded(hosts.size())];
        history.append(QJsonObject {{"Url",
                                        QStringLiteral("https://%1/%2/%3-%4")
                                            .arg(host, word(random).toLower(), word(random))
                                            .arg(i)},
            {"Title", QStringLiteral("%1 und %2 – %3").arg(word(random), word(random), host)},
            {"LastVisitUtc", toIsoUtc(now.addSecs(-qint64(random.bounded(90 * 86400))))},
            {"Visits", int(random.bounded(1, 40))}});
    }
    QJsonArray bookmarks;
    // 2000 / 20 = 100 folders of 19 links each, so folders plus links come to 2000.
    for (int f = 0; f < bookmarkCount / 20; ++f) {
        QJsonArray children;
        for (int i = 0; i < 19; ++i) {
            Bookmark link;
            link.id = newId();
            link.title = word(random) + u' ' + word(random);
            link.url = QStringLiteral("https://%1/lesezeichen/%2/%3")
                           .arg(hosts[random.bounded(hosts.size())])
                           .arg(f)
                           .arg(i);
            link.added = now;
            children.append(bookmarkToJson(link));
        }
        bookmarks.append(QJsonObject {{"Id", newId()}, {"Title", word(random)},
            {"AddedUtc", toIsoUtc(now)}, {"Children", children}});
    }
    if (!writeJson(dir.filePath("verlauf.json"), history)
        || !writeJson(dir.filePath("lesezeichen.json"), bookmarks)) {
        std::fprintf(stderr, "cannot write the test profile\n");
        return 1;
    }

    // The load time covers only the UserData construction on the written folder.
    QElapsedTimer loadTimer;
    loadTimer.start();
    UserData data(dir.path());
    const double loadMs = loadTimer.nsecsElapsed() / 1e6;

    QElapsedTimer firstTimer;
    firstTimer.start();
    // The first query is timed alone, before the repeated rounds of the same query.
    const int found = data.suggestions(QStringLiteral("wi"), 7).size();
    const double firstSuggestMs = firstTimer.nsecsElapsed() / 1e6;
    // The default is 31 rounds. The variable must give at least 1, since median reads the middle
    // element.
    const int suggestRounds = qEnvironmentVariableIsSet("USERDATABENCH_ROUNDS")
        ? qEnvironmentVariableIntValue("USERDATABENCH_ROUNDS")
        : 31;
    const Timing suggest =
        measure(suggestRounds, [&] { data.suggestions(QStringLiteral("wi"), 7); });
    const Timing search = measure(31, [&] { data.searchHistory(QString(), 200); });

    // recordVisit: half revisits of stored addresses, half new ones, in batches of 1000.
    QStringList visitUrls;
    // 21 × 1000 addresses, exactly enough for the 21 record rounds. Odd i revisits a stored
    // address, which may repeat; even i is a new address made unique by i.
    for (int i = 0; i < 21 * 1000; ++i) {
        visitUrls.append(i % 2
                ? history[random.bounded(historyEntries)].toObject()["Url"].toString()
                : QStringLiteral("https://neu.example/%1").arg(i));
    }
    const QString title = QStringLiteral("Seitentitel");
    // Advanced once per round, so the round count and the size of visitUrls must change together.
    int batch = 0;
    // Per batch of 1000 in ms, which is the time of one call in microseconds.
    const Timing record = measure(21, [&] {
        for (int i = 0; i < 1000; ++i)
            data.recordVisit(visitUrls[batch * 1000 + i], title);
        ++batch;
    });

    // save: the first one trims the history back to the cap; time the following ones.
    if (!data.save()) {
        std::fprintf(stderr, "save failed\n");
        return 1;
    }
    int extra = 0;
    // Before each timed save, one new visit is recorded, so every save has a change to write.
    const Timing save = measure(
        11, [&] { data.save(); },
        [&] { data.recordVisit(QStringLiteral("https://extra.example/%1").arg(extra++), title); });

    // The bookmark count comes from allBookmarks, not from the constant.
    std::printf("loaded %d history entries and %d bookmarks in %.1f ms; first suggestions "
                "(%d found) %.2f ms\n",
        historyEntries, int(data.allBookmarks().size()), loadMs, found, firstSuggestMs);
    std::printf("processor time of this thread: record %.3f us, suggest %.3f ms, search %.3f ms, "
                "save %.2f ms\n",
        record.cpuMs, suggest.cpuMs, search.cpuMs, save.cpuMs);
    // Wall medians go into the JSON. record_us is ms per 1000 calls, which equals µs per call.
    std::printf("{\"record_us\":%.3f,\"suggest_ms\":%.3f,\"search_ms\":%.3f,\"save_ms\":%.2f}\n",
        record.wallMs, suggest.wallMs, search.wallMs, save.wallMs);
    return 0;
}
