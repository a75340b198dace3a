// The program's 32 x 32 icon: an n-channel junction transistor whose drain runs to a
// small moving-coil meter, the instrument's idea in one picture.
#include "platform/desktop/ProgramIcon.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace platform {

void PaintProgramIcon(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);

    const QColor ink(24, 40, 72);
    const QPen lead(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);

    // Transistor: body, channel bar, drain up to the meter, source down, gate from the left.
    p.setPen(QPen(ink, 1.4));
    p.setBrush(QColor(206, 224, 250));
    p.drawEllipse(QPointF(12.0, 21.5), 9.0, 9.0);
    p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(13.5, 15.5), QPointF(13.5, 27.5));
    p.setPen(lead);
    p.drawPolyline(QPolygonF({QPointF(13.5, 17.0), QPointF(18.5, 17.0), QPointF(18.5, 12.0)}));
    p.drawPolyline(QPolygonF({QPointF(13.5, 26.0), QPointF(18.5, 26.0), QPointF(18.5, 31.5)}));
    p.drawLine(QPointF(0.5, 23.5), QPointF(10.0, 23.5));
    QPainterPath arrow;  // n-channel: the gate arrow points at the channel
    arrow.moveTo(12.6, 23.5);
    arrow.lineTo(8.6, 21.3);
    arrow.lineTo(8.6, 25.7);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(arrow);

    // Meter: case, face, scale arc with its red end zone, needle.
    const QRectF meterCase(13.5, 0.5, 18.0, 12.0);
    p.setPen(QPen(ink, 1.0));
    p.setBrush(QColor(60, 66, 78));
    p.drawRoundedRect(meterCase, 2.0, 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 252, 236));
    p.drawRoundedRect(meterCase.adjusted(1.5, 1.5, -1.5, -1.5), 1.0, 1.0);
    const QPointF pivot(22.5, 11.0);
    p.setPen(QPen(ink, 1.2, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(pivot.x() - 6.5, pivot.y() - 6.5, 13.0, 13.0), 35 * 16, 110 * 16);
    p.setPen(QPen(QColor(200, 30, 30), 1.2, Qt::SolidLine, Qt::FlatCap));
    p.drawArc(QRectF(pivot.x() - 6.5, pivot.y() - 6.5, 13.0, 13.0), 35 * 16, 25 * 16);
    p.setPen(QPen(ink, 1.1, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(pivot, QPointF(pivot.x() + 3.4, pivot.y() - 7.2));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(pivot, 1.3, 1.3);
}

QImage ProgramIconImage(int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.scale(pixels / 32.0, pixels / 32.0);
    PaintProgramIcon(p);
    return image;
}

QPixmap ProgramIconPixmap() {
    static const QImage image = ProgramIconImage(32);
    return QPixmap::fromImage(image);
}

QIcon ProgramIcon() { return QIcon(ProgramIconPixmap()); }

}  // namespace platform
