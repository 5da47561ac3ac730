#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/LevelSlider.h"
#include "ltc/LTCEncoderObject.h"

namespace vq::test {
namespace {

// The stored level (0..1) has meant -40..0 dBFS all along; the slider now
// speaks dBFS and must land on the same stored values.
TEST(LevelScale, DbfsAndStoredLevelMapBothWays) {
    struct Case {
        float dbfs, level;
    };
    for (const Case c : {Case{-40.0f, 0.0f}, Case{-18.0f, 0.55f}, Case{-8.0f, 0.8f},
                         Case{-6.0f, 0.85f}, Case{0.0f, 1.0f}}) {
        EXPECT_FLOAT_EQ(LTCEncoderObject::dbfsToLevel(c.dbfs), c.level) << c.dbfs;
        EXPECT_FLOAT_EQ(LTCEncoderObject::levelToDbfs(c.level), c.dbfs) << c.level;
    }
    // Outside the scale: held at its ends.
    EXPECT_EQ(LTCEncoderObject::dbfsToLevel(-60.0f), 0.0f);
    EXPECT_EQ(LTCEncoderObject::dbfsToLevel(6.0f), 1.0f);
    EXPECT_EQ(LTCEncoderObject::levelToDbfs(1.5f), 0.0f);
}

TEST(LevelScale, SliderStepsHalfDecibelsAndShowsDb) {
    LevelSlider slider;
    double last = 1.0;
    QObject::connect(&slider, &LevelSlider::dbfsChanged, [&last](double dbfs) { last = dbfs; });
    struct Case {
        double set, shown;
        const char* text;
    };
    for (const Case c :
         {Case{-18.0, -18.0, "\u221218.0 dBFS"}, Case{-17.3, -17.5, "\u221217.5 dBFS"},
          Case{0.0, 0.0, "0.0 dBFS"}, Case{-40.0, -40.0, "\u221240.0 dBFS"},
          Case{-55.0, -40.0, "\u221240.0 dBFS"}}) {
        slider.setDbfs(c.set);
        EXPECT_EQ(slider.dbfs(), c.shown) << c.set;
        EXPECT_EQ(LevelSlider::dbfsText(slider.dbfs()), QString::fromUtf8(c.text)) << c.set;
    }
    slider.setDbfs(-6.0);
    EXPECT_EQ(last, -6.0);
}

}  // namespace
}  // namespace vq::test
