/*
 * Sets the web page's clock, state, problem list and command results against the transport that
 * the page is served from. Browser starts chromium, finds its page tab over HTTP and then sends
 * commands over that tab's websocket. The fixture stacks a controller with two fake outputs, a web
 * server on a free local port and a browser, and takes them down in reverse order. The page
 * follows the transport with some delay, so checks wait with pumpUntil() until the page shows the
 * expected state, which keeps the application's events running meanwhile.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "AppTestSupport.h"
#include "Sandbox.h"
#include "WebTestClient.h"
#include "app/ViewController.h"
#include "app/WebControl.h"
#include "core/TimecodeText.h"
#include "web/WebSnapshot.h"

// The clock page in a real browser (Debian's chromium, headless, driven
// through its DevTools protocol): what it shows is read from the page's own
// text and set against the transport in the same run.

namespace vq::test {
namespace {

// Handed to the server in SetUp and typed into the page by the test that sends commands.
constexpr const char* kToken = "00112233445566778899aabbccddeeff";

// One browser tab, driven through the DevTools protocol.
class Browser {
  public:
    // Reports no failure itself: each early return leaves tab_ empty, which ready() turns into
    // false.
    Browser() {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // Debugging port 0 makes chromium choose a free port and write it to a file in its profile
        // folder. A temporary profile keeps runs apart and ensures that the file comes from this
        // process.
        process_.start(
            QStringLiteral("chromium"),
            {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
             QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
             QStringLiteral("--remote-debugging-port=0"),
             QStringLiteral("--user-data-dir=") + profile_.path(), QStringLiteral("about:blank")});
        const QString portFile = profile_.filePath(QStringLiteral("DevToolsActivePort"));
        // Waits for content and not just for the file, which may exist before the port is written.
        // Starting a browser cold can be slow, hence the two minutes.
        if (!pumpUntil([&] { return QFile(portFile).size() > 0; }, 120000)) {
            return;
        }
        QFile file(portFile);
        file.open(QIODevice::ReadOnly);
        // The port is the file's first line, and trimming removes the line break. Text that is no
        // number would give 0.
        const auto port = static_cast<std::uint16_t>(file.readLine().trimmed().toUInt());
        const auto list = httpRequest(port, http::verb::get, "/json/list");
        if (!list) {
            return;
        }
        for (const auto& target : nlohmann::json::parse(list->body())) {
            // The list can also hold targets that are not tabs, such as workers, so the first one
            // of type page is taken.
            if (target.value("type", "") == "page") {
                const std::string url = target["webSocketDebuggerUrl"];
                const std::string path = url.substr(url.find('/', std::string("ws://").size()));
                tab_ = std::make_unique<WebTestClient>(port, std::string(), path);
                break;
            }
        }
    }

    // Closes the socket before the process it leads to. kill() returns at once, so the wait lets
    // chromium exit before the members are destroyed and its profile folder is deleted.
    ~Browser() {
        tab_.reset();
        process_.kill();
        process_.waitForFinished(10000);
    }

    bool ready() const { return tab_ && tab_->connected(); }

    // Sends one command and waits for its answer. The protocol mixes events into the same socket,
    // so the answer is recognised by its id and other messages are passed over. Without an answer
    // the result is null; an answer without a result, such as an error, gives an empty object.
    nlohmann::json call(const std::string& method,
                        nlohmann::json params = nlohmann::json::object()) {
        const int id = ++lastId_;
        tab_->send(nlohmann::json{{"id", id}, {"method", method}, {"params", params}});
        const auto answer = tab_->nextWhere(
            [id](const nlohmann::json& m) { return m.contains("id") && m["id"] == id; });
        return answer ? answer->value("result", nlohmann::json::object()) : nlohmann::json();
    }

    // The value of a JavaScript expression in the page.
    nlohmann::json eval(const std::string& expression) {
        // returnByValue asks for the value itself as JSON, where an object would otherwise come
        // back as a mere handle. An expression that throws or is undefined has no value and yields
        // null.
        const auto result =
            call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
        return result.contains("result") ? result["result"].value("value", nlohmann::json())
                                         : nlohmann::json();
    }

    // An element that does not exist makes the script throw and so reads as an empty string, the
    // same as an element without text.
    std::string text(const char* id) {
        const auto value = eval(std::string("document.getElementById('") + id + "').textContent");
        return value.is_string() ? value.get<std::string>() : std::string();
    }

    // Sizes are in CSS pixels. The phone's scale factor of 2 doubles the picture, so 390 x 844 is
    // captured as 780 x 1688.
    void resize(int width, int height, bool phone) {
        call("Emulation.setDeviceMetricsOverride", {{"width", width},
                                                    {"height", height},
                                                    {"deviceScaleFactor", phone ? 2 : 1},
                                                    {"mobile", phone}});
    }

    // Overrides the media feature for the page, so the colours do not depend on the settings of
    // the machine.
    void scheme(bool dark) {
        call("Emulation.setEmulatedMedia",
             {{"features",
               {{{"name", "prefers-color-scheme"}, {"value", dark ? "dark" : "light"}}}}});
    }

    // The picture arrives as base64 text. Returns false when there is none, when the file cannot
    // be opened, or when fewer bytes than expected are written.
    bool screenshot(const std::string& path) {
        const auto shot = call("Page.captureScreenshot", {{"format", "png"}});
        if (!shot.contains("data")) {
            return false;
        }
        const QByteArray png =
            QByteArray::fromBase64(QByteArray::fromStdString(shot["data"].get<std::string>()));
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::WriteOnly) && file.write(png) == png.size();
    }

  private:
    // Declared before process_, so the folder is removed only after the process object is gone.
    QTemporaryDir profile_;
    QProcess process_;
    std::unique_ptr<WebTestClient> tab_;
    int lastId_ = 0;
};

class WebPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VQ_REQUIRE_SANDBOX();
        clearPreferences();
        controller_ = std::make_unique<ViewController>(fakeKinds(log_));
        controller_->viewDidLoad();
        // A second output beside the controller's own encoder, so that a start from the page can
        // be seen to reach both.
        engine::OutputConfig mtc;
        mtc.kind = "mtc";
        ASSERT_EQ(controller_->addOutput(mtc), "");
        // Port 0 lets the system pick a free port, which port() then reports for the page's
        // address.
        web_ = std::make_unique<WebControl>(*controller_, "127.0.0.1", 0, kToken);
        ASSERT_EQ(web_->problem(), "");
        browser_ = std::make_unique<Browser>();
        ASSERT_TRUE(browser_->ready()) << "chromium did not start";
        browser_->call("Page.enable");
        // Navigation is answered before the page has loaded and heard from the server, so the wait
        // for "stopped" below is what makes it ready for a test.
        browser_->call("Page.navigate",
                       {{"url", "http://127.0.0.1:" + std::to_string(web_->port()) + "/"}});
        ASSERT_TRUE(pageShows("stopped"));
    }

    // The page goes before its server, and the server before the controller it refers to.
    // googletest also calls this after SetUp has failed, when some pointers are still null, which
    // reset() allows.
    void TearDown() override {
        browser_.reset();
        web_.reset();
        controller_.reset();
    }

    // Waits (running the main thread) until the page shows this clock state.
    bool pageShows(const std::string& state) {
        // Before the page has set a state the expression gives null, which equals no state name,
        // so the wait simply goes on.
        return pumpUntil([&] { return browser_->eval("document.body.dataset.state") == state; },
                         20000);
    }

    // The label count the page's clock shows.
    std::int64_t pageCount() {
        const std::string text = browser_->text("clock");
        const double seconds = stringToSeconds(text, controller_->frameRate());
        // Text that is no time gives negative seconds and is returned as -1, a count the transport
        // does not have at zero or later.
        return seconds < 0 ? -1 : frameAt(seconds, controller_->frameRate());
    }
    std::int64_t transportCount() {
        // Signed, so that subtracting one from a count of 0 in the comparisons cannot wrap around.
        return static_cast<std::int64_t>(web::snapshotOf(controller_->engine()).frames);
    }

    FakeEncoder& firstEncoder() { return dynamic_cast<FakeEncoder&>(*controller_->encoder()); }

    std::shared_ptr<FakeLog> log_ = std::make_shared<FakeLog>();
    std::unique_ptr<ViewController> controller_;
    std::unique_ptr<WebControl> web_;
    std::unique_ptr<Browser> browser_;
};

TEST_F(WebPageTest, ShowsTheTransportsTimeWithinAFrameAndFollowsItsChanges) {
    // 12300 s, shown as 03:25:00:00.
    controller_->setCurrentTime(3 * 3600 + 25 * 60);
    controller_->start();
    ASSERT_TRUE(pageShows("playing"));
    ASSERT_TRUE(pumpUntil([&] { return browser_->eval("samples.length >= 3") == true; }, 20000));
    for (int i = 0; i < 10; ++i) {
        pumpEvents(1);
        // Reading the page takes a round trip while the time runs on, so the transport is read
        // before and after it. With 1000 before and 1004 after, the page may show 999 to 1005.
        const std::int64_t before = transportCount();
        const std::int64_t shown = pageCount();
        const std::int64_t after = transportCount();
        // The page draws at each of its frames: it may show the one before.
        EXPECT_GE(shown, before - 1) << browser_->text("clock");
        EXPECT_LE(shown, after + 1) << browser_->text("clock");
    }

    struct Step {
        const char* name;
        std::function<void()> act;
        const char* state;
    };
    // Equality is possible only because all the steps below leave the time standing.
    const auto held = [this] { return pageCount() == transportCount(); };
    // The order matters: locate happens while paused and leaves the state as it was, so there only
    // the count can prove that the page followed.
    for (const Step& step : {
             Step{"pause", [this] { controller_->pause(); }, "paused"},
             Step{"locate", [this] { controller_->setCurrentTime(7200.0); }, "paused"},
             Step{"stop", [this] { controller_->stop(); }, "stopped"},
         }) {
        SCOPED_TRACE(step.name);
        const auto began = std::chrono::steady_clock::now();
        step.act();
        EXPECT_TRUE(pumpUntil(
            [&] { return browser_->eval("document.body.dataset.state") == step.state && held(); },
            20000))
            << browser_->text("clock") << " against " << controller_->engine().timeText();
        // Reported, not judged here: the benchmark holds the timing targets.
        std::printf(
            "page followed %s in %.0f ms\n", step.name,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                .count());
    }
    // Stopping kept the located position: 7200 s is two hours.
    EXPECT_EQ(browser_->text("clock"), "02:00:00:00");
}

TEST_F(WebPageTest, ShowsWaitingAndErrorWithTheReason) {
    controller_->start();
    ASSERT_TRUE(pageShows("playing"));
    // A status text on one of the two outputs is enough to change the state of the whole clock.
    firstEncoder().setStatusText("LTC output: no JACK server");
    EXPECT_TRUE(pageShows("waiting"));
    EXPECT_EQ(browser_->text("state"), "WAITING FOR OUTPUT");
    EXPECT_NE(browser_->text("problems").find("no JACK server"), std::string::npos);
    // The status text is still set, so the same problem that meant waiting while playing now means
    // an error.
    controller_->stop();
    EXPECT_TRUE(pageShows("error"));
    firstEncoder().setStatusText("");
    EXPECT_TRUE(pageShows("stopped"));
    EXPECT_EQ(browser_->text("problems"), "");
}

TEST_F(WebPageTest, ACommandWithoutTheTokenIsRefusedAndWithItStartStartsEveryOutput) {
    ASSERT_TRUE(pumpUntil([&] { return browser_->eval("control") == true; }, 20000));
    browser_->eval("document.getElementById('token').value = ''");
    browser_->eval("document.getElementById('start').click()");
    EXPECT_TRUE(pumpUntil(
        [&] { return browser_->text("result").find("token") != std::string::npos; }, 20000))
        << browser_->text("result");
    // Checked only after the refusal has reached the page; earlier, the transport might be stopped
    // merely because the command had not arrived.
    EXPECT_EQ(controller_->playbackState(), PlaybackState::Stopped);

    browser_->eval(std::string("document.getElementById('token').value = '") + kToken + "'");
    browser_->eval("document.getElementById('start').click()");
    ASSERT_TRUE(
        pumpUntil([&] { return controller_->playbackState() == PlaybackState::Playing; }, 20000));
    const auto outputs = controller_->engine().outputs();
    // The controller's own encoder and the MTC output added in SetUp.
    ASSERT_EQ(outputs.size(), 2U);
    for (const auto& output : outputs) {
        ASSERT_TRUE(output.encoder);
        EXPECT_TRUE(output.encoder->isPlaying()) << output.label;
    }
    EXPECT_TRUE(pumpUntil([&] { return browser_->text("result") == "start: done"; }, 20000))
        << browser_->text("result");
    // An error comes back to the page.
    browser_->eval("document.getElementById('locate-value').value = '99:99'");
    // Two fields do not make a timecode. Comparing find() with 0 requires the message at the very
    // beginning of the result.
    browser_->eval("document.getElementById('locate').click()");
    EXPECT_TRUE(
        pumpUntil([&] { return browser_->text("result").find("locate: takes") == 0; }, 20000))
        << browser_->text("result");
}

TEST_F(WebPageTest, ScreenshotsOfEveryStateAtPhoneAndDesktopSizes) {
    const QString folder = QStringLiteral(VQ_WEB_SCREENSHOTS);
    ASSERT_TRUE(QDir().mkpath(folder));
    struct State {
        const char* name;
        std::function<void()> enter;
    };
    // Each step builds on the one before: pausing needs the playing transport, and the error comes
    // from stopping while the status text set for "waiting" is still there. Reordering the list
    // would break the later states.
    const std::vector<State> states = {
        {"stopped", [] {}},
        {"playing", [this] { controller_->start(); }},
        {"paused", [this] { controller_->pause(); }},
        {"waiting",
         [this] {
             controller_->unpause();
             firstEncoder().setStatusText("LTC output: no JACK server");
         }},
        {"error", [this] { controller_->stop(); }},
    };
    for (const State& state : states) {
        state.enter();
        // The name serves both as the state awaited on the page and as the beginning of the file
        // name.
        ASSERT_TRUE(pageShows(state.name));
        for (const bool phone : {true, false}) {
            for (const bool dark : {false, true}) {
                browser_->resize(phone ? 390 : 1280, phone ? 844 : 800, phone);
                browser_->scheme(dark);
                // Gives names such as paused-phone-dark.png; five states, two sizes and two colour
                // schemes make 20 pictures.
                const std::string path = folder.toStdString() + "/" + state.name + "-" +
                                         (phone ? "phone" : "desktop") + "-" +
                                         (dark ? "dark" : "light") + ".png";
                EXPECT_TRUE(browser_->screenshot(path)) << path;
                // Catches only an empty or cut-off file, as the pictures are not compared with
                // anything.
                EXPECT_GT(QFile(QString::fromStdString(path)).size(), 1000);
            }
        }
    }
}

}  // namespace
}  // namespace vq::test
