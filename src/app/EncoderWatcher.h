#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "core/Observable.h"

namespace vq {

class TimecodeEncoder;
class ViewController;

// Follows the controller's current encoder through the core's observer
// mechanism and turns its announcements into Qt signals on the main thread.
// Must be destroyed before the controller it watches.
class EncoderWatcher : public QObject {
    Q_OBJECT

  public:
    explicit EncoderWatcher(ViewController& controller, QObject* parent = nullptr);
    ~EncoderWatcher() override;

  signals:
    // The controller has set up a new encoder (after the change).
    void encoderReplaced();
    // The current encoder announced that `key` did change ("isPlaying",
    // "isPaused", "frameRate", ...), or the controller did ("transport",
    // "status"). Delivered on the main thread, whichever thread made the change.
    void encoderChanged(const QString& key);

  private:
    struct Relay;

    void attach();
    void detach();

    ViewController& controller_;
    Observable::Token controllerToken_ = 0;
    std::vector<Observable::Token> transportTokens_;
    std::weak_ptr<TimecodeEncoder> watched_;
    Observable::Token encoderToken_ = 0;
    std::shared_ptr<Relay> relay_;
};

}  // namespace vq
