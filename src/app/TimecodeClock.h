#pragma once

#include <QFont>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "app/ClockState.h"

namespace vq {

// How the clock's digits sit in an area: the font's pixel size and how much
// the glyphs are narrowed to reach that size (1 = natural width).
struct ClockFit {
    double pixelSize = 0.0;
    double squeeze = 1.0;
    double digitHeight = 0.0;  // height of a digit on screen, in pixels
    double width = 0.0;        // width of the whole text on screen
};

// The running timecode, large: it fills the width it is given, every digit
// takes the same room (nothing shifts as digits change), and its colour and a
// caption tell the state; the frame rate with DF or ND stands in the caption
// too. Paused, the frames blink.
class TimecodeClock : public QWidget {
    Q_OBJECT

  public:
    explicit TimecodeClock(QWidget* parent = nullptr);

    void setText(const QString& text);
    void setState(ClockState state);
    // E.g. "29.97 DF" or "25 ND".
    void setRate(const QString& rate);
    // How far the glyphs may be narrowed to grow taller: 1 keeps their shape
    // (the window); full screen allows more so digits reach a third of it.
    void setMinimumSqueeze(double squeeze);

    QString text() const { return text_; }
    ClockState state() const { return state_; }
    QString rate() const { return rate_; }
    QString caption() const;
    QColor stateColor() const;
    // Where the digits go in the current size.
    ClockFit fit() const;

    // The fit of `text` drawn in `font` within an area.
    static ClockFit fitText(const QString& text, const QFont& font, QSizeF area,
                            double minimumSqueeze);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QFont digitFont() const;
    QFont captionFont() const;
    QRectF digitArea() const;
    void updateBlinking();

    QString text_ = QStringLiteral("00 : 00 : 00 : 00");
    ClockState state_ = ClockState::Stopped;
    QString rate_;
    double minimumSqueeze_ = 1.0;
    QTimer blink_;
    bool blinkOff_ = false;
};

}  // namespace vq
