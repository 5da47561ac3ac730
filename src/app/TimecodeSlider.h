#pragma once

#include <QSlider>

namespace vq {

// A horizontal slider over seconds as doubles. QSlider is integral, so the
// handle moves in steps of a millisecond (coarser only when the range would not
// fit an int), while minValue, maxValue and doubleValue keep the exact doubles
// they were given.
class TimecodeSlider : public QSlider {
    Q_OBJECT

  public:
    explicit TimecodeSlider(QWidget* parent = nullptr);

    double minValue() const { return min_; }
    double maxValue() const { return max_; }
    double doubleValue() const { return value_; }

    void setMinValue(double seconds);
    void setMaxValue(double seconds);
    // Moves the handle without emitting userMovedTo.
    void setDoubleValue(double seconds);

    // The seconds an integral handle position stands for.
    double secondsAtPosition(int position) const;

  signals:
    // The user dragged, clicked or keyed the handle to these seconds.
    void userMovedTo(double seconds);

  private:
    void updateRange();
    int positionOf(double seconds) const;

    double min_ = 0.0;
    double max_ = 1.0;
    double value_ = 0.0;
    double stepsPerSecond_ = 1000.0;
};

}  // namespace vq
