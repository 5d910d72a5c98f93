#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// Order statistics of the timings both modes of the filter benchmark report.
namespace orv::bench {

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double percentile99(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t at = size_t(std::ceil(double(v.size()) * 0.99));
    return v[std::min(v.size() - 1, at ? at - 1 : 0)];
}

} // namespace orv::bench
