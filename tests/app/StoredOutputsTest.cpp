/*
 * Writes old single-output preferences for one kind after another, then builds a fresh
 * ViewController on them and looks at the outputs its engine holds. The same keys are written each
 * time; only the stored kind changes, and a check per kind confirms the encoder's type and, for
 * LTC and Art-Net, its settings.
 */
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "Sandbox.h"
#include "app/SystemOutputKinds.h"
#include "app/ViewController.h"
#include "artnet/ArtNetEncoderObject.h"
#include "jackio/JackSession.h"
#include "ltc/LTCEncoderObject.h"
#include "mtc/MTCEncoderObject.h"
#include "ntc/NTCEncoderObject.h"
#include "prefs/PreferenceKeys.h"
#include "prefs/UserDefaultsUtil.h"

namespace vq::test {
namespace {

// A preferences file written before there were sets: one kind, with that
// kind's settings under its old keys. It opens as a set of one output of that
// kind, made with those settings.
TEST(StoredOutputs, AnOldFileOfEachKindOpensAsOneOutputWithItsSettings) {
    VQ_REQUIRE_SANDBOX();
    struct Case {
        // The number stored under the old key; name is the same kind as the output's config spells
        // it.
        int kind;
        const char* name;
        std::function<void(TimecodeEncoder&)> check;
    };
    const Case cases[] = {
        {0, "ltc",
         [](TimecodeEncoder& e) {
             // A cast to a reference throws std::bad_cast for another type, so this line also
             // checks the kind.
             auto& ltc = dynamic_cast<LTCEncoderObject&>(e);
             EXPECT_FLOAT_EQ(ltc.volume(), 0.25f);
         }},
        {1, "mtc",
         [](TimecodeEncoder& e) { EXPECT_NE(dynamic_cast<MTCEncoderObject*>(&e), nullptr); }},
        {2, "ntc",
         [](TimecodeEncoder& e) { EXPECT_NE(dynamic_cast<NTCEncoderObject*>(&e), nullptr); }},
        {3, "artnet",
         [](TimecodeEncoder& e) {
             const artnet::ArtNetSettings settings =
                 dynamic_cast<ArtNetEncoderObject&>(e).settings();
             EXPECT_EQ(settings.interfaceName, "lo");
             EXPECT_EQ(settings.unicast, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
         }},
    };
    auto jack = std::make_shared<jackio::JackSession>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each round empty, so nothing left by the previous controller is read.
        clearPreferences();
        UserDefaultsUtil::saveInt(c.kind, prefs::kEncoderType);
        UserDefaultsUtil::saveFloat(0.25f, prefs::kEncoderVolume);
        UserDefaultsUtil::saveString("lo", prefs::kArtNetInterface);
        // One string holds both addresses, split at the space.
        UserDefaultsUtil::saveString("127.0.0.1 127.0.0.2", prefs::kArtNetUnicast);
        ViewController controller(systemOutputKinds(jack));
        controller.viewDidLoad();
        const auto outputs = controller.engine().outputs();
        // An ASSERT, because front() below needs an element.
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_EQ(outputs.front().config.kind, c.name);
        EXPECT_TRUE(outputs.front().config.settings.empty()) << "the old keys stay the settings";
        ASSERT_NE(outputs.front().encoder, nullptr);
        c.check(*outputs.front().encoder);
    }
}

}  // namespace
}  // namespace vq::test
