#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "MtcDecoder.h"
#include "RecordingOutput.h"
#include "Sandbox.h"
#include "ShiftedWallClock.h"
#include "core/TimeSource.h"
#include "mtc/MTCEncoderObject.h"

namespace vq {
namespace {

using mtc::testkit::DecodedCycle;
using mtc::testkit::Recording;
using mtc::testkit::RecordingOutput;
using mtc::testkit::Sent;
using test::ShiftedWallClock;

constexpr std::int64_t kSecondNs = ShiftedWallClock::kSecondNs;

// A full-frame message read as the MIDI standard lays it out.
struct FullFrame {
    int rateCode, hours, minutes, seconds, frames;
    friend bool operator==(const FullFrame&, const FullFrame&) = default;
};

FullFrame readFullFrame(const mtc::MidiMessage& m) {
    EXPECT_EQ(m.size, 10);
    const std::uint8_t header[] = {0xF0, 0x7F, 0x7F, 0x01, 0x01};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(m.bytes[i], header[i]) << "byte " << i;
    }
    EXPECT_EQ(m.bytes[9], 0xF7);
    return {m.bytes[5] >> 5, m.bytes[5] & 0x1F, m.bytes[6], m.bytes[7], m.bytes[8]};
}

struct Rig {
    explicit Rig(std::int64_t wallNowNs)
        : clock(std::make_shared<ShiftedWallClock>(wallNowNs)),
          source(std::make_shared<TimeSource>(clock)) {
        encoder.setTimeSource(source);
    }
    std::shared_ptr<ShiftedWallClock> clock;
    std::shared_ptr<TimeSource> source;
    std::shared_ptr<Recording> recording = std::make_shared<Recording>();
    MTCEncoderObject encoder{std::make_unique<RecordingOutput>(recording)};

    std::vector<Sent> runUntil(std::size_t quarterFrames) {
        test::waitUntil([&] { return recording->quarterFrames().size() >= quarterFrames; });
        encoder.stop();
        return recording->snapshot();
    }
};

TEST(MtcFullFrame, GoesOutAtStartSeekAndStopWithTheRateInTheHoursByte) {
    Rig rig(ShiftedWallClock::kMidnightNs);
    rig.encoder.setFrameRate(frameRateForTag(2));  // 25: rate code 1
    rig.source->setOffset(*readTypedOffset("+00:00:10:00", frameRateForTag(2)).offset);
    rig.encoder.setCurrentTimeSeconds(3723.48);  // 01:02:03:12 while stopped
    rig.encoder.start();
    const std::size_t afterStart =
        test::waitUntil([&] { return rig.recording->quarterFrames().size() >= 12; })
            ? rig.recording->snapshot().size()
            : 0;
    rig.encoder.setCurrentTimeSeconds(7200.0);  // 02:00:00:00 while running
    test::waitUntil([&] { return rig.recording->snapshot().size() >= afterStart + 6; });
    rig.encoder.stop();
    const std::string stoppedAt = *rig.encoder.currentTimeString();
    const std::vector<Sent> sent = rig.recording->snapshot();

    std::vector<std::pair<std::size_t, FullFrame>> full;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].message.bytes[0] == 0xF0) {
            full.emplace_back(i, readFullFrame(sent[i].message));
        }
    }
    ASSERT_EQ(full.size(), 4u);
    // Seek while stopped, start: the position plus the offset, before any quarter frame.
    EXPECT_EQ(full[0].first, 0u);
    EXPECT_EQ(full[0].second, (FullFrame{1, 1, 2, 13, 12}));
    EXPECT_EQ(full[1].first, 1u);
    EXPECT_EQ(full[1].second, full[0].second);
    // Seek while running: before the next quarter frame, which carries the new fields.
    EXPECT_GE(full[2].first, afterStart);
    EXPECT_EQ(full[2].second, (FullFrame{1, 2, 0, 10, 0}));
    ASSERT_LT(full[2].first + 1, sent.size());
    EXPECT_EQ(sent[full[2].first + 1].message.bytes[0], 0xF1);
    // Stop: where the output stands, as the display shows it.
    EXPECT_EQ(full[3].first, sent.size() - 1);
    const FullFrame& last = full[3].second;
    EXPECT_EQ(formatTimecode(last.hours, last.minutes, last.seconds, last.frames), stoppedAt);
}

struct TimeOfDayCase {
    std::int32_t tag;
    std::int64_t startNs;  // wall time at start, from the test clock's midnight
    const char* offset;
};

// Frame n of the day begins n / rate seconds after midnight; its label counts
// n frames as the standard does.
void expectCyclesOnTheWallClock(const std::vector<Sent>& sent, const ShiftedWallClock& clock,
                                const FrameRate& rate, std::int64_t offsetFrames,
                                std::int64_t midnightNs) {
    std::vector<Sent> quarters;
    for (const Sent& s : sent) {
        if (s.message.bytes[0] == 0xF1) {
            quarters.push_back(s);
        }
    }
    mtc::testkit::MtcDecoder decoder;
    int checked = 0;
    for (std::size_t i = 0; i < quarters.size(); ++i) {
        const auto cycle = decoder.feed(quarters[i].message.bytes[1], i);
        if (!cycle) {
            continue;
        }
        const std::int64_t wall = clock.wallAt(quarters[cycle->firstPiece].message.dueNs);
        // Measured from the midnight before (a microsecond early counts as after it).
        const std::int64_t day = ShiftedWallClock::kDayNs;
        const std::int64_t since = ((wall - midnightNs + 1'000'000) % day + day) % day - 1'000'000;
        const double sinceMidnight = static_cast<double>(since) / 1e9;
        const double frames = sinceMidnight * rate.rate;
        const auto frame = static_cast<long>(std::llround(frames));
        // Piece 0 leaves as its frame begins, on an even frame of the day.
        EXPECT_NEAR(frames, static_cast<double>(frame), 50e-6 * rate.rate)
            << "piece 0 off the frame boundary";
        const long perDay = mtc::testkit::framesPerDay(cycle->rateCode);
        const long dayFrame = frame;
        EXPECT_EQ(dayFrame % 2, 0);
        EXPECT_EQ(mtc::testkit::frameNumber(*cycle),
                  ((dayFrame + offsetFrames) % perDay + perDay) % perDay)
            << cycle->hours << ":" << cycle->minutes << ":" << cycle->seconds << ":"
            << cycle->frames;
        ++checked;
    }
    EXPECT_GE(checked, 10);
}

TEST(MtcTimeOfDay, CyclesCarryTheWallClocksFrameAtEveryRate) {
    const std::int64_t midnight = ShiftedWallClock::kMidnightNs;
    const TimeOfDayCase cases[] = {
        {0, 86'399'500'000'000, ""},              // 23.976 across midnight
        {1, 59'600'000'000, ""},                  // 24 across a minute
        {2, 86'399'500'000'000, ""},              // 25 across midnight
        {3, 599'500'000'000, ""},                 // 29.97 DF across a tenth minute
        {3, 60'060'000'000 - 500'000'000, ""},    // 29.97 DF across minute 1 (dropped labels)
        {4, 86'399'500'000'000, ""},              // 29.97 ND across midnight (short last frame)
        {5, 59'600'000'000, ""},                  // 30 DF across a minute
        {6, 86'399'500'000'000, "-01:00:00:00"},  // 30 across midnight, an hour behind
    };
    for (const TimeOfDayCase& c : cases) {
        const FrameRate& rate = frameRateForTag(c.tag);
        SCOPED_TRACE(std::string(rate.title) + " from " + std::to_string(c.startNs / 1e9));
        Rig rig(midnight + c.startNs);
        rig.encoder.setFrameRate(rate);
        rig.source->setMode(TimeMode::Utc);
        const TimecodeOffset offset = *readTypedOffset(c.offset, rate).offset;
        rig.source->setOffset(offset);
        rig.encoder.start();
        const auto sent = rig.runUntil(static_cast<std::size_t>(4 * rate.rate));  // 1 s
        expectCyclesOnTheWallClock(sent, *rig.clock, rate, offset.frames(rate), midnight);
    }
}

TEST(MtcTimeOfDay, LocalTimeCountsFromTheZonesMidnight) {
    const std::int32_t zone = 3600;  // an hour ahead of UTC
    const std::int64_t midnightLocal = ShiftedWallClock::kMidnightNs - zone * kSecondNs;
    auto clock = std::make_shared<ShiftedWallClock>(midnightLocal - 500'000'000, zone);
    auto source = std::make_shared<TimeSource>(clock);
    source->setMode(TimeMode::LocalTime);
    auto recording = std::make_shared<Recording>();
    MTCEncoderObject encoder(std::make_unique<RecordingOutput>(recording));
    encoder.setTimeSource(source);
    encoder.setFrameRate(frameRateForTag(2));
    encoder.start();
    test::waitUntil([&] { return recording->quarterFrames().size() >= 100; });
    encoder.stop();
    expectCyclesOnTheWallClock(recording->snapshot(), *clock, frameRateForTag(2), 0,
                               midnightLocal - ShiftedWallClock::kDayNs);
}

TEST(MtcTimeOfDay, AStepOfTheWallClockReAlignsAtTheNextQuarterFrame) {
    const FrameRate& rate = frameRateForTag(6);  // 30
    const std::int64_t midnight = ShiftedWallClock::kMidnightNs;
    for (const std::int64_t step : {std::int64_t{5'250'000'000}, std::int64_t{-70'000'000}}) {
        SCOPED_TRACE("step " + std::to_string(step / 1e6) + " ms");
        Rig rig(midnight + 3600 * kSecondNs);
        rig.encoder.setFrameRate(rate);
        rig.source->setMode(TimeMode::Utc);
        rig.encoder.start();
        test::waitUntil([&] { return rig.recording->quarterFrames().size() >= 20; });
        const std::size_t before = rig.recording->snapshot().size();
        const std::int64_t steppedAt = rig.clock->steadyNs();
        rig.clock->step(step);
        const auto sent = rig.runUntil(before + 100);

        // Nothing more on the old schedule: the next message is a full frame, due
        // within a frame of the step, and the quarter frames go on from the new time.
        std::size_t first = before;
        while (first < sent.size() && sent[first].message.dueNs < steppedAt &&
               sent[first].message.bytes[0] == 0xF1) {
            ++first;
        }
        ASSERT_LT(first, sent.size());
        EXPECT_EQ(sent[first].message.bytes[0], 0xF0) << "no full frame at the re-alignment";
        // The loop notices at its next piece and goes on at the next quarter of
        // a frame (18 ms at 30 fps); a loaded machine may hold the loop back
        // for a while, which this allows for once more.
        EXPECT_LE(sent[first].message.dueNs - steppedAt, 2 * kSecondNs / 30) << "re-aligned late";
        expectCyclesOnTheWallClock(std::vector<Sent>(sent.begin() + first, sent.end()), *rig.clock,
                                   rate, 0, midnight);
    }
}

}  // namespace
}  // namespace vq
