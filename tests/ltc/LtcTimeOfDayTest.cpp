#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "LtcTestSupport.h"
#include "ShiftedWallClock.h"
#include "core/TimeSource.h"
#include "ltc/LtcSignal.h"

namespace vq {
namespace {

using test::ShiftedWallClock;

constexpr double kSampleRate = 48000.0;
constexpr std::uint32_t kBuffer = 256;
constexpr std::int64_t kSecondNs = ShiftedWallClock::kSecondNs;
constexpr std::int64_t kMidnight = ShiftedWallClock::kMidnightNs;

// A signal rendered in buffers whose playback moments an output would report,
// on a wall clock that may step or run fast; no device, no real time.
struct Render {
    Render(const FrameRate& rate, TimeMode mode, std::int64_t startWallNs,
           std::int32_t zoneSeconds = 0)
        : clock(std::make_shared<ShiftedWallClock>(startWallNs, zoneSeconds)),
          source(clock),
          signal(rate, kSampleRate),
          startNs(startWallNs) {
        source.setMode(mode);
        signal.setTimeSource(&source);
        signal.setLevelDbfs(-6.0f);
    }

    // Renders `seconds` of audio; the wall clock moves `speed` times as fast as the samples.
    void run(double seconds, double speed = 1.0) {
        std::vector<float> buffer(kBuffer);
        const auto buffers = static_cast<int>(seconds * kSampleRate / kBuffer);
        for (int i = 0; i < buffers; ++i) {
            signal.setPlaybackWallNs(wallNs());
            signal.renderAudio(buffer.data(), kBuffer);
            for (float s : buffer) {
                samples.push_back(s);
                sampleWall.push_back(wallNs());
                elapsedNs += speed * 1e9 / kSampleRate;
            }
        }
    }

    std::shared_ptr<ShiftedWallClock> clock;
    TimeSource source;
    LtcSignal signal;
    // Apart, so that the elapsed part keeps its fraction of a nanosecond.
    std::int64_t startNs;
    double elapsedNs = 0.0;
    std::int64_t wallNs() const { return startNs + std::llround(elapsedNs); }
    std::vector<float> samples;
    std::vector<std::int64_t> sampleWall;  // when each sample plays
};

struct Judged {
    std::int64_t startWallNs;
    long long decodedFrame;  // the label's count from 00:00:00:00
    long long wallFrame;     // the frame of the day begun nearest the start
    double errorNs;          // start − that frame's beginning
    testing::DecodedFrame frame;
};

// libltc's decoder reads the labels; each frame's start is compared with the
// frame of the day begun at that moment (frame n begins n / rate after midnight).
std::vector<Judged> judge(const Render& r, const FrameRate& rate, std::int64_t midnightNs) {
    std::vector<Judged> judged;
    const auto decoded = testing::decodeAll(r.samples, kSampleRate, rate.rate);
    // The decoder places a frame that follows silence up to half a bit off:
    // only frames that follow a frame are judged.
    for (std::size_t i = 1; i < decoded.size(); ++i) {
        const testing::DecodedFrame& f = decoded[i];
        if (testing::frameIndex(decoded[i - 1].time, rate.nominal, rate.dropFrame) + 1 !=
                testing::frameIndex(f.time, rate.nominal, rate.dropFrame) &&
            testing::frameIndex(f.time, rate.nominal, rate.dropFrame) != 0) {
            continue;
        }
        const std::int64_t start = r.sampleWall[static_cast<std::size_t>(f.startSample)];
        const std::int64_t day = ShiftedWallClock::kDayNs;
        const std::int64_t since = ((start - midnightNs + 1'000'000) % day + day) % day - 1'000'000;
        const double frames = static_cast<double>(since) * rate.rate / 1e9;
        const auto nearest = static_cast<long long>(std::llround(frames));
        judged.push_back({start, testing::frameIndex(f.time, rate.nominal, rate.dropFrame), nearest,
                          (frames - static_cast<double>(nearest)) * 1e9 / rate.rate, f});
    }
    return judged;
}

// Within three samples of the frame's beginning (what the decoder's start
// estimate allows).
constexpr double kToleranceNs = 3e9 / kSampleRate;

// Stretches of silence (a hundred samples or more, exactly 0: the signal
// itself never rests on 0 for so long) from sample `from` on.
int silentGaps(const Render& r, std::size_t from) {
    int gaps = 0;
    std::size_t run = 0;
    for (std::size_t i = from; i < r.samples.size(); ++i) {
        run = r.samples[i] == 0.0f ? run + 1 : 0;
        gaps += run == 100 ? 1 : 0;
    }
    return gaps;
}

TEST(LtcTimeOfDay, LabelsAreTheWallClocksFramesAtEveryRate) {
    struct Case {
        std::int32_t tag;
        std::int64_t startNs;  // after the test clock's midnight
    };
    const Case cases[] = {
        {0, 86'398 * kSecondNs},  // 23.976 across midnight (a short last frame)
        {1, 58 * kSecondNs},      // 24 across a minute
        {2, 86'398 * kSecondNs},  // 25 across midnight
        {3, 598 * kSecondNs},     // 29.97 DF across a tenth minute
        {3, 58 * kSecondNs},      // 29.97 DF across minute 1 (labels dropped)
        {4, 86'398 * kSecondNs},  // 29.97 ND across midnight (a short last frame)
        {5, 58 * kSecondNs},      // 30 DF across a minute
        {6, 86'398 * kSecondNs},  // 30 across midnight
    };
    for (const Case& c : cases) {
        const FrameRate& rate = frameRateForTag(c.tag);
        SCOPED_TRACE(std::string(rate.title) + " from " + std::to_string(c.startNs / kSecondNs));
        Render r(rate, TimeMode::Utc, kMidnight + c.startNs);
        r.run(4.0);
        const auto judged = judge(r, rate, kMidnight);
        ASSERT_GE(judged.size(), static_cast<std::size_t>(3.7 * rate.rate));
        bool crossed = false;
        for (const Judged& j : judged) {
            EXPECT_EQ(j.decodedFrame, j.wallFrame) << "at " << j.startWallNs;
            EXPECT_LE(std::abs(j.errorNs), kToleranceNs) << "frame " << j.decodedFrame;
            crossed = crossed || (j.decodedFrame == 0 && c.startNs > 86'000 * kSecondNs);
        }
        EXPECT_TRUE(crossed || c.startNs < 86'000 * kSecondNs) << "midnight not reached";
    }
}

TEST(LtcTimeOfDay, AStepReAlignsWithinAFrameAndASlewIsFollowedWithoutAGap) {
    const FrameRate& rate = frameRateForTag(6);  // 30
    const double frameNs = 1e9 / rate.rate;
    for (const std::int64_t step : {std::int64_t{5'250'000'000}, std::int64_t{-70'000'000}}) {
        SCOPED_TRACE("step " + std::to_string(step / 1e6) + " ms");
        Render r(rate, TimeMode::Utc, kMidnight + 3600 * kSecondNs);
        r.run(1.0);
        const std::size_t i = r.samples.size();  // the first sample after the step
        r.startNs += step;
        const auto steppedAt = static_cast<double>(r.wallNs());
        r.run(1.0);
        // What was queued is dropped at once, and the signal goes on without
        // a pause: one frame squeezed or drawn out up to a frame boundary of
        // the new time, and from there every frame on time.
        EXPECT_EQ(silentGaps(r, i), 0);
        bool after = false;
        for (const Judged& j : judge(r, rate, kMidnight)) {
            if (static_cast<double>(j.startWallNs) >
                steppedAt + 1.5 * frameNs + kBuffer * 1e9 / kSampleRate) {
                after = true;
                EXPECT_EQ(j.decodedFrame, j.wallFrame);
                EXPECT_LE(std::abs(j.errorNs), kToleranceNs);
            }
        }
        EXPECT_TRUE(after);
    }

    // A wall clock 500 ppm fast (a slew): every frame follows, none is left out.
    Render r(rate, TimeMode::Utc, kMidnight + 3600 * kSecondNs);
    r.run(8.0, 1.0005);
    const auto judged = judge(r, rate, kMidnight);
    ASSERT_GE(judged.size(), 230u);
    for (std::size_t i = 1; i < judged.size(); ++i) {
        EXPECT_EQ(judged[i].decodedFrame, judged[i - 1].decodedFrame + 1) << "frame " << i;
        EXPECT_EQ(judged[i].decodedFrame, judged[i].wallFrame);
        EXPECT_LE(std::abs(judged[i].errorNs), kToleranceNs) << "frame " << i;
    }
}

// The output's own clock jumping by less than a re-alignment (an audio server's
// late cycle): no frame is left out, and the frames are on time again within a
// few frames rather than slewing back for seconds.
TEST(LtcTimeOfDay, ASmallJumpOfTheOutputIsWonBackWithinFiveFrames) {
    const FrameRate& rate = frameRateForTag(2);  // 25
    const double frameNs = 1e9 / rate.rate;
    for (const std::int64_t jump : {std::int64_t{1'500'000}, std::int64_t{-1'500'000}}) {
        SCOPED_TRACE("jump " + std::to_string(jump / 1e6) + " ms");
        Render r(rate, TimeMode::Utc, kMidnight + 3600 * kSecondNs);
        r.run(1.0);
        r.startNs += jump;
        const auto jumpedAt = static_cast<double>(r.wallNs());
        r.run(2.0);
        const auto judged = judge(r, rate, kMidnight);
        ASSERT_GE(judged.size(), 70u);
        int late = 0;
        for (std::size_t i = 1; i < judged.size(); ++i) {
            EXPECT_EQ(judged[i].decodedFrame, judged[i - 1].decodedFrame + 1) << "frame " << i;
            // Frames already queued at the jump carry it; after them, five to win it back.
            if (static_cast<double>(judged[i].startWallNs) > jumpedAt + 6 * frameNs) {
                EXPECT_LE(std::abs(judged[i].errorNs), kToleranceNs) << "frame " << i;
            } else if (std::abs(judged[i].errorNs) > kToleranceNs) {
                ++late;
            }
        }
        EXPECT_GT(late, 0) << "the jump never showed: the case tests nothing";
    }
}

// Cycles the output lost (xruns: its next buffer plays later than the queue
// planned) never leave silence: the frame that cannot be on time is squeezed
// or drawn out up to the next frame boundary, and every frame libltc's
// decoder reads after it is the wall clock's, on time; a lost stretch costs
// at most its own frames and one more.
TEST(LtcTimeOfDay, LostCyclesOfTheOutputLeaveNoSilence) {
    const FrameRate& rate = frameRateForTag(2);  // 25
    const double frameNs = 1e9 / rate.rate;
    const std::int64_t bufferNs = std::llround(kBuffer * 1e9 / kSampleRate);
    for (const int lost : {1, 3, 5, 8, 13}) {
        SCOPED_TRACE(std::to_string(lost) + " cycles lost");
        Render r(rate, TimeMode::Utc, kMidnight + 3600 * kSecondNs);
        r.run(1.0);
        const std::size_t first = r.samples.size();
        const double lostAt = static_cast<double>(r.wallNs());
        r.startNs += lost * bufferNs;
        r.run(1.0);
        EXPECT_EQ(silentGaps(r, first), 0);
        const auto judged = judge(r, rate, kMidnight);
        ASSERT_GE(judged.size(), 40u);
        long long missing = 0;
        for (std::size_t i = 1; i < judged.size(); ++i) {
            EXPECT_EQ(judged[i].decodedFrame, judged[i].wallFrame) << "frame " << i;
            if (static_cast<double>(judged[i].startWallNs) >
                lostAt + 2 * frameNs + lost * bufferNs) {
                EXPECT_LE(std::abs(judged[i].errorNs), kToleranceNs) << "frame " << i;
            }
            missing += judged[i].decodedFrame - judged[i - 1].decodedFrame - 1;
        }
        EXPECT_LE(static_cast<double>(missing), std::ceil(lost * bufferNs / frameNs) + 2);
    }
}

// The user bits read back through libltc's decoder, with the binary-group
// flags that say what they are and that the time is the wall clock's.
TEST(LtcTimeOfDay, UserBitsAndFlagsRoundTripThroughTheDecoder) {
    struct Case {
        std::int32_t tag;
        TimeMode mode;
        UserBits bits;
        int flags;  // BGF0 | BGF1 << 1 | BGF2 << 2 as libltc reads them
    };
    const Case cases[] = {
        {6, TimeMode::LocalTime, {UserBitsKind::DateAndZone, 0}, 0b110},
        {2, TimeMode::LocalTime, {UserBitsKind::DateAndZone, 0}, 0b110},  // other bits at 25
        {2, TimeMode::FreeRunning, {UserBitsKind::Hex, 0x12AB34CD}, 0b000},
        {3, TimeMode::Utc, {UserBitsKind::None, 0}, 0b010},
    };
    for (const Case& c : cases) {
        const FrameRate& rate = frameRateForTag(c.tag);
        SCOPED_TRACE(std::string(rate.title) + " user bits " +
                     std::to_string(static_cast<int>(c.bits.kind)));
        // 2025-12-14 23:59:59 local in a zone 5:30 ahead: the date turns over.
        const std::int32_t zone = 5 * 3600 + 1800;
        Render r(rate, c.mode, kMidnight - zone * kSecondNs + 86'399 * kSecondNs, zone);
        r.signal.setUserBits(c.bits);
        r.run(2.0);
        const auto frames = testing::decodeAll(r.samples, kSampleRate, rate.rate);
        ASSERT_GE(frames.size(), 40u);
        const LTC_TV_STANDARD standard = rate.nominal == 25 ? LTC_TV_625_50 : LTC_TV_525_60;
        bool before = false;
        bool after = false;
        for (testing::DecodedFrame f : frames) {
            EXPECT_EQ(ltc_frame_parse_bcg_flags(&f.frame, standard), c.flags);
            if (c.bits.kind == UserBitsKind::Hex) {
                EXPECT_EQ(ltc_frame_get_user_bits(&f.frame), 0x12AB34CDu);
            } else if (c.bits.kind == UserBitsKind::None) {
                EXPECT_EQ(ltc_frame_get_user_bits(&f.frame), 0u);
            } else {
                SMPTETimecode t{};
                ltc_frame_to_time(&t, &f.frame, LTC_USE_DATE);
                EXPECT_STREQ(t.timezone, "+0530");
                EXPECT_EQ(t.years, 25);
                EXPECT_EQ(t.months, 12);
                // The date of the frame's own day.
                if (t.hours == 23) {
                    EXPECT_EQ(t.days, 14);
                    before = true;
                } else {
                    EXPECT_EQ(t.days, 15);
                    after = true;
                }
            }
        }
        if (c.bits.kind == UserBitsKind::DateAndZone) {
            EXPECT_TRUE(before && after);
        }
    }
}

TEST(LtcTimeOfDay, TheOffsetMovesEveryLabelInBothModes) {
    const FrameRate& rate = frameRateForTag(2);  // 25
    const TimecodeOffset offset = *readTypedOffset("-00:00:01:05", rate).offset;
    Render tod(rate, TimeMode::Utc, kMidnight + 10 * kSecondNs);
    tod.source.setOffset(offset);
    tod.run(1.0);
    const auto judged = judge(tod, rate, kMidnight);
    ASSERT_GE(judged.size(), 20u);
    for (const Judged& j : judged) {
        EXPECT_EQ(j.decodedFrame, j.wallFrame - 30);
    }

    Render free(rate, TimeMode::FreeRunning, kMidnight);
    free.source.setOffset(offset);
    free.signal.setPositionSeconds(100.0);
    free.run(0.5);
    const auto frames = testing::decodeAll(free.samples, kSampleRate, rate.rate);
    ASSERT_GE(frames.size(), 5u);
    // Counting on from the position less 30 frames (the decoder may miss the very first).
    const long long first = testing::frameIndex(frames.front().time, 25, false);
    EXPECT_TRUE(first == 100 * 25 - 30 || first == 100 * 25 - 29) << first;
}

}  // namespace
}  // namespace vq
