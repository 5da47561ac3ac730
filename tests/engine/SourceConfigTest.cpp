/*
 * Checks how a timecode source is read from its one-line text and written back in its shortest
 * form. The caller passes the kinds it accepts, and both the reading and the messages depend on
 * that list. Accepted texts go through a full round trip; refused ones must give no config and an
 * exact message.
 */
#include <gtest/gtest.h>

#include "engine/SourceConfig.h"

namespace vq::engine {
namespace {

constexpr SourceKind kEvery[] = {SourceKind::Free, SourceKind::TimeOfDay, SourceKind::Ltc,
                                 SourceKind::Mtc,  SourceKind::ArtNet,    SourceKind::Ntc};

TEST(SourceText, ReadsEachKindsKeysAndWritesThemBack) {
    struct Case {
        const char* text;
        const char* written;  // the text it is stored as (defaults left out)
    };
    // The two columns differ where a default was spelled out: zone=local, lock=3, freewheel=1,
    // after=stop and a zero offset are all dropped. The other values are written as they came,
    // with a comma in a name still escaped.
    const Case cases[] = {
        {"free", "free"},
        {"tod", "tod"},
        {"tod:zone=utc", "tod:zone=utc"},
        {"tod:zone=local", "tod"},
        {"ltc", "ltc"},
        {"ltc:port=system:capture_1", "ltc:port=system:capture_1"},
        {"ltc:port=a:b,offset=-01:00:00:00,lock=5,freewheel=2.5,after=run",
         "ltc:port=a:b,offset=-01:00:00:00,lock=5,freewheel=2.5,after=run"},
        {"ltc:lock=3,freewheel=1,after=stop,offset=+00:00:00:00", "ltc"},
        {"mtc:port=midi:out,offset=+00:00:00:29", "mtc:port=midi:out,offset=+00:00:00:29"},
        {"artnet:interface=eth0,freewheel=0", "artnet:interface=eth0,freewheel=0"},
        {"ntc:interface=veth1,freewheel=30", "ntc:interface=veth1,freewheel=30"},
        {"ltc:port=odd\\,name", "ltc:port=odd\\,name"},
    };
    for (const Case& c : cases) {
        const ReadSource read = readSourceText(c.text, kEvery);
        ASSERT_TRUE(read.config) << c.text << ": " << read.error;
        EXPECT_EQ(sourceText(*read.config), c.written) << c.text;
        // Reading the shortened text must give an equal config, which shows that leaving out
        // defaults loses nothing.
        EXPECT_EQ(readSourceText(sourceText(*read.config), kEvery).config, read.config) << c.text;
    }
    const auto chased = readSourceText("ltc:port=a:b,offset=-01:00:00:02,lock=5,after=run", kEvery);
    ASSERT_TRUE(chased.config);
    EXPECT_EQ(chased.config->port, "a:b");
    EXPECT_EQ(chased.config->chase.lockFrames, 5);
    EXPECT_EQ(chased.config->chase.after, ChaseAfter::Run);
    // The sign covers the whole label, frames included: one hour at 25 is 90000 frames, so the
    // offset is -90002.
    EXPECT_EQ(chased.config->chase.offset.frames(frameRateForTag(2)), -(25 * 3600 + 2));
}

TEST(SourceText, SaysWhatItDoesNotTake) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Limits are tested just outside the range, such as lock=0 and freewheel=31. The nan case
    // matters because comparisons with it are false, so a check for below 0 or above 30 alone
    // would let it through.
    const Case cases[] = {
        {"tape", "unknown source 'tape' (takes free, tod, ltc, mtc, artnet or ntc)"},
        {"free:lock=3", "free: unknown key 'lock' (free takes none)"},
        {"tod:lock=3", "tod: unknown key 'lock' (tod takes zone)"},
        {"tod:zone=mars", "tod: zone takes local or utc, not 'mars'"},
        {"ltc:interface=eth0",
         "ltc: unknown key 'interface' (ltc takes port, offset, lock, freewheel, after)"},
        {"ltc:lock=0", "ltc: lock takes 1 to 100 frames, not '0'"},
        {"ltc:lock=2.5", "ltc: lock takes 1 to 100 frames, not '2.5'"},
        {"ltc:freewheel=31", "ltc: freewheel takes 0 to 30 seconds, not '31'"},
        {"ltc:freewheel=nan", "ltc: freewheel takes 0 to 30 seconds, not 'nan'"},
        {"ltc:after=pause", "ltc: after takes stop or run, not 'pause'"},
        {"ltc:offset=soon",
         "ltc: offset takes a signed label within a day (-01:00:00:00), not 'soon'"},
        {"ltc:port", "ltc: 'port' is not KEY=VALUE"},
        {"ltc:port=", "ltc: port takes a name, not nothing"},
    };
    for (const Case& c : cases) {
        const ReadSource read = readSourceText(c.text, kEvery);
        EXPECT_FALSE(read.config) << c.text;
        EXPECT_EQ(read.error, c.error) << c.text;
    }
    // A kind that exists but is not in the caller's list is refused like an unknown one, and the
    // message offers only what the caller takes.
    const SourceKind some[] = {SourceKind::Free, SourceKind::Ltc};
    EXPECT_EQ(readSourceText("mtc", some).error, "unknown source 'mtc' (takes free or ltc)");
}

}  // namespace
}  // namespace vq::engine
