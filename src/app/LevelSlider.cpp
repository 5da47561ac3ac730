/*
 * A slider that counts in whole half-decibel steps and speaks dBFS to its users. dbfs() and
 * setDbfs() convert between the two, each change of the value is passed on as dbfsChanged(), and
 * paintEvent() adds the line-up mark to the style's own drawing.
 */
#include "app/LevelSlider.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <cmath>

#include "ltc/LTCEncoderObject.h"

namespace vq {
namespace {

constexpr int kStepsPerDb = 2;

}  // namespace

LevelSlider::LevelSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    // A floor of -40 dBFS gives steps from -80 to 0.
    setRange(static_cast<int>(LTCEncoderObject::kLevelFloorDbfs) * kStepsPerDb, 0);
    setSingleStep(1);
    setPageStep(6 * kStepsPerDb);
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(10 * kStepsPerDb);
    setToolTip(tr("Output level in dBFS; the mark is the line-up level, %1 dBFS")
                   .arg(kLineUpDbfs, 0, 'f', 0));
    setAccessibleName(tr("Level"));
    connect(this, &QSlider::valueChanged, this, [this] { emit dbfsChanged(dbfs()); });
}

double LevelSlider::dbfs() const {
    return static_cast<double>(value()) / kStepsPerDb;
}

void LevelSlider::setDbfs(double dbfs) {
    // -17.8 becomes -35.6, rounds to step -36 and reads back as -18.0.
    setValue(static_cast<int>(std::lround(dbfs * kStepsPerDb)));
}

QString LevelSlider::dbfsText(double dbfs) {
    // A true minus sign, and no "-0.0".
    return QStringLiteral("%1 dBFS").arg(dbfs, 0, 'f', 1).replace(QLatin1Char('-'), QChar(0x2212));
}

void LevelSlider::paintEvent(QPaintEvent* event) {
    QSlider::paintEvent(event);
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    // The handle's centre travels the groove less one handle width. The mark uses the same span,
    // so at -18 dBFS (step -36) it sits under the handle's middle.
    const int span = groove.width() - handle.width();
    const int x = groove.left() + handle.width() / 2 +
                  QStyle::sliderPositionFromValue(
                      minimum(), maximum(), static_cast<int>(kLineUpDbfs * kStepsPerDb), span);
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Highlight));
    pen.setWidth(3);
    painter.setPen(pen);
    painter.drawLine(x, groove.center().y() + 2, x, height() - 1);
}

}  // namespace vq
