// The parameter window: turns every change of its controls into a parameter command,
// carries the program's menus, hides its companions while minimized, and ends the
// program when it unloads.
#include "qlxbox/windows/QLXBoxF.h"

#include "platform/desktop/DesignFonts.h"
#include "platform/desktop/DesktopFolder.h"
#include "platform/desktop/FormColours.h"
#include "platform/desktop/InputLock.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/ProgramIcon.h"
#include "platform/desktop/Twips.h"
#include "platform/desktop/VoltScale.h"
#include "platform/desktop/WindowState.h"
#include "platform/files/UserFolders.h"
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/commands/BoxRunsM.h"
#include "qlxbox/core/Numbers.h"
#include "qlxbox/core/ProtectM.h"
#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/CommLogM.h"
#include "qlxbox/link/USBPortM.h"
#include "qlxbox/measure/Ranges.h"
#include "qlxbox/windows/MetersF.h"
#include "qlxbox/windows/ProgramWindows.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace qlxbox::windows {

using commands::CommandOrigin;
using commands::CommandPumpTick;
using commands::CommandSource;
using commands::SetDdeMode;
using commands::SubmitParameterCommand;
using commands::SweepHoldsBox;
using config::WindowRow;
using core::CommLogFolder;
using core::CommLogOn;
using core::DdeNoWait;
using core::DdeWait;
using core::FormatFixed;
using core::gGate;
using core::gSettings;
using core::NoVdLimit;
using core::RunTimeError;
using core::ToInt16;
using core::ToInt32;
using link::OpenDeviceLink;
using link::SetCommLog;
using measure::Amplifier;
using measure::CoarsestRange;
using measure::MicroampsPerVolt;
using measure::RangeOptions;

namespace {

using platform::PlaceInTwips;

QLabel* MakeLabel(QWidget* parent, const QString& caption, Qt::Alignment alignment) {
    auto* label = new QLabel(caption, parent);
    label->setAlignment(alignment | Qt::AlignTop);
    return label;
}

// The scale, and the limit's marks on it.
class ScaleFrame final : public platform::VoltScale {
public:
    using VoltScale::VoltScale;

    void SetLimit(double limit) {
        limit_ = limit;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        VoltScale::paintEvent(event);
        if (limit_ >= NoVdLimit) return;
        QPainter painter(this);
        QPen mark(LimitMarkColour, LimitMarkWidth);
        mark.setCapStyle(Qt::FlatCap);
        painter.setPen(mark);
        for (const double end : {-limit_, limit_}) {
            const int x = platform::TwipsToPixelsX(QLXBoxF::ScaleTwipsOf(end));
            painter.drawLine(x, 0, x, platform::TwipsToPixelsY(platform::VoltScaleTickTwips));
        }
    }

private:
    double limit_ = NoVdLimit;
};

// A transparent label that reports a completed left click.
class ClickArea final : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick) onClick();
    }
};

void ShowWindow(QWidget& window) { platform::ShowAndActivate(window); }

// The menu entry of a window of the table, with the row's caption; it builds the window
// when it is not built yet.
QAction* AddWindowEntry(QMenu* menu, const char* name) {
    const WindowRow* row = FindWindowRow(name);
    if (!row || !row->MenuCaption) qFatal("no menu entry in the window table for %s", name);
    QAction* entry = menu->addAction(QString::fromUtf8(row->MenuCaption));
    QObject::connect(entry, &QAction::triggered, menu, [row] {
        if (row->ShowFromMenu) row->ShowFromMenu();
        else ShowWindow(row->Load());
    });
    return entry;
}

// "  1 uA", " 10 uA", "100 uA": each option's microamperes per volt, right-aligned to the
// widest of them.
std::array<QString, RangeOptions> RangeCaptions(Amplifier amplifier) {
    const qsizetype width = QString::number(MicroampsPerVolt(amplifier, CoarsestRange)).size();
    std::array<QString, RangeOptions> captions;
    for (int o = 0; o < RangeOptions; ++o)
        captions[static_cast<std::size_t>(o)] =
            QString::number(MicroampsPerVolt(amplifier, o)).rightJustified(width) + QStringLiteral(" uA");
    return captions;
}

}  // namespace

QLXBoxF::QLXBoxF(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(MainWindowTitle);
    setWindowIcon(platform::ProgramIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFont(platform::SansFont(8.25));
    platform::ApplyFormColours(*this);
    // Here the scroll bar, too, has the form's colour.
    QPalette colours = palette();
    colours.setColor(QPalette::Button, platform::FormBackColour);
    setPalette(colours);

    TmrCallBack = new QTimer(this);
    TmrCallBack->setInterval(0);
    // A coarse timer may fire up to 5% late; a command must reach the box within one period.
    TmrCallBack->setTimerType(Qt::PreciseTimer);
    connect(TmrCallBack, &QTimer::timeout, this, [] { CommandPumpTick(); });

    auto* client = new QWidget(this);
    client->setFixedSize(platform::TwipsToPixelsX(ClientWidthTwips), platform::TwipsToPixelsY(ClientHeightTwips));
    setCentralWidget(client);

    IgFrame = new QGroupBox(QStringLiteral("   Ig Current Range  "), client);
    PlaceInTwips(IgFrame, 120, 240, 2055, 2055);
    IgRangeGroup = new QButtonGroup(this);
    const std::array<QString, 3> igCaptions = RangeCaptions(Amplifier::Ig);
    for (int i = 0; i < 3; ++i) {
        auto*& option = IgRange[static_cast<std::size_t>(i)];
        option = new QRadioButton(igCaptions[static_cast<std::size_t>(i)], IgFrame);
        PlaceInTwips(option, 480, 480 + 360 * i, 1095, 255);
        IgRangeGroup->addButton(option, i);
    }
    IgRange[2]->setChecked(true);
    Label1 = MakeLabel(IgFrame, QStringLiteral("( Per Volt )"), Qt::AlignHCenter);
    PlaceInTwips(Label1, 480, 1680, 1095, 255);

    IdFrame = new QGroupBox(QStringLiteral("   Id Current Range  "), client);
    PlaceInTwips(IdFrame, 2280, 240, 2055, 2055);
    IdRangeGroup = new QButtonGroup(this);
    const std::array<QString, 3> idCaptions = RangeCaptions(Amplifier::Id);
    for (int i = 0; i < 3; ++i) {
        auto*& option = IdRange[static_cast<std::size_t>(i)];
        option = new QRadioButton(idCaptions[static_cast<std::size_t>(i)], IdFrame);
        PlaceInTwips(option, 480, 480 + 360 * i, 1215, 255);
        IdRangeGroup->addButton(option, i);
    }
    IdRange[2]->setChecked(true);
    Label2 = MakeLabel(IdFrame, QStringLiteral("( Per Volt )"), Qt::AlignLeft);
    PlaceInTwips(Label2, 600, 1680, 975, 255);

    VdFrame = new QGroupBox(
        QString(22, QLatin1Char(' ')) + QStringLiteral("Drain Voltage") + QString(23, QLatin1Char(' ')), client);
    PlaceInTwips(VdFrame, 120, 2520, 4215, 2055);
    VdScroll = new QScrollBar(Qt::Horizontal, VdFrame);
    PlaceInTwips(VdScroll, 120, 480, 3975, 135);
    VdScroll->setRange(-500, 500);
    VdScroll->setPageStep(50);
    VdScroll->setSingleStep(1);
    VdScroll->setValue(0);
    // The change event comes when a drag ends, not at every step of it.
    VdScroll->setTracking(false);
    // Qt's scroll bars invert their keys by default; the right arrow raises the voltage.
    VdScroll->setInvertedControls(false);
    // Qt's bars take no focus by default; this one takes it by click and Tab, so the
    // arrow keys move it a hundredth of a volt.
    VdScroll->setFocusPolicy(Qt::StrongFocus);
    VdScrollLock = new platform::InputLock(VdScroll);
    VFrame = new ScaleFrame(VdFrame);
    PlaceInTwips(VFrame, 480, 680, 3255, 135);

    const QFont scaleFont = platform::MonoFont(11.25);
    Label3 = MakeLabel(VdFrame, QStringLiteral("-5"), Qt::AlignHCenter);
    PlaceInTwips(Label3, 360, 840, 375, 255);
    Label5 = MakeLabel(VdFrame, QStringLiteral("0"), Qt::AlignHCenter);
    PlaceInTwips(Label5, 1920, 840, 375, 255);
    Label4 = MakeLabel(VdFrame, QStringLiteral("+5"), Qt::AlignHCenter);
    PlaceInTwips(Label4, 3480, 840, 375, 255);
    for (QLabel* label : {Label3, Label5, Label4}) label->setFont(scaleFont);

    VdVolts = new QLabel(QStringLiteral("0.00"), VdFrame);
    PlaceInTwips(VdVolts, 1320, 1320, 1575, 315);
    VdVolts->setFrameStyle(QFrame::Box | QFrame::Plain);
    VdVolts->setLineWidth(1);
    VdVolts->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    VdVolts->setFont(platform::MonoFont(12));

    auto* test = new ClickArea(VdFrame);
    test->onClick = [] { ShowWindow(LoadQLXTestF()); };
    Test = test;
    PlaceInTwips(Test, 3600, 1440, 495, 495);

    // The design state is in place: only changes from here on are clicks and changes.
    for (int i = 0; i < 3; ++i) {
        connect(IgRange[static_cast<std::size_t>(i)], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on) IgRange_Click(i);
        });
        connect(IdRange[static_cast<std::size_t>(i)], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on) IdRange_Click(i);
        });
    }
    connect(VdScroll, &QScrollBar::valueChanged, this, [this] { VdScroll_Change(); });

    File_Menu = menuBar()->addMenu(QStringLiteral("&File"));
    Menu_File_Exit = File_Menu->addAction(QStringLiteral("E&xit"));
    connect(Menu_File_Exit, &QAction::triggered, this, [this] { close(); });

    Menu_Configure = menuBar()->addMenu(QStringLiteral("&Configuration"));
    Menu_Scanned_Device_Information = AddWindowEntry(Menu_Configure, "DevInfoF");
    Menu_Monitor = AddWindowEntry(Menu_Configure, "MonitorF");
    Menu_Meters = Menu_Configure->addAction(QStringLiteral("M&eters..."));
    connect(Menu_Meters, &QAction::triggered, this, [] { ShowMetersF(); });
    Menu_IV_Sweep = AddWindowEntry(Menu_Configure, "IVSweepF");
    Menu_Configure_Seperator_2 = Menu_Configure->addSeparator();
    Menu_Initialize_USB_Devices = Menu_Configure->addAction(QStringLiteral("&Initialize USB Devices"));
    connect(Menu_Initialize_USB_Devices, &QAction::triggered, this, [this] { InitializeUsbDevices(); });
    Menu_Configure_Seperator_3 = Menu_Configure->addSeparator();
    Menu_Configure_DDE_Link = Menu_Configure->addMenu(QStringLiteral("&DDE Link"));
    Menu_Configure_DDE_Wait = Menu_Configure_DDE_Link->addAction(QStringLiteral("DDE - &Wait"));
    Menu_Configure_DDE_NoWait = Menu_Configure_DDE_Link->addAction(QStringLiteral("DDE - &NoWait"));
    Menu_Configure_DDE_Wait->setCheckable(true);
    Menu_Configure_DDE_NoWait->setCheckable(true);
    // The marks follow the gate; at start-up that is the design state, Wait.
    Menu_Configure_DDE_Wait->setChecked(gGate.DdeMode == DdeWait);
    Menu_Configure_DDE_NoWait->setChecked(gGate.DdeMode != DdeWait);
    connect(Menu_Configure_DDE_Wait, &QAction::triggered, this, [] { SetDdeMode(0); });
    connect(Menu_Configure_DDE_NoWait, &QAction::triggered, this, [] { SetDdeMode(1); });
    Menu_Configure_Seperator_4 = Menu_Configure->addSeparator();
    Menu_Configure_Communication_Log = Menu_Configure->addAction(QStringLiteral("&Communication Log"));
    Menu_Configure_Communication_Log->setCheckable(true);
    Menu_Configure_Communication_Log->setChecked(CommLogOn());
    // triggered, not toggled: only the user's choice switches the log, not the mark that
    // follows it.
    connect(Menu_Configure_Communication_Log, &QAction::triggered, this, [](bool on) { SetCommLog(on); });
    Menu_Configure_Open_Log_Folder = Menu_Configure->addAction(QStringLiteral("Open Log Folder"));
    connect(Menu_Configure_Open_Log_Folder, &QAction::triggered, this, [] { OpenLogFolder(); });
    Menu_Configure_Protection = AddWindowEntry(Menu_Configure, "ProtectF");

    Menu_Help = menuBar()->addMenu(QStringLiteral("&Help"));
    Menu_Help_Documentation = AddWindowEntry(Menu_Help, "HelpF");
    Menu_Help_Documentation->setEnabled(false);
    Menu_Help_About = AddWindowEntry(Menu_Help, "VrsionF");
    Menu_Help_System = AddWindowEntry(Menu_Help, "SysInfoF");

    // Fixed single border: the window is exactly the menu bar over the client area.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    move(platform::TwipsToPixelsX(DesignLeftTwips), platform::TwipsToPixelsY(DesignTopTwips));
}

QLXBoxF::~QLXBoxF() = default;

QString ReadOutText(double volts) {
    // The shared writer drops the sign of a value that rounds to zero; the read-out keeps it.
    const QString text = FormatFixed(volts, 2);
    return volts < 0 && !text.startsWith(QLatin1Char('-')) ? QLatin1Char('-') + text : text;
}

bool QLXBoxF::SelectRange(Range range, std::int32_t index) {
    const std::array<QRadioButton*, 3>& options = range == Range::Ig ? IgRange : IdRange;
    if (index < 0 || index >= static_cast<std::int32_t>(options.size()) || !options[static_cast<std::size_t>(index)])
        return false;
    Applying = true;
    options[static_cast<std::size_t>(index)]->setChecked(true);
    Applying = false;
    return true;
}

void QLXBoxF::ShowVolts(double volts) { VdVolts->setText(ReadOutText(volts)); }

void QLXBoxF::ShowUndelivered(const QString& note) {
    // A frame of its own colour round the read-out, leaving its text, place and size.
    static const QString Marked =
        QStringLiteral("QLabel { border: %1px solid %2; }").arg(ReadoutMarkWidth).arg(ReadoutMarkColour.name());
    VdVolts->setStyleSheet(note.isEmpty() ? QString() : Marked);
    VdVolts->setToolTip(note);
}

bool QLXBoxF::SetVoltsBar(std::int16_t value) {
    if (value < VdScroll->minimum() || value > VdScroll->maximum()) return false;
    Applying = true;
    VdScroll->setValue(value);
    Applying = false;
    return true;
}

void QLXBoxF::EnablePumpTimer(int periodMs) {
    TmrCallBack->setInterval(periodMs);
    TmrCallBack->start();
}

void QLXBoxF::DisablePumpTimer() {
    TmrCallBack->stop();
    TmrCallBack->setInterval(0);
}

void QLXBoxF::ShowDdeMode(std::int32_t mode) {
    if (Menu_Configure_DDE_Wait) Menu_Configure_DDE_Wait->setChecked(mode == DdeWait);
    if (Menu_Configure_DDE_NoWait) Menu_Configure_DDE_NoWait->setChecked(mode == DdeNoWait);
}

void QLXBoxF::ShowCommLog(bool on) {
    if (Menu_Configure_Communication_Log) Menu_Configure_Communication_Log->setChecked(on);
}

void QLXBoxF::ShowVdLimit(double limit) {
    // The same rounding as the pump's bar step, so that every setting within the limit
    // fits the bar; a bar value a little beyond the limit is held to it by the command.
    const int end = ToInt16(limit / 0.01);
    // A range that shuts out the bar's value moves it; the pump moves the bar, not this.
    const QSignalBlocker quiet(VdScroll);
    VdScroll->setRange(-end, end);
    static_cast<ScaleFrame*>(VFrame)->SetLimit(limit);
    VdScroll->setToolTip(limit < NoVdLimit ? QStringLiteral("Drain-voltage limit: +-%1 V").arg(FormatFixed(limit, 3))
                                           : QString());
}

int QLXBoxF::ScaleTwipsOf(double volts) {
    const int left = platform::VoltScaleLines.front().x1;
    const int right = platform::VoltScaleLines[10].x1;
    return ToInt32(left + (volts + 5.0) / 10.0 * (right - left));
}

void QLXBoxF::OpenLogFolder() {
    // The folder may not exist before the log was first on; it is made as the log makes it.
    const QString folder = CommLogFolder();
    if (platform::MakePrivateFolders(folder) == 0 && platform::OpenFolderOnDesktop(folder)) return;
    platform::ShowMessageBox({QStringLiteral("The desktop could not open the log folder:\n") + folder,
                              QStringLiteral("QLXBox - Communication Log"), platform::MsgButtons::Ok,
                              platform::MsgIcon::Information, platform::MsgAnswer::Ok});
}

CommandOrigin QLXBoxF::ControlOrigin() const { return {Applying ? CommandSource::Echo : CommandSource::Window, 0}; }

void QLXBoxF::IgRange_Click(int index) {
    if (IgRangeBusy) return;
    IgRangeBusy = true;
    SubmitParameterCommand(QStringLiteral("IgRange = ") + QString::number(index), ControlOrigin());
    // A click the sweep refused leaves the controls showing what the box holds.
    if (!Applying && SweepHoldsBox()) ShowHeldSettings();
    IgRangeBusy = false;
}

void QLXBoxF::IdRange_Click(int index) {
    if (IdRangeBusy) return;
    IdRangeBusy = true;
    SubmitParameterCommand(QStringLiteral("IdRange = ") + QString::number(index), ControlOrigin());
    // A click the sweep refused leaves the controls showing what the box holds.
    if (!Applying && SweepHoldsBox()) ShowHeldSettings();
    IdRangeBusy = false;
}

void QLXBoxF::VdScroll_Change() {
    if (VdScrollBusy) return;
    // The user cannot move it, and it keeps the focus.
    VdScrollLock->setLocked(true);
    VdScrollBusy = true;
    const std::int16_t v = static_cast<std::int16_t>(VdScroll->value());
    const double volts = v * 0.01;
    SubmitParameterCommand(QStringLiteral("VdVolts = ") + FormatFixed(volts, 2), ControlOrigin());
    // A click the sweep refused leaves the controls showing what the box holds.
    if (!Applying && SweepHoldsBox()) ShowHeldSettings();
    VdScrollBusy = false;
    VdScrollLock->setLocked(false);
}

void QLXBoxF::ShowHeldSettings() {
    // The busy flags keep these changes from being submitted in their turn.
    const bool ig = std::exchange(IgRangeBusy, true);
    const bool id = std::exchange(IdRangeBusy, true);
    const bool vd = std::exchange(VdScrollBusy, true);
    SelectRange(Range::Ig, gSettings.IgRange);
    SelectRange(Range::Id, gSettings.IdRange);
    ShowVolts(gSettings.VdVolts);
    SetVoltsBar(ToInt16(gSettings.VdVolts / 0.01));
    IgRangeBusy = ig;
    IdRangeBusy = id;
    VdScrollBusy = vd;
}

void QLXBoxF::InitializeUsbDevices() {
    // The menu reports nothing: a missing library, like a missing device, only shows in
    // that later frames do not reach the instrument.
    try {
        OpenDeviceLink();
    } catch (const RunTimeError&) {
    }
}

namespace {

// The windows that follow the parameter window into and out of the minimized state, each
// with its bit in CompanionMask, in the order of their bits; those not built are null (a
// window never built was not shown, so it has nothing to hide or bring back).
std::vector<std::pair<QWidget*, std::int32_t>> Companions() {
    std::vector<std::pair<QWidget*, std::int32_t>> companions;
    for (const WindowRow& row : ProgramWindowTable())
        if (row.CompanionBit != 0) companions.emplace_back(row.Built(), row.CompanionBit);
    std::sort(companions.begin(), companions.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return companions;
}

}  // namespace

void QLXBoxF::HideCompanions() {
    const auto companions = Companions();
    CompanionMask = 0;
    for (const auto& [window, bit] : companions)
        if (window && window->isVisible()) CompanionMask |= bit;
    for (const auto& [window, bit] : companions)
        if (window) window->hide();
}

void QLXBoxF::ShowCompanions() {
    const auto companions = Companions();
    bool shown = false;
    for (const auto& [window, bit] : companions)
        if (window && (CompanionMask & bit)) {
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            // A window manager gives a newly shown window the focus and the top; the window
            // being restored keeps both.
            window->setAttribute(Qt::WA_ShowWithoutActivating, true);
            window->show();
            window->setAttribute(Qt::WA_ShowWithoutActivating, false);
            shown = true;
        }
    if (!shown) return;
    raise();
    activateWindow();
}

void QLXBoxF::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    // Only the way into and out of the minimized state counts: a repeated report of the
    // same state must not recount the companions after they were hidden.
    const bool wasMinimized = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
    if (isMinimized()) {
        if (!wasMinimized) HideCompanions();
    } else if (wasMinimized) {
        ShowCompanions();
    }
}

void QLXBoxF::closeEvent(QCloseEvent* event) {
    event->accept();
    // A second close request while shut-down runs (its dialogs pump events) changes nothing.
    if (Unloading) return;
    Unloading = true;
    if (gUnloadProgram) gUnloadProgram();
}

QLXBoxF& LoadQLXBoxF() {
    if (gWindows.Main.isNull()) gWindows.Main = new QLXBoxF();
    return *gWindows.Main;
}

}  // namespace qlxbox::windows
