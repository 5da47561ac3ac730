#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vq::bench {

// An xrun is told after the late cycle, on another thread: frames this close
// to one are counted apart.
inline constexpr std::int64_t kNearXrunNs = 500'000'000;
// Far beyond any timing error: a frame placed further off was read wrong.
inline constexpr double kMisreadMs = 10'000.0;
// Whether the steady moment `atNs` is within kNearXrunNs of an xrun.
bool nearXrun(const std::vector<std::int64_t>& xrunsNs, std::int64_t atNs);

// Signed p50, and p99 and max of the magnitude: an error is as bad either way.
struct Figures {
    double p50 = NAN;
    double p99 = NAN;
    double max = NAN;
    std::size_t count = 0;
};
Figures figures(const std::vector<double>& v);
// NAME_p50, NAME_p99, NAME_max and NAME_count, a line each.
void print(const std::string& name, const Figures& f, const char* unit);

}  // namespace vq::bench
