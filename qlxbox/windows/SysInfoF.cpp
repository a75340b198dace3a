// The window "Current System Information".
#include "qlxbox/windows/SysInfoF.h"

#include "platform/desktop/Twips.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/WindowPlace.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>

namespace qlxbox {

namespace {
constexpr int PrintZoneChars = 14;
const QColor BackColour(212, 208, 200);

QFont SansSerif(double points) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}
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

SysInfoF::SysInfoF(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("SysInfoF"));
    setWindowTitle(QStringLiteral("Current System Information"));
    setFont(SansSerif(8.25));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, BackColour);
    pal.setColor(QPalette::Button, BackColour);
    setPalette(pal);
    setAutoFillBackground(true);
    // The 9195 x 2955 twips are the area inside the frame: with a title bar on top of
    // them, the bottom half of Command1 (which ends at 2775 twips) would be hidden.
    setFixedSize(platform::TwipsToPixelsX(9195), platform::TwipsToPixelsY(2955));

    Command1 = new QPushButton(QStringLiteral("&Ok"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(platform::TwipsRect(7920, 2400, 855, 375));
    connect(Command1, &QPushButton::clicked, this, &SysInfoF::Command1_Click);

    CentreOnScreen(*this);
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

void SysInfoF::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The frame's size is known only once the window is on screen: centre once more with it.
    if (!centredWithFrame_ && frameGeometry().size() != size()) {
        centredWithFrame_ = true;
        CentreOnScreen(*this);
    }
}

void SysInfoF::closeEvent(QCloseEvent* event) {
    HideOnUserClose(*this, *event);
}

QWidget& LoadSysInfoF() {
    if (!gWindows.SysInfo) gWindows.SysInfo = new SysInfoF;
    return *gWindows.SysInfo;
}

}  // namespace qlxbox

// The window's meta-object lives here, so that linking this window does not pull in the
// meta-objects of every other window of the library.
#include "moc_SysInfoF.cpp"
