// The program's measuring: the command road over the pump's gate and the record of what
// the box was sent, the meters of the [METERS] settings, and the endpoint's Measure?, Id?
// and Ig?, answered when their measurement is done, and Meters?, the meters' identities.
#pragma once

#include "qlxbox/commands/DdeEndpoint.h"
#include "qlxbox/core/MeterSettings.h"
#include "qlxbox/measure/Measurement.h"

#include <QByteArrayView>
#include <QString>
#include <optional>
#include <string>

namespace qlxbox::measure {

// Start-up connects whether an exerciser run is under way: its frames are samples, not
// settings, so nothing is read meanwhile.
inline bool (*gExerciserRunning)() = nullptr;

// The one command road as a measurement sees it.
class CommandRoad final : public MeasureRoad {
public:
    // The gate free, no pending command, no exerciser run, and the chip's transmit queue
    // empty (no device open: nothing to drain).
    bool Idle() override;
    // From the last frame the box took, as the queries report it.
    int RangeInForce(Amplifier amplifier) override;
    // "IdRange = n" through SubmitParameterCommand, with the source "measure".
    bool SubmitRange(Amplifier amplifier, int option) override;
    // Not while a sweep holds the box: a reading from elsewhere reads on its ranges.
    bool MayChangeRanges() override;
};

MeasureSettings MeasureSettingsOf(const core::MeterSettings& settings);
platform::MeterOptions MeterOptionsOf(const core::MeterSettings& settings);

// The measuring of this run, made at first use; it goes with the application object.
Measurement& ProgramMeasurement();
// Takes gMeterSettings for the next measurement on; the meters are made afresh only when
// their addresses or options changed, so open connections stay open otherwise.
void ApplyMeterSettings();
// The meters of the [METERS] settings as ApplyMeterSettings made them (null for none),
// with the measuring settings: a sweep reads the same meters over the same connections.
std::shared_ptr<platform::Meter> ProgramMeter(Amplifier amplifier);

// "Measure?", "Id?" or "Ig?", read as the keyword table reads every request; nothing for
// any other line. Allocates nothing: every endpoint line passes here.
std::optional<MeasureWhat> MeasureQuery(QByteArrayView line);
// An identity (*IDN? answer) or address as one field of the Meters? answer: ";" becomes ","
// and control characters (also those beyond ASCII) are dropped.
std::string IdentityField(const std::string& identity);
// "IdMeter = <address>; IdIdn = <identity>; IgMeter = <address>; IgIdn = <identity>", each
// empty for an amplifier without a meter.
std::string FormatMetersAnswer(const std::string& idAddress, const std::string& idIdentity,
                               const std::string& igAddress, const std::string& igIdentity);
// The endpoint's deferred requests (gDeferredRequests), the queries the keyword table
// names AsDeferredQuery: takes a measuring query, measures
// and replies with its answer or "ERR meter: <reason>", logged as a query of origin; and
// Meters?, which connects the configured meters that are not connected and replies with
// their addresses and identities or "ERR meter: <reason>".
bool TakeMeasureQuery(const QByteArray& line, commands::CommandOrigin (*origin)(),
                      const commands::DeferredReply& reply);

}  // namespace qlxbox::measure
