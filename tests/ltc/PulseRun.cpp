/*
 * Plays LTC into a PulseAudio sink, records the sink's monitor and judges the decoded frames.
 * playIntoSink() makes one run: it finds the device, starts the recorder and the fault log, and
 * only then opens the encoder's output. The recording goes through decodeAll() to
 * faultAfterStartUp(), which checks count, order and spacing. expectAWholeRun() repeats such runs,
 * handing on each fault together with the under-runs that may excuse it.
 */
#include "PulseRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <regex>
#include <string>

#include "ParecCapture.h"
#include "ServerFaultLog.h"
#include "TimedRun.h"
#include "core/TimecodeText.h"
#include "ltc/LTCEncoderObject.h"

namespace vq::testing {
namespace {

// What is wrong with a run of decoded frames that should count up by one from
// `first` at 25 fps; empty when nothing is.
std::string faultIn(const std::vector<DecodedFrame>& frames, long long first) {
    // Stops at the first wrong frame. A gap and a repeat both show here, as the wanted index
    // depends only on the position in the list.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const long long index = frameIndex(frames[i].time, 25, false);
        if (index != first + static_cast<long long>(i)) {
            return "frame " + std::to_string(i) + " is " + std::to_string(index) + ", wanted " +
                   std::to_string(first + static_cast<long long>(i));
        }
    }
    return {};
}

}  // namespace

std::uint32_t deviceNamed(const std::string& name) {
    for (const AudioDeviceEntry& entry :
         LTCEncoderObject::allAudioDeviceOutputNamesAndIDs(nullptr)) {
        if (entry.name == name) {
            return entry.identifier;
        }
    }
    return 0;
}

std::string faultAfterStartUp(const std::vector<DecodedFrame>& frames, long long first,
                              int lostAtStart, double sampleRate, std::size_t leastFrames) {
    // The one extra frame is the decoder's lock-on: from 15000 with 5 lost at the start, 15006 is
    // the first frame that must be there.
    const long long settled = first + 1 + lostAtStart;
    std::vector<DecodedFrame> rest;
    for (const DecodedFrame& frame : frames) {
        // Once one settled frame is in, all later ones are kept whatever their index, so that a
        // jump back reaches faultIn() and is not filtered out.
        if (frameIndex(frame.time, 25, false) >= settled || !rest.empty()) {
            rest.push_back(frame);
        }
    }
    if (frames.empty() || frameIndex(frames.front().time, 25, false) < first) {
        return "nothing from frame " + std::to_string(first) + " on";
    }
    if (rest.size() < leastFrames) {
        return "only " + std::to_string(rest.size()) + " frames after the start-up";
    }
    if (std::string fault = faultIn(rest, settled); !fault.empty()) {
        return fault;
    }
    // n frames have n - 1 gaps, so `leastFrames` must be at least 2. At 48000 Hz a frame is 1920
    // samples and 0.5 % allows about 9.6 either way; a signal rendered for 44100 Hz has 1764 and
    // fails.
    const double spacing = static_cast<double>(rest.back().startSample - rest.front().startSample) /
                           static_cast<double>(rest.size() - 1);
    if (std::abs(spacing * 25.0 / sampleRate - 1.0) > 0.005) {
        return "frames are " + std::to_string(spacing) + " samples apart, wanted " +
               std::to_string(sampleRate / 25.0);
    }
    return {};
}

std::vector<unsigned int> sinkInputRates() {
    std::vector<unsigned int> rates;
    FILE* pactl = popen("pactl list sink-inputs short", "r");
    if (pactl == nullptr) {
        return rates;
    }
    char line[512];
    const std::regex rate("([0-9]+)Hz");
    while (std::fgets(line, sizeof line, pactl) != nullptr) {
        std::cmatch match;
        // A row's sample specification ends in the rate, so "48000Hz" gives 48000; rows without
        // one are skipped.
        if (std::regex_search(line, match, rate)) {
            rates.push_back(static_cast<unsigned int>(std::stoul(match[1])));
        }
    }
    pclose(pactl);
    return rates;
}

PlayedRun playIntoSink(const std::string& device, const std::string& monitor, int lostAtStart) {
    PlayedRun run;
    const std::uint32_t identifier = deviceNamed(device);
    if (identifier == 0) {
        run.fault = device + " is not listed";
        return run;
    }
    LTCEncoderObject encoder(nullptr);
    encoder.setVolume(1.0f);
    encoder.setFrameRate(frameRateForTag(2));  // 25
    encoder.setCurrentTimeSeconds(600.0);      // 00:10:00:00
    // Recording starts before the output opens, so that the first frames are not missed; the fault
    // log starts here too, to leave out anything logged earlier.
    ParecCapture capture(monitor, 48000);
    ServerFaultLog serverFaults = ServerFaultLog::pulseServer();
    encoder.setAudioDeviceID(identifier);
    EXPECT_EQ(encoder.statusText(), "");
    EXPECT_EQ(encoder.outputName(), device);
    EXPECT_EQ(encoder.samplerate(), 48000.0) << "the sink's own rate, not resampled";
    // The stream's start-up, then a little over three seconds (four at least).
    const std::vector<float> samples = capture.record(std::max(4.0, 3.2 + lostAtStart / 25.0));
    // Asked while the encoder still plays, since a stopped stream is no longer listed. Another
    // client's stream on this server would fail the comparison.
    EXPECT_EQ(sinkInputRates(), std::vector<unsigned int>{48000}) << "as the server sees it";
    // Before the stop, whose draining the server may log as an under-run too.
    run.underruns = encoder.outputUnderruns() + serverFaults.take();
    encoder.stop();
    run.fault =
        faultAfterStartUp(decodeAll(samples, 48000.0, 25.0), 600 * 25, lostAtStart, 48000.0, 70);
    return run;
}

void expectAWholeRun(const std::function<PlayedRun()>& play, int attempts) {
    test::expectOnTimeOrShownLate(
        [&] {
            // Each attempt plays afresh. An empty second text means no under-run was seen, so a
            // fault in that run has no excuse.
            const PlayedRun run = play();
            return test::TimedRun{
                run.fault,
                run.underruns == 0 ? "" : std::to_string(run.underruns) + " under-runs or xruns"};
        },
        attempts);
}

}  // namespace vq::testing
