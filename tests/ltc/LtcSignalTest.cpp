#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Gate.h"
#include "LtcTestSupport.h"
#include "ShiftedWallClock.h"
#include "core/TimeSource.h"
#include "ltc/LtcSignal.h"

namespace vq {
namespace {

using test::ShiftedWallClock;

constexpr double kSampleRate = 48000.0;
constexpr std::uint32_t kBuffer = 256;

// Bit `n` of the 80-bit word as it goes out (bit 0 first), read from the
// decoder's bytes rather than from libltc's field names, which follow the
// 24/30 numbering whatever the rate.
int bitAt(const LTCFrame& frame, int n) {
    unsigned char bytes[sizeof(LTCFrame)];
    std::memcpy(bytes, &frame, sizeof bytes);
    return bytes[n / 8] >> (n % 8) & 1;
}

std::string bitsText(const LTCFrame& frame, int from, int to) {
    std::string text;
    for (int n = from; n < to; ++n) {
        text += static_cast<char>('0' + bitAt(frame, n));
    }
    return text;
}

// Where a rate's readers look for the phase-correction bit and the binary
// group flags 0 and 2 (flag 1 is bit 58 at every rate): 25 fps swaps them
// round against 24 and 30.
struct Layout {
    int parity;
    int flag0;
    int flag2;
};
constexpr Layout k24And30{27, 43, 59};
constexpr Layout k25{59, 27, 43};

// Even parity over the whole word (as many ones as zeros can only differ by
// an even count), and the flags on the layout's bits.
::testing::AssertionResult laidOut(const LTCFrame& frame, const Layout& layout, int flag1,
                                   int flag2) {
    const std::string word = bitsText(frame, 0, 80);
    if (word.substr(64) != "0011111111111101") {
        return ::testing::AssertionFailure() << "no sync word at bits 64 to 79: " << word;
    }
    int ones = 0;
    for (const char bit : word) {
        ones += bit == '1' ? 1 : 0;
    }
    if (ones % 2 != 0) {
        return ::testing::AssertionFailure() << "odd parity: " << word;
    }
    const int flags[][2] = {{layout.flag0, 0}, {58, flag1}, {layout.flag2, flag2}};
    for (const auto& [bit, wanted] : flags) {
        if (bitAt(frame, bit) != wanted) {
            return ::testing::AssertionFailure()
                   << "bit " << bit << " is " << bitAt(frame, bit) << ", the flag there is "
                   << wanted << ": " << word;
        }
    }
    return ::testing::AssertionSuccess();
}

// Renders through the signal the outputs play, free-running or on the time of
// day, with the playback moment of each buffer reported as an output would.
std::vector<float> render(const FrameRate& rate, TimeMode mode, UserBits bits,
                          std::int64_t startWallNs, std::int32_t zoneSeconds, double seconds) {
    TimeSource source(std::make_shared<ShiftedWallClock>(startWallNs, zoneSeconds));
    source.setMode(mode);
    LtcSignal signal(rate, kSampleRate);
    signal.setTimeSource(&source);
    signal.setLevelDbfs(-6.0f);
    signal.setUserBits(bits);
    std::vector<float> samples;
    std::vector<float> buffer(kBuffer);
    const auto buffers = static_cast<int>(seconds * kSampleRate / kBuffer);
    for (int i = 0; i < buffers; ++i) {
        signal.setPlaybackWallNs(startWallNs + static_cast<std::int64_t>(samples.size()) *
                                                   1'000'000'000 /
                                                   static_cast<std::int64_t>(kSampleRate));
        signal.renderAudio(buffer.data(), kBuffer);
        samples.insert(samples.end(), buffer.begin(), buffer.end());
    }
    return samples;
}

// Every rate's frames, as libltc's decoder hears them, have even parity from
// the phase-correction bit where that rate's readers expect it, and carry the
// binary group flags on the bits those readers take them from.
TEST(LtcSignal, EachRateSetsParityAndFlagsWhereItsReadersLook) {
    struct Rate {
        std::int32_t tag;
        Layout layout;
    };
    const Rate rates[] = {
        {0, k24And30},  // 23.976
        {1, k24And30},  // 24
        {2, k25},       // 25
        {3, k24And30},  // 29.97 DF
        {4, k24And30},  // 29.97 ND
        {5, k24And30},  // 30 DF
        {6, k24And30},  // 30
    };
    struct Content {
        const char* what;
        TimeMode mode;
        UserBits bits;
        int flag1, flag2;  // flag 0 (character set) is never sent
    };
    const Content contents[] = {
        {"free-running, no user bits", TimeMode::FreeRunning, {UserBitsKind::None, 0}, 0, 0},
        {"time of day, date and zone", TimeMode::LocalTime, {UserBitsKind::DateAndZone, 0}, 1, 1},
    };
    // 2025-12-14, 12:00 local in a zone an hour ahead.
    constexpr std::int32_t kZone = 3600;
    constexpr std::int64_t kStartNs =
        ShiftedWallClock::kMidnightNs + 11 * 3600 * ShiftedWallClock::kSecondNs;
    for (const Rate& r : rates) {
        const FrameRate& rate = frameRateForTag(r.tag);
        for (const Content& c : contents) {
            SCOPED_TRACE(std::string(rate.title) + ", " + c.what);
            const auto frames = testing::decodeAll(
                render(rate, c.mode, c.bits, kStartNs, kZone, 2.0), kSampleRate, rate.rate);
            ASSERT_GE(frames.size(), 40u);
            std::set<int> parityValues;
            int wrong = 0;
            std::string firstWrong;
            for (const testing::DecodedFrame& f : frames) {
                parityValues.insert(bitAt(f.frame, r.layout.parity));
                if (const auto ok = laidOut(f.frame, r.layout, c.flag1, c.flag2); !ok) {
                    if (wrong++ == 0) {
                        firstWrong =
                            "sample " + std::to_string(f.startSample) + ": " + ok.message();
                    }
                }
                if (c.bits.kind == UserBitsKind::DateAndZone) {
                    SMPTETimecode t{};
                    LTCFrame copy = f.frame;
                    ltc_frame_to_time(&t, &copy, LTC_USE_DATE);
                    EXPECT_STREQ(t.timezone, "+0100");
                    EXPECT_EQ(t.years * 10000 + t.months * 100 + t.days, 251214);
                }
            }
            EXPECT_EQ(wrong, 0) << "of " << frames.size() << " frames, the first at " << firstWrong;
            // The phase-correction bit follows the labels; a flag would not.
            EXPECT_EQ(parityValues.size(), 2u);
        }
    }
}

// A wall clock whose reads wait at a gate: a render that reads it while the
// gate is shut is held in the middle of its work, as a preempted thread is.
class GatedWallClock final : public WallClock {
  public:
    std::int64_t realtimeNs() const override {
        gate.pass();
        return 1'000'000'000;
    }
    std::int64_t steadyNs() const override { return 1'000'000'000; }
    std::int32_t utcOffsetSeconds(std::int64_t) const override { return 0; }

    test::Gate gate;
};

// While one thread is held inside a render, the display still reads the
// position, and a render that finds the signal busy plays silence at once
// instead of waiting for it.
TEST(LtcSignal, NeitherTheDisplayNorARenderWaitsForTheSignalsLock) {
    auto clock = std::make_shared<GatedWallClock>();
    TimeSource source(clock);
    LtcSignal signal(frameRateForTag(2), kSampleRate);  // 25
    signal.setTimeSource(&source);
    signal.setPositionSeconds(3600.0);  // drops what is queued: the next render tops up
    const std::string position = signal.positionText();
    std::vector<float> buffer(kBuffer);

    clock->gate.shut();
    std::thread held([&] {
        std::vector<float> own(kBuffer);
        signal.setPlaybackWallNs(1);  // so that the first read is the top-up's
        signal.renderAudio(own.data(), kBuffer);
    });
    ASSERT_TRUE(clock->gate.waitForAWaiter());
    auto display = std::async(std::launch::async, [&] {
        return std::make_pair(signal.positionText(), signal.positionSeconds());
    });
    const bool displayed = display.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const std::uint64_t busyBefore = signal.busyBuffers();
    std::fill(buffer.begin(), buffer.end(), 1.0f);
    signal.setPlaybackWallNs(1);  // this render reads no clock
    auto render =
        std::async(std::launch::async, [&] { signal.renderAudio(buffer.data(), kBuffer); });
    const bool rendered = render.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    clock->gate.open();
    held.join();
    display.wait();
    render.wait();
    EXPECT_TRUE(displayed) << "the display waited for the render";
    EXPECT_TRUE(rendered) << "a render waited for another";
    EXPECT_EQ(display.get().first, position);
    EXPECT_EQ(signal.busyBuffers(), busyBefore + 1);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0.0f), kBuffer) << "not silence";
}

}  // namespace
}  // namespace vq
