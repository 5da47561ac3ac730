#include "app/EncoderWatcher.h"

#include <QMetaObject>
#include <mutex>

#include "app/ViewController.h"

namespace vq {

// Encoder announcements may come from any thread and may still be on their way
// while the watcher goes away; the relay is shared with every callback and
// forgets the watcher under its lock, so nothing posts to a dead object.
struct EncoderWatcher::Relay {
    std::mutex targetLock;  // guards target
    EncoderWatcher* target = nullptr;

    void post(const QString& key) {
        std::lock_guard lock(targetLock);
        if (target == nullptr) {
            return;
        }
        EncoderWatcher* watcher = target;
        QMetaObject::invokeMethod(
            watcher, [watcher, key] { emit watcher->encoderChanged(key); }, Qt::QueuedConnection);
    }
};

EncoderWatcher::EncoderWatcher(ViewController& controller, QObject* parent)
    : QObject(parent), controller_(controller), relay_(std::make_shared<Relay>()) {
    relay_->target = this;
    controllerToken_ = controller_.addObserver("encoder", [this](std::string_view, Change phase) {
        if (phase == Change::Will) {
            detach();
        } else {
            attach();
            emit encoderReplaced();
        }
    });
    // The transport and the outputs' statuses change without any one encoder
    // saying so (an output that is off, the transport while an output waits).
    for (const char* key : {"transport", "status"}) {
        transportTokens_.push_back(
            controller_.addObserver(key, [relay = relay_](std::string_view changed, Change phase) {
                if (phase == Change::Did) {
                    relay->post(
                        QString::fromUtf8(changed.data(), static_cast<qsizetype>(changed.size())));
                }
            }));
    }
    attach();
}

EncoderWatcher::~EncoderWatcher() {
    {
        std::lock_guard lock(relay_->targetLock);
        relay_->target = nullptr;
    }
    detach();
    controller_.removeObserver(controllerToken_);
    for (Observable::Token token : transportTokens_) {
        controller_.removeObserver(token);
    }
}

void EncoderWatcher::attach() {
    const std::shared_ptr<TimecodeEncoder> encoder = controller_.encoder();
    if (!encoder) {
        return;
    }
    watched_ = encoder;
    encoderToken_ = encoder->addObserver("", [relay = relay_](std::string_view key, Change phase) {
        if (phase == Change::Did) {
            relay->post(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
        }
    });
}

void EncoderWatcher::detach() {
    if (const std::shared_ptr<TimecodeEncoder> encoder = watched_.lock()) {
        encoder->removeObserver(encoderToken_);
    }
    watched_.reset();
    encoderToken_ = 0;
}

}  // namespace vq
