#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "Sandbox.h"
#include "pacing/HedgedLoop.h"
#include "pacing/SteadyClock.h"

namespace vq::pacing {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMs = 1'000'000;

// Moments `periodNs` apart from `firstNs`; every `skipEvery`-th claim (if set)
// does not fire. Keeps what each claim and fire saw; read it after stop().
class Recording final : public PacedSteps {
  public:
    struct Call {
        std::int64_t dueNs;
        std::int64_t atNs;
        int cpu;
        std::thread::id thread;
    };

    Recording(std::int64_t firstNs, std::int64_t periodNs, int skipEvery = 0)
        : firstNs_(firstNs), periodNs_(periodNs), skipEvery_(skipEvery) {}

    std::int64_t firstDueNs() override { return firstNs_; }
    Claim claim(std::int64_t dueNs) override {
        claims.push_back(now(dueNs));
        const bool skips = skipEvery_ > 0 && claims.size() % skipEvery_ == 0;
        return {!skips, dueNs + periodNs_};
    }
    void fire(std::int64_t dueNs) override {
        overlapped = overlapped || inside_.exchange(true);
        fires.push_back(now(dueNs));
        inside_.store(false);
        fired.fetch_add(1);
    }

    std::vector<Call> claims;
    std::vector<Call> fires;
    std::atomic<int> fired{0};
    bool overlapped = false;  // two fires at once

  private:
    static Call now(std::int64_t dueNs) {
        return {dueNs, steadyNowNs(), sched_getcpu(), std::this_thread::get_id()};
    }
    std::int64_t firstNs_;
    std::int64_t periodNs_;
    unsigned skipEvery_;
    std::atomic<bool> inside_{false};
};

int allowedCpus() {
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    return CPU_COUNT(&allowed);
}

// Each thread stays on its own CPU, and the two differ.
void expectOneCpuPerThread(const std::vector<Recording::Call>& calls) {
    std::map<std::thread::id, int> cpuOf;
    for (const Recording::Call& call : calls) {
        const auto [at, added] = cpuOf.emplace(call.thread, call.cpu);
        EXPECT_EQ(at->second, call.cpu) << "a waiting thread moved";
    }
    if (cpuOf.size() == 2) {
        EXPECT_NE(cpuOf.begin()->second, std::next(cpuOf.begin())->second);
    }
}

TEST(HedgedLoop, FiresEveryMomentClaimedOnceInOrderAtItsMomentAndOneAtATime) {
    HedgedLoop loop;
    Recording steps(steadyNowNs() + 5 * kMs, 3 * kMs, 4);
    loop.start(steps);
    EXPECT_EQ(loop.threads(), allowedCpus() >= 2 ? 2 : 1);
    ASSERT_TRUE(test::waitUntil([&] { return steps.fired.load() >= 150; }));
    loop.stop();
    EXPECT_EQ(loop.threads(), 0);

    EXPECT_FALSE(steps.overlapped);
    // Claims: every moment once, in order, none skipped by the loop.
    ASSERT_GE(steps.claims.size(), 150u);
    for (std::size_t i = 0; i < steps.claims.size(); ++i) {
        EXPECT_EQ(steps.claims[i].dueNs, steps.claims[0].dueNs + std::int64_t(i) * 3 * kMs) << i;
    }
    // Fires: each claim that said so, in the same order, none early.
    std::vector<std::int64_t> firing;
    for (std::size_t i = 0; i < steps.claims.size(); ++i) {
        if ((i + 1) % 4 != 0) {
            firing.push_back(steps.claims[i].dueNs);
        }
    }
    ASSERT_EQ(steps.fires.size(), firing.size());  // a stop lets a claimed moment fire
    for (std::size_t i = 0; i < steps.fires.size(); ++i) {
        EXPECT_EQ(steps.fires[i].dueNs, firing[i]) << i;
        EXPECT_GE(steps.fires[i].atNs, steps.fires[i].dueNs) << i;
    }
    expectOneCpuPerThread(steps.claims);
}

TEST(HedgedLoop, StopEndsAWaitAtOnceAndTheLoopStartsAgain) {
    HedgedLoop loop;
    Recording far(steadyNowNs() + 60'000 * kMs, kMs);
    loop.start(far);
    std::this_thread::sleep_for(20ms);
    const auto before = std::chrono::steady_clock::now();
    loop.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    EXPECT_TRUE(far.claims.empty());

    Recording near(steadyNowNs() + kMs, 2 * kMs);
    loop.start(near);
    EXPECT_TRUE(test::waitUntil([&] { return near.fired.load() >= 10; }));
    loop.stop();
}

// Whether this process may give a thread a real-time priority.
bool realtimeAllowed() {
    bool allowed = false;
    std::thread probe([&] {
        const sched_param lowest{1};
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest) == 0;
    });
    probe.join();
    return allowed;
}

// Inside the sandbox real-time priority is allowed, so there a refusal fails.
#define VQ_REQUIRE_REALTIME()                                                              \
    do {                                                                                   \
        if (!realtimeAllowed()) {                                                          \
            if (std::getenv("VQ_SANDBOX") != nullptr) {                                    \
                FAIL() << "the sandbox runs tests with real-time priority allowed";        \
            }                                                                              \
            GTEST_SKIP() << "needs real-time priority (root or the audio group's limits)"; \
        }                                                                                  \
    } while (false)

// While it lives, the calling thread and the threads it starts may use only
// the CPU it runs on, as in a process limited to one CPU.
class OnlyThisCpu {
  public:
    OnlyThisCpu() {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        limited_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OnlyThisCpu() { sched_setaffinity(0, sizeof saved_, &saved_); }
    OnlyThisCpu(const OnlyThisCpu&) = delete;
    OnlyThisCpu& operator=(const OnlyThisCpu&) = delete;
    bool limited() const { return limited_; }

  private:
    cpu_set_t saved_;
    bool limited_ = false;
};

TEST(HedgedLoop, WhereOneCpuIsAllowedOneThreadWaits) {
    HedgedLoop loop;
    Recording steps(steadyNowNs() + kMs, 2 * kMs);
    {
        const OnlyThisCpu one;
        ASSERT_TRUE(one.limited());
        loop.start(steps);
    }
    EXPECT_EQ(loop.threads(), 1);
    EXPECT_TRUE(test::waitUntil([&] { return steps.fired.load() >= 20; }));
    loop.stop();
    EXPECT_FALSE(steps.overlapped);
}

// With one CPU there is no second thread to cover for the first: it takes a
// real-time priority, so that ordinary work keeping the CPU busy (a build)
// does not hold it up. An ordinary thread here fired 7 to 36 moments in about a
// hundred more than 2 ms late.
TEST(HedgedLoop, WhereOneCpuIsAllowedItsThreadIsNotHeldUpByOrdinaryWork) {
    VQ_REQUIRE_REALTIME();
    std::optional<OnlyThisCpu> one(std::in_place);
    ASSERT_TRUE(one->limited());
    const std::int64_t busyUntilNs = steadyNowNs() + 1000 * kMs;
    std::vector<std::thread> busy;
    for (int i = 0; i < 3; ++i) {
        busy.emplace_back([&] {
            while (steadyNowNs() < busyUntilNs) {
            }
        });
    }
    HedgedLoop loop;
    Recording steps(steadyNowNs() + 20 * kMs, 10 * kMs);
    loop.start(steps);
    one.reset();
    for (std::thread& thread : busy) {
        thread.join();
    }
    loop.stop();

    ASSERT_GE(steps.fires.size(), 90u);
    int late = 0;
    for (const Recording::Call& fire : steps.fires) {
        late += fire.atNs - fire.dueNs > 2 * kMs ? 1 : 0;
    }
    // A virtual CPU that its host runs late now and then may still make a few late.
    EXPECT_LE(late, 3) << "of " << steps.fires.size();
}

// What the second thread is for: while a real-time thread of higher priority
// holds one of the waiting threads' CPUs, the other thread claims and fires
// every moment without waiting for it; the held thread, once back, fires
// nothing twice.
TEST(HedgedLoop, MomentsStayOnTimeWhileOneWaitingCpuIsHeld) {
    if (allowedCpus() < 2) {
        GTEST_SKIP() << "needs two CPUs";
    }
    VQ_REQUIRE_REALTIME();
    HedgedLoop loop;
    Recording steps(steadyNowNs() + 5 * kMs, 10 * kMs);
    loop.start(steps);
    ASSERT_TRUE(test::waitUntil([&] { return steps.fired.load() >= 5; }));
    loop.stop();
    const int held = steps.claims.front().cpu;

    // Moments on a fresh start, with the held CPU taken for 400 ms from the
    // middle of a gap between two moments, when no thread is about to fire:
    // holding a thread that took a moment would hold up every fire after it.
    const std::int64_t firstNs = steadyNowNs() + 20 * kMs;
    Recording during(firstNs, 10 * kMs);
    std::atomic<std::int64_t> heldFromNs{0};  // -1: could not take the CPU
    std::thread hog([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(held, &one);
        const sched_param above{50};
        if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0 ||
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &above) != 0) {
            heldFromNs.store(-1);
            return;
        }
        std::int64_t wakeNs = firstNs + 5 * kMs;
        for (;;) {
            std::this_thread::sleep_until(
                std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wakeNs)));
            const std::int64_t phaseNs = (steadyNowNs() - firstNs) % (10 * kMs);
            if (phaseNs >= 2 * kMs && phaseNs <= 7 * kMs) {
                break;  // woken late by the machine: the next gap then
            }
            wakeNs = steadyNowNs() + 15 * kMs - phaseNs;
        }
        const std::int64_t fromNs = steadyNowNs();
        heldFromNs.store(fromNs);
        while (steadyNowNs() < fromNs + 400 * kMs) {
        }
    });
    loop.start(during);
    hog.join();
    std::this_thread::sleep_for(50ms);
    loop.stop();
    const std::int64_t holdFromNs = heldFromNs.load();
    const std::int64_t holdUntilNs = holdFromNs + 400 * kMs;
    ASSERT_GE(holdFromNs, 0) << "the CPU could not be held";

    EXPECT_FALSE(during.overlapped);
    int inHold = 0;
    for (std::size_t i = 0; i < during.fires.size(); ++i) {
        const Recording::Call& fire = during.fires[i];
        if (i > 0) {
            EXPECT_EQ(fire.dueNs, during.fires[i - 1].dueNs + 10 * kMs) << "a moment lost or twice";
        }
        if (fire.dueNs > holdFromNs && fire.dueNs < holdUntilNs) {
            ++inHold;
            EXPECT_NE(fire.cpu, held);
            // Not held up until the CPU is free again (400 ms); the bound
            // leaves room for the machine's own late wake-ups.
            EXPECT_LT(fire.atNs - fire.dueNs, 50 * kMs) << "moment " << i << " late";
        }
    }
    EXPECT_GE(inHold, 35);
    expectOneCpuPerThread(during.claims);
}

}  // namespace
}  // namespace vq::pacing
