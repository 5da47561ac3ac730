/*
 * Checks how an output is read from its one-line text, KIND:KEY=VALUE,..., and written back.
 * Offsets are read on their own first, then whole outputs against a small kind table that says
 * which setting keys each kind takes. A text that is refused yields no config and an exact
 * message, so a change of wording shows up here.
 */
#include <gtest/gtest.h>

#include "engine/OutputText.h"

namespace vq::engine {
namespace {

// The factories are null because reading text makes no encoder. The order of the rows matters: the
// message for an unknown kind lists them in it.
OutputKindTable kinds() {
    // A setting check returns an empty string to accept a value, or the words that go between the
    // key and "not" in the message. It looks only at the characters, so -18 passes and loud does
    // not.
    auto level = [](std::string_view key, std::string_view value) -> std::string {
        if (key == "level" && value.find_first_not_of("-0123456789.") != std::string_view::npos) {
            return "takes dBFS from -40 to 0";
        }
        return {};
    };
    return OutputKindTable(
        {{0, "ltc", "LTC", "LTC", {"device", "level"}, false, nullptr, level},
         {1, "mtc", "MTC", "MTC", {"port"}, false, nullptr, nullptr},
         {2, "ntc", "NTC", "NTC", {}, true, nullptr, nullptr},
         {3, "artnet", "Art-Net", "Art-Net", {"to", "interface"}, false, nullptr, nullptr}});
}

TEST(OutputOffset, ReadsEveryFormAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<OutputOffset> expected;
    };
    // Milliseconds and frames are kept apart because a frame has no length until a rate is known:
    // +00:00:01;05 becomes 1000 ms and 5 frames. A bare number has no unit and is refused, except
    // 0, and a second part needs its own sign, so 1ms2f fails where +1000ms-2f is read.
    const Case cases[] = {
        {"-40ms", OutputOffset{-40, 0}},
        {"+2f", OutputOffset{0, 2}},
        {"2f", OutputOffset{0, 2}},
        {"-00:00:00:02", OutputOffset{0, -2}},
        {"+00:00:01;05", OutputOffset{1000, 5}},
        {"+1000ms-2f", OutputOffset{1000, -2}},
        {"0", OutputOffset{}},
        {"-10000ms", OutputOffset{-10000, 0}},
        {"", std::nullopt},
        {"40", std::nullopt},
        {"-40 ms", std::nullopt},
        {"+ms", std::nullopt},
        {"1ms2f", std::nullopt},
        {"+00:61:00:00", std::nullopt},
        {"-3600000ms", std::nullopt},  // an hour is beyond what an output is shifted by
        {"+99999999999999999999ms", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readOutputOffset(c.text), c.expected) << c.text;
    }
}

TEST(OutputOffset, CountsFramesAtTheOutputsRateAndMillisecondsAsThemselves) {
    const OutputOffset offset{-40, 2};
    // -40 ms and two frames of 40 ms give +40 ms at 25; at 29.97 the same offset is about 26.7 ms.
    EXPECT_DOUBLE_EQ(offset.seconds(frameRateForTag(2)), -0.040 + 2.0 / 25.0);
    EXPECT_DOUBLE_EQ(offset.seconds(frameRateForTag(3)), -0.040 + 2.0 * 1001.0 / 30000.0);
    EXPECT_EQ(readOutputOffset(offset.text()), offset);
}

TEST(OutputText, ReadsKindsWithTheirSettings) {
    const OutputKindTable table = kinds();
    const auto ltc = readOutputText("ltc:device=JACK: system,level=-18,offset=-40ms", table);
    ASSERT_TRUE(ltc.config) << ltc.error;
    EXPECT_EQ(ltc.config->kind, "ltc");
    // Only the first colon ends the kind; a later one belongs to the value.
    EXPECT_EQ(ltc.config->setting("device"), "JACK: system");
    EXPECT_EQ(ltc.config->setting("level"), "-18");
    EXPECT_EQ(ltc.config->offset, (OutputOffset{-40, 0}));
    // Left unset rather than filled with a default, so that the output can follow the engine's
    // rate.
    EXPECT_FALSE(ltc.config->rateTag);

    const auto artnet = readOutputText("artnet:to=10.0.0.5,to=10.0.0.6,fps=29.97df", table);
    ASSERT_TRUE(artnet.config) << artnet.error;
    // A key given twice keeps both values, in the order written.
    EXPECT_EQ(artnet.config->settingAll("to"), (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}));
    EXPECT_EQ(artnet.config->rateTag, 3);

    const auto ntc = readOutputText("ntc", table);
    ASSERT_TRUE(ntc.config);
    EXPECT_TRUE(ntc.config->enabled);
    EXPECT_TRUE(ntc.config->settings.empty());
}

TEST(OutputText, NamesWhatItDoesNotTake) {
    const OutputKindTable table = kinds();
    struct Case {
        const char* text;
        const char* error;
    };
    // Apart from the unknown kind, each message starts with the kind, so a user with several
    // outputs can tell which text is meant.
    const Case cases[] = {
        {"dmx", "unknown output kind 'dmx' (takes ltc, mtc, ntc, artnet)"},
        {"mtc:device=x", "mtc: unknown key 'device' (mtc takes offset, fps, enabled, port)"},
        {"ltc:offset=soon",
         "ltc: offset takes a signed time under an hour (-40ms, +2f or "
         "-00:00:00:02), not 'soon'"},
        {"ltc:fps=60", "ltc: fps takes 23.976, 24, 25, 29.97df, 29.97, 30df, 30, not '60'"},
        {"ltc:level=loud", "ltc: level takes dBFS from -40 to 0, not 'loud'"},
        {"ltc:level", "ltc: 'level' is not KEY=VALUE"},
        {"ntc:enabled=yes", "ntc: enabled takes 1 or 0, not 'yes'"},
    };
    for (const Case& c : cases) {
        const ReadOutput read = readOutputText(c.text, table);
        EXPECT_FALSE(read.config) << c.text;
        EXPECT_EQ(read.error, c.error);
    }
}

TEST(OutputText, TextReadsBackToTheSameOutput) {
    const OutputKindTable table = kinds();
    OutputConfig config;
    config.kind = "ltc";
    config.enabled = false;
    config.offset = {-40, 2};
    // Tag 0 is a real rate and must not be dropped as if none were set.
    config.rateTag = 0;
    // The name holds a comma, which would otherwise end the value, and one backslash, so both have
    // to survive the writing and the reading.
    config.settings = {{"device", "PulseAudio: Out, left\\right"}, {"level", "-18"}};
    const ReadOutput read = readOutputText(outputText(config), table);
    ASSERT_TRUE(read.config) << read.error << " in " << outputText(config);
    EXPECT_EQ(*read.config, config);
}

}  // namespace
}  // namespace vq::engine
