#include "platform/desktop/VoltScale.h"

#include "platform/desktop/Twips.h"

#include <QPainter>
#include <QPen>

namespace platform {

const std::array<ScaleLine, 12> VoltScaleLines = {{
    {0, 0, 0, VoltScaleTickTwips, 3},
    {320, 0, 320, VoltScaleTickTwips, 2},
    {640, 0, 640, VoltScaleTickTwips, 2},
    {960, 0, 960, VoltScaleTickTwips, 2},
    {1300, 0, 1300, VoltScaleTickTwips, 2},
    {1620, 0, 1620, VoltScaleTickTwips, 2},
    {1920, 0, 1920, VoltScaleTickTwips, 2},
    {2260, 0, 2260, VoltScaleTickTwips, 2},
    {2600, 0, 2600, VoltScaleTickTwips, 2},
    {2920, 0, 2920, VoltScaleTickTwips, 2},
    {3240, 0, 3240, VoltScaleTickTwips, 3},
    {0, VoltScaleTickTwips, 3240, VoltScaleTickTwips, 3},
}};

void VoltScale::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (const ScaleLine& line : VoltScaleLines) {
        // Square ends: a line reaches half its width past its end points, so that the base
        // line closes the corners under the end ticks.
        QPen pen(Qt::black, line.widthPixels);
        pen.setCapStyle(Qt::SquareCap);
        painter.setPen(pen);
        painter.drawLine(TwipsToPixelsX(line.x1), TwipsToPixelsY(line.y1), TwipsToPixelsX(line.x2),
                         TwipsToPixelsY(line.y2));
    }
}

}  // namespace platform
