#pragma once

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
// shown. It restores the stored state like the window does, prints the running
// timecode (one refreshed line on a terminal, a plain line a second otherwise)
// and, on finish(), stores the running state and stops the encoder; the
// encoder is torn down with the runner.
class HeadlessRunner : public QObject {
    Q_OBJECT

  public:
    HeadlessRunner(OutputKinds kinds, const AppOptions& options, std::FILE* out = stdout);
    ~HeadlessRunner() override;

    ViewController& controller() const { return *controller_; }

    // Stores whether the encoder is running, then stops it. Idempotent.
    void finish();

  private:
    void print();

    std::FILE* out_;
    bool terminal_;
    QWidget controlsHolder_;  // owns the never-shown controls
    std::unique_ptr<ViewController> controller_;
    QTimer printTimer_;
    std::string lastStatus_;
    bool finished_ = false;
};

}  // namespace vq
