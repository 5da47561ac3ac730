#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/AppOptions.h"
#include "app/OutputKinds.h"

namespace vq {

class ViewController;

// Where every line is kept (the systemd journal), the status line goes out
// when what it says apart from the time changes (state, kind, rate, output,
// why nothing is sent), and every ten minutes, so that the log shows the
// program alive and where the time stood without a line a second.
class StatusLineThrottle {
  public:
    static constexpr std::int64_t kHeartbeatMs = 10 * 60 * 1000;

    // Whether a line saying `state` (the line without its time) is due at
    // `nowMs` (any steady count of milliseconds); one that is counts as printed.
    bool due(const std::string& state, std::int64_t nowMs);

  private:
    std::optional<std::string> last_;
    std::int64_t lastMs_ = 0;
};

// Runs the main controller without a window, and without any widget. It restores the stored state
// like the window does, applies the command line's choices, and prints the status line: one
// refreshed line on a terminal; a plain line a second into a pipe or file; a line on each change
// and every ten minutes (StatusLineThrottle) into the systemd journal or with
// options.quietStatus:
//
//   01:00:02;14  29.97 DF  LTC  playing
//
// time, rate, output and state, followed by why the output does nothing when
// it does not ("stopped (LTC output: ...)"). Only this line goes to its
// stream; diagnostics go to standard error.
//
// When the encoder is to play at launch (--start, or running when the last
// session ended) and has not started within options.waitSeconds (0: no
// limit), it says why on standard error and ends the event loop with status 1
// (gaveUp). While it waits the engine asks outputs that gave up to start again
// every couple of seconds, so an audio server or interface that comes up later
// is used. With several outputs the line names each ("LTC → JACK port Velloquarnite:ltc_out →
// system, Art-Net") and the reasons of those that do not send ("Art-Net: ...").
//
// finish() stores the running state and stops the encoder; the encoder is
// torn down with the runner.
class HeadlessRunner : public QObject {
    Q_OBJECT

  public:
    HeadlessRunner(OutputKinds kinds, const AppOptions& options, std::FILE* out = stdout);
    ~HeadlessRunner() override;

    ViewController& controller() const { return *controller_; }

    // The line print() writes, without line end.
    std::string statusLine() const;
    // The same without the time: what the throttle compares.
    std::string statusState() const;

    // Stores whether the encoder is running, then stops it. Idempotent.
    void finish();

  signals:
    // The output did not start in time; `reason` is the line standard error got.
    void gaveUp(const QString& reason);

  private:
    void print();
    void watchStart();

    std::FILE* out_;
    // The reader of out_ went away: said once, and no more lines are written.
    bool outClosed_ = false;
    bool terminal_;
    bool changesOnly_;
    StatusLineThrottle throttle_;
    QElapsedTimer running_;
    std::unique_ptr<ViewController> controller_;
    QTimer printTimer_;
    QTimer startWatch_;
    QElapsedTimer waiting_;
    double waitSeconds_;
    bool finished_ = false;
};

}  // namespace vq
