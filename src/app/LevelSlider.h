#pragma once

#include <QSlider>

namespace vq {

// The LTC output level in dBFS, -40 to 0 in half-decibel steps, with the
// common line-up level (-18 dBFS) marked under the groove.
class LevelSlider : public QSlider {
    Q_OBJECT

  public:
    static constexpr double kLineUpDbfs = -18.0;

    explicit LevelSlider(QWidget* parent = nullptr);

    double dbfs() const;
    // Rounded to the nearest step.
    void setDbfs(double dbfs);
    // "-18.0 dB"
    static QString dbfsText(double dbfs);

  signals:
    void dbfsChanged(double dbfs);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vq
