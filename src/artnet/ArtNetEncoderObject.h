#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "artnet/ArtNetOutputControl.h"
#include "artnet/ArtNetSocket.h"
#include "artnet/ArtTimeCode.h"
#include "core/TimecodeEncoder.h"
#include "pacing/HedgedLoop.h"

namespace vq::artnet {

// Told of every packet as it goes out, one at a time and in order, on whichever
// of the sending loop's threads sent it (tests and benchmarks); must neither
// block nor allocate. `sentNs` is the moment it was handed to the socket,
// `dueNs` its ideal frame time (steady clock).
class SendObserver {
  public:
    virtual void sent(std::int64_t dueNs, std::int64_t sentNs, const ArtTimeCodePacket& packet) = 0;

  protected:
    ~SendObserver() = default;
};

}  // namespace vq::artnet

namespace vq {

// Sends the running position (or the time of day; the offset added either
// way) as Art-Net ArtTimeCode, one packet per frame at the running rate, from
// a loop paced by the steady clock (two threads on two CPUs, the first awake
// sending; see pacing::HedgedLoop). Paused, it goes on sending the held frame
// at the frame rate, as receivers expect; stopped, it sends nothing.
//
// The socket opens at start (and again when the settings change while
// running). When it cannot open, or sends fail, the position still runs and
// statusText() says why; the loop tries to open it again about once a second
// (an interface that comes up later, an address put back), and a send that
// goes through again clears the reason.
//
// Use from the main thread.
class ArtNetEncoderObject : public TimecodeEncoder, public artnet::ArtNetOutputControl {
  public:
    explicit ArtNetEncoderObject(artnet::ArtNetSettings settings = {},
                                 artnet::SendObserver* observer = nullptr);
    ~ArtNetEncoderObject() override;
    ArtNetEncoderObject(const ArtNetEncoderObject&) = delete;
    ArtNetEncoderObject& operator=(const ArtNetEncoderObject&) = delete;

    // start continues from the current position; stop ends the loop and waits
    // for it, so exactly one loop runs at a time.
    void start() override;
    void stop() override;
    // Keeps the position (in seconds) across the change.
    void setFrameRate(const FrameRate& rate) override;

    // The frame that goes out next.
    double currentTimeSeconds() const override;
    void setCurrentTimeSeconds(double seconds) override;
    std::optional<std::string> currentTimeString() const override;
    std::string statusText() const override;

    artnet::ArtNetSettings settings() const override;
    void setSettings(artnet::ArtNetSettings settings) override;
    std::string destinationDescription() const override;
    std::uint64_t packetsSent() const override { return packetsSent_.load(); }

  private:
    // The loop's steps: the running position, frame after frame at the running
    // rate; or the time of day, each packet as its frame of the day begins on
    // the wall clock (followed against the steady clock), a step re-aligning
    // at once.
    class FreeRunSteps;
    class TimeOfDaySteps;

    // Hands a packet to the socket (opening it again now and then when it is
    // closed) and tells the observer.
    void sendPacket(const artnet::ArtTimeCodePacket& packet, std::int64_t dueNs,
                    std::int64_t& lastOpenTryNs);
    void openSocket();
    bool reopenSocket();

    static constexpr std::int64_t kMarginCapNs = 40'000;

    artnet::ArtNetSettings settings_;  // main thread only
    artnet::SendObserver* observer_;   // may be null
    // Opened and closed by the main thread while the loop is stopped, or by the
    // loop itself while it has nothing to send through; sent through only by the
    // loop (one fire at a time, whichever thread), without the lock.
    artnet::ArtNetSocket socket_;
    std::string openProblem_;  // why the socket is not open
    std::string saidProblem_;  // the last one said on standard error
    // Guards opening the socket, its description, openProblem_ and saidProblem_.
    mutable std::mutex socketStateLock_;

    // The frame that goes out next and the rate it is counted at, in one word:
    // the loop reads them together, so a rate change never has it label a
    // frame counted at one rate as if at the other.
    struct Position {
        std::int64_t frame;
        std::int32_t rateTag;

        std::uint64_t pack() const;
        static Position unpack(std::uint64_t word);
        const FrameRate& rate() const { return frameRateForTag(rateTag); }
    };
    std::atomic<std::uint64_t> position_;
    std::atomic<std::uint64_t> packetsSent_{0};
    std::atomic<int> sendError_{0};  // errno of the last failed send, 0 after a good one

    // A frame is 33 to 42 ms and a receiver takes it as a whole: a short spin
    // before each is all the precision it needs, and keeps the loop's CPU low.
    pacing::HedgedLoop loop_{kMarginCapNs};      // started and stopped on the main thread
    std::unique_ptr<pacing::PacedSteps> steps_;  // while the loop runs
};

}  // namespace vq
