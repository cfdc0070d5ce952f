/*
 * Draws the program's picture with QPainter into a transparent square pixmap of any requested
 * size, and gathers six such renderings into one QIcon. Every coordinate lives on a fixed 64-unit
 * grid that is scaled to the target size, so each size is the same drawing, made at its own
 * resolution.
 */
#include "app/wizard/program_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace vx::wizard {

QPixmap ProgramPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 64 by 64 grid, like the SVG.
    painter.scale(size / 64.0, size / 64.0);
    painter.setPen(QPen(QColor(0x33, 0x33, 0x33), 2));

    painter.setBrush(QColor(0xd8, 0xd8, 0xd0));
    painter.drawRect(QRectF(18, 4, 40, 50));

    QPainterPath front;
    front.moveTo(6, 10);
    front.lineTo(36, 10);
    front.lineTo(46, 20);
    front.lineTo(46, 60);
    front.lineTo(6, 60);
    front.closeSubpath();
    painter.setBrush(QColor(0xfa, 0xf6, 0xe8));
    painter.drawPath(front);
    painter.drawLine(QPointF(36, 10), QPointF(36, 20));
    painter.drawLine(QPointF(36, 20), QPointF(46, 20));

    // From here on, shapes are filled with no outline; the two page outlines above keep the 2-unit
    // pen.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xe8, 0xa3, 0x17));
    painter.drawEllipse(QPointF(17, 27), 5, 5);
    QPainterPath hills;
    hills.moveTo(10, 54);
    hills.lineTo(22, 36);
    hills.lineTo(30, 46);
    hills.lineTo(35, 40);
    hills.lineTo(42, 54);
    hills.closeSubpath();
    painter.setBrush(QColor(0x2b, 0x6c, 0xb0));
    painter.drawPath(hills);
    return pixmap;
}

QIcon ProgramIcon() {
    QIcon icon;
    // Each size is a separate rendering rather than a scaled copy of one bitmap, and the icon
    // picks among them by size.
    for (int size : {16, 24, 32, 48, 64, 128}) {
        icon.addPixmap(ProgramPixmap(size));
    }
    return icon;
}

}  // namespace vx::wizard
