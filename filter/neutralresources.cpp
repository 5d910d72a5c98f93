/*
 * Maps the names that redirect rules use to addresses under the neutral scheme, hands out a random
 * key for each redirect, and serves the bytes of shipped files from the Qt resource tree. The
 * fixed Resources table drives the rest: buildTable derives the name-to-address map from it once,
 * and isShipped and neutralResourceContent search it by file name. admitNeutralResource and
 * admittedNeutralFile share the Admissions state behind one mutex. The first records a key for a
 * file, and the second accepts a path only when its key was recorded for exactly that file. A key
 * lasts until 4096 newer ones push it out.
 */
#include "filter/neutralresources.h"

#include <QFile>
#include <QRandomGenerator>

#include <array>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace orv::core {

namespace {

// One shipped file: its name in the resource tree, the content type it is served with, and up to
// five names a rule may use for it.
struct Resource
{
    const char *file; // under :/neutral/
    const char *mime;
    // A list shorter than five leaves the remaining entries as default-constructed empty views,
    // which buildTable skips.
    std::string_view names[5]; // the names lists use, and their aliases; empty ones unused
};

// The file name also leads each name list, so a rule may name the file directly; isShipped and
// neutralResourceContent search this array linearly.
const Resource Resources[] = {
    {"noop.js", "application/javascript",
        {"noop.js", "noopjs", "noop-js", "blank-js", "abp-resource:blank-js"}},
    {"noop-func.js", "application/javascript", {"noop-func.js", "noopfunc"}},
    {"noop.html", "text/html",
        {"noop.html", "noopframe", "noop-html", "blank-html", "abp-resource:blank-html"}},
    {"noop.txt", "text/plain",
        {"noop.txt", "nooptext", "empty", "blank-text", "abp-resource:blank-text"}},
    {"noop.json", "application/json", {"noop.json", "noopjson"}},
    {"noop.css", "text/css", {"noop.css", "noopcss", "blank-css", "abp-resource:blank-css"}},
    {"1x1.gif", "image/gif",
        {"1x1.gif", "1x1-transparent.gif", "1x1-transparent-gif",
            "abp-resource:1x1-transparent-gif"}},
    {"2x2.png", "image/png",
        {"2x2.png", "2x2-transparent.png", "2x2-transparent-png",
            "abp-resource:2x2-transparent-png"}},
    {"32x32.png", "image/png", {"32x32.png", "32x32-transparent.png"}},
    {"noop-vast3.xml", "application/xml", {"noop-vast3.xml", "noopvast-3.0"}},
    {"noop-vmap1.0.xml", "application/xml", {"noop-vmap1.0.xml", "noopvmap-1.0"}},
    {"noop-0.1s.mp3", "audio/mpeg",
        {"noop-0.1s.mp3", "noopmp3-0.1s", "blank-mp3", "abp-resource:blank-mp3"}},
    {"noop-1s.mp4", "video/mp4",
        {"noop-1s.mp4", "noopmp4-1s", "blank-mp4", "abp-resource:blank-mp4"}},
    // Scripts whose objects pages call: ours, answering without doing anything.
    {"google-ima.js", "application/javascript",
        {"google-ima.js", "google-ima3", "imasdk.googleapis.com/js/sdkloader/ima3.js"}},
    {"googletagservices_gpt.js", "application/javascript",
        {"googletagservices_gpt.js", "googletagservices.com/gpt.js", "googletagservices-gpt"}},
    {"googletagmanager_gtm.js", "application/javascript",
        {"googletagmanager_gtm.js", "googletagmanager.com/gtm.js", "googletagmanager-gtm"}},
    {"google-analytics_analytics.js", "application/javascript",
        {"google-analytics_analytics.js", "google-analytics.com/analytics.js"}},
    {"google-analytics_ga.js", "application/javascript",
        {"google-analytics_ga.js", "google-analytics.com/ga.js"}},
    {"google-analytics_cx_api.js", "application/javascript",
        {"google-analytics_cx_api.js", "google-analytics.com/cx/api.js"}},
    {"googlesyndication_adsbygoogle.js", "application/javascript",
        {"googlesyndication_adsbygoogle.js", "googlesyndication.com/adsbygoogle.js",
            "googlesyndication-adsbygoogle"}},
    {"doubleclick_instream_ad_status.js", "application/javascript",
        {"doubleclick_instream_ad_status.js", "doubleclick.net/instream/ad_status.js"}},
    {"chartbeat.js", "application/javascript",
        {"chartbeat.js", "static.chartbeat.com/chartbeat.js"}},
    {"scorecardresearch_beacon.js", "application/javascript",
        {"scorecardresearch_beacon.js", "scorecardresearch.com/beacon.js"}},
    {"outbrain-widget.js", "application/javascript",
        {"outbrain-widget.js", "widgets.outbrain.com/outbrain.js"}},
    {"fingerprint2.js", "application/javascript", {"fingerprint2.js"}},
    {"fingerprint3.js", "application/javascript", {"fingerprint3.js"}},
    {"prebid-ads.js", "application/javascript", {"prebid-ads.js"}},
    {"amazon_apstag.js", "application/javascript",
        {"amazon_apstag.js", "amazon-adsystem.com/aax2/apstag.js"}},
    {"amazon_ads.js", "application/javascript",
        {"amazon_ads.js", "amazon-adsystem.com/aax2/amzn_ads.js"}},
    {"nobab2.js", "application/javascript", {"nobab2.js", "fuckadblock.js-3.2.0"}},
};

using Table = std::unordered_map<std::string_view, std::string>;

Table buildTable()
{
    Table table;
    for (const Resource &resource : Resources) {
        std::string url = NeutralScheme;
        url.append("://r/");
        url.append(resource.file);
        for (std::string_view name : resource.names) {
            if (!name.empty())
                table.emplace(name, url);
        }
    }
    return table;
}

// An exact, case-sensitive comparison with the file field, so a path carrying anything beyond the
// bare file name is not shipped.
bool isShipped(std::string_view file)
{
    for (const Resource &resource : Resources) {
        if (file == resource.file)
            return true;
    }
    return false;
}

// The keys of the latest redirects and the file each was given for. A stand-in is asked for
// right after its redirect; media players ask again for ranges of it a little later. Older keys
// are forgotten so the table stays small.
constexpr size_t admittedKeys = 4096;
// Four 32-bit words at eight hexadecimal digits each give 4 × 8 = 32 characters.
constexpr size_t keyLength = 32; // 128 bits in hexadecimal

// files maps each key to the file it was admitted for, and order lists keys oldest first so the
// oldest can be evicted; both change only under mutex.
struct Admissions
{
    std::mutex mutex;
    std::unordered_map<std::string, std::string> files;
    std::deque<std::string> order;
};

// A function-local static, built on first use; C++ guarantees its initialisation runs once even
// when threads race.
Admissions &admissions()
{
    static Admissions state;
    return state;
}

std::string neutralPrefix()
{
    return std::string(NeutralScheme) + "://r/";
}

} // namespace

// Returns empty unless url is exactly the prefix followed by a shipped file name. Example: prefix
// + "noop.js" yields prefix + "<32 hex digits>/noop.js" and records that key for "noop.js".
std::string admitNeutralResource(std::string_view url)
{
    static const std::string prefix = neutralPrefix();
    if (!url.starts_with(prefix))
        return {};
    const std::string_view file = url.substr(prefix.size());
    if (!isShipped(file))
        return {};

    // Each word is written most significant nibble first, shift 28 down to 0, so the word
    // 0x0000abcd becomes "0000abcd".
    std::array<quint32, 4> random {};
    QRandomGenerator::system()->fillRange(random.data(), qsizetype(random.size()));
    static constexpr char digits[] = "0123456789abcdef";
    std::string key;
    key.reserve(keyLength);
    for (const quint32 word : random) {
        for (int shift = 28; shift >= 0; shift -= 4)
            key.push_back(digits[(word >> shift) & 0xf]);
    }

    std::string admitted = prefix;
    admitted.append(key).append(1, '/').append(file);
    Admissions &state = admissions();
    const std::lock_guard lock(state.mutex);
    // Evicts before inserting, so order holds at most 4096 keys after each call.
    if (state.order.size() >= admittedKeys) {
        state.files.erase(state.order.front());
        state.order.pop_front();
    }
    state.files.emplace(key, file);
    state.order.push_back(std::move(key));
    return admitted;
}

std::string admittedNeutralFile(std::string_view path)
{
    if (path.size() < keyLength + 3 || path[0] != '/' || path[keyLength + 1] != '/')
        return {};
    const std::string key(path.substr(1, keyLength));
    const std::string_view file = path.substr(keyLength + 2);
    Admissions &state = admissions();
    const std::lock_guard lock(state.mutex);
    const auto it = state.files.find(key);
    if (it == state.files.end() || it->second != file)
        return {};
    // Copied out while the lock is held, because another thread may evict the entry right after.
    return it->second;
}

// The pointer refers into a map built once and never changed afterwards, so it stays valid for the
// rest of the program.
const std::string *neutralResourceUrl(std::string_view name)
{
    static const Table table = buildTable();
    const auto it = table.find(name);
    return it == table.end() ? nullptr : &it->second;
}

// Reads the resource afresh on each call. It returns false both for an unknown file and for a
// listed file the resource tree lacks, and on false mimeType and body are left untouched.
bool neutralResourceContent(std::string_view file, QByteArray &mimeType, QByteArray &body)
{
    for (const Resource &resource : Resources) {
        if (file != resource.file)
            continue;
        QFile source(QStringLiteral(":/neutral/") + QLatin1String(resource.file));
        if (!source.open(QIODevice::ReadOnly))
            return false;
        mimeType = resource.mime;
        body = source.readAll();
        return true;
    }
    return false;
}

} // namespace orv::core
