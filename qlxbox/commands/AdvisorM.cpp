// Parameter commands: parsing a command text into the gate, and the timer-driven pump
// that applies each pending command to the window and the instrument.
#include "qlxbox/commands/AdvisorM.h"

#include "platform/desktop/MessageBox.h"
#include "qlxbox/core/Numbers.h"
#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/core/StringM.h"
#include "qlxbox/link/CommLogM.h"
#include "qlxbox/link/QLXPktM.h"
#include "qlxbox/link/USBPortM.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <array>

namespace qlxbox {

namespace {

// Run-time numbers of the window steps, as users know them from the dialogs of lab
// software: a control array without that element, a value the control refuses, and a
// window reference that is no longer set.
constexpr std::int32_t ControlArrayElementMissing = 340;
constexpr std::int32_t InvalidPropertyValue = 380;
constexpr std::int32_t ObjectNotSet = 91;

const QString AdvisorErrorTitle = QStringLiteral("Vava-Zozidadad Advisor Error");

// ASCII upper case only, so that no other script's letters can fold onto a keyword.
QString AsciiUpper(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 'a' + 'A');
    return out;
}

std::int32_t RangeIndex(double n) {
    if (n <= 0.0) return 0;
    if (n <= 1.0) return 1;
    return 2;
}

double ClampVolts(double n) {
    if (n < -5.0) return -5.0;
    if (n > 5.0) return 5.0;
    return n;
}

bool PumpRunning() { return gPump.PumpStopped != True && !gPump.PumpWindow.isNull(); }

ParameterView& PumpWindowOrRaise() {
    if (gPump.PumpWindow.isNull())
        throw RunTimeError(ObjectNotSet, QStringLiteral("Object variable or With block variable not set"));
    return *gPump.PumpWindow.data();
}

void SelectOption(ParameterView::Range range, std::int32_t index) {
    // Selecting raises the option's click handling when the value changes.
    if (!PumpWindowOrRaise().SelectRange(range, index))
        throw RunTimeError(ControlArrayElementMissing,
                           QStringLiteral("Control array element '%1' doesn't exist").arg(index));
}

enum class Step { W1, W2, W3, W4, E, S };

// Answers the dialog for one failed step: true to run it again, false to go on.
enum class Answer { Retry, Ignore, Abort };
Answer AskAboutFailure(const RunTimeError& error) {
    platform::MessageBoxRequest request;
    // Line feed first, then carriage return.
    request.text =
        QStringLiteral("Run-Time Error ") + QString::number(error.Number) + QStringLiteral("\n\r") + error.Description;
    request.title = AdvisorErrorTitle;
    request.buttons = platform::MsgButtons::AbortRetryIgnore;
    request.icon = platform::MsgIcon::None;
    request.defaultAnswer = platform::MsgAnswer::Abort;
    switch (platform::ShowMessageBox(request)) {
    case platform::MsgAnswer::Retry: return Answer::Retry;
    case platform::MsgAnswer::Ignore: return Answer::Ignore;
    default: return Answer::Abort;
    }
}

}  // namespace

void SubmitParameterCommand(const QString& text, const CommandOrigin& origin) {
    const auto dropped = [&](CommandOutcome why) { LogCommand(origin, text, why); };
    const QString command = TrimSpaces(text);
    const qsizetype equals = command.indexOf(QLatin1Char('='));
    if (equals < 0) return dropped(CommandOutcome::DroppedMalformed);
    const QString valueText = TrimSpaces(command.mid(equals + 1));
    if (valueText.isEmpty()) return dropped(CommandOutcome::DroppedMalformed);
    const double n = LeadingNumber(valueText);
    const QString keyword = AsciiUpper(TrimSpaces(command.left(equals)));

    std::int32_t code = 0;
    if (keyword == QLatin1String("IGRANGE")) code = -ParameterCode::IgRange;
    else if (keyword == QLatin1String("IDRANGE")) code = -ParameterCode::IdRange;
    else if (keyword == QLatin1String("VDVOLTS")) code = -ParameterCode::VdVolts;
    else return dropped(CommandOutcome::DroppedMalformed);

    if (gGate.Busy != False) return dropped(CommandOutcome::DroppedBusy);
    gGate.Busy = True;
    switch (code) {
    case -ParameterCode::IgRange: gSettings.IgRange = RangeIndex(n); break;
    case -ParameterCode::IdRange: gSettings.IdRange = RangeIndex(n); break;
    default: gSettings.VdVolts = ClampVolts(n); break;
    }
    gGate.PendingCode = code;
    LogCommand(origin, text, CommandOutcome::Taken);

    if (gGate.DdeMode != DdeWait) return;
    // Sleeps in the event loop until a tick releases the gate. A stopped pump releases
    // nothing, so the wait also ends (or never starts) once the pump is not running;
    // Busy then stays set and every later command is dropped.
    while (gGate.Busy != False && PumpRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void SetDdeMode(std::int32_t mode) {
    gGate.DdeMode = mode == 0 ? DdeWait : DdeNoWait;
    if (gShowDdeMode) gShowDdeMode(gGate.DdeMode);
}

void StartCommandPump() {
    gPump.PumpWindow = gLoadParameterView ? gLoadParameterView() : nullptr;
    gPump.PumpStopped = 0;
    gPump.TickActive = 0;
    if (ParameterView* window = gPump.PumpWindow.data()) window->EnablePumpTimer(PumpPeriodMs);
}

void StopCommandPump() {
    gPump.PumpStopped = -1;
    gPump.TickActive = -1;
    if (ParameterView* window = gPump.PumpWindow.data()) window->DisablePumpTimer();
    gPump.PumpWindow = nullptr;
}

void CommandPumpTick() {
    if (gPump.PumpStopped == -1 || gPump.TickActive == -1) return;
    gPump.TickActive = -1;
    if (ParameterView* window = gPump.PumpWindow.data()) window->DisablePumpTimer();
    if (gGate.PendingCode != 0) {
        const std::int32_t code = gGate.PendingCode;
        ApplyParameter(code);
        gGate.PendingCode = 0;
        gGate.Busy = False;
    }
    if (gPump.PumpStopped == -1) return;
    if (ParameterView* window = gPump.PumpWindow.data()) window->EnablePumpTimer(PumpPeriodMs);
    gPump.TickActive = 0;
}

void ApplyParameter(const std::int32_t& code) {
    std::array<Step, 4> steps{};
    std::size_t stepCount = 0;
    switch (code) {
    case 1:
    case -1:
        steps = {Step::W1, Step::E, Step::S};
        stepCount = 3;
        break;
    case 2:
    case -2:
        steps = {Step::W2, Step::E, Step::S};
        stepCount = 3;
        break;
    case 3:
    case -3:
        steps = {Step::W3, Step::W4, Step::E, Step::S};
        stepCount = 4;
        break;
    default: return;
    }

    // The bytes of the first send attempt, so that a retried send repeats them exactly
    // whatever ran in the dialog's event loop meanwhile.
    ControlFrame sent;
    FrameSettings sentFrom;
    bool haveSent = false;

    for (std::size_t i = 0; i < stepCount;) {
        try {
            switch (steps[i]) {
            case Step::W1: SelectOption(ParameterView::Range::Ig, gSettings.IgRange); break;
            case Step::W2: SelectOption(ParameterView::Range::Id, gSettings.IdRange); break;
            case Step::W3: PumpWindowOrRaise().ShowVolts(gSettings.VdVolts); break;
            case Step::W4: {
                ParameterView& window = PumpWindowOrRaise();
                if (!window.SetVoltsBar(ToInt16(gSettings.VdVolts / 0.01)))
                    throw RunTimeError(InvalidPropertyValue, QStringLiteral("Invalid property value"));
                break;
            }
            case Step::E: EncodeControlFrame(); break;
            case Step::S:
                if (!haveSent) {
                    sent = gFrame;
                    sentFrom = gEncodedFrom;
                    haveSent = true;
                }
                SendControlFrame(sent.Buffer.data(), static_cast<std::int16_t>(sent.Count - 1), &sentFrom);
                break;
            }
            ++i;
        } catch (const RunTimeError& error) {
            switch (AskAboutFailure(error)) {
            case Answer::Retry: break;
            case Answer::Ignore: ++i; break;
            case Answer::Abort: StopCommandPump(); return;
            }
        }
    }
}

}  // namespace qlxbox
