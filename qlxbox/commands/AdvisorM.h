// Parameter commands: the command language, the busy/pending gate and the timer-driven
// pump that applies each command to the window and the instrument.
#pragma once

#include "qlxbox/commands/ParameterView.h"
#include "qlxbox/link/CommLogM.h"

#include <QString>
#include <cstdint>

namespace qlxbox {

struct PumpState {
    std::int16_t TickActive = 0;
    std::int16_t PumpStopped = 0;
    ParameterViewPointer PumpWindow;
};
inline PumpState gPump;

// Start-up connects these: where the pump finds its window (loading it hidden when it is
// not loaded), and where a new DDE mode is shown.
inline ParameterViewPointer (*gLoadParameterView)() = nullptr;
inline void (*gShowDdeMode)(std::int32_t mode) = nullptr;

constexpr int PumpPeriodMs = 125;

// origin is where the command came from, for the communication log; the window's when
// not given.
void SubmitParameterCommand(const QString& text, const CommandOrigin& origin = {});
void SetDdeMode(std::int32_t mode);
void StartCommandPump();
void StopCommandPump();
void CommandPumpTick();
void ApplyParameter(const std::int32_t& code);

}  // namespace qlxbox
