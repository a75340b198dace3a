// The window "Current System Information".
#include "qlxbox/windows/SysInfoF.h"

#include "platform/desktop/DesignFonts.h"
#include "platform/desktop/Twips.h"
#include "platform/desktop/WindowFrame.h"
#include "platform/desktop/WindowState.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/WindowPlace.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <tuple>

namespace qlxbox::windows {

namespace {
constexpr int PrintZoneChars = 14;
const QColor BackColour(212, 208, 200);

QFont SansSerif(double points) { return platform::SansFont(points); }
}  // namespace

std::vector<PrintedText> PrintReport(const SysInfoLines& lines, const QFontMetrics& metrics) {
    const int zone = PrintZoneChars * metrics.averageCharWidth();
    auto nextZone = [zone](int x) { return (x / zone + 1) * zone; };
    std::vector<PrintedText> printed;
    int top = 2 * metrics.height();  // two empty lines first
    for (const SysInfoLine& line : lines) {
        const int labelX = nextZone(0);
        const int valueX = nextZone(labelX + metrics.horizontalAdvance(line.Label));
        const int baseline = top + metrics.ascent();
        printed.push_back({QPoint(labelX, baseline), line.Label});
        printed.push_back({QPoint(valueX, baseline), line.Value});
        top += metrics.height();
    }
    return printed;
}

SysInfoF::SysInfoF(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("SysInfoF"));
    // No minimize button: nothing would bring it back from there.
    platform::KeepUnminimized(*this);
    setWindowTitle(QStringLiteral("Current System Information"));
    setFont(SansSerif(8.25));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, BackColour);
    pal.setColor(QPalette::Button, BackColour);
    setPalette(pal);
    setAutoFillBackground(true);
    // The 9195 x 2955 twips are the area inside the frame: with a title bar on top of
    // them, the bottom half of Command1 (which ends at 2775 twips) would be hidden.
    // A stand-in face taller than the design's still shows every line of the report: two
    // empty lines, the report, and the last line's descent.
    const int reportHeight =
        static_cast<int>(2 + std::tuple_size<SysInfoLines>::value) * fontMetrics().height() + fontMetrics().descent();
    setFixedSize(platform::TwipsToPixelsX(9195), std::max(platform::TwipsToPixelsY(2955), reportHeight));

    Command1 = new QPushButton(QStringLiteral("&Ok"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(platform::TwipsRect(7920, 2400, 855, 375));
    connect(Command1, &QPushButton::clicked, this, &SysInfoF::Command1_Click);

    CentreOnScreen(*this);
    // The frame's size is known only once a window manager has drawn it: centre again then.
    platform::WhenFramed(*this, [this] { CentreOnScreen(*this); });
}

void SysInfoF::Command1_Click() {
    // Unload: the next Load builds the window afresh and centres it again.
    if (gWindows.SysInfo == this) gWindows.SysInfo = nullptr;
    hide();
    deleteLater();
}

void SysInfoF::paintEvent(QPaintEvent*) {
    const SysInfoLines lines = FormatSystemInfo(QuerySystem(), QLocale());
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    for (const PrintedText& text : PrintReport(lines, fontMetrics())) painter.drawText(text.At, text.Text);
}

void SysInfoF::closeEvent(QCloseEvent* event) {
    // The user's close box does what Ok does; the program's own close at shut-down unloads.
    if (event->spontaneous()) {
        event->ignore();
        Command1_Click();
        return;
    }
    event->accept();
}

QWidget& LoadSysInfoF() {
    return BuildOnFirstUse(gWindows.SysInfo, [] { return new SysInfoF; });
}

}  // namespace qlxbox::windows
