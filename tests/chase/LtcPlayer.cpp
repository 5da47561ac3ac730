/*
 * Renders a whole LTC tape into memory with libltc, plays it once through a JACK port and judges
 * decoded LTC against it. The constructor prepares the samples, labels and frame starts before it
 * activates the client, so the process callback only has to copy. The test's thread and the
 * callback meet through atomics alone. The start time of the first playing cycle ties the tape's
 * samples to a recording made by another client.
 */
#include "LtcPlayer.h"

#include <ltc.h>

#include <algorithm>
#include <cmath>

namespace vq::testing {

// JackNoStartServer makes the open fail when no server is running. The failure is kept in error_,
// which the owner must check before calling start().
PlayerClient::PlayerClient(const char* name) {
    jack_status_t status{};
    client_ = jack_client_open(name, JackNoStartServer, &status);
    if (client_ == nullptr) {
        error_ = "no JACK server";
    }
}

PlayerClient::~PlayerClient() {
    if (client_ != nullptr) {
        jack_client_close(client_);
    }
}

// JACK may call `process` before jack_activate() returns, so the port and the callback are set
// first, and what `self` reads must be complete by now.
void PlayerClient::start(const char* type, JackProcessCallback process, void* self) {
    out_ = jack_port_register(client_, "out", type, JackPortIsOutput, 0);
    jack_set_process_callback(client_, process, self);
    if (out_ == nullptr || jack_activate(client_) != 0) {
        error_ = "cannot start the player";
    }
}

// jack_get_cycle_times() describes the cycle under way only when asked from the process callback,
// which is where both players call this.
void PlayerClient::markFirstCycle() {
    jack_nframes_t first = 0;
    jack_time_t firstUsecs = 0, nextUsecs = 0;
    float period = 0;
    jack_get_cycle_times(client_, &first, &firstUsecs, &nextUsecs, &period);
    firstUsecs_.store(firstUsecs);
}

LtcPlayer::LtcPlayer(const Tape& tape) {
    if (!ok()) {
        return;
    }
    sampleRate_ = jack_get_sample_rate(client_.handle());
    // Encoded for a slower card and played at the server's rate, the tape
    // runs `speed` times as fast.
    const double encodeRate = sampleRate_ / tape.speed;
    // At 48000 Hz and speed 1.001 the encoder works at about 47952 Hz and makes frames of about
    // 1918 samples in place of 1920.
    LTCEncoder* encoder =
        ltc_encoder_create(encodeRate, tape.fps, tape.fps == 25 ? LTC_TV_625_50 : LTC_TV_525_60, 0);
    SMPTETimecode time{};
    time.hours = tape.start.hours;
    time.mins = tape.start.minutes;
    time.secs = tape.start.seconds;
    time.frame = tape.start.frames;
    ltc_encoder_set_timecode(encoder, &time);
    // Scaled by the speed so that the tape lasts `seconds` as played. The fraction is dropped: 6 *
    // 25 * 1.001 is 150.15, so 150 frames.
    const auto frameCount = static_cast<std::size_t>(tape.seconds * tape.fps * tape.speed);
    std::vector<ltcsnd_sample_t> buffer(ltc_encoder_get_buffersize(encoder));
    for (std::size_t i = 0; i < frameCount; ++i) {
        // Read back from the encoder before the frame is encoded and stepped on only afterwards,
        // so each label belongs to the samples that follow.
        ltc_encoder_get_timecode(encoder, &time);
        labels_.push_back({time.hours, time.mins, time.secs, time.frame});
        frameStarts_.push_back(samples_.size());
        ltc_encoder_encode_frame(encoder);
        const int n = ltc_encoder_copy_buffer(encoder, buffer.data());
        for (int s = 0; s < n; ++s) {
            // libltc's samples are unsigned bytes around 128, which becomes 0; the range becomes
            // -0.5 to just under 0.5.
            samples_.push_back((static_cast<float>(buffer[static_cast<std::size_t>(s)]) - 128.0f) /
                               128.0f * 0.5f);
        }
        ltc_encoder_inc_timecode(encoder);
    }
    ltc_encoder_free(encoder);
    // Counted in seconds as played, and cut off at the tape's end. Only the samples are blanked;
    // the frames keep their labels and starts.
    for (const auto& [from, to] : tape.silences) {
        const auto a = std::min(samples_.size(), static_cast<std::size_t>(from * sampleRate_));
        const auto b = std::min(samples_.size(), static_cast<std::size_t>(to * sampleRate_));
        std::fill(samples_.begin() + static_cast<std::ptrdiff_t>(a),
                  samples_.begin() + static_cast<std::ptrdiff_t>(b), 0.0f);
    }
    client_.start(JACK_DEFAULT_AUDIO_TYPE, &LtcPlayer::process, this);
}

int LtcPlayer::process(jack_nframes_t frames, void* self) {
    auto& p = *static_cast<LtcPlayer*>(self);
    auto* out = static_cast<float*>(jack_port_get_buffer(p.client_.out(), frames));
    // JACK does not clear the buffer, so cycles before play() and the rest of the tape's last
    // cycle need this silence.
    std::fill(out, out + frames, 0.0f);
    if (!p.playing_.load()) {
        return 0;
    }
    const std::size_t at = p.played_.load();
    if (at == 0) {
        p.client_.markFirstCycle();
    }
    // The inner minimum keeps the subtraction from wrapping once the tape is over. With 100
    // samples left and a cycle of 256, 100 are copied and 156 stay silent.
    const std::size_t n =
        std::min<std::size_t>(frames, p.samples_.size() - std::min(at, p.samples_.size()));
    std::copy_n(p.samples_.begin() + static_cast<std::ptrdiff_t>(at), n, out);
    // Stored after the first cycle's time, so a thread that sees done() can also read
    // firstCycleUsecs().
    p.played_.store(at + frames);
    return 0;
}

std::vector<LtcPlayer::Frame> LtcPlayer::frames() const {
    std::vector<Frame> list;
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        const std::size_t start = frameStarts_[i];
        const std::size_t end = i + 1 < frameStarts_.size() ? frameStarts_[i + 1] : samples_.size();
        // One sample other than zero is enough, so a frame only partly inside a silence still
        // counts as sounded.
        const bool sounded = std::any_of(samples_.begin() + static_cast<std::ptrdiff_t>(start),
                                         samples_.begin() + static_cast<std::ptrdiff_t>(end),
                                         [](float s) { return s != 0.0f; });
        list.push_back({labels_[i], start, sounded});
    }
    return list;
}

TapeJudgement judgeAgainstTape(const std::vector<DecodedFrame>& decoded, double tapeStart,
                               const std::vector<LtcPlayer::Frame>& tape, double frameSamples,
                               std::int64_t offsetFrames) {
    const FrameRate& rate = frameRateForTag(2);
    TapeJudgement j;
    for (const DecodedFrame& out : decoded) {
        const double at = static_cast<double>(out.startSample) - tapeStart;
        const double middle = at + frameSamples / 2;
        // Leaves out frames that begin before the tape's fifth or whose middle reaches its last; a
        // tape of under six frames judges nothing.
        if (tape.size() < 6 || at < static_cast<double>(tape[4].beginSample) ||
            middle >= static_cast<double>(tape.back().beginSample)) {
            continue;
        }
        // Finds the tape frame under the middle, which tolerates a start nearly half a frame off.
        // With frames of 1920 samples, one sent at 1900 has its middle at 2860 and is held against
        // the frame at 1920.
        std::size_t k = 0;
        while (k + 1 < tape.size() && static_cast<double>(tape[k + 1].beginSample) <= middle) {
            ++k;
        }
        const TimecodeFields wanted =
            labelOfFrame(frameOfLabel(tape[k].label, rate) + offsetFrames, rate);
        const TimecodeFields sent{out.time.hours, out.time.mins, out.time.secs, out.time.frame};
        ++j.judged;
        j.worstStartSamples =
            std::max(j.worstStartSamples, std::fabs(at - static_cast<double>(tape[k].beginSample)));
        if (sent != wanted) {
            j.wrong.push_back(formatTimecode(sent, rate) + " over the tape's " +
                              formatTimecode(wanted, rate));
        }
    }
    return j;
}

}  // namespace vq::testing
