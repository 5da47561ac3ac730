#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryFile>
#include <QWidget>

#include "AppTestSupport.h"
#include "VirtualWallClock.h"
#include "app/AppOptions.h"
#include "app/HeadlessRunner.h"
#include "app/RunOptions.h"
#include "app/ViewController.h"
#include "engine/OutputText.h"
#include "prefs/PreferenceKeys.h"
#include "prefs/UserDefaultsUtil.h"

namespace vq::test {
namespace {

class OutputSetTest : public ::testing::Test {
  protected:
    void SetUp() override { clearPreferences(); }

    std::unique_ptr<ViewController> load() {
        auto controller = std::make_unique<ViewController>(fakeKinds(log_), ViewControls{}, clock_);
        controller->viewDidLoad();
        return controller;
    }

    static engine::OutputConfig config(const char* text) {
        const engine::ReadOutput read =
            engine::readOutputText(text, fakeKinds(nullptr).engineKinds());
        EXPECT_TRUE(read.config) << read.error;
        return read.config.value_or(engine::OutputConfig{});
    }

    std::shared_ptr<FakeLog> log_ = std::make_shared<FakeLog>();
    std::shared_ptr<VirtualWallClock> clock_ = std::make_shared<VirtualWallClock>();
};

// A file written before there were sets names one kind; it loads as a set of
// one output of that kind (an unknown value selects NTC, as it always did).
TEST_F(OutputSetTest, AFileWithoutASetLoadsAsOneOutputOfItsKind) {
    struct Case {
        int stored;
        const char* kind;
    };
    for (const Case c : {Case{kLtc, "ltc"}, Case{kMtc, "mtc"}, Case{kNtc, "ntc"}, Case{7, "ntc"}}) {
        clearPreferences();
        UserDefaultsUtil::saveInt(c.stored, prefs::kEncoderType);
        const auto controller = load();
        const auto configs = controller->engine().configs();
        ASSERT_EQ(configs.size(), 1u) << c.stored;
        EXPECT_EQ(configs.front(), config(c.kind)) << c.stored;
        EXPECT_EQ(controller->kind().name, c.kind);
    }
}

// What the window's list changes is kept whole and read back at the next
// launch; the old key keeps naming the first output's kind for an older
// program.
TEST_F(OutputSetTest, TheSetIsKeptWholeAndTheOldKeyKeepsItsMeaning) {
    {
        const auto controller = load();
        const int first = controller->engine().outputs().front().id;
        ASSERT_EQ(controller->addOutput(config("mtc:fps=24")), "");
        ASSERT_EQ(controller->addOutput(config("ntc")), "");
        ASSERT_EQ(controller->setOutputOffset(first, {-40, 0}), "");
        const int ntc = controller->engine().outputs().back().id;
        ASSERT_EQ(controller->setOutputEnabled(ntc, false), "");
        EXPECT_NE(controller->removeOutput(999), "");
    }
    const auto again = load();
    const std::vector<engine::OutputConfig> expected = {
        config("ltc:offset=-40ms"), config("mtc:fps=24"), config("ntc:enabled=0")};
    EXPECT_EQ(again->engine().configs(), expected);
    EXPECT_EQ(UserDefaultsUtil::getIntForKey(prefs::kEncoderType, -1), kLtc);

    // The last output stays: a set of none would send nothing with no way back.
    again->setKind(kMtc);
    EXPECT_EQ(again->engine().configs(), std::vector{config("mtc")});
    EXPECT_NE(again->removeOutput(again->engine().outputs().front().id), "");
    EXPECT_EQ(again->engine().outputs().size(), 1u);
}

// The command line's outputs are this run's: the stored set stays as it was,
// and the stored set is never made (no encoder of it exists, even briefly).
TEST_F(OutputSetTest, TheCommandLinesOutputsAreThisRunsOnly) {
    UserDefaultsUtil::saveString("mtc\nntc", prefs::kOutputs);
    auto controller = std::make_unique<ViewController>(fakeKinds(log_), ViewControls{}, clock_);
    controller->setOutputs({config("ltc"), config("ltc:offset=+2f")});
    controller->viewDidLoad();
    EXPECT_EQ(log_->kinds, (std::vector<int>{kLtc, kLtc}));
    controller->setOutputOffset(controller->engine().outputs().front().id, {10, 0});
    EXPECT_EQ(UserDefaultsUtil::getStringForKey(prefs::kOutputs, ""), "mtc\nntc");
    controller->reloadPreferences();
    EXPECT_EQ(controller->engine().configs().size(), 2u) << "a reload keeps this run's outputs";
    EXPECT_EQ(controller->engine().configs().front().kind, "ltc");
}

// --kind means that kind only, kept: a stored set gives way to it.
TEST_F(OutputSetTest, KindOnTheCommandLineReplacesAStoredSet) {
    UserDefaultsUtil::saveString("mtc\nntc", prefs::kOutputs);
    AppOptions options;
    options.kind = kLtc;
    ASSERT_EQ(storeCommandLineChoices(options, nullptr), "");
    const auto controller = load();
    EXPECT_EQ(controller->engine().configs(), std::vector{config("ltc")});
}

TEST_F(OutputSetTest, TheCommandLineReadsOutputsAndNamesWhatItDoesNotTake) {
    const OutputKinds kinds = fakeKinds(nullptr);
    const AppOptions options = parseArguments(
        {"--output", "ltc:offset=-40ms", "--output", "mtc:fps=29.97df", "--output", "ntc"}, kinds);
    ASSERT_EQ(options.error, "");
    EXPECT_EQ(options.outputs,
              (std::vector{config("ltc:offset=-40ms"), config("mtc:fps=29.97df"), config("ntc")}));
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    };
    const Case cases[] = {
        {{"--output", "dmx"}, "--output: unknown output kind 'dmx' (takes ltc, mtc, ntc)"},
        {{"--output", "ltc:offset=soon"},
         "--output: ltc: offset takes a signed time under an hour (-40ms, +2f or -00:00:00:02), "
         "not 'soon'"},
        {{"--kind", "ltc", "--output", "mtc"},
         "--output: --kind and --output both choose the outputs; give one"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseArguments(c.arguments, kinds).error, c.error);
    }
}

// Without a window nothing of Qt Widgets is made, and the status line names
// every output of the set with the reason of each that does not send.
TEST_F(OutputSetTest, HeadlessMakesNoWidgetAndItsLineNamesEveryOutput) {
    const QWidgetList before = QApplication::allWidgets();
    QTemporaryFile out;
    ASSERT_TRUE(out.open());
    std::FILE* file = fdopen(dup(out.handle()), "w");
    ASSERT_NE(file, nullptr);
    AppOptions options;
    options.outputs = {config("ltc"), config("mtc"), config("ntc"), config("ntc")};
    options.waitSeconds = 0;
    {
        HeadlessRunner runner(fakeKinds(log_), options, file);
        EXPECT_EQ(QApplication::allWidgets(), before);
        EXPECT_EQ(runner.statusState(),
                  "30  LTC, MTC, NTC, NTC  stopped (NTC: only one NTC output runs on a host "
                  "(output 3 is one))");
        runner.controller().start();
        runner.controller().updateDisplay();
        EXPECT_EQ(QApplication::allWidgets(), before);
        EXPECT_NE(runner.statusState().find("  playing ("), std::string::npos)
            << runner.statusState();
    }
    std::fclose(file);
}

}  // namespace
}  // namespace vq::test
