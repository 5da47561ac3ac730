#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "core/FrameRate.h"
#include "core/Observable.h"
#include "core/TimeSource.h"

namespace vq {

// What the transport shows, the same for every kind of output.
enum class PlaybackState { Stopped, Playing, Paused };

// "stopped", "playing", "paused".
const char* playbackStateName(PlaybackState state);

// The contract every timecode encoder (LTC, MTC, NTC) fulfils, so that the main
// window can drive whichever one is current without knowing its kind.
//
// Transport rules: start = stop + unpause + isPlaying true; pause/unpause only
// touch isPaused; stop only touches isPlaying. Every call announces the flags it
// sets ("isPlaying", "isPaused", "frameRate"), before and after, even when the value
// does not change.
//
// An encoder that overrides a transport operation calls the base first. Its
// stop must be safe when nothing runs, also after its own teardown; its
// destructor stops its output itself, because the base destructor can only run
// the base stop (which leaves observers seeing isPlaying false).
//
// The flags and the rate are atomic: the encoders' own threads poll them.
class TimecodeEncoder : public Observable {
  public:
    TimecodeEncoder() = default;
    ~TimecodeEncoder() override;

    virtual void start();
    virtual void pause();
    virtual void unpause();
    virtual void stop();

    virtual double currentTimeSeconds() const { return 0.0; }
    virtual void setCurrentTimeSeconds(double /*seconds*/) {}
    // No text from the base; every encoder supplies its own.
    virtual std::optional<std::string> currentTimeString() const { return std::nullopt; }

    // The rate frames go out at and how they are labelled. Any thread may read
    // it; the encoders' own threads do. A rate not from frameRates() is taken
    // by its tag.
    virtual void setFrameRate(const FrameRate& rate);
    const FrameRate& frameRate() const { return *frameRate_.load(); }
    virtual bool isPlaying() const { return isPlaying_.load(); }
    virtual bool isPaused() const { return isPaused_.load(); }
    // Stopped whenever nothing goes out (a pause left over from before a stop
    // does not count: the next start clears it), paused while running on a held
    // frame, playing otherwise.
    PlaybackState playbackState() const;

    // Called on the main thread about thirty times a second (the display's
    // tick), for what an encoder keeps up to date without a thread of its own.
    virtual void tick() {}

    // Where the running time comes from: free running (the default, a source of
    // the encoder's own) or the time of day, and the offset added to every label
    // that goes out. The window shares one source among its encoders; set it
    // while stopped (the output's threads read it without a lock).
    virtual void setTimeSource(std::shared_ptr<TimeSource> source);
    const TimeSource& timeSource() const { return *timeSource_; }
    bool followsWallClock() const { return timeSource_->followsWallClock(); }

    // Why the output is not doing what the user asked (no audio server, no MIDI
    // system, port taken, ...); empty when all is well. Encoders may add what
    // they find out only by looking (a server that went away); the window polls.
    virtual std::string statusText() const;
    // The output in use as the user knows it ("JACK: system", "PulseAudio:
    // Null Output", "JACK port Velloquarnite:mtc_out"); empty when the kind has
    // nothing to name or none is chosen yet.
    virtual std::string outputName() const { return {}; }

  protected:
    void setStatusText(std::string text);
    // The label going out now on the wall clock (time of day, offset applied),
    // for the display of an encoder in time-of-day mode.
    TimecodeFields timeOfDayLabelNow() const;

  private:
    std::atomic<bool> isPlaying_{false};
    std::atomic<bool> isPaused_{false};
    // Points into the table of rates, which lives as long as the program.
    std::atomic<const FrameRate*> frameRate_{&frameRateForTag(kDefaultFrameRateTag)};

    std::shared_ptr<TimeSource> timeSource_ = std::make_shared<TimeSource>();

    mutable std::mutex statusLock_;
    std::string status_;
};

}  // namespace vq
