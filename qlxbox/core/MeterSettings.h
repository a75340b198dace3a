// The lab meters on the amplifiers' outputs, as the configuration file's [METERS] section
// keeps them and the Meters dialog edits them; the measuring reads them from here.
#pragma once

#include <QString>
#include <cstdint>

namespace qlxbox::core {

struct MeterSettings {
    QString IdMeter;  // VISA addresses; empty for none
    QString IgMeter;
    QString ReadCommand = QStringLiteral("READ?");
    QString SetupCommands;  // sent after *IDN?, separated by ";"
    std::int32_t TimeoutMs = 5000;
    double FullScale = 10.0;  // amplifier output at full scale, volts either way
    std::int32_t SettleMs = 50;
    std::int32_t Average = 1;  // readings per meter and measurement
    bool Autorange = true;

    bool operator==(const MeterSettings& other) const {
        return IdMeter == other.IdMeter && IgMeter == other.IgMeter && ReadCommand == other.ReadCommand &&
               SetupCommands == other.SetupCommands && TimeoutMs == other.TimeoutMs && FullScale == other.FullScale &&
               SettleMs == other.SettleMs && Average == other.Average && Autorange == other.Autorange;
    }
};

// What a setting may be; a value outside is read as the default.
constexpr std::int32_t MinMeterTimeoutMs = 100;
constexpr std::int32_t MaxMeterTimeoutMs = 600000;
constexpr double MinFullScale = 0.1;
constexpr double MaxFullScale = 100.0;
constexpr std::int32_t MaxSettleMs = 60000;
constexpr std::int32_t MaxAverage = 1000;

inline MeterSettings gMeterSettings;

}  // namespace qlxbox::core
