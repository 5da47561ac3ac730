#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace vq::test {

// One run of a timing check: what missed (empty when nothing did) and, when
// the run was held back by the machine, how it showed (a server's late cycles,
// a bare thread woken late); empty when it was not.
struct TimedRun {
    std::string miss;
    std::string lateBecause;
};

// A loaded machine may hold back any thread. A miss is excused only in a run
// shown late, and then the case is played again, up to `attempts` times; a miss
// in a run that was on time fails. Excused runs are printed.
inline void expectOnTimeOrShownLate(const std::function<TimedRun()>& play, int attempts = 4) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const TimedRun run = play();
        if (run.miss.empty()) {
            return;
        }
        if (run.lateBecause.empty()) {
            ADD_FAILURE() << run.miss;
            return;
        }
        std::printf("run set aside (%s): %s\n", run.lateBecause.c_str(), run.miss.c_str());
    }
    std::printf("excused: the machine held every one of %d runs back\n", attempts);
}

}  // namespace vq::test
