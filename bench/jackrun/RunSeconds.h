#pragma once

#include <optional>

namespace vq::bench {

// How long a benchmark that starts jackd and sends datagrams runs: its only
// argument, in seconds, at least `least`, else `fallback`. None, said on
// stderr, outside the project's sandbox or for an argument it cannot take.
std::optional<double> runSeconds(int argc, char* argv[], const char* name, double fallback,
                                 double least);

}  // namespace vq::bench
