#include "app/TimecodeClock.h"

#include <QApplication>
#include <QEvent>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace vq {
namespace {

constexpr double kReferencePixels = 100.0;
constexpr double kGapEm = 0.06;         // what a space between fields becomes
constexpr double kCaptionShare = 0.06;  // caption letters, of the clock's height
constexpr double kMarginShare = 0.02;   // of the width, each side
constexpr double kBlinkOffAlpha = 0.2;  // the frames' opacity in the off half of a blink
constexpr int kBlinkIntervalMs = 500;

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Every digit gets the widest digit's room, so no figure moves as they change.
struct Cells {
    QFontMetricsF metrics;
    double digit;

    explicit Cells(const QFont& font) : metrics(font), digit(0.0) {
        for (char c = '0'; c <= '9'; ++c) {
            digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(c)));
        }
    }
    double width(QChar c) const {
        if (isDigit(c)) {
            return digit;
        }
        // Separators take their ink and a gap each side, not the font's
        // generous advance: more of the width goes to the digits.
        return c == QLatin1Char(' ')
                   ? kGapEm * metrics.height()
                   : metrics.tightBoundingRect(QString(c)).width() + 2 * kGapEm * metrics.height();
    }
    double width(const QString& text) const {
        double sum = 0.0;
        for (QChar c : text) {
            sum += width(c);
        }
        return sum;
    }
    double digitHeight() const {
        return metrics.tightBoundingRect(QStringLiteral("0123456789")).height();
    }
};

QFont atPixels(QFont font, double pixels) {
    font.setPixelSize(std::max(1, static_cast<int>(std::floor(pixels))));
    return font;
}

}  // namespace

TimecodeClock::TimecodeClock(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timecodeClock"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(tr("Timecode"));
    blink_.setInterval(kBlinkIntervalMs);
    connect(&blink_, &QTimer::timeout, this, [this] {
        blinkOff_ = !blinkOff_;
        update();
    });
}

void TimecodeClock::setText(const QString& text) {
    if (text != text_) {
        text_ = text;
        update();
    }
}

void TimecodeClock::setState(ClockState state) {
    if (state != state_) {
        state_ = state;
        updateBlinking();
        update();
    }
}

void TimecodeClock::setRate(const QString& rate) {
    if (rate != rate_) {
        rate_ = rate;
        update();
    }
}

void TimecodeClock::setMinimumSqueeze(double squeeze) {
    minimumSqueeze_ = std::clamp(squeeze, 0.1, 1.0);
    update();
}

QString TimecodeClock::caption() const {
    return rate_.isEmpty() ? clockStateTitle(state_)
                           : QStringLiteral("%1 · %2").arg(clockStateTitle(state_), rate_);
}

QColor TimecodeClock::stateColor() const {
    return clockStateColor(state_, palette());
}

void TimecodeClock::updateBlinking() {
    blinkOff_ = false;
    if (state_ == ClockState::Paused) {
        blink_.start();
    } else {
        blink_.stop();
    }
}

QFont TimecodeClock::digitFont() const {
    QFont font = QApplication::font();
    font.setBold(true);
    return font;
}

QFont TimecodeClock::captionFont() const {
    QFont font = QApplication::font();
    font.setBold(true);
    const double systemPixels = QFontInfo(QApplication::font()).pixelSize();
    return atPixels(font, std::max(systemPixels, height() * kCaptionShare));
}

QRectF TimecodeClock::digitArea() const {
    const double caption = QFontMetricsF(captionFont()).height() * 1.5;
    const double margin = width() * kMarginShare;
    return QRectF(margin, margin, width() - 2 * margin, height() - caption - 2 * margin);
}

ClockFit TimecodeClock::fit() const {
    return fitText(text_, digitFont(), digitArea().size(), minimumSqueeze_);
}

ClockFit TimecodeClock::fitText(const QString& text, const QFont& font, QSizeF area,
                                double minimumSqueeze) {
    if (text.isEmpty() || area.width() <= 0 || area.height() <= 0) {
        return {};
    }
    const Cells reference(atPixels(font, kReferencePixels));
    const double byWidth = kReferencePixels * area.width() / reference.width(text);
    const double byHeight = kReferencePixels * area.height() / reference.digitHeight();
    // Natural shape when the width is what limits; otherwise grow towards the
    // height, narrowing the glyphs no further than allowed.
    double pixels = std::min(byWidth / minimumSqueeze, byHeight);
    Cells cells(atPixels(font, pixels));
    // Hinting makes metrics grow a little unevenly with size; step down until
    // the text stands inside the height.
    while (pixels > 1.0 && cells.digitHeight() > area.height()) {
        pixels -= 1.0;
        cells = Cells(atPixels(font, pixels));
    }
    const double natural = cells.width(text);
    const double squeeze = std::min(1.0, area.width() / natural);
    return {std::floor(pixels), squeeze, cells.digitHeight(), natural * squeeze};
}

QSize TimecodeClock::sizeHint() const {
    return {560, 150};
}

QSize TimecodeClock::minimumSizeHint() const {
    return {260, 72};
}

void TimecodeClock::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        update();
    }
    QWidget::changeEvent(event);
}

void TimecodeClock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor color = stateColor();
    const QRectF area = digitArea();
    const ClockFit fitted = fit();
    // Digits and caption as one block, centred in the height the clock has.
    const double captionHeight = QFontMetricsF(captionFont()).height();
    const double gap = captionHeight * 0.5;
    const double top = (height() - fitted.digitHeight - gap - captionHeight) / 2.0;
    const QFont font = atPixels(digitFont(), fitted.pixelSize);
    const Cells cells(font);
    const QRectF ink = cells.metrics.tightBoundingRect(QStringLiteral("0123456789"));

    painter.save();
    painter.setFont(font);
    // Digits centred in the area by their ink, not by the font's line box.
    const double baseline = top + fitted.digitHeight / 2.0 - ink.center().y();
    painter.translate(area.center().x() - fitted.width / 2.0, baseline);
    painter.scale(fitted.squeeze, 1.0);
    const int framesFrom = static_cast<int>(text_.size()) - 2;
    double x = 0.0;
    for (int i = 0; i < text_.size(); ++i) {
        const QChar c = text_[i];
        const double cell = cells.width(c);
        QColor pen = color;
        if (state_ == ClockState::Paused && blinkOff_ && i >= framesFrom) {
            pen.setAlphaF(static_cast<float>(kBlinkOffAlpha));
        }
        painter.setPen(pen);
        if (c != QLatin1Char(' ')) {
            // Digits centred by their advance (equal for all), separators by their ink.
            const QRectF glyph = cells.metrics.tightBoundingRect(QString(c));
            const double origin = isDigit(c) ? x + (cell - cells.metrics.horizontalAdvance(c)) / 2.0
                                             : x + (cell - glyph.width()) / 2.0 - glyph.left();
            painter.drawText(QPointF(origin, 0.0), QString(c));
        }
        x += cell;
    }
    painter.restore();

    painter.setFont(captionFont());
    const QRectF captionArea(area.center().x() - fitted.width / 2.0, top + fitted.digitHeight + gap,
                             fitted.width, captionHeight);
    painter.setPen(color);
    painter.drawText(captionArea, Qt::AlignLeft | Qt::AlignVCenter, clockStateTitle(state_));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(captionArea, Qt::AlignRight | Qt::AlignVCenter, rate_);
}

}  // namespace vq
