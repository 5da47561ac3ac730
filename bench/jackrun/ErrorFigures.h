#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace vq::bench {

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
