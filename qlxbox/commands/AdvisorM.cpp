// Parameter commands: parsing a command text into the gate, and the timer-driven pump
// that applies each pending command to the window and the instrument.
#include "qlxbox/commands/AdvisorM.h"

#include "platform/desktop/MessageBox.h"
#include "qlxbox/commands/CommandLogM.h"
#include "qlxbox/commands/KeywordM.h"
#include "qlxbox/core/Numbers.h"
#include "qlxbox/core/ProtectM.h"
#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FrameTapM.h"
#include "qlxbox/link/QLXPktM.h"
#include "qlxbox/link/USBPortM.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <array>
#include <optional>
#include <utility>

namespace qlxbox::commands {

using core::ControlFrame;
using core::DdeNoWait;
using core::DdeWait;
using core::False;
using core::FormatFixed;
using core::LeadingNumber;
using core::LimitedVolts;
using core::NextRampVolts;
namespace ParameterCode = core::ParameterCode;
using core::gFrame;
using core::gGate;
using core::gLink;
using core::gProtection;
using core::gSettings;
using core::RampNeeded;
using core::RampStepHundredths;
using core::RunTimeError;
using core::ToInt16;
using core::True;
using link::EncodeControlFrame;
using link::EncodedMeaning;
using link::FrameMeaning;
using link::FrameWrite;
using link::FrameWriteFailure;
using link::gSent;
using link::SendControlFrame;
using link::WaitHundredths;
using link::WriteRampFrame;

namespace {

// Run-time numbers of the window steps, as users know them from the dialogs of lab
// software: a control array without that element, a value the control refuses, and a
// window reference that is no longer set.
constexpr std::int32_t ControlArrayElementMissing = 340;
constexpr std::int32_t InvalidPropertyValue = 380;
constexpr std::int32_t ObjectNotSet = 91;

const QString PumpAborted = QStringLiteral("command pump aborted");
const QString AdvisorErrorTitle = QStringLiteral("Vava-Zozidadad Advisor Error");

std::int32_t RangeIndex(double n) {
    if (n <= 0.0) return 0;
    if (n <= 1.0) return 1;
    return 2;
}

double ClampVolts(double n) {
    if (n < -5.0) return -5.0;
    if (n > 5.0) return 5.0;
    return LimitedVolts(n);
}

// Start-up sends the ranges before the drain voltage; with a slew limit their frames
// carry the first step of the voltage's ramp from 0 V, not the stored voltage.
std::optional<double> gRangeFrameVolts;

// The drain voltage the box holds as far as QLXBox knows: that of the last frame it took
// in full, 0 V before any since the device was opened.
double HeldVolts() { return gSent.AnyTaken ? gSent.Taken.Settings.VdVolts : 0.0; }

// Encodes gFrame from the settings with the drain voltage volts, leaving the setting as
// it was: a step on the way is never the setting, not even inside a wait.
void EncodeWithVolts(double volts) {
    const double setting = gSettings.VdVolts;
    gSettings.VdVolts = volts;
    try {
        EncodeControlFrame();
    } catch (...) {
        gSettings.VdVolts = setting;
        throw;
    }
    gSettings.VdVolts = setting;
}

// With a slew limit, takes the box's drain voltage towards target in frames of equal
// steps of at most the limit, one every 10 ms (sleeping in the event loop between them),
// until one step is left: the caller's own frame makes it. Each step starts from
// what the box holds at that moment, so a ramp that ran inside a wait leaves no larger
// step behind. Empty when the box took every frame; otherwise why not, and the ramp ends
// there.
QString RampTowards(double target) {
    while (gProtection.VdSlew > 0 && RampNeeded(HeldVolts(), target, gProtection.VdSlew)) {
        if (!gLink.Handle) return FrameWriteFailure({});
        EncodeWithVolts(NextRampVolts(HeldVolts(), target, gProtection.VdSlew));
        const FrameWrite write =
            WriteRampFrame(gFrame.Buffer.data(), static_cast<std::uint32_t>(gFrame.Count), EncodedMeaning());
        if (!write.Complete()) return FrameWriteFailure(write);
        WaitHundredths(RampStepHundredths);
    }
    return {};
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

// The steps of applying a setting, in their order: the window steps W1 (select the Ig
// range option), W2 (the Id range option), W3 (the drain-voltage read-out) and W4 (its
// scroll bar), then E (encode the frame from all the settings) and S (send it). A code
// runs its one or two window steps, then E and S; a failed step's dialog may run it again
// or go on with the next.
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

// Shows on the read-out whether the box took the frame just sent: failure names why
// not, and the note says what the box holds instead.
void MarkReadout(const QString& failure) {
    ParameterView* window = gPump.PumpWindow.data();
    if (!window) return;
    if (failure.isEmpty()) return window->ShowUndelivered({});
    QString note = QStringLiteral("The box did not take the last change: ") + failure + QStringLiteral(". ");
    if (gSent.AnyTaken)
        note += QStringLiteral("It holds ") + FormatFixed(gSent.Taken.Settings.VdVolts, 3) + QStringLiteral(" V.");
    else note += QStringLiteral("No frame has reached it since the device was opened.");
    window->ShowUndelivered(note);
}

}  // namespace

Submission SubmitParameterCommand(const QString& text, const CommandOrigin& origin) {
    const auto dropped = [&](CommandOutcome why) {
        LogCommand(origin, text, why);
        Submission result;
        if (gPump.Aborted) result.Stopped = PumpAborted;
        return result;
    };
    // After an Abort nothing is stored: a refused command must not reach the saved file.
    if (gPump.Aborted) return dropped(CommandOutcome::DroppedStopped);
    // Its value is a view into text: reading copies nothing.
    const Request request = ReadRequest(text);
    if (request.Form != RequestForm::Command || request.Value.isEmpty())
        return dropped(CommandOutcome::DroppedMalformed);
    const double n = LeadingNumber(request.Value);
    const Keyword* const keyword = FindKeyword(request.KeywordText);
    if (keyword && (keyword->Uses & AsRefusedCommand) != 0) {
        Submission refused = dropped(CommandOutcome::DroppedMalformed);
        refused.Refused = QStringLiteral("the protection limits are set in the Protection dialog only");
        return refused;
    }
    if (!keyword || (keyword->Uses & AsCommand) == 0) return dropped(CommandOutcome::DroppedMalformed);
    const std::int32_t code = -keyword->Parameter;

    if (gGate.Busy != False) return dropped(CommandOutcome::DroppedBusy);
    gGate.Busy = True;
    switch (code) {
    case -ParameterCode::IgRange: gSettings.IgRange = RangeIndex(n); break;
    case -ParameterCode::IdRange: gSettings.IdRange = RangeIndex(n); break;
    default: gSettings.VdVolts = ClampVolts(n); break;
    }
    gGate.PendingCode = code;
    LogCommand(origin, text, CommandOutcome::Taken);

    Submission result;
    if (gGate.DdeMode == DdeWait) {
        // Sleeps in the event loop until a tick releases the gate. A stopped pump releases
        // nothing, so the wait also ends (or never starts) once the pump is not running;
        // Busy then stays set and every later command is dropped.
        gPump.PendingFailure = &result.DeviceFailure;
        while (gGate.Busy != False && PumpRunning())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // The tick takes the pointer when it applies this command; still ours, the pump
        // stopped first and the frame was never sent.
        if (gPump.PendingFailure == &result.DeviceFailure) {
            gPump.PendingFailure = nullptr;
            if (!gPump.Aborted) result.Stopped = QStringLiteral("QLXBox is shutting down");
        }
    }
    if (gPump.Aborted) result.Stopped = PumpAborted;
    return result;
}

void SetDdeMode(std::int32_t mode) {
    gGate.DdeMode = mode == 0 ? DdeWait : DdeNoWait;
    if (gShowDdeMode) gShowDdeMode(gGate.DdeMode);
}

void StartCommandPump() {
    gPump.PumpWindow = gLoadParameterView ? gLoadParameterView() : nullptr;
    gPump.PumpStopped = 0;
    gPump.TickActive = 0;
    gPump.Aborted = false;
    gPump.PendingFailure = nullptr;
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
        QString* const failure = std::exchange(gPump.PendingFailure, nullptr);
        const QString why = ApplyParameterSending(code);
        if (failure) *failure = why;
        gGate.PendingCode = 0;
        gGate.Busy = False;
    }
    if (gPump.PumpStopped == -1) return;
    if (ParameterView* window = gPump.PumpWindow.data()) window->EnablePumpTimer(PumpPeriodMs);
    gPump.TickActive = 0;
}

void ApplyParameter(const std::int32_t& code) { ApplyParameterSending(code); }

void ApplyStoredSettings() {
    gSettings.VdVolts = LimitedVolts(gSettings.VdVolts);
    gRangeFrameVolts = NextRampVolts(HeldVolts(), gSettings.VdVolts, gProtection.VdSlew);
    ApplyParameter(ParameterCode::IgRange);
    ApplyParameter(ParameterCode::IdRange);
    gRangeFrameVolts.reset();
    ApplyParameter(ParameterCode::VdVolts);
}

QString ApplyParameterSending(const std::int32_t& code) {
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
    default: return {};
    }
    // A limit lowered since the setting was made holds for this frame, and the setting
    // follows it.
    gSettings.VdVolts = LimitedVolts(gSettings.VdVolts);
    const bool rangeCode = code == 1 || code == -1 || code == 2 || code == -2;

    // The bytes of the first send attempt, so that a retried send repeats them exactly
    // whatever ran in the dialog's event loop meanwhile.
    ControlFrame sent;
    FrameMeaning sentMeaning;
    bool haveSent = false;
    // Why the frame did not reach the box in full.
    QString failure;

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
            case Step::E:
                // Held again here: the window steps before may have let a new limit in.
                gSettings.VdVolts = LimitedVolts(gSettings.VdVolts);
                if (rangeCode && gRangeFrameVolts) EncodeWithVolts(LimitedVolts(*gRangeFrameVolts));
                else EncodeControlFrame();
                break;
            case Step::S: {
                if (!haveSent) {
                    sent = gFrame;
                    sentMeaning = EncodedMeaning();
                    haveSent = true;
                }
                failure = RampTowards(sentMeaning.Settings.VdVolts);
                if (!failure.isEmpty()) break;
                FrameWrite write;
                SendControlFrame(sent.Buffer.data(), static_cast<std::int16_t>(sent.Count - 1), sentMeaning, &write);
                failure = FrameWriteFailure(write);
                break;
            }
            }
            ++i;
        } catch (const RunTimeError& error) {
            switch (AskAboutFailure(error)) {
            case Answer::Retry: break;
            case Answer::Ignore:
                if (steps[i] == Step::S) failure = error.Description;
                ++i;
                break;
            case Answer::Abort:
                gPump.Aborted = true;
                StopCommandPump();
                return {};
            }
        }
    }
    if (haveSent) MarkReadout(failure);
    return failure;
}

}  // namespace qlxbox::commands
