#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/RetryThread.h"
#include "core/TimecodeEncoder.h"
#include "core/TimecodeText.h"
#include "mtc/MtcOutputInfo.h"

namespace vq {

namespace jackio {
class JackSession;
}
namespace mtc {
class MidiOutput;
struct MidiMessage;
}  // namespace mtc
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
// A seek starts a new cycle of the new position at the next piece; the cadence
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
// The MIDI output is chosen at construction: a JACK MIDI port "mtc_out" on the
// shared client when a server answers (messages placed to the sample), else an
// ALSA sequencer port "Velloquarnite MTC", else none. Without one the position
// still runs and statusText() says what it waits for. From construction to
// teardown a retry every kRetryPeriod opens the output once a MIDI system is
// there, and a JACK port whose server went away comes back under the same name
// (with the connections it had) when the server does, also while stopped.
class MTCEncoderObject : public TimecodeEncoder, public MtcOutputInfo {
  public:
    // A null session means: do not try JACK.
    explicit MTCEncoderObject(std::shared_ptr<jackio::JackSession> jack);
    // Sends into the given output (tests, benchmarks). A null output sends nothing.
    explicit MTCEncoderObject(std::unique_ptr<mtc::MidiOutput> output);
    ~MTCEncoderObject() override;

    static constexpr std::chrono::milliseconds kRetryPeriod{500};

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
    std::optional<std::vector<std::string>> midiPortConnections() const override;
    // What the output waits for; empty while MIDI goes out.
    std::string statusText() const override;

  private:
    void run();
    void runTimeOfDay();
    // Waits until `dueNs` less the lead; false when stopped meanwhile.
    bool waitForPiece(std::int64_t dueNs, pacing::WakeMargin& margin);
    // Sends a full-frame message of the position now (offset applied).
    void sendFullFrame(std::int64_t dueNs);
    // The label that goes out for a free-running frame label (offset applied).
    TimecodeFields withOffset(const TimecodeFields& label, const FrameRate& rate) const;
    // Sends the piece due at `dueNs` (unless `silent`) and moves the position on.
    void sendPiece(std::int64_t dueNs, const FrameRate& rate, bool silent);
    void seekToLabel(const TimecodeFields& label);
    // Opens an output when there is none or its server has gone (the retry
    // thread, or construction), and tells the user what it waits for.
    void reviveOutput();
    void reportProblem(const std::string& problem);
    // Says, once each, that the loop runs without real-time priority and that
    // the output in use lost messages (the retry thread).
    void sayFailuresOnce();
    // Hands `message` to the output, if there is one (timing loop, or main
    // thread while the loop is stopped).
    void send(const mtc::MidiMessage& message);
    std::int64_t leadNs() const { return leadNs_.load(); }

    std::shared_ptr<jackio::JackSession> jack_;
    // Held by the threads other than the loop to swap or read the output; a
    // new output is opened and an old one closed outside it. The loop never
    // takes it: it sends through sendingOutput_.
    mutable std::mutex outputLock_;  // guards output_, problem_, lastReported_
    std::unique_ptr<mtc::MidiOutput> output_;
    // output_ as the sender sees it, and whether a send through it is under
    // way: an output replaced is closed only once no send uses it.
    std::atomic<mtc::MidiOutput*> sendingOutput_{nullptr};
    std::atomic<bool> sending_{false};
    std::string problem_;
    std::string lastReported_;
    // The lead of the output in use, read by the loop at every piece.
    std::atomic<std::int64_t> leadNs_{0};

    // Position and piece index packed into one word (mtc::QuarterFramePosition), so the
    // loop, seeks and the display never see them torn.
    std::atomic<std::uint64_t> position_{0};
    // A seek while running: the loop sends a full frame before its next piece.
    std::atomic<bool> locatePending_{false};

    std::mutex wakeLock_;  // guards stopRequested_ for the loop's timed wait
    std::condition_variable wake_;
    bool stopRequested_ = false;
    std::thread loop_;  // started and joined on the main thread
    // The error with which the system refused the loop real-time priority.
    std::atomic<int> priorityRefused_{0};
    // On the retry thread only: what sayFailuresOnce has said.
    bool prioritySaid_ = false;
    bool sendFailureSaid_ = false;  // of the output in use; a new output starts afresh
    // Looks for the output from construction to teardown (not for one handed
    // in), and says what went wrong.
    std::unique_ptr<RetryThread> retry_;
};

}  // namespace vq
