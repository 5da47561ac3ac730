#pragma once

#include <ltc.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/FrameRate.h"
#include "core/TimeSource.h"
#include "core/TimecodeText.h"
#include "ltc/AudioSource.h"
#include "ltc/LtcUserBits.h"
#include "ltc/SampleRing.h"

namespace vq {

// The LTC audio signal, apart from any device: libltc encodes whole frames into
// a queue of float samples, which renderAudio hands out and tops up. Holds the
// position (the frame encoded next), the held frame of a pause, the label rate
// and the sample rate.
//
// Every call may come from any thread; renderAudio is the real-time one and
// never waits: when another thread is changing the signal (a seek, a new rate
// or level) the buffer plays silence. The position is published without a
// lock, so that a display reading it ~30 times a second never delays the
// render (new libltc encoders are built outside the lock too).
class LtcSignal final : public AudioSource {
  public:
    LtcSignal(const FrameRate& rate, double sampleRate);
    ~LtcSignal();
    LtcSignal(const LtcSignal&) = delete;
    LtcSignal& operator=(const LtcSignal&) = delete;

    // Largest buffer rendered in one piece; larger ones go in pieces of this size.
    static constexpr std::uint32_t kMaxRenderFrames = 8192;

    // The queue's next samples when it holds more than `frames`, otherwise
    // (or while another thread changes the signal) silence; then tops the
    // queue up. Real-time safe in steady state; never waits on a lock.
    void renderAudio(float* buffer, std::uint32_t frames) override;
    // Samples queued at the old rate would play at the wrong speed: they are
    // dropped, and the position and held frame carry over to the new rate.
    void prepareForSampleRate(double rate) override;
    double sampleRate() const override { return sampleRate_.load(); }

    // Hands over to a libltc encoder for `rate` at the next frame boundary: the
    // frames already queued play out at the old rate, and the next frame
    // carries the label of the same moment at the new rate.
    void setFrameRate(const FrameRate& rate);
    void setLevelDbfs(float dbfs);

    // The time source to follow (its mode, offset and clock); null runs free
    // without an offset. Set while no output plays; it must outlive the signal's use.
    void setTimeSource(const TimeSource* source) { timeSource_.store(source); }
    // What the user bits carry, from the next frame encoded on.
    void setUserBits(const UserBits& bits) { userBits_.store(bits.pack()); }
    UserBits userBits() const { return UserBits::unpack(userBits_.load()); }
    // When the first sample of the next render plays, on the wall clock
    // (realtime nanoseconds), as the output knows it (JACK: its frame-to-time
    // mapping and the port's playback latency); 0 when it cannot tell, and the
    // render's own moment is taken. Called on the output's thread just before
    // the render.
    void setPlaybackWallNs(std::int64_t wallNs) override { playbackWallNs_.store(wallNs); }
    // Drops the alignment to the wall clock: the next render aligns afresh.
    void realign();

    // Repeats the frame encoded next until release (a pause).
    void hold();
    void release();

    // The frame that will be encoded next (ahead of what is heard by the queue).
    double positionSeconds() const;
    // Moves there and drops what is queued.
    void setPositionSeconds(double seconds);
    std::string positionText() const;

    std::size_t queuedSamples() const;
    // Buffers rendered as silence because the queue ran short (the first one
    // after construction, a seek or a rate change is expected).
    std::uint64_t silentBuffers() const { return silentBuffers_.load(std::memory_order_relaxed); }
    // Of those, the buffers played as silence because another thread was
    // changing the signal at that moment.
    std::uint64_t busyBuffers() const { return busyBuffers_.load(std::memory_order_relaxed); }
    // False when libltc could not make an encoder (out of memory); the signal
    // is silence then.
    bool valid() const { return valid_.load(); }

  private:
    struct LtcEncoderDeleter {
        void operator()(LTCEncoder* encoder) const;
    };
    using LtcEncoderPtr = std::unique_ptr<LTCEncoder, LtcEncoderDeleter>;

    LtcEncoderPtr makeEncoder(double sampleRate, const FrameRate& rate) const;
    void fillPacketsWithCount(std::int64_t count);  // renderLock_ held
    // Tops up in time-of-day mode, each frame starting when its frame of the
    // day begins for the sample that plays at `headWallNs` at the queue's head.
    void fillTimeOfDay(std::int64_t count, const TimeSource& source,
                       std::int64_t headWallNs);  // renderLock_ held
    // Aligns afresh to the wall clock from the queue's tail at `tailNs`
    // without a pause in the signal; the samples pushed.
    std::int64_t catchUp(const TimeSource& source, std::int64_t tailNs);  // renderLock_ held
    // Pushes `samples` of silence (as many as fit); how many went in.
    std::int64_t pushSilence(std::int64_t samples);  // renderLock_ held
    // Label, user bits and flags of the frame about to be encoded.
    void composeNext(const TimecodeFields& label, bool wallClock,
                     std::int64_t wallNs);  // renderLock_ held
    void renderPiece(float* buffer, std::uint32_t frames, std::int64_t wallNs);
    // Queues a frame's samples with `extra` more (or, negative, fewer).
    void pushStretched(const ltcsnd_sample_t* samples, int length,
                       std::int64_t extra);          // renderLock_ held
    SMPTETimecode nextFrame() const;                 // renderLock_ held
    TimecodeFields nextLabel() const;                // renderLock_ held
    void setNextLabel(const TimecodeFields& label);  // renderLock_ held
    // Makes the frame encoded next readable without the lock.
    void publishPosition();  // renderLock_ held

    // Serialises the changes that build a new libltc encoder (rate, sample
    // rate, level), so that each builds from what the last one left. Never
    // taken by the render thread.
    std::mutex changeLock_;
    // Serialises the render thread and the others over the queue, the libltc
    // encoder and the held frame. Others hold it only for short steps without
    // allocation; the render thread only tries it.
    mutable std::mutex renderLock_;
    SampleRing audioPackets_;
    LtcEncoderPtr encoder_;
    const FrameRate* encoderRate_;  // what encoder_ counts; written under both locks
    SMPTETimecode pausedTimecode_{};
    // Whether the top-up puts the held frame back; set together with
    // pausedTimecode_ under renderLock_, so that the render thread never holds a
    // frame that hold has not written yet.
    bool holding_ = false;
    std::array<float, 256> sampleLevels_{};  // libltc sample -> -1..+1
    std::atomic<std::uint64_t> silentBuffers_{0};
    std::atomic<std::uint64_t> busyBuffers_{0};
    std::atomic<bool> valid_{false};
    // The frame encoded next and the tag of the rate it counts at, packed
    // (label in the low 32 bits), written under renderLock_.
    std::atomic<std::uint64_t> position_{0};
    std::atomic<double> sampleRate_;
    std::atomic<float> levelDbfs_{-40.0f};

    std::atomic<const TimeSource*> timeSource_{nullptr};
    std::atomic<std::uint64_t> userBits_{0};
    std::atomic<std::int64_t> playbackWallNs_{0};
    // Time of day, render thread (under renderLock_): the frame of the day the
    // next encoded frame is, once aligned.
    bool aligned_ = false;
    TimeSource::DayFrame nextDayFrame_;
};

}  // namespace vq
