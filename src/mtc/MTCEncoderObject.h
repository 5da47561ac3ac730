#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/TimecodeEncoder.h"
#include "core/TimecodeText.h"
#include "mtc/MtcOutputInfo.h"

namespace vq {

namespace jackio {
class JackSession;
}
namespace mtc {
class MidiOutput;
}
namespace pacing {
class WakeMargin;
}

// Emits the running position as MIDI Time Code quarter-frame messages (0xF1 dd),
// four pieces per frame, so a cycle of eight pieces spans two frames and carries
// the frame at which its piece 0 went out. A drop-frame rate numbers its frames
// drop-frame (rate code 2).
//
// A timing loop on a thread of its own sends each piece when it is due on the
// steady clock. While paused it keeps that spacing and repeats the held cycle.
// A seek changes what the pieces carry from the next piece on; the cadence
// goes on unbroken.
//
// Start, stop and every seek also send a full-frame message of the position,
// so that receivers locate at once, also while stopped.
//
// In time-of-day mode the cycles follow the wall clock instead: piece 0 of a
// cycle goes out as an even frame of the day begins, each piece at its quarter
// of the frame on the wall clock (followed against the steady clock), and a
// step of the wall clock starts a new cycle at the next frame boundary.
//
// The MIDI output is chosen once, at construction: a JACK MIDI port "mtc_out" on
// the shared client when a server answers (messages placed to the sample), else
// an ALSA sequencer port "Velloquarnite MTC", else none. Without one the
// position still runs and statusText() says why no MIDI goes out.
class MTCEncoderObject : public TimecodeEncoder, public MtcOutputInfo {
  public:
    // A null session means: do not try JACK.
    explicit MTCEncoderObject(std::shared_ptr<jackio::JackSession> jack);
    // Sends into the given output (tests, benchmarks). A null output sends nothing.
    explicit MTCEncoderObject(std::unique_ptr<mtc::MidiOutput> output);
    ~MTCEncoderObject() override;

    // start continues from the current position and piece; stop ends the loop
    // and waits for it, so exactly one loop runs at a time.
    void start() override;
    void stop() override;

    double currentTimeSeconds() const override;
    void setCurrentTimeSeconds(double seconds) override;
    std::optional<std::string> currentTimeString() const override;
    // Keeps the moment: the running label is converted to the new rate.
    void setFrameRate(const FrameRate& rate) override;

    // The port in use, e.g. "JACK port Velloquarnite:mtc_out"; empty when there
    // is none (statusText() then says why).
    std::string midiPortDescription() const override;
    std::string outputName() const override { return midiPortDescription(); }
    // Also says when the MIDI output's server has gone away (main thread).
    std::string statusText() const override;

  private:
    void run();
    void runTimeOfDay(std::int64_t leadNs);
    // Waits until `dueNs` less the lead; false when stopped meanwhile.
    bool waitForPiece(std::int64_t dueNs, std::int64_t leadNs, pacing::WakeMargin& margin);
    // Sends a full-frame message of the position now (offset applied).
    void sendFullFrame(std::int64_t dueNs);
    // The label that goes out for a free-running frame label (offset applied).
    TimecodeFields withOffset(const TimecodeFields& label, const FrameRate& rate) const;
    // Sends the piece due at `dueNs` (unless `silent`) and moves the position on.
    void sendPiece(std::int64_t dueNs, const FrameRate& rate, bool silent);
    void seekToLabel(const TimecodeFields& label);
    // Opens the output; the status says why when there is none.
    void openOutput();
    // Reopens the output when its server has gone, and tells the user.
    void reviveOutput();
    void reportProblem(const std::string& problem);

    std::shared_ptr<jackio::JackSession> jack_;
    std::unique_ptr<mtc::MidiOutput> output_;  // replaced only while the loop is stopped

    // Position and piece index packed into one word (mtc::QuarterFramePosition), so the
    // loop, seeks and the display never see them torn.
    std::atomic<std::uint64_t> position_{0};
    // A seek while running: the loop sends a full frame before its next piece.
    std::atomic<bool> locatePending_{false};

    std::mutex wakeLock_;  // guards stopRequested_ for the loop's timed wait
    std::condition_variable wake_;
    bool stopRequested_ = false;
    std::thread loop_;  // started and joined on the main thread
};

}  // namespace vq
