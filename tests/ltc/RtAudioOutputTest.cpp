/*
 * Checks two decisions behind the RtAudio output, with no audio device opened: which stream errors
 * end a stream, and in what order sample rates are tried. Both tests are tables passed through a
 * free function, and each failure prints the text of its row.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ltc/RtAudioOutput.h"

namespace vq {
namespace {

struct RateCase {
    const char* what;
    unsigned int deviceRate;
    std::vector<unsigned int> listed;
    unsigned int currentRate;
    // The whole list in order: a rate that is missing, repeated or out of place fails the case.
    std::vector<unsigned int> wanted;
};

// What RtAudio lists for every PulseAudio sink, whatever the sink's own rate.
const std::vector<unsigned int> kPulseList{8000, 16000, 22050, 32000, 44100, 48000, 96000, 192000};

// What RtAudio 5 reports from a running stream's thread, as it words it: only
// the under-run it recovered from leaves a stream that plays.
TEST(RtAudioErrors, OnlyARecoveredUnderrunKeepsTheStream) {
    struct Case {
        RtAudioError::Type type;
        const char* text;
        bool ends;
    };
    // Neither type nor text is enough alone. The same under-run text ends the stream as a
    // SYSTEM_ERROR, and a warning that mentions an under-run ends it when preparing the device
    // again failed.
    const Case cases[] = {
        {RtAudioError::WARNING, "RtApiAlsa::callbackEvent: audio write error, underrun.", false},
        {RtAudioError::WARNING,
         "RtApiAlsa::callbackEvent: error preparing device after underrun, No such device.", true},
        {RtAudioError::WARNING,
         "RtApiAlsa::callbackEvent: error, current state is DISCONNECTED, No such device.", true},
        {RtAudioError::WARNING,
         "RtApiPulse::callbackEvent: audio write error, Connection terminated.", true},
        {RtAudioError::SYSTEM_ERROR, "RtApiAlsa::callbackEvent: audio write error, underrun.",
         true},
        {RtAudioError::DRIVER_ERROR, "RtApiPulse::startStream: error", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rtAudioErrorEndsStream(c.type, c.text), c.ends) << c.text;
    }
}

// The device's rate leads only if it is listed: 24000 comes first in the third case and is absent
// in the fourth, where the signal's listed 44100 leads instead. Listed rates go before unlisted
// ones, so 88200 and 176400 come last with kPulseList. 8000 is not wanted even where it is both
// listed and the signal's rate.
TEST(SampleRateCandidates, DeviceRateFirstThenListedThenTheRest) {
    const RateCase cases[] = {
        {"a sink at 48000, the signal at 44100",
         48000,
         kPulseList,
         44100,
         {48000, 44100, 96000, 32000, 192000, 22050, 16000, 88200, 176400}},
        {"a device of one rate, the signal at another",
         44100,
         {44100},
         48000,
         {44100, 48000, 96000, 88200, 32000, 192000, 176400, 22050, 16000}},
        {"the device's own uncommon rate",
         24000,
         {24000, 48000},
         44100,
         {24000, 48000, 44100, 96000, 88200, 32000, 192000, 176400, 22050, 16000}},
        {"a device rate not in its list",
         24000,
         kPulseList,
         44100,
         {44100, 48000, 96000, 32000, 192000, 22050, 16000, 88200, 176400}},
        {"a signal rate too low for LTC",
         48000,
         {8000, 48000},
         8000,
         {48000, 44100, 96000, 88200, 32000, 192000, 176400, 22050, 16000}},
        {"nothing probed",
         0,
         {},
         44100,
         {48000, 44100, 96000, 88200, 32000, 192000, 176400, 22050, 16000}},
    };
    for (const RateCase& c : cases) {
        EXPECT_EQ(sampleRateCandidates(c.deviceRate, c.listed, c.currentRate), c.wanted) << c.what;
    }
}

}  // namespace
}  // namespace vq
