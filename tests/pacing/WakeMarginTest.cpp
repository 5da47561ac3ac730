/*
 * Feeds made-up wake-up latenesses to a margin estimator and checks where its answer settles. No
 * clock or thread takes part: each test passes nanosecond values to observe() and then reads ns(),
 * so runs are repeatable. Order matters, because the estimate starts at its cap and needs a run of
 * quiet samples to come down.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "pacing/WakeMargin.h"

namespace vq::pacing {
namespace {

constexpr std::int64_t kUs = 1000;

struct Case {
    const char* name;
    std::function<std::int64_t(int)> lateness;  // of wake-up i
    // Both bounds are inclusive; a row with low equal to high demands that exact margin.
    std::int64_t low;
    std::int64_t high;
};

TEST(WakeMargin, StartsAtTheCapAndFollowsTheNinetiethPercentileWithinItsBounds) {
    EXPECT_EQ(WakeMargin{}.ns(), WakeMargin::kMaxNs);
    // The spread row needs no random source: 37 and 101 share no factor, so i = 0, 1, 2, 3 give 0,
    // 37, 74, 10 and any 101 calls in a row hit each value once.
    const Case cases[] = {
        {"punctual kernel", [](int) { return std::int64_t{0}; }, WakeMargin::kMinNs,
         WakeMargin::kMinNs},
        {"steady 45 us", [](int) { return 45 * kUs; }, 44 * kUs, 54 * kUs},
        // 0..100 us evenly: the 90th percentile is 90 us.
        {"spread 0..100 us", [](int i) { return (i * 37 % 101) * kUs; }, 78 * kUs, 100 * kUs},
        {"late beyond the cap", [](int) { return 900 * kUs; }, WakeMargin::kMaxNs,
         WakeMargin::kMaxNs},
        {"early returns", [](int) { return -50 * kUs; }, WakeMargin::kMinNs, WakeMargin::kMinNs},
    };
    for (const Case& c : cases) {
        // A fresh margin per row keeps one row's samples out of the next.
        WakeMargin margin;
        for (int i = 0; i < 2000; ++i) {
            margin.observe(c.lateness(i));
        }
        EXPECT_GE(margin.ns(), c.low) << c.name;
        EXPECT_LE(margin.ns(), c.high) << c.name;
    }
}

TEST(WakeMargin, ALowerCapBoundsTheMarginFromTheStartAndOnALateMachine) {
    constexpr std::int64_t cap = 40 * kUs;
    WakeMargin margin(cap);
    EXPECT_EQ(margin.ns(), cap);
    for (int i = 0; i < 2000; ++i) {
        margin.observe(900 * kUs);
    }
    EXPECT_EQ(margin.ns(), cap);
    for (int i = 0; i < 2000; ++i) {
        margin.observe(0);
    }
    EXPECT_EQ(margin.ns(), WakeMargin::kMinNs) << "the cap kept the margin from coming down";
    EXPECT_EQ(WakeMargin(kUs).ns(), WakeMargin::kMinNs) << "a cap below the floor";
}

TEST(WakeMargin, ANoisySpellKeepsTheMarginUpForAWhileAfterItEnds) {
    WakeMargin margin;
    // 2000 us lies above the cap, so the margin is pinned there when the quiet samples begin.
    for (int i = 0; i < 500; ++i) {
        margin.observe(2000 * kUs);
    }
    for (int i = 0; i < 100; ++i) {
        margin.observe(10 * kUs);
    }
    EXPECT_EQ(margin.ns(), WakeMargin::kMaxNs) << "came down after 100 quiet wake-ups";
    for (int i = 0; i < 2000; ++i) {
        margin.observe(10 * kUs);
    }
    EXPECT_LE(margin.ns(), 20 * kUs) << "stayed up long after the noise ended";
}

}  // namespace
}  // namespace vq::pacing
