/*
 * Checks that the table of frame rates and the lookups over it agree with each other. The first
 * test walks the table once and finds each entry again by tag and by name; the others cover values
 * the table lacks, the joined list of names and the exact 1000/1001 rates.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/FrameRate.h"

namespace vq {
namespace {

TEST(FrameRate, TagsNamesAndTitlesAreUniqueAndInTagOrder) {
    std::set<std::string_view> names;
    std::set<std::string_view> titles;
    std::int32_t expectedTag = 0;
    for (const FrameRate& r : frameRates()) {
        EXPECT_EQ(r.tag, expectedTag++);
        EXPECT_TRUE(names.insert(r.name).second) << r.name;
        EXPECT_TRUE(titles.insert(r.title).second) << r.title;
        // Addresses are compared here and on the next line, so a lookup has to return the table's
        // own entry; an equal copy would fail.
        EXPECT_EQ(&frameRateForTag(r.tag), &r);
        EXPECT_EQ(frameRateNamed(r.name), &r);
        // Drop-frame counting only exists for 30-frame counts.
        if (r.dropFrame) {
            EXPECT_EQ(r.nominal, 30);
        }
        // LTC readers find the flags by the frames counted, whatever the pace.
        EXPECT_EQ(r.ltcLayout, r.nominal == 24   ? LtcLayout::Film24
                               : r.nominal == 25 ? LtcLayout::Pal25
                                                 : LtcLayout::Ntsc30)
            << r.title;
    }
}

TEST(FrameRate, UnknownTagsAndNamesFallBack) {
    // One below the first tag, one past the last (tags run from 0 to 6) and one far off end at
    // plain 30, whereas an unknown name gives null.
    for (std::int32_t tag : {-1, 7, 1000}) {
        EXPECT_EQ(frameRateForTag(tag).title, "30") << tag;
    }
    EXPECT_EQ(frameRateNamed("29.98"), nullptr);
    EXPECT_EQ(frameRateNamed(""), nullptr);
}

TEST(FrameRate, NamesListedForTextsInTagOrder) {
    EXPECT_EQ(frameRateNames(), "23.976, 24, 25, 29.97df, 29.97, 30df or 30");
    EXPECT_EQ(frameRateNames(", "), "23.976, 24, 25, 29.97df, 29.97, 30df, 30");
}

TEST(FrameRate, NtscRatesRunAtThousandOver1001) {
    EXPECT_DOUBLE_EQ(frameRateForTag(0).rate, 24000.0 / 1001.0);
    EXPECT_DOUBLE_EQ(frameRateForTag(3).rate, 30000.0 / 1001.0);
    EXPECT_TRUE(frameRateForTag(3).dropFrame);
    EXPECT_FALSE(frameRateForTag(4).dropFrame);
}

}  // namespace
}  // namespace vq
