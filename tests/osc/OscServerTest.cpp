#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "core/FrameRate.h"
#include "osc/OscFeed.h"
#include "osc/OscServer.h"
#include "osc/OscTarget.h"
#include "osc/ReplyBudget.h"
#include "pacing/SteadyClock.h"

namespace vq::osc {
namespace {

constexpr std::uint16_t kPort = 9100;

class RecordingTarget : public OscTarget {
  public:
    void start() override { ++starts; }
    void stop() override {}
    void pause() override {}
    void resume() override {}
    std::string goToSeconds(double) override { return {}; }
    std::string goToText(std::string_view) override { return {}; }
    std::string setFps(std::string_view) override { return {}; }
    std::string setKind(std::string_view) override { return {}; }
    std::string setOffset(std::string_view) override { return {}; }
    std::vector<OutputLine> outputs() override { return {}; }
    std::string setOutputEnabled(int, bool) override { return {}; }
    std::string setOutputOffset(int, std::string_view) override { return {}; }
    std::string setSource(std::string_view text) override {
        sources.emplace_back(text);
        return text == "bad" ? "unknown source 'bad'" : "";
    }
    SourceLine source() override { return sourceLine; }
    int starts = 0;
    std::vector<std::string> sources;
    SourceLine sourceLine;
};

sockaddr_in addressOf(const char* host, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

// A UDP socket on a loopback address of the test's choosing (every 127.x
// address is the host's own), on a free port.
class Peer {
  public:
    explicit Peer(const char* host = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        address_ = addressOf(host, 0);
        bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
        socklen_t size = sizeof address_;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &size);
    }
    ~Peer() { closeNow(); }
    void closeNow() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    std::uint16_t port() const { return ntohs(address_.sin_port); }
    std::string url() const {
        char host[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address_.sin_addr, host, sizeof host);
        return "osc.udp://" + std::string(host) + ":" + std::to_string(port()) + "/";
    }
    void sendBytes(const void* data, std::size_t size) const {
        const sockaddr_in to = addressOf("127.0.0.1", kPort);
        sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void send(const char* path, const char* text = nullptr, std::optional<int> number = {}) const {
        lo_message m = lo_message_new();
        if (text != nullptr) {
            lo_message_add_string(m, text);
        }
        if (number) {
            lo_message_add_int32(m, *number);
        }
        std::size_t size = 0;
        void* data = lo_message_serialise(m, path, nullptr, &size);
        sendBytes(data, size);
        std::free(data);
        lo_message_free(m);
    }
    // The next message's path and string arguments, as liblo decodes it;
    // empty when none came within the time (the server's loop runs meanwhile).
    std::string next(int timeoutMs = 3000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char data[2048];
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const ssize_t n = recv(fd_, data, sizeof data, 0);
            if (n <= 0) {
                continue;
            }
            lo_message m = lo_message_deserialise(data, static_cast<std::size_t>(n), nullptr);
            if (m == nullptr) {
                return "(not OSC)";
            }
            std::string text = data;
            const std::string types = lo_message_get_types(m);
            for (std::size_t i = 0; i < types.size(); ++i) {
                if (types[i] == 's') {
                    text +=
                        " " + std::string(reinterpret_cast<const char*>(lo_message_get_argv(m)[i]));
                }
            }
            lo_message_free(m);
            return text;
        }
        return {};
    }

  private:
    int fd_ = -1;
    sockaddr_in address_{};
};

class OscServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_osc";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }

    void SetUp() override {
        VQ_REQUIRE_SANDBOX();
        server_ = std::make_unique<OscServer>(target_, "127.0.0.1", kPort);
        ASSERT_TRUE(server_->problem().empty()) << server_->problem();
        server_->publish(
            {0.0, pacing::steadyNowNs(), frameRateNamed("30"), PlaybackState::Playing});
    }

    bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done() && std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return done();
    }

    RecordingTarget target_;
    std::unique_ptr<OscServer> server_;
};

// Only the sender's own host is fed: a third party's, a group's or the
// broadcast address is refused with the reason, another port of its own is
// taken.
TEST_F(OscServerTest, FeedsOnlyTheSendersOwnAddress) {
    Peer asker;
    Peer other;  // another port on the asker's own host
    const std::vector<std::pair<std::string, std::string>> table = {
        {"osc.udp://127.0.0.2:9200/",
         "/velloquarnite/error /velloquarnite/subscribe feeds only the sender's own address "
         "(127.0.0.1), not osc.udp://127.0.0.2:9200/"},
        {"osc.udp://239.1.2.3:9200/",
         "/velloquarnite/error /velloquarnite/subscribe feeds only the sender's own address "
         "(127.0.0.1), not osc.udp://239.1.2.3:9200/"},
        {"osc.udp://255.255.255.255:9200/",
         "/velloquarnite/error /velloquarnite/subscribe feeds only the sender's own address "
         "(127.0.0.1), not osc.udp://255.255.255.255:9200/"},
    };
    for (const auto& [url, answer] : table) {
        asker.send("/velloquarnite/subscribe", url.c_str());
        EXPECT_EQ(asker.next(), answer);
    }
    EXPECT_EQ(server_->subscriberCount(), 0u);
    asker.send("/velloquarnite/subscribe", other.url().c_str());
    EXPECT_EQ(other.next().substr(0, 20), "/velloquarnite/time ");
    EXPECT_EQ(server_->subscriberCount(), 1u);
}

// The source is set with the text --source takes, and asked for; answers and
// refusals go to the sender.
TEST_F(OscServerTest, SetsAndAnswersTheSource) {
    Peer asker;
    asker.send("/velloquarnite/source", "artnet:interface=lo,lock=5");
    ASSERT_TRUE(pumpUntil([&] { return target_.sources.size() == 1; }));
    EXPECT_EQ(target_.sources[0], "artnet:interface=lo,lock=5");
    EXPECT_EQ(asker.next(300), "") << "a source taken is not answered";
    struct Refused {
        const char* text;
        std::optional<int> number;
        std::string answer;
    };
    const Refused table[] = {
        {"bad", {}, "/velloquarnite/error /velloquarnite/source unknown source 'bad'"},
        {nullptr, 3,
         "/velloquarnite/error /velloquarnite/source takes ,s SOURCE, or no arguments to ask, "
         "not ,i"},
        {"ltc", 3,
         "/velloquarnite/error /velloquarnite/source takes ,s SOURCE, or no arguments to ask, "
         "not ,si"},
    };
    for (const Refused& c : table) {
        asker.send("/velloquarnite/source", c.text, c.number);
        EXPECT_EQ(asker.next(), c.answer);
    }
    EXPECT_EQ(target_.sources.size(), 2u) << "only the ,s ones reach the target";
    target_.sourceLine = {"artnet:interface=lo", "Art-Net in: locked 25"};
    asker.send("/velloquarnite/source");
    EXPECT_EQ(asker.next(), "/velloquarnite/source artnet:interface=lo Art-Net in: locked 25");
}

// Subscribers hear the source when they subscribe and each time it changes, once.
TEST_F(OscServerTest, FeedsTheSourceAsItChanges) {
    Peer subscriber;
    const auto nextSource = [&] {
        for (std::string message = subscriber.next(); !message.empty();
             message = subscriber.next()) {
            if (message.rfind("/velloquarnite/source ", 0) == 0) {
                return message;
            }
        }
        return std::string();
    };
    server_->publishSource({"free", ""});
    subscriber.send("/velloquarnite/subscribe");
    EXPECT_EQ(nextSource(), "/velloquarnite/source free ");
    const std::vector<osc::OscTarget::SourceLine> table = {
        {"artnet:interface=lo", "Art-Net in: no signal"},
        {"artnet:interface=lo", "Art-Net in: locked 25"},
        {"artnet:interface=lo", "Art-Net in: freewheel 0.2 s"},
        {"tod:zone=utc", ""},
    };
    for (const auto& line : table) {
        server_->publishSource(line);
        server_->publishSource(line);  // unchanged: not sent again
        EXPECT_EQ(nextSource(), "/velloquarnite/source " + line.text + " " + line.status);
    }
}

// A subscriber whose port is closed (the host answers "port unreachable") is
// dropped at once, long before its subscription would lapse.
TEST_F(OscServerTest, DropsASubscriberWhosePortIsUnreachable) {
    Peer gone;
    gone.send("/velloquarnite/subscribe");
    ASSERT_TRUE(pumpUntil([&] { return server_->subscriberCount() == 1; }));
    const auto closedAt = std::chrono::steady_clock::now();
    gone.closeNow();
    EXPECT_TRUE(pumpUntil([&] { return server_->subscriberCount() == 0; }));
    EXPECT_LT(std::chrono::steady_clock::now() - closedAt,
              std::chrono::nanoseconds(OscFeed::kLeaseNs))
        << "dropped by the lapse, not by the host's answer";
}

// A flood of malformed datagrams from a (forgeable) address draws no more
// answers than the budget allows, and a proper request afterwards is still
// obeyed once the flood is read.
TEST_F(OscServerTest, HoldsAnswersToTheBudget) {
    Peer flooder;
    constexpr int kSent = 200;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kSent; ++i) {
        flooder.sendBytes("", 0);
    }
    flooder.send("/velloquarnite/start");
    ASSERT_TRUE(pumpUntil([&] { return target_.starts == 1; }));
    int answers = 0;
    while (!flooder.next(300).empty()) {
        ++answers;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(answers, 1) << "the first ones are answered";
    EXPECT_LE(answers, OscServer::kRepliesPerSecond * (1.0 + seconds)) << seconds << " s";
}

// One wake-up of the main thread reads a bounded number of datagrams, so a
// flood leaves room for its other work in between; all are read in the end.
TEST_F(OscServerTest, ReadsAFloodInPieces) {
    Peer sender;
    constexpr int kSent = 100;  // well within a socket's receive buffer
    for (int i = 0; i < kSent; ++i) {
        sender.send("/velloquarnite/start");
    }
    QCoreApplication::processEvents();  // one wake-up
    EXPECT_GT(target_.starts, 0);
    EXPECT_LE(target_.starts, OscServer::kReadsPerWake);
    EXPECT_TRUE(pumpUntil([&] { return target_.starts == kSent; })) << target_.starts;
}

TEST(ReplyBudget, AFirstBurstThenTheRate) {
    constexpr std::int64_t kMs = 1'000'000;
    ReplyBudget budget(20);
    const std::int64_t t0 = 5'000 * kMs;
    struct Step {
        std::int64_t atNs;
        int asked;
        int granted;
    };
    const Step steps[] = {
        {t0, 25, 20},                 // the burst, no more
        {t0 + 10 * kMs, 1, 0},        // a fifth of an answer earned
        {t0 + 60 * kMs, 2, 1},        // one earned by 60 ms
        {t0 + 10'000 * kMs, 50, 20},  // a long quiet spell refills the burst only
        {t0 + 10'000 * kMs, 1, 0},
    };
    for (const Step& step : steps) {
        int granted = 0;
        for (int i = 0; i < step.asked; ++i) {
            granted += budget.take(step.atNs) ? 1 : 0;
        }
        EXPECT_EQ(granted, step.granted) << "at " << (step.atNs - t0) / kMs << " ms";
    }
}

}  // namespace
}  // namespace vq::osc
