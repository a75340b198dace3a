/*
 * Lets the user set the two current ranges and the drain voltage of a running QLXBox by text
 * commands over a link. A changed control runs its handler, which raises a busy flag and passes a
 * "name = value" text to SendLinkCommand; nothing is sent unless the DDE menu item is checked.
 * Checking that item runs ShowBoxState, which queries the limits and the held state, parses the
 * answers and sets the controls with their signals blocked. It stays out while a busy flag is up,
 * and it leaves behind the slew and last voltage from which the scroll handler works out its
 * waiting time.
 */
#include "qlxlnk/QLXLnkF.h"

#include "platform/desktop/DesignFonts.h"
#include "platform/desktop/FormColours.h"
#include "platform/desktop/InputLock.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/ProgramIcon.h"
#include "platform/desktop/Twips.h"
#include "platform/desktop/VoltScale.h"

#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalBlocker>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>

namespace qlxlnk {

namespace {

using platform::PlaceInTwips;

// Label text stands at the top of its box; the alignment given is the horizontal one.
QLabel* MakeLabel(QWidget* parent, const QString& text, Qt::Alignment alignment) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(alignment | Qt::AlignTop);
    return label;
}

// _exit runs no destructors and no exit handlers and does not flush stdio, so the streams are
// flushed first. The constructor stores this function in EndProgram, through which the menu, the
// close box and the Abort answer end the program.
void EndProcess(int exitCode) {
    std::fflush(nullptr);
    ::_exit(exitCode);
}

}  // namespace

// The sign is written apart from the digits because integer division would lose it: -5 / 100 is 0,
// yet the text must be "-0.05". The result is both the label's text and the value sent to the box.
QString VoltsText(int hundredths) {
    const int magnitude = std::abs(hundredths);
    return QStringLiteral("%1%2.%3")
        .arg(hundredths < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

// The whole answer must match; a partial or longer one gives nullopt. "IgRange = 2; IdRange = 0;
// VdVolts = -1.250; Busy = 0" gives ranges 2 and 0 and 1 * 1000 + 250 = 1250, negated to -1250 mV.
// Busy has to be there but is not passed on. More than 5000 mV either way is refused, though the
// pattern would allow 9.999.
std::optional<HeldState> ParseHeldState(const QString& answer) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral(R"(IgRange = ([012]); IdRange = ([012]); VdVolts = (-?)(\d)\.(\d{3}); Busy = [01])")));
    const QRegularExpressionMatch match = pattern.match(answer);
    if (!match.hasMatch()) return std::nullopt;
    const int magnitude = match.captured(4).toInt() * 1000 + match.captured(5).toInt();
    if (magnitude > 5000) return std::nullopt;
    return HeldState{match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).isEmpty() ? magnitude : -magnitude};
}

// Reads "name = d.ddd" with no sign, so "VdLimit = 2.500" gives 2.5. The name is escaped so that
// it is matched literally, and the pattern is built at each call because the name varies. Values
// above 5 count as no answer, and the callers then use their own defaults.
std::optional<double> ParseProtectionAnswer(const QString& answer, const QString& name) {
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(name) + QStringLiteral(R"( = (\d\.\d{3}))")));
    const QRegularExpressionMatch match = pattern.match(answer);
    if (!match.hasMatch()) return std::nullopt;
    const double value = match.captured(1).toDouble();
    if (value > 5) return std::nullopt;
    return value;
}

// Rounds the magnitude and adds the sign afterwards, so halves go away from zero on both sides:
// -1255 gives (1255 + 5) / 10 = 126, shown as "-1.26".
QString HeldVoltsText(int milliVolts) {
    const int hundredths = (std::abs(milliVolts) + 5) / 10;
    return QStringLiteral("%1%2.%3")
        .arg(milliVolts < 0 ? QStringLiteral("-") : QString())
        .arg(hundredths / 100)
        .arg(hundredths % 100, 2, 10, QLatin1Char('0'));
}

// Builds the controls, sets their starting values and only then connects the handlers, so that
// construction sends no command.
QLXLnkF::QLXLnkF(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                              Qt::MSWindowsFixedSizeDialogHint),
      EndProgram(EndProcess) {
    setWindowTitle(QStringLiteral("QLXLnk - Set Parameters"));
    setWindowIcon(platform::ProgramIcon());
    platform::ApplyFormColours(*this);
    setFont(platform::SansFont(8.25));

    File_Menu = menuBar()->addMenu(QStringLiteral("&File"));
    DDELnk_Enable = File_Menu->addAction(QStringLiteral("E&nable DDE"));
    DDELnk_Enable->setCheckable(true);
    // triggered comes from the user's action and not from setChecked, so checking the item in code
    // would not query the box.
    connect(DDELnk_Enable, &QAction::triggered, this, [this](bool on) { DDELnk_Enable_Click(on); });
    Menu_File_Seperator = File_Menu->addSeparator();
    DDELnk_Exit = File_Menu->addAction(QStringLiteral("E&xit"));
    connect(DDELnk_Exit, &QAction::triggered, this, [this] { EndProgram(0); });

    Client = new QWidget(this);
    Client->setFixedSize(platform::TwipsToPixelsX(4470), platform::TwipsToPixelsY(4695));
    setCentralWidget(Client);

    IgFrame = new QGroupBox(QStringLiteral("   Ig Current Range  "), Client);
    PlaceInTwips(IgFrame, 120, 240, 2055, 2055);
    const std::array<QString, 3> igCaptions{QStringLiteral("  1 uA"), QStringLiteral(" 10 uA"),
                                            QStringLiteral("100 uA")};
    // The rows are 360 twips apart, at 480, 840 and 1200. Radio buttons with the same parent
    // exclude one another, so each frame holds one choice independent of the other frame. The
    // position i is the number sent to the box.
    for (std::size_t i = 0; i < IgRange.size(); ++i) {
        IgRange[i] = new QRadioButton(igCaptions[i], IgFrame);
        PlaceInTwips(IgRange[i], 480, 480 + 360 * static_cast<int>(i), 1095, 255);
    }
    Label1 = MakeLabel(IgFrame, QStringLiteral("( Per Volt )"), Qt::AlignHCenter);
    PlaceInTwips(Label1, 480, 1680, 1095, 255);

    IdFrame = new QGroupBox(QStringLiteral("   Id Current Range  "), Client);
    PlaceInTwips(IdFrame, 2280, 240, 2055, 2055);
    const std::array<QString, 3> idCaptions{QStringLiteral("  10 uA"), QStringLiteral(" 100 uA"),
                                            QStringLiteral("1000 uA")};
    for (std::size_t i = 0; i < IdRange.size(); ++i) {
        IdRange[i] = new QRadioButton(idCaptions[i], IdFrame);
        PlaceInTwips(IdRange[i], 480, 480 + 360 * static_cast<int>(i), 1215, 255);
    }
    Label2 = MakeLabel(IdFrame, QStringLiteral("( Per Volt )"), Qt::AlignLeft);
    PlaceInTwips(Label2, 600, 1680, 975, 255);

    VdFrame = new QGroupBox(
        QString(22, QLatin1Char(' ')) + QStringLiteral("Drain Voltage") + QString(23, QLatin1Char(' ')), Client);
    PlaceInTwips(VdFrame, 120, 2520, 4215, 2055);
    VdScroll = new QScrollBar(Qt::Horizontal, VdFrame);
    PlaceInTwips(VdScroll, 120, 480, 3975, 135);
    // One scroll unit is 0.01 V: the bar spans -5.00 to +5.00 V, a page is 0.50 V and an arrow
    // step 0.01 V. ShowBoxState may narrow the range later.
    VdScroll->setRange(-500, 500);
    VdScroll->setPageStep(50);
    VdScroll->setSingleStep(1);
    VdScroll->setValue(0);
    // The change event comes when a drag ends, not at every step of it.
    VdScroll->setTracking(false);
    // Qt's scroll bars invert their keys by default; the right arrow raises the voltage.
    VdScroll->setInvertedControls(false);
    // Qt's bars take no focus by default; this one takes it by click and Tab, so the
    // arrow keys can move it.
    VdScroll->setFocusPolicy(Qt::StrongFocus);
    VdScrollLock = new platform::InputLock(VdScroll);
    VFrame = new platform::VoltScale(VdFrame);
    PlaceInTwips(VFrame, 480, 680, 3255, 135);
    const QFont scaleFont = platform::MonoFont(11.25);
    Label3 = MakeLabel(VdFrame, QStringLiteral("-5"), Qt::AlignHCenter);
    Label5 = MakeLabel(VdFrame, QStringLiteral("0"), Qt::AlignHCenter);
    Label4 = MakeLabel(VdFrame, QStringLiteral("+5"), Qt::AlignHCenter);
    PlaceInTwips(Label3, 360, 840, 375, 255);
    PlaceInTwips(Label5, 1920, 840, 375, 255);
    PlaceInTwips(Label4, 3480, 840, 375, 255);
    for (QLabel* label : {Label3, Label5, Label4}) label->setFont(scaleFont);
    VdVolts = new QLabel(QStringLiteral("0.00"), VdFrame);
    VdVolts->setAlignment(Qt::AlignCenter);
    PlaceInTwips(VdVolts, 1320, 1320, 1575, 315);
    VdVolts->setFrameStyle(QFrame::Box | QFrame::Plain);
    VdVolts->setLineWidth(1);
    VdVolts->setFont(platform::MonoFont(12));

    // Below the client area's bottom edge, so it is clipped away; Tab must not lead the
    // keyboard into a box nobody can see.
    LinkTBox = new QLineEdit(Client);
    PlaceInTwips(LinkTBox, 1440, 4920, 1455, 285);
    LinkTBox->setFocusPolicy(Qt::NoFocus);

    // Checked before the connections below; afterwards, each of these calls would run a click
    // handler.
    IgRange[2]->setChecked(true);
    IdRange[2]->setChecked(true);
    for (int i = 0; i < 3; ++i) {
        const auto index = static_cast<std::size_t>(i);
        // toggled comes from the button switched off as well as from the one switched on, and the
        // test on the flag makes one command of the pair. It also comes from setChecked in code,
        // which is why ShowBoxState blocks the buttons' signals.
        connect(IgRange[index], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on) IgRange_Click(i);
        });
        connect(IdRange[index], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on) IdRange_Click(i);
        });
    }
    connect(VdScroll, &QScrollBar::valueChanged, this, [this] { VdScroll_Change(); });

    // A native menu bar lies outside the window and takes no height from it. Otherwise its height
    // is added to the window and taken off the top position below, so the client area starts at
    // the same place in both cases.
    const int menuHeight = menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height();
    const QSize client = Client->size();
    setFixedSize(client.width(), client.height() + menuHeight);
    setGeometry(platform::TwipsToPixelsX(1050), platform::TwipsToPixelsY(1875) - menuHeight, client.width(),
                client.height() + menuHeight);
}

QLXLnkF::~QLXLnkF() = default;

// Sends one command and, on failure, asks the user whether to send the same text again, for as
// long as Retry is chosen. With the link disabled it returns at once and the control simply keeps
// its new setting. extraMs lengthens the timeout for a command that takes the box longer, such as
// a voltage ramp. No result is returned, so callers carry on alike after success and after Ignore.
void QLXLnkF::SendLinkCommand(const QString& text, int extraMs) {
    if (!DDELnk_Enable->isChecked()) return;
    platform::EndpointClient link(QStringLiteral("QLXBox"), QStringLiteral("QLXBoxF"), LinkTimeoutMs + extraMs);
    for (;;) {
        const platform::LinkResult result = link.execute(text);
        if (result.ok()) return;
        platform::MessageBoxRequest box;
        box.text = QStringLiteral("No Response From Destination Program (Err = ") + QString::number(result.error) +
                   QStringLiteral(")\r\n") + result.description;
        box.title = QStringLiteral("DDELnk - LinkExecute Timeout/Failure");
        box.buttons = platform::MsgButtons::AbortRetryIgnore;
        box.icon = platform::MsgIcon::None;
        box.defaultAnswer = platform::MsgAnswer::Abort;
        switch (platform::ShowMessageBox(box)) {
        // Inside the switch, continue applies to the enclosing for loop and sends the command
        // again.
        case platform::MsgAnswer::Retry: continue;
        // The return matters when EndProgram holds a function that comes back; without it, control
        // would fall into the cases below.
        case platform::MsgAnswer::Abort: EndProgram(0); return;
        case platform::MsgAnswer::Ignore:
        case platform::MsgAnswer::Ok:
        case platform::MsgAnswer::Start:
        case platform::MsgAnswer::Cancel: return;
        }
    }
}

void QLXLnkF::DDELnk_Enable_Click(bool on) {
    if (on) ShowBoxState();
}

// Asks for the limit, the slew and the state in that order. The range has to be in place before
// the held voltage is set, because the bar clamps its value to the range. A failed request ends
// the method without a message, and what earlier answers have set remains.
void QLXLnkF::ShowBoxState() {
    // A control's own command is under way: what it shows is the user's latest choice.
    if (IgRangeBusy || IdRangeBusy || VdScrollBusy) return;
    platform::EndpointClient link(QStringLiteral("QLXBox"), QStringLiteral("QLXBoxF"), LinkTimeoutMs);
    QString answer;
    // A QLXBox without the limits answers "ERR unknown query": it has none.
    if (!link.request(QStringLiteral("VdLimit?"), &answer).ok()) return;
    // Without a usable answer the full 5 V applies. The 1e-6 added before rounding down makes up
    // for binary fractions: 2.3 * 100 comes out just below 230 and would otherwise lose a step.
    const double limit = ParseProtectionAnswer(answer, QStringLiteral("VdLimit")).value_or(5.0);
    if (!link.request(QStringLiteral("VdSlew?"), &answer).ok()) return;
    // A slew of 0 means no ramp, and VdScroll_Change then adds no waiting time.
    VdSlewVolts = ParseProtectionAnswer(answer, QStringLiteral("VdSlew")).value_or(0.0);
    {
        // Hundredths within the limit, never beyond it; a value shut out is not sent.
        const int end = static_cast<int>(std::floor(limit * 100 + 1e-6));
        // A narrower range can move the bar's value, which would otherwise run VdScroll_Change and
        // send a command. With the signal blocked that handler does not update the text, so it is
        // set here.
        const QSignalBlocker quiet(VdScroll);
        VdScroll->setRange(-end, end);
        VdVolts->setText(VoltsText(VdScroll->value()));
    }
    // The third button of each group is left out: it is checked exactly when the other two are
    // not.
    const auto shown = [this] {
        return std::make_tuple(IgRange[0]->isChecked(), IgRange[1]->isChecked(), IdRange[0]->isChecked(),
                               IdRange[1]->isChecked(), VdScroll->value());
    };
    // Taken after the range was set, so a value moved by the new range does not pass for a change
    // by the user.
    const auto before = shown();
    if (!link.request(QStringLiteral("State?"), &answer).ok()) return;
    const std::optional<HeldState> held = ParseHeldState(answer);
    if (!held) {
        std::fprintf(stderr, "QLXLnk: QLXBox's state not shown, its answer is not one: %s\n",
                     qPrintable(answer.left(200)));
        return;
    }
    // The user changed a control while the answer was awaited; that change stands.
    if (shown() != before) return;
    // Only shown: the controls' handlers would send what the box already holds.
    const QSignalBlocker blockIg0(IgRange[0]), blockIg1(IgRange[1]), blockIg2(IgRange[2]);
    const QSignalBlocker blockId0(IdRange[0]), blockId1(IdRange[1]), blockId2(IdRange[2]);
    // The blockers last until the method returns and so cover all the settings below.
    const QSignalBlocker blockScroll(VdScroll);
    // The parser admits only 0, 1 and 2.
    IgRange[static_cast<std::size_t>(held->igRange)]->setChecked(true);
    IdRange[static_cast<std::size_t>(held->idRange)]->setChecked(true);
    // Rounded as in HeldVoltsText, with the sign put back afterwards, so that bar and text agree:
    // 1255 mV gives 126. Where the held voltage lies outside the range, the bar stops at its end
    // while the text still shows the held value.
    const int hundredths = (std::abs(held->milliVolts) + 5) / 10;
    VdScroll->setValue(held->milliVolts < 0 ? -hundredths : hundredths);
    VdVolts->setText(HeldVoltsText(held->milliVolts));
    // Takes the bar's value rather than the held one, because the next change is measured in the
    // bar's units.
    LastVdHundredths = VdScroll->value();
}

// The flag keeps a second click from starting another command while the first is still under way,
// and it keeps ShowBoxState from overwriting the choice. It is cleared only on the last line, so
// an early return added in between would block the group for good.
void QLXLnkF::IgRange_Click(int index) {
    if (IgRangeBusy) return;
    IgRangeBusy = true;
    SendLinkCommand(QStringLiteral("IgRange = ") + QString::number(index));
    IgRangeBusy = false;
}

// Works as IgRange_Click does but with its own flag, so a command of one group does not hold back
// the other.
void QLXLnkF::IdRange_Click(int index) {
    if (IdRangeBusy) return;
    IdRangeBusy = true;
    SendLinkCommand(QStringLiteral("IdRange = ") + QString::number(index));
    IdRangeBusy = false;
}

// Locks the bar, shows the new voltage, works out how long the box may take, and sends. The text
// is set first because the command is built from it.
void QLXLnkF::VdScroll_Change() {
    if (VdScrollBusy) return;
    // The user cannot move it, and it keeps the focus.
    VdScrollLock->setLocked(true);
    VdScrollBusy = true;
    VdVolts->setText(VoltsText(VdScroll->value()));
    int rampMs = 0;
    // The slew counts as volts per 10 ms step. A move from 0 to 250 is 2.5 V; at 0.1 V per step
    // that makes 25 steps, or 250 ms. A part of a step counts as a whole one, and the 1e-9 keeps a
    // rounding error from adding one.
    if (VdSlewVolts > 0)
        rampMs =
            static_cast<int>(std::ceil(std::abs(VdScroll->value() - LastVdHundredths) * 0.01 / VdSlewVolts - 1e-9)) *
            10;
    // Stored only after the distance has been measured from the old value, and whether or not the
    // command succeeds.
    LastVdHundredths = VdScroll->value();
    SendLinkCommand(QStringLiteral("VdVolts = ") + VdVolts->text(), rampMs);
    VdScrollBusy = false;
    VdScrollLock->setLocked(false);
}

// With EndProcess installed the first call does not return; the event is accepted only where
// EndProgram holds a function that does.
void QLXLnkF::closeEvent(QCloseEvent* event) {
    EndProgram(0);
    event->accept();
}

}  // namespace qlxlnk
