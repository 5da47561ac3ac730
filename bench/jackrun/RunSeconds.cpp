/*
 * Checks the environment first, then reads the run length from the command line.
 */
#include "RunSeconds.h"

#include <cstdio>
#include <cstdlib>

namespace vq::bench {

std::optional<double> runSeconds(int argc, char* argv[], const char* name, double fallback,
                                 double least) {
    if (std::getenv("VQ_SANDBOX") == nullptr) {
        std::fprintf(stderr, "%s sends datagrams and starts jackd: run it inside scripts/test --\n",
                     name);
        return std::nullopt;
    }
    if (argc < 2) {
        return fallback;
    }
    char* end = nullptr;
    const double seconds = std::strtod(argv[1], &end);
    // Trailing text such as "10s" is refused through *end. The negated comparison also refuses
    // NaN, which `seconds < least` would let through.
    if (argc > 2 || *end != '\0' || !(seconds >= least)) {
        std::fprintf(stderr, "usage: %s [SECONDS, at least %g; %g]\n", name, least, fallback);
        return std::nullopt;
    }
    return seconds;
}

}  // namespace vq::bench
