/*
 * Reduces a list of timing errors to a few printed figures and tells whether a moment lies near an
 * xrun.
 */
#include "ErrorFigures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "PacingFigures.h"

namespace vq::bench {

bool nearXrun(const std::vector<std::int64_t>& xrunsNs, std::int64_t atNs) {
    // A plain scan, so the xruns need no order; a distance of exactly kNearXrunNs still counts as
    // near.
    return std::any_of(xrunsNs.begin(), xrunsNs.end(),
                       [atNs](std::int64_t x) { return std::llabs(x - atNs) <= kNearXrunNs; });
}

Figures figures(const std::vector<double>& v) {
    std::vector<double> magnitude;
    for (double x : v) {
        magnitude.push_back(std::fabs(x));
    }
    // For -3, 1 and 2 the p50 is taken over the signed values, the rest over 3, 1 and 2.
    return {percentile(v, 0.5), percentile(magnitude, 0.99), percentile(magnitude, 1.0), v.size()};
}

void print(const std::string& name, const Figures& f, const char* unit) {
    std::printf("%s_p50: %.3f %s\n", name.c_str(), f.p50, unit);
    std::printf("%s_p99: %.3f %s\n", name.c_str(), f.p99, unit);
    std::printf("%s_max: %.3f %s\n", name.c_str(), f.max, unit);
    std::printf("%s_count: %zu count\n", name.c_str(), f.count);
}

}  // namespace vq::bench
