#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "LtcTestSupport.h"
#include "core/TimecodeText.h"
#include "ltc/LTCEncoderObject.h"
#include "prefs/PreferenceKeys.h"
#include "prefs/UserDefaultsUtil.h"

namespace vq {
namespace {

using testing::DecodedFrame;

const bool kPreferencesIsolated = [] {
    testing::isolatePreferences();
    return true;
}();

constexpr std::uint32_t kBuffer = 256;

// An encoder without any audio device: the tests pull samples themselves.
class LtcRender : public ::testing::Test {
  protected:
    // Full scale: at the -40 dBFS of a new encoder the decoder hears nothing.
    void SetUp() override { encoder.setVolume(1.0f); }

    std::vector<float> render(std::uint32_t frames, int buffers = 1) {
        std::vector<float> out(static_cast<std::size_t>(frames) * buffers, -7.0f);
        for (int b = 0; b < buffers; ++b) {
            EXPECT_EQ(encoder.renderAudioForList(out.data() + static_cast<std::size_t>(b) * frames,
                                                 frames),
                      0);
        }
        return out;
    }
    // Renders about `seconds` of audio in buffers of kBuffer frames.
    std::vector<float> renderSeconds(double seconds) {
        return render(kBuffer, static_cast<int>(seconds * encoder.samplerate() / kBuffer));
    }
    std::vector<DecodedFrame> decode(const std::vector<float>& samples, double fps) const {
        return testing::decodeAll(samples, encoder.samplerate(), fps);
    }

    LTCEncoderObject encoder{nullptr};
};

bool allZero(const std::vector<float>& samples, std::size_t from = 0,
             std::size_t count = SIZE_MAX) {
    const auto end = samples.begin() + static_cast<std::ptrdiff_t>(std::min(
                                           samples.size(), from + std::min(count, samples.size())));
    return std::all_of(samples.begin() + static_cast<std::ptrdiff_t>(from), end,
                       [](float s) { return s == 0.0f; });
}

std::string text(const SMPTETimecode& t) {
    return formatTimecode(t.hours, t.mins, t.secs, t.frame);
}

// Every decoded frame follows the previous one; returns the first mismatch.
::testing::AssertionResult consecutive(const std::vector<DecodedFrame>& frames, int nominalFps,
                                       bool dropFrame, long long firstIndex) {
    if (frames.empty()) {
        return ::testing::AssertionFailure() << "nothing decoded";
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const long long index = testing::frameIndex(frames[i].time, nominalFps, dropFrame);
        if (index != firstIndex + static_cast<long long>(i)) {
            return ::testing::AssertionFailure()
                   << "frame " << i << " is " << text(frames[i].time) << ", expected index "
                   << firstIndex + static_cast<long long>(i);
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(LtcRender, FirstBufferIsSilentThenLtcPlaysFromZero) {
    const std::vector<float> first = render(kBuffer);
    EXPECT_TRUE(allZero(first));
    EXPECT_GE(encoder.queuedSamples(), 2u * kBuffer);
    EXPECT_EQ(encoder.silentBuffers(), 1u);

    const std::vector<float> rest = renderSeconds(2.0);
    EXPECT_FALSE(allZero(rest, 0, kBuffer)) << "the second buffer must carry LTC";
    EXPECT_EQ(encoder.silentBuffers(), 1u) << "steady running must never run short";
    const auto frames = decode(rest, 30.0);
    EXPECT_GE(frames.size(), 55u);
    EXPECT_TRUE(consecutive(frames, 30, false, 0));
}

TEST_F(LtcRender, QueueOfExactlyNGivesSilenceAndKeepsItsSamples) {
    std::vector<float> stream = render(kBuffer);
    const std::size_t queued = encoder.queuedSamples();
    const std::vector<float> exact = render(static_cast<std::uint32_t>(queued));
    EXPECT_TRUE(allZero(exact));
    EXPECT_GT(encoder.queuedSamples(), queued) << "the queue is topped up";
    // The kept samples play next: the stream decodes without a gap from 0.
    const std::vector<float> rest = renderSeconds(1.0);
    const auto frames = decode(rest, 30.0);
    EXPECT_TRUE(consecutive(frames, 30, false, 0));
}

TEST_F(LtcRender, BuffersLargerThanOnePieceStayContinuous) {
    render(kBuffer);
    const std::vector<float> big = render(3 * LTCEncoderObject::kMaxRenderFrames + 100, 3);
    const auto frames = decode(big, 30.0);
    ASSERT_FALSE(frames.empty());
    // The decoder may need the first frame after a long silence to lock on.
    const long long first = testing::frameIndex(frames.front().time, 30, false);
    EXPECT_LE(first, 1);
    EXPECT_GE(frames.size(), 40u);
    EXPECT_TRUE(consecutive(frames, 30, false, first));
}

TEST_F(LtcRender, LevelMapsOntoDbfsAndIsStored) {
    struct Case {
        float volume;
        double dbfs;
    };
    for (const Case c : {Case{1.0f, 0.0}, Case{0.8f, -8.0}, Case{0.0f, -40.0}}) {
        SCOPED_TRACE(c.volume);
        encoder.setVolume(c.volume);
        EXPECT_EQ(encoder.volume(), c.volume);
        EXPECT_EQ(UserDefaultsUtil::getFloatForKey(prefs::kEncoderVolume, -1.0f), c.volume);
        encoder.setCurrentTimeSeconds(0.0);  // drop samples queued at the old level
        render(kBuffer);
        const std::vector<float> samples = renderSeconds(0.5);
        const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
        const double amplitude = (static_cast<double>(*hi) - *lo) / 2.0;
        // One 8-bit step of libltc's samples is 2/255 on our scale.
        EXPECT_NEAR(amplitude, std::pow(10.0, c.dbfs / 20.0), 2.0 / 255.0);
        if (c.volume > 0.5f) {
            EXPECT_TRUE(consecutive(decode(samples, 30.0), 30, false, 0));
        }
    }
    EXPECT_FLOAT_EQ(LTCEncoderObject::map(0.8f, 0, 1, -40, 0), -8.0f);
    EXPECT_EQ(LTCEncoderObject::map(5.0f, 1, 1, -3, 9), -3.0f);
    EXPECT_EQ(LTCEncoderObject::map(2.0f, 0, 1, -40, 0), 40.0f) << "no clamping";
}

// The parity bit sits at bit 59 at 25 frames and at bit 27 at 24 and 30 (film
// readers look where 30's do); the other position stays clear.
TEST_F(LtcRender, TvStandardFollowsTheRate) {
    for (const FrameRate& rate : frameRates()) {
        SCOPED_TRACE(rate.title);
        const bool is625 = rate.nominal == 25;
        encoder.setFrameRate(rate);
        encoder.setCurrentTimeSeconds(0.0);
        render(kBuffer);
        const auto frames = decode(renderSeconds(2.0), rate.rate);
        ASSERT_GE(frames.size(), 40u);
        std::set<unsigned> bit27, bit59;
        for (const DecodedFrame& f : frames) {
            bit27.insert(f.frame.biphase_mark_phase_correction);
            bit59.insert(f.frame.binary_group_flag_bit2);
        }
        EXPECT_EQ(bit59.size(), is625 ? 2u : 1u);
        EXPECT_EQ(bit27.size(), is625 ? 1u : 2u);
    }
}

TEST_F(LtcRender, FramesCarryNoWallClockFlag) {
    // libltc 1.3.2 sets BGF1 ("time is wall clock") for LTC_TC_CLOCK only when
    // it is also told not to touch the flags, so the frames go out with it clear.
    render(kBuffer);
    for (const DecodedFrame& f : decode(renderSeconds(1.0), 30.0)) {
        EXPECT_EQ(f.frame.binary_group_flag_bit1, 0u);
    }
}

TEST_F(LtcRender, PauseRepeatsTheHeldFrameAndUnpauseCountsOn) {
    encoder.setFrameRate(frameRateForTag(2));  // 25
    render(kBuffer);
    renderSeconds(1.0);
    encoder.pause();
    const double held = encoder.currentTimeSeconds();
    const std::string heldText = *encoder.currentTimeString();
    const std::vector<float> paused = renderSeconds(2.0);
    EXPECT_EQ(encoder.currentTimeSeconds(), held);
    EXPECT_EQ(*encoder.currentTimeString(), heldText);

    // After what was queued before the pause, only the held frame plays.
    const auto frames = decode(paused, 25.0);
    ASSERT_GE(frames.size(), 40u);
    std::size_t repeats = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (text(frames[i].time) == heldText) {
            for (std::size_t j = i; j < frames.size(); ++j) {
                EXPECT_EQ(text(frames[j].time), heldText) << "decoded frame " << j;
            }
            repeats = frames.size() - i;
            break;
        }
    }
    EXPECT_GE(repeats, 40u);
    EXPECT_TRUE(
        consecutive({frames.begin(), frames.end() - static_cast<std::ptrdiff_t>(repeats) + 1}, 25,
                    false, testing::frameIndex(frames.front().time, 25, false)))
        << "frames before the held one still run in order";

    encoder.unpause();
    const auto after = decode(renderSeconds(2.0), 25.0);
    const auto first = std::find_if(after.begin(), after.end(), [&](const DecodedFrame& f) {
        return text(f.time) != heldText;
    });
    ASSERT_NE(first, after.end());
    EXPECT_TRUE(consecutive({first - 1, after.end()}, 25, false,
                            testing::frameIndex((first - 1)->time, 25, false)));
    EXPECT_EQ(testing::frameIndex(first->time, 25, false),
              testing::frameIndex(frames.back().time, 25, false) + 1);
}

TEST_F(LtcRender, SeekWhilePausedChangesTheHeldFrame) {
    encoder.setFrameRate(frameRateForTag(2));  // 25
    render(kBuffer);
    renderSeconds(0.5);
    encoder.pause();
    encoder.setCurrentTimeSeconds(10.5);
    EXPECT_EQ(*encoder.currentTimeString(), "00 : 00 : 10 : 12");
    EXPECT_EQ(encoder.queuedSamples(), 0u);
    EXPECT_TRUE(allZero(render(kBuffer))) << "the queue was emptied";
    const auto frames = decode(renderSeconds(1.0), 25.0);
    ASSERT_GE(frames.size(), 20u);
    for (const DecodedFrame& f : frames) {
        EXPECT_EQ(text(f.time), "00 : 00 : 10 : 12");
    }
    EXPECT_EQ(*encoder.currentTimeString(), "00 : 00 : 10 : 12");
}

// Past a day every label is the hour of the day, as the other outputs and the
// display show it, and the hours run on from there.
TEST_F(LtcRender, PastADaySendsTheHourOfTheDay) {
    encoder.setFrameRate(frameRateForTag(2));  // 25
    render(kBuffer);
    encoder.setCurrentTimeSeconds(26 * 3600.0 - 0.2);  // 25:59:59:20 on the timeline
    EXPECT_EQ(*encoder.currentTimeString(), "01 : 59 : 59 : 20");
    render(kBuffer);
    const auto frames = decode(renderSeconds(1.0), 25.0);
    ASSERT_GE(frames.size(), 20u);
    EXPECT_TRUE(consecutive(frames, 25, false, ((60 + 59) * 60 + 59) * 25 + 20))
        << "from 01:59:59:20 on";
}

TEST_F(LtcRender, SeekWhilePlayingGivesOneSilentBufferThenTheNewPosition) {
    encoder.setFrameRate(frameRateForTag(2));  // 25
    render(kBuffer);
    renderSeconds(0.5);
    const std::uint64_t silentBefore = encoder.silentBuffers();
    encoder.setCurrentTimeSeconds(3723.16);  // 01:02:03:04
    EXPECT_DOUBLE_EQ(encoder.currentTimeSeconds(), 3723.16);
    EXPECT_TRUE(allZero(render(kBuffer)));
    const std::vector<float> rest = renderSeconds(1.0);
    EXPECT_EQ(encoder.silentBuffers(), silentBefore + 1);
    EXPECT_TRUE(consecutive(decode(rest, 25.0), 25, false, ((62 * 60) + 3) * 25 + 4));
}

TimecodeFields fieldsOf(const DecodedFrame& f) {
    return {f.time.hours, f.time.mins, f.time.secs, f.time.frame};
}

std::string labelText(const TimecodeFields& f) {
    return formatTimecode(f.hours, f.minutes, f.seconds, f.frames);
}

// Every decoded frame from `from` on carries the labels that follow `first` at
// `rate` and the rate's drop-frame bit; returns the first mismatch.
::testing::AssertionResult labelsFollow(const std::vector<DecodedFrame>& frames, std::size_t from,
                                        TimecodeFields first, const FrameRate& rate) {
    TimecodeFields want = first;
    for (std::size_t i = from; i < frames.size(); ++i) {
        if (fieldsOf(frames[i]) != want || frames[i].frame.dfbit != (rate.dropFrame ? 1u : 0u)) {
            return ::testing::AssertionFailure()
                   << "decoded frame " << i << " is " << text(frames[i].time) << " (DF bit "
                   << frames[i].frame.dfbit << "), wanted " << labelText(want) << " at "
                   << rate.title;
        }
        want = nextLabel(want, rate);
    }
    return ::testing::AssertionSuccess();
}

// What each entry of the frame-rate chooser sends: the drop-frame bit, the
// label that opens a minute (two labels skipped when drop-frame) and a tenth
// minute (none skipped), and the pace of the frames.
TEST_F(LtcRender, EachRateSendsItsCountingAndPace) {
    for (const FrameRate& rate : frameRates()) {
        SCOPED_TRACE(rate.title);
        encoder.setFrameRate(rate);
        for (const int minute : {1, 10}) {
            const auto last = static_cast<std::uint8_t>(rate.nominal - 1);
            const TimecodeFields before{0, static_cast<std::uint8_t>(minute - 1), 59,
                                        static_cast<std::uint8_t>(last - 2)};
            encoder.setCurrentTimeSeconds(sumFields(before, rate));
            render(kBuffer);  // the seek's silent buffer
            const auto frames = decode(renderSeconds(1.0), rate.rate);
            ASSERT_GE(frames.size(), 20u);
            // The decoder may need the first frame after the silence to lock on.
            const bool firstHeard = fieldsOf(frames.front()) == before;
            EXPECT_TRUE(
                labelsFollow(frames, 0, firstHeard ? before : nextLabel(before, rate), rate));
            const std::size_t opening = firstHeard ? 3 : 2;
            const bool skips = rate.dropFrame && minute % 10 != 0;
            EXPECT_EQ(text(frames[opening - 1].time),
                      labelText({0, static_cast<std::uint8_t>(minute - 1), 59, last}));
            EXPECT_EQ(text(frames[opening].time),
                      labelText({0, static_cast<std::uint8_t>(minute), 0,
                                 static_cast<std::uint8_t>(skips ? 2 : 0)}));
            const double perFrame =
                static_cast<double>(frames.back().startSample - frames.front().startSample) /
                static_cast<double>(frames.size() - 1);
            EXPECT_NEAR(perFrame, encoder.samplerate() / rate.rate, 0.5);
        }
    }
}

// Whatever the two rates, a change while playing goes out at a frame boundary:
// the last frame queued at the old rate, then the frame of that moment at the
// new rate and on from there, with no frame missing, repeated or garbled.
TEST_F(LtcRender, RateChangeWhilePlayingHandsOverAtAFrameBoundary) {
    for (const FrameRate& from : frameRates()) {
        for (const FrameRate& to : frameRates()) {
            if (&from == &to) {
                continue;
            }
            SCOPED_TRACE(std::string(from.title) + " -> " + std::string(to.title));
            encoder.setFrameRate(from);
            encoder.setCurrentTimeSeconds(59.5);  // the hand-over falls near a minute's start
            render(kBuffer);
            std::vector<float> stream = renderSeconds(0.4);
            const double handOver = encoder.currentTimeSeconds();  // first frame not yet queued
            const TimecodeFields lastOld = labelOfFrame(frameAt(handOver, from) - 1, from);
            encoder.setFrameRate(to);
            const TimecodeFields firstNew = labelOfFrame(frameAt(handOver, to), to);
            EXPECT_EQ(*encoder.currentTimeString(), formatTimecode(firstNew, to));
            const std::vector<float> rest = renderSeconds(1.0);
            stream.insert(stream.end(), rest.begin(), rest.end());

            const auto frames = decode(stream, from.rate);
            const auto boundary = std::find_if(frames.begin(), frames.end(), [&](const auto& f) {
                return fieldsOf(f) == lastOld;
            });
            ASSERT_NE(boundary, frames.end()) << labelText(lastOld) << " never went out";
            const auto k = static_cast<std::size_t>(boundary - frames.begin());
            ASSERT_GE(frames.size() - k, 20u);
            EXPECT_TRUE(consecutive(
                {frames.begin(), boundary + 1}, from.nominal, from.dropFrame,
                testing::frameIndex(frames.front().time, from.nominal, from.dropFrame)));
            EXPECT_EQ(boundary->frame.dfbit, from.dropFrame ? 1u : 0u);
            EXPECT_TRUE(labelsFollow(frames, k + 1, firstNew, to));
            // No gap in the signal: the new frame starts where the old one ends,
            // to within a quarter of a bit (the decoder places a start by its
            // first edge, which the new rate's bit length shifts).
            const double oldFrame = encoder.samplerate() / from.rate;
            EXPECT_NEAR(static_cast<double>((boundary + 1)->startSample - boundary->startSample),
                        oldFrame, oldFrame / 80.0 / 4.0);
        }
    }
}

TEST_F(LtcRender, StartWithoutTheDeviceWaitsAndStopStartKeepsThePosition) {
    render(kBuffer);
    renderSeconds(1.0);
    const double position = encoder.currentTimeSeconds();
    const std::size_t queued = encoder.queuedSamples();

    ::testing::internal::CaptureStderr();
    encoder.setAudioDeviceID(0xDEADBEEF);  // nothing has this identifier
    encoder.stop();
    encoder.start();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(encoder.isPlaying()) << "as asked; the output waits for its device";
    EXPECT_EQ(encoder.statusText(),
              "LTC output: waiting for the chosen audio device — not available");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line, not one per try:\n" << err;
    EXPECT_EQ(UserDefaultsUtil::getLongForKey(prefs::kEncoderDevice, 0), 0xDEADBEEFLL);

    EXPECT_EQ(encoder.currentTimeSeconds(), position);
    EXPECT_EQ(encoder.queuedSamples(), queued);
    const std::vector<float> rest = renderSeconds(1.0);
    const auto frames = decode(rest, 30.0);
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(
        consecutive(frames, 30, false, testing::frameIndex(frames.front().time, 30, false)));
    EXPECT_LT(testing::frameIndex(frames.front().time, 30, false), 30 * position)
        << "the queue left before the stop plays first";
}

TEST(LtcEncoderSetUp, NewEncoderMatchesTheContractDefaults) {
    UserDefaultsUtil::resetDefaults();
    LTCEncoderObject encoder(nullptr);
    // Not the first device listed (with no JACK server that is the desktop's
    // speakers, here the sandbox's PulseAudio sink): nowhere, until chosen.
    EXPECT_EQ(encoder.audioDeviceID(),
              audioDeviceIdentifier(AudioBackend::Jack, kJackUnconnectedName));
    EXPECT_FALSE(encoder.isPlaying());
    EXPECT_FALSE(encoder.isPaused());
    EXPECT_EQ(encoder.frameRate().tag, kDefaultFrameRateTag);
    EXPECT_EQ(encoder.volume(), 0.0f);
    EXPECT_EQ(encoder.samplerate(), 44100.0);
    EXPECT_EQ(*encoder.currentTimeString(), "00 : 00 : 00 : 00");
    EXPECT_EQ(encoder.statusText(), "");

    // The stored device is the next encoder's, also when stored as a full
    // 32-bit value that does not fit a signed int.
    UserDefaultsUtil::saveLong(0xF00DF00D, prefs::kEncoderDevice);
    EXPECT_EQ(LTCEncoderObject(nullptr).audioDeviceID(), 0xF00DF00Du);
}

TEST(LtcEncoderSetUp, IsPlayingAnnouncedAroundStartAndStop) {
    std::vector<std::string> seen;  // outlives the encoder, whose teardown announces too
    LTCEncoderObject encoder(nullptr);
    encoder.addObserver("isPlaying", [&](std::string_view key, Change phase) {
        seen.push_back(std::string(key) + (phase == Change::Will ? " will" : " did"));
    });
    encoder.stop();
    EXPECT_EQ(seen, (std::vector<std::string>{"isPlaying will", "isPlaying did", "isPlaying will",
                                              "isPlaying did"}));
}

}  // namespace
}  // namespace vq
