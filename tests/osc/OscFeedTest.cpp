#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Sandbox.h"
#include "ShiftedWallClock.h"
#include "core/TimeSource.h"
#include "osc/OscFeed.h"
#include "pacing/SteadyClock.h"

namespace vq::osc {
namespace {

using namespace std::chrono_literals;

// A loopback UDP socket on a free port, with a receive timeout.
struct Socket {
    Socket() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        timeval wait{0, 300'000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Socket() { close(fd); }
    int fd = -1;
    sockaddr_in address{};
};

struct Received {
    std::string path, types, text, state;
    int hours = -1, minutes = -1, seconds = -1, frames = -1;
    std::int64_t atNs = 0;
};

std::vector<Received> receiveFor(const Socket& s, std::chrono::milliseconds span) {
    std::vector<Received> out;
    const auto end = std::chrono::steady_clock::now() + span;
    char data[1024];
    while (std::chrono::steady_clock::now() < end) {
        const ssize_t n = recv(s.fd, data, sizeof data, 0);
        if (n <= 0) {
            continue;
        }
        lo_message m = lo_message_deserialise(data, static_cast<std::size_t>(n), nullptr);
        if (m == nullptr) {
            Received bad;
            bad.path = "(not OSC)";
            out.push_back(bad);
            continue;
        }
        Received r;
        r.path = data;
        r.types = lo_message_get_types(m);
        lo_arg** argv = lo_message_get_argv(m);
        if (r.types == "siiiis") {
            r.text = reinterpret_cast<const char*>(argv[0]);
            int* fields[] = {&r.hours, &r.minutes, &r.seconds, &r.frames};
            for (int i = 0; i < 4; ++i) {
                std::int32_t value = 0;
                std::memcpy(&value, argv[i + 1], sizeof value);
                *fields[i] = value;
            }
            r.state = reinterpret_cast<const char*>(argv[5]);
        }
        r.atNs = pacing::steadyNowNs();
        lo_message_free(m);
        out.push_back(r);
    }
    return out;
}

TimeSnapshot playingAt(double seconds, const FrameRate& rate) {
    return {seconds, pacing::steadyNowNs(), &rate, PlaybackState::Playing};
}

// Each frame once, in order, while a publisher thread keeps moving the
// snapshot along as the display does; a change of state at once.
TEST(OscFeed, SendsEachFrameOnceAndChangesAtOnce) {
    Socket sender;
    Socket subscriber;
    OscFeed feed(sender.fd);
    const FrameRate& rate = *frameRateNamed("25");
    const std::int64_t startNs = pacing::steadyNowNs();
    feed.publish({3600.0, startNs, &rate, PlaybackState::Playing});
    ASSERT_TRUE(feed.subscribe(subscriber.address));
    std::atomic<bool> publishing{true};
    std::thread display([&] {
        while (publishing) {
            const std::int64_t now = pacing::steadyNowNs();
            feed.publish({3600.0 + static_cast<double>(now - startNs) * 1e-9, now, &rate,
                          PlaybackState::Playing});
            std::this_thread::sleep_for(33ms);
        }
    });
    const auto playing = receiveFor(subscriber, 1000ms);
    publishing = false;
    display.join();
    feed.publish({3601.5, pacing::steadyNowNs(), &rate, PlaybackState::Paused});
    const auto paused = receiveFor(subscriber, 300ms);

    ASSERT_GE(playing.size(), 20u);
    EXPECT_EQ(playing.front().path, "/velloquarnite/time");
    EXPECT_EQ(playing.front().text.substr(0, 9), "01:00:00:");
    int repeats = 0, gaps = 0;
    for (std::size_t i = 1; i < playing.size(); ++i) {
        const int step = (playing[i].frames - playing[i - 1].frames + 25) % 25;
        repeats += step == 0;
        gaps += step > 1;
    }
    EXPECT_EQ(repeats, 0);
    EXPECT_LE(gaps, 2);
    // The feed carries the time on by itself until the pause is published, so
    // a frame or two sent meanwhile may still arrive first; then one message
    // for the pause, and none while paused.
    std::size_t stragglers = 0;
    while (stragglers < paused.size() && paused[stragglers].state == "playing") {
        ++stragglers;
    }
    EXPECT_LE(stragglers, 2u);
    ASSERT_EQ(paused.size(), stragglers + 1) << "one message for the pause, none while paused";
    EXPECT_EQ(paused.back().state, "paused");
    EXPECT_EQ(paused.back().text, "01:00:01:12");

    EXPECT_TRUE(feed.unsubscribe(subscriber.address));
    EXPECT_FALSE(feed.unsubscribe(subscriber.address));
    feed.publish({0.0, pacing::steadyNowNs(), &rate, PlaybackState::Stopped});
    EXPECT_TRUE(receiveFor(subscriber, 300ms).empty());
}

// A wall clock that stands at one moment.
class StillClock final : public WallClock {
  public:
    explicit StillClock(std::int64_t realtimeNs) : realtimeNs_(realtimeNs) {}
    std::int64_t realtimeNs() const override { return realtimeNs_; }
    std::int64_t steadyNs() const override { return pacing::steadyNowNs(); }
    std::int32_t utcOffsetSeconds(std::int64_t) const override { return 0; }

  private:
    std::int64_t realtimeNs_;
};

TimecodeOffset offsetOf(const char* text) {
    return readTypedOffset(text, *frameRateNamed("30")).offset.value();
}

constexpr std::int64_t kSecondNs = test::ShiftedWallClock::kSecondNs;
constexpr std::int64_t kMidnightNs = test::ShiftedWallClock::kMidnightNs;

// The label the outputs and the display show: the offset moves it within the
// day, drop-frame labels keep their separator, and on the time of day the
// source's wall clock decides. Judged on the message a stop sends, whose
// time stands still.
TEST(OscFeed, SendsTheLabelTheOutputsShow) {
    struct Case {
        const char* what;
        const char* rate;
        TimeMode mode;
        double seconds;           // the position (free running)
        std::int64_t realtimeNs;  // the wall clock (time of day)
        const char* offset;
        const char* text;
        int fields[4];
    };
    const double frame2997 = 1001.0 / 30000.0;
    const std::int64_t at1h = kMidnightNs + 3600 * kSecondNs;
    const std::int64_t at10min = kMidnightNs + 600 * kSecondNs;
    // clang-format off
    const Case cases[] = {
        {"an offset", "25", TimeMode::FreeRunning, 1.5, 0,
         "+01:00:00:00", "01:00:01:12", {1, 0, 1, 12}},
        {"an offset before zero wraps the day", "25", TimeMode::FreeRunning, 1.0, 0,
         "-00:00:02:00", "23:59:59:00", {23, 59, 59, 0}},
        {"drop-frame, an offset across a dropped label", "29.97df", TimeMode::FreeRunning,
         1799.5 * frame2997, 0, "+00:00:00:01", "00:01:00;02", {0, 1, 0, 2}},
        {"the time of day", "25", TimeMode::Utc, 7.0, at1h + 500'000'000,
         "+00:00:10:00", "01:00:10:12", {1, 0, 10, 12}},
        {"the time of day at drop-frame", "29.97df", TimeMode::Utc, 7.0, at10min + 20'000'000,
         "", "00:10:00;00", {0, 10, 0, 0}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Socket sender;
        Socket subscriber;
        OscFeed feed(sender.fd);
        TimeSource source(std::make_shared<StillClock>(c.realtimeNs));
        source.setMode(c.mode);
        source.setOffset(*c.offset ? offsetOf(c.offset) : TimecodeOffset{});
        feed.publish({c.seconds, pacing::steadyNowNs(), frameRateNamed(c.rate),
                      PlaybackState::Stopped, &source});
        ASSERT_TRUE(feed.subscribe(subscriber.address));
        const auto got = receiveFor(subscriber, 300ms);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got.front().text, c.text);
        EXPECT_EQ((std::vector{got.front().hours, got.front().minutes, got.front().seconds,
                               got.front().frames}),
                  (std::vector{c.fields[0], c.fields[1], c.fields[2], c.fields[3]}));
    }
}

// Playing on the time of day, each message carries the frame the wall clock
// (with the offset) is in as it is sent, whatever the position says.
TEST(OscFeed, FollowsTheWallClockOnTheTimeOfDay) {
    Socket sender;
    Socket subscriber;
    OscFeed feed(sender.fd);
    auto clock = std::make_shared<test::ShiftedWallClock>(kMidnightNs + 3600 * kSecondNs);
    TimeSource source(clock);
    source.setMode(TimeMode::Utc);
    source.setOffset(offsetOf("+00:00:10:00"));
    feed.publish(
        {5.0, pacing::steadyNowNs(), frameRateNamed("25"), PlaybackState::Playing, &source});
    ASSERT_TRUE(feed.subscribe(subscriber.address));
    const auto got = receiveFor(subscriber, 600ms);
    ASSERT_GE(got.size(), 8u);
    for (const Received& r : got) {
        const std::int64_t shown = ((r.hours * 60 + r.minutes) * 60 + r.seconds) * 25 + r.frames;
        // 40 ms a frame at 25 fps, 250 frames of offset.
        const std::int64_t wall = (clock->wallAt(r.atNs) - kMidnightNs) / 40'000'000 + 250;
        // Sent before it was read: never ahead, and late only by the reader's delay.
        EXPECT_LE(shown, wall) << r.text;
        EXPECT_GE(shown, wall - 12) << r.text;
    }
}

// Thirty messages a second at most, also at 30 fps, where a frame lasts no
// longer than the gap.
TEST(OscFeed, NeverMoreThanThirtyASecond) {
    Socket sender;
    Socket subscriber;
    OscFeed feed(sender.fd);
    feed.publish(playingAt(0.0, *frameRateNamed("30")));
    ASSERT_TRUE(feed.subscribe(subscriber.address));
    // Counted, not timed one by one: a loaded receiver reads datagrams in
    // bunches. The first message comes at once, then one a frame within the cap.
    const auto got = receiveFor(subscriber, 1000ms);
    EXPECT_LE(got.size(), 31u);
    EXPECT_GE(got.size(), 15u);
}

TEST(OscFeed, KeepsAtMostTheLimitOfSubscribers) {
    Socket sender;
    OscFeed feed(sender.fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (std::size_t i = 0; i < OscFeed::kMaxSubscribers; ++i) {
        address.sin_port = htons(static_cast<std::uint16_t>(20000 + i));
        ASSERT_TRUE(feed.subscribe(address));
    }
    EXPECT_TRUE(feed.subscribe(address)) << "the same one again is no new subscriber";
    address.sin_port = htons(30000);
    EXPECT_FALSE(feed.subscribe(address));
    EXPECT_EQ(feed.subscriberCount(), OscFeed::kMaxSubscribers);
}

// A subscription not made again lapses, no earlier than the lease after it
// was last made; the feed stops there.
TEST(OscFeed, ASubscriptionLapsesUnlessRenewed) {
    constexpr std::int64_t kLeaseNs = 1'000'000'000;
    Socket sender;
    Socket subscriber;
    OscFeed feed(sender.fd, kLeaseNs);
    feed.publish(playingAt(0.0, *frameRateNamed("30")));
    ASSERT_TRUE(feed.subscribe(subscriber.address));
    ASSERT_FALSE(receiveFor(subscriber, 100ms).empty());
    ASSERT_TRUE(feed.subscribe(subscriber.address));  // renewed
    const std::int64_t renewedNs = pacing::steadyNowNs();
    ASSERT_EQ(feed.subscriberCount(), 1u);
    ASSERT_TRUE(test::waitUntil([&] { return feed.subscriberCount() == 0; }));
    EXPECT_GE(pacing::steadyNowNs() - renewedNs, kLeaseNs);
    receiveFor(subscriber, 100ms);  // what was on its way
    EXPECT_TRUE(receiveFor(subscriber, 300ms).empty()) << "sent after the lapse";
}

}  // namespace
}  // namespace vq::osc
