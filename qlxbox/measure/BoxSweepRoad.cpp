/*
 * Lets a sweep drive the box through the same settings, log and pump as other commands. A sweep
 * asks for a refusal and for a pending command, takes the gate, applies volts and ranges, and at
 * the end restores the setting it noted and releases the gate. What was asked for lives in
 * gSettings, while what the box was sent is read from the link's records, so the two can differ
 * for a time.
 */
#include "qlxbox/measure/BoxSweepRoad.h"

#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/commands/BoxRunsM.h"
#include "qlxbox/commands/CommandLogM.h"
#include "qlxbox/core/ProtectM.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FrameTapM.h"

#include <QLocale>
#include <cmath>

namespace qlxbox::measure {

using core::False;
namespace ParameterCode = core::ParameterCode;
using commands::ApplyParameterSending;
using commands::CommandOutcome;
using commands::CommandSource;
using commands::gPump;
using commands::gRuns;
using commands::LogCommand;
using core::gGate;
using core::gSettings;
using core::True;
using core::VdRangeAllowed;
using link::FrameSettings;
using link::LastSentSettings;
using link::LastTakenBoxVolts;

namespace {

constexpr double BoxVoltsLimit = 5.0;

// Sends the setting that code names and returns the reason it failed, empty on success. An abort
// is looked for after the send and takes the place of any other reason.
std::string Applied(std::int32_t code, const QString& command) {
    LogCommand({CommandSource::Sweep}, command, CommandOutcome::Applied);
    const QString failure = ApplyParameterSending(code);
    if (gPump.Aborted) return "command pump aborted";
    return failure.toStdString();
}

QString RangeCommand(Amplifier amplifier, int option) {
    return QLatin1String(amplifier == Amplifier::Id ? "IdRange = " : "IgRange = ") + QString::number(option);
}

}  // namespace

std::string BoxSweepRoad::Refusal() {
    if (gPump.Aborted) return "the command pump was aborted";
    if (gRuns.Exerciser) return "the exerciser is running";
    if (gRuns.Sweep) return "a sweep is running";
    return {};
}

bool BoxSweepRoad::CommandPending() { return gGate.Busy != False; }

// Sets the gate without looking at it, so Refusal and CommandPending must be asked first.
void BoxSweepRoad::Take() {
    gGate.Busy = True;
    gRuns.Sweep = true;
}

void BoxSweepRoad::Release() {
    gRuns.Sweep = false;
    gGate.Busy = False;
}

BoxSetting BoxSweepRoad::Setting() { return {gSettings.IgRange, gSettings.IdRange, gSettings.VdVolts}; }

// The value goes into gSettings before the send because ApplyParameterSending is given only the
// code.
std::string BoxSweepRoad::ApplyVolts(double volts) {
    gSettings.VdVolts = volts;
    return Applied(ParameterCode::VdVolts,
                   QStringLiteral("VdVolts = ") + QString::number(volts, 'g', QLocale::FloatingPointShortest));
}

std::string BoxSweepRoad::ApplyRange(Amplifier amplifier, int option) {
    (amplifier == Amplifier::Id ? gSettings.IdRange : gSettings.IgRange) = option;
    return Applied(amplifier == Amplifier::Id ? ParameterCode::IdRange : ParameterCode::IgRange,
                   RangeCommand(amplifier, option));
}

std::string BoxSweepRoad::Restore(const BoxSetting& setting) {
    std::string first;
    // Keeps the first failure and lets the later settings still go out: if the volts fail and both
    // ranges succeed, the volts' reason is returned.
    const auto note = [&first](std::string failure) {
        if (first.empty()) first = std::move(failure);
    };
    // Every setting is sent again, also one a failed frame may have left unknown; the
    // drain voltage first, since the device under test feels it.
    note(ApplyVolts(setting.VdVolts));
    note(ApplyRange(Amplifier::Ig, setting.IgRange));
    note(ApplyRange(Amplifier::Id, setting.IdRange));
    return first;
}

// Looks at the pending code and not at Busy, which the sweep itself holds.
bool BoxSweepRoad::Idle() { return gGate.PendingCode == 0; }

int BoxSweepRoad::RangeInForce(Amplifier amplifier) {
    const FrameSettings sent = LastSentSettings();
    return amplifier == Amplifier::Id ? sent.IdRange : sent.IgRange;
}

double BoxSweepRoad::WireVolts() { return LastTakenBoxVolts(); }

// Both ends must lie within 5 V of zero, the limit included, before VdRangeAllowed is asked about
// the pair: 0 to 5 gets that far, 0 to 5.1 does not.
bool BoxSweepRoad::VoltsAllowed(double from, double to) {
    return std::fabs(from) <= BoxVoltsLimit && std::fabs(to) <= BoxVoltsLimit && VdRangeAllowed(from, to);
}

}  // namespace qlxbox::measure
