#include "qlxbox/windows/DevInfoF.h"

#include "platform/desktop/DesignFonts.h"
#include "platform/desktop/Twips.h"
#include "platform/desktop/WindowFrame.h"
#include "platform/desktop/WindowState.h"
#include "qlxbox/link/DevInfoM.h"
#include "qlxbox/windows/ProgramWindows.h"

#include <QCloseEvent>
#include <QFont>
#include <QPlainTextEdit>
#include <algorithm>

namespace qlxbox::windows {

using link::DeviceReportText;
using link::DriverLine;

namespace {
constexpr double OuterWidth = 5190;
constexpr double OuterHeight = 6135;
constexpr double Margin = 120;

// The last scan's report: the window, built on first use, shows it from its first look.
QString gLastReport;
}  // namespace

DevInfoF::DevInfoF(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("DevInfoF"));
    // No minimize button: nothing would bring it back from there.
    platform::KeepUnminimized(*this);
    setWindowTitle(QStringLiteral("QLXBox - USB Device Information"));

    txtboxDInfo = new QPlainTextEdit(this);
    txtboxDInfo->setObjectName(QStringLiteral("txtboxDInfo"));
    txtboxDInfo->setReadOnly(true);
    txtboxDInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtboxDInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With no bar to scroll sideways, a long error line breaks within the box, at a space
    // where it can and anywhere in a word longer than the box (a path).
    txtboxDInfo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    txtboxDInfo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Where Courier New is not installed the labels still line up in another fixed-pitch face.
    txtboxDInfo->setFont(platform::MonoFont(9.75));
    txtboxDInfo->setGeometry(platform::TwipsRect(Margin, Margin, 4935, 5895));

    // The outer size, frame included: until a window manager draws the frame the client
    // takes it, and the size is made good once the frame exists.
    platform::PlaceFrame(*this, {{}, {}, platform::TwipsToPixelsX(OuterWidth), platform::TwipsToPixelsY(OuterHeight)});
}

void DevInfoF::ShowReport(const QString& report) {
    QString lines = report;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    txtboxDInfo->setPlainText(lines);
}

void DevInfoF::PlaceTextBox() {
    const int left = platform::TwipsToPixelsX(Margin);
    const int top = platform::TwipsToPixelsY(Margin);
    txtboxDInfo->setGeometry(left, top, std::max(0, width() - 2 * left), std::max(0, height() - 2 * top));
}

void DevInfoF::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceTextBox();
}

void DevInfoF::closeEvent(QCloseEvent* event) { HideOnUserClose(*this, *event); }

void BuildDeviceReport() {
    gLastReport = DriverLine() + DeviceReportText();
    if (auto* window = static_cast<DevInfoF*>(gWindows.DevInfo.data())) window->ShowReport(gLastReport);
}

QWidget& LoadDevInfoF() {
    return BuildOnFirstUse(gWindows.DevInfo, [] {
        auto* window = new DevInfoF();
        window->ShowReport(gLastReport);
        return window;
    });
}

}  // namespace qlxbox::windows
