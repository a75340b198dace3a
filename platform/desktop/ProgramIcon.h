// The program's 32 x 32 icon, drawn in code: a transistor symbol with a small meter.
// Both programs' windows and QLXBox's About window show the same picture.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

class QPainter;

namespace platform {

// Draws the icon on a 32 x 32 square of the painter's coordinates; the exported desktop
// icons scale it.
void PaintProgramIcon(QPainter& painter);
QImage ProgramIconImage(int pixels);
QPixmap ProgramIconPixmap();
QIcon ProgramIcon();

}  // namespace platform
