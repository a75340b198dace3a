// The program-wide records that the subsystems share, each a single instance that
// lives for the whole run. Nothing is allocated per command.
#pragma once

#include "platform/d2xx/D2xxAbi.h"

#include <QString>
#include <array>
#include <cstdint>

namespace qlxbox::core {

struct InstrumentSettings {
    std::int32_t IgRange = 0;  // option index 0..2, 0 the lowest range
    std::int32_t IdRange = 0;
    double VdVolts = 0.0;  // drain voltage in volts
    double DacZero = 0.0;  // converter counts added to mid-scale
};

struct ControlFrame {
    std::array<std::uint8_t, 64> Buffer{};
    std::int32_t Count = 0;
    std::uint8_t ControlByte = 0;
};

struct DeviceLink {
    std::int16_t PortNumber = 0;  // 0: open by serial number
    QString SerialNumber;
    FT_HANDLE Handle = nullptr;  // null: no device open
    std::int32_t LastStatus = 0;
    std::int32_t SettleDelay = 0;  // hundredths of a second between transmit-queue polls
};

struct AppIdentity {
    QString AppName;
    QString AppFolder;  // ends with the separator, or is empty
};

constexpr std::int32_t True = -1;
constexpr std::int32_t False = 0;

constexpr std::int32_t DdeWait = 0;
constexpr std::int32_t DdeNoWait = 1;

struct CommandGate {
    std::int32_t Busy = False;
    std::int32_t PendingCode = 0;  // ParameterCode; submitted commands store the negative
    std::int32_t DdeMode = DdeWait;
};

namespace ParameterCode {
constexpr std::int32_t IgRange = 1;
constexpr std::int32_t IdRange = 2;
constexpr std::int32_t VdVolts = 3;
}  // namespace ParameterCode

inline InstrumentSettings gSettings;
inline ControlFrame gFrame;
inline DeviceLink gLink;
inline AppIdentity gIdentity;
inline CommandGate gGate;

}  // namespace qlxbox::core
