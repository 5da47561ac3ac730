/*
 * Paints the program's icon with QPainter for a given pixel size and bundles several sizes into
 * one QIcon. Drawing happens on a fixed design grid that the painter scales down or up. A size
 * threshold then picks one of two digit drawings to lay over the shared body and display panel.
 */
#include "app/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vq {
namespace {

// Shape coordinates are in this 128-unit grid. At size 32 the scale is 0.25, so an 8-unit digit
// bar comes out 2 pixels wide.
constexpr double kDesignSize = 128.0;
constexpr int kSmallSize = 24;

void drawDetailed(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x34, 0xd3, 0x99));
    for (double x : {22.0, 34.0, 56.0, 68.0, 90.0}) {
        p.drawRoundedRect(QRectF(x, 36, 8, 22), 2, 2);
    }
    p.drawRoundedRect(QRectF(102, 36, 6, 22), 2, 2);
    for (double x : {49.0, 83.0}) {
        p.drawEllipse(QPointF(x, 42), 2.5, 2.5);
        p.drawEllipse(QPointF(x, 52), 2.5, 2.5);
    }
    QPainterPath wave(QPointF(14, 94));
    const QPointF steps[] = {{12, 0}, {0, -10}, {10, 0}, {0, 20},  {10, 0}, {0, -20},
                             {10, 0}, {0, 10},  {8, 0},  {0, -10}, {10, 0}, {0, 20},
                             {10, 0}, {0, -20}, {10, 0}, {0, 10},  {10, 0}};
    // Steps are offsets from the current point, so changing one shifts the rest of the wave. As
    // listed, they swing between y 84 and 104 and end at (104, 94), level with the start.
    for (const QPointF step : steps) {
        wave.lineTo(wave.currentPosition() + step);
    }
    QPen pen(QColor(0x60, 0xa5, 0xfa), 4);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
}

void drawSmall(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x34, 0xd3, 0x99));
    for (double x : {24.0, 44.0, 76.0, 96.0}) {
        p.drawRect(QRectF(x, 34, 14, 54));
    }
    p.drawRect(QRectF(62, 44, 8, 10));
    p.drawRect(QRectF(62, 70, 8, 10));
}

}  // namespace

QImage drawAppIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the corners outside the rounded body must be cleared
    // first.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / kDesignSize, size / kDesignSize);
    const bool small = size <= kSmallSize;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x29, 0x37));
    p.drawRoundedRect(small ? QRectF(4, 12, 120, 104) : QRectF(6, 14, 116, 100), 16, 16);
    p.setBrush(QColor(0x11, 0x18, 0x27));
    p.setPen(QPen(QColor(0x37, 0x41, 0x51), 2));
    p.drawRoundedRect(small ? QRectF(14, 24, 100, 80) : QRectF(14, 22, 100, 50), 8, 8);
    small ? drawSmall(p) : drawDetailed(p);
    return image;
}

QIcon appIcon() {
    QIcon drawn;
    for (int size : kAppIconSizes) {
        drawn.addPixmap(QPixmap::fromImage(drawAppIcon(size)));
    }
    return QIcon::fromTheme(QStringLiteral("velloquarnite"), drawn);
}

}  // namespace vq
