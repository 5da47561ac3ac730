#include "app/TimecodeSlider.h"

#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <limits>

namespace vq {
namespace {

constexpr double kFinestStepsPerSecond = 1000.0;
// Keeps a margin below INT_MAX so that page steps cannot overflow.
constexpr double kMaxPositions = std::numeric_limits<int>::max() / 4.0;

}  // namespace

TimecodeSlider::TimecodeSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTracking(true);
    updateRange();
    // actionTriggered comes before the value is applied, with sliderPosition
    // already at the new place, for drags, clicks, wheel and keys alike; the
    // programmatic setDoubleValue never triggers an action.
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int) {
        const double seconds = secondsAtPosition(sliderPosition());
        value_ = seconds;
        emit userMovedTo(seconds);
    });
}

void TimecodeSlider::setMinValue(double seconds) {
    min_ = seconds;
    updateRange();
}

void TimecodeSlider::setMaxValue(double seconds) {
    max_ = seconds;
    updateRange();
}

void TimecodeSlider::setDoubleValue(double seconds) {
    value_ = seconds;
    if (isSliderDown()) {
        // Moving the handle under the user's pointer would make it jump back
        // and forth; the drag itself keeps the encoder's time in step.
        return;
    }
    const QSignalBlocker blocker(this);
    setValue(positionOf(seconds));
}

double TimecodeSlider::secondsAtPosition(int position) const {
    return min_ + position / stepsPerSecond_;
}

void TimecodeSlider::updateRange() {
    const double span = std::isfinite(max_ - min_) ? std::max(0.0, max_ - min_) : 0.0;
    stepsPerSecond_ = kFinestStepsPerSecond;
    if (span * stepsPerSecond_ > kMaxPositions) {
        stepsPerSecond_ = kMaxPositions / span;
    }
    const QSignalBlocker blocker(this);
    setRange(0, static_cast<int>(std::llround(span * stepsPerSecond_)));
    setSingleStep(static_cast<int>(std::max(1.0, stepsPerSecond_ / 30.0)));
    setPageStep(std::max(1, maximum() / 20));
    setValue(positionOf(value_));
}

int TimecodeSlider::positionOf(double seconds) const {
    const double steps = (seconds - min_) * stepsPerSecond_;
    if (!(steps > 0.0)) {  // also NaN
        return 0;
    }
    return static_cast<int>(
        std::min<double>(std::llround(std::min(steps, kMaxPositions)), maximum()));
}

}  // namespace vq
