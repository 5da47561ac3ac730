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
    int frames = -1;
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
            std::int32_t frames = 0;
            std::memcpy(&frames, argv[4], sizeof frames);
            r.frames = frames;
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
    ASSERT_EQ(paused.size(), 1u) << "one message for the pause, none while paused";
    EXPECT_EQ(paused.front().state, "paused");
    EXPECT_EQ(paused.front().text, "01:00:01:12");

    EXPECT_TRUE(feed.unsubscribe(subscriber.address));
    EXPECT_FALSE(feed.unsubscribe(subscriber.address));
    feed.publish({0.0, pacing::steadyNowNs(), &rate, PlaybackState::Stopped});
    EXPECT_TRUE(receiveFor(subscriber, 300ms).empty());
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

}  // namespace
}  // namespace vq::osc
