#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <string>

#include "app/AppOptions.h"
#include "app/OutputKinds.h"

namespace vq {

class ViewController;

// Runs the main controller without a window: the controls exist but are never
// shown. It restores the stored state like the window does, applies the
// command line's choices, and prints the status line (one refreshed line on a
// terminal, a plain line a second otherwise):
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
// (gaveUp). While it waits it asks the encoder to start again every couple of
// seconds, so an audio server or interface that comes up later is used.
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

    // Stores whether the encoder is running, then stops it. Idempotent.
    void finish();

  signals:
    // The output did not start in time; `reason` is the line standard error got.
    void gaveUp(const QString& reason);

  private:
    void print();
    void watchStart();

    std::FILE* out_;
    bool terminal_;
    QWidget controlsHolder_;  // owns the never-shown controls
    std::unique_ptr<ViewController> controller_;
    QTimer printTimer_;
    QTimer startWatch_;
    QElapsedTimer waiting_;
    double waitSeconds_;
    qint64 lastTryMs_ = 0;
    bool finished_ = false;
};

}  // namespace vq
