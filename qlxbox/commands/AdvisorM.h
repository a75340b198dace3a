// Parameter commands: the command language, the busy/pending gate and the timer-driven
// pump that applies each command to the window and the instrument.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>

namespace qlxbox {

class QLXBoxF;

struct PumpState {
    std::int16_t TickActive = 0;
    std::int16_t PumpStopped = 0;
    QPointer<QLXBoxF> PumpWindow;
};
inline PumpState gPump;

constexpr int PumpPeriodMs = 125;

void SubmitParameterCommand(const QString& text);
void SetDdeMode(std::int32_t mode);
void StartCommandPump();
void StopCommandPump();
void CommandPumpTick();
void ApplyParameter(const std::int32_t& code);

}  // namespace qlxbox
