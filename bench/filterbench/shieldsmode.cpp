#include "shieldsmode.h"
#include "benchstats.h"

#include "filter/matchrequest.h"
#include "shields/shieldsstore.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>

using namespace orv::core;
using orv::bench::median;
using orv::bench::percentile99;

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}

double mean(const std::vector<double> &v)
{
    return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

double round3(double x)
{
    return std::round(x * 1000) / 1000;
}

} // namespace

std::string shieldsFigures(const std::shared_ptr<const FilterEngine> &engine,
    const std::vector<std::string> &urls, const std::vector<std::string> &frameUrls,
    const std::vector<int> &types)
{
    ShieldsStore store;
    store.setFilterEngine(engine);
    // The interceptor hands the store QStrings; converting them is not the store's cost.
    std::vector<QString> qurls, qframes;
    for (size_t i = 0; i < urls.size(); ++i) {
        qurls.push_back(QString::fromStdString(urls[i]));
        qframes.push_back(QString::fromStdString(frameUrls[i]));
    }
    size_t sink = 0;
    for (size_t i = 0; i < urls.size(); ++i) // warm-up
        sink += size_t(store.decide(qurls[i], qframes[i], types[i]).action);

    // One timed pass, as for the bare engine.
    std::vector<double> us(urls.size());
    for (size_t i = 0; i < urls.size(); ++i) {
        const auto t0 = Clock::now();
        const RequestDecision decision = store.decide(qurls[i], qframes[i], types[i]);
        const auto t1 = Clock::now();
        sink += size_t(decision.action);
        us[i] = micros(t0, t1);
    }

    // The overhead, paired per request so that a busy machine does not blur it: each request
    // goes alternately through the bare engine and the store, and the fastest of five runs of
    // each is kept.
    std::vector<double> overhead(urls.size());
    for (size_t i = 0; i < urls.size(); ++i) {
        double bare = 1e9, shielded = 1e9;
        for (int k = 0; k < 5; ++k) {
            const auto t0 = Clock::now();
            sink += engine->decide(MatchRequest(urls[i], frameUrls[i], types[i])).blocked;
            const auto t1 = Clock::now();
            sink += size_t(store.decide(qurls[i], qframes[i], types[i]).action);
            const auto t2 = Clock::now();
            bare = std::min(bare, micros(t0, t1));
            shielded = std::min(shielded, micros(t1, t2));
        }
        overhead[i] = shielded - bare;
    }

    char text[256];
    std::snprintf(text, sizeof text,
        ",\"shields_median_us\":%.3f,\"shields_p99_us\":%.3f,\"shields_mean_us\":%.3f,"
        "\"shields_overhead_median_us\":%.3f,\"shields_overhead_mean_us\":%.3f",
        round3(median(us)), round3(percentile99(us)), round3(mean(us)), round3(median(overhead)),
        round3(mean(overhead)));
    std::fprintf(stderr, "shields decisions (%zu)\n", sink % 2); // keeps the calls alive
    return text;
}
