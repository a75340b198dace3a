// Parameter commands: the command language, the busy/pending gate and the timer-driven
// pump that applies each command to the window and the instrument.
#pragma once

#include "qlxbox/commands/CommandLogM.h"
#include "qlxbox/commands/ParameterView.h"

#include <QString>
#include <cstdint>

namespace qlxbox::commands {

struct PumpState {
    std::int16_t TickActive = 0;
    std::int16_t PumpStopped = 0;
    ParameterViewPointer PumpWindow;
    bool Aborted = false;  // stopped by Abort in the error dialog, for the rest of the run
    // Where the tick that applies the pending command says why its frame did not reach
    // the box (empty: it did); set by a submitter that waits for it.
    QString* PendingFailure = nullptr;
};
inline PumpState gPump;

// Start-up connects these: where the pump finds its window (loading it hidden when it is
// not loaded), and where a new DDE mode is shown.
inline ParameterViewPointer (*gLoadParameterView)() = nullptr;
inline void (*gShowDdeMode)(std::int32_t mode) = nullptr;

constexpr int PumpPeriodMs = 125;

// What a submitter learns of its command.
struct Submission {
    // Why no command is applied any more ("command pump aborted"), or why this one was
    // left unsent ("QLXBox is shutting down"); empty while the pump runs.
    QString Stopped;
    // Wait mode, a command taken and applied: why its frame did not reach the box in
    // full ("not open", "I/O error", "wrote 10 of 27 bytes"); empty when it did, and for
    // every other command.
    QString DeviceFailure;
    // Why the command is refused whatever the state: the protection limits are not set
    // by commands.
    QString Refused;
};

// origin is where the command came from, for the communication log; the window's when
// not given.
Submission SubmitParameterCommand(const QString& text, const CommandOrigin& origin = {});
void SetDdeMode(std::int32_t mode);
void StartCommandPump();
void StopCommandPump();
void CommandPumpTick();
// Puts one setting into the window and sends the frame of all of them: code is a
// ParameterCode (1 IgRange, 2 IdRange, 3 VdVolts) or its negative, as the gate stores it.
// It is taken by reference, as the pump's callers always passed it, and is read once,
// before the first step: a command stored while a step waits (a dialog, a nested tick)
// does not change which steps this call runs.
void ApplyParameter(const std::int32_t& code);
// Start-up: puts the stored settings into the window and sends them, the ranges first,
// each with ApplyParameter. The drain voltage is held to the limit, and with a slew limit
// it ramps from 0 V, the range frames carrying the ramp's first step.
void ApplyStoredSettings();
// ApplyParameter, saying why its frame did not reach the box in full: empty when it did,
// when nothing was sent, and after an Abort (gPump.Aborted tells that).
QString ApplyParameterSending(const std::int32_t& code);

}  // namespace qlxbox::commands
