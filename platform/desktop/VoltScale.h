// The drain-voltage scale under a -5 V .. +5 V scroll bar, as both programs' parameter
// windows draw it: eleven ticks, a volt apart, the two end ticks wider, on a base line.
#pragma once

#include <QWidget>
#include <array>

namespace platform {

// One line of the scale, in twips inside the scale's frame.
struct ScaleLine {
    int x1, y1, x2, y2;
    int widthPixels;
};

constexpr int VoltScaleTickTwips = 120;  // the ticks' length; the base line runs at their foot
// The ticks from -5 V to +5 V, then the base line.
extern const std::array<ScaleLine, 12> VoltScaleLines;

// The scale's frame: no border, no caption, just the lines on the form's background.
class VoltScale : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace platform
