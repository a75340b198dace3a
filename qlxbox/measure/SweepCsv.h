// A sweep's points as CSV: a "#" header that says where they came from, one line of
// column names, and one row per point, in the order measured. Numbers always with a
// point, whatever the locale; a current that is not valid (over range, no meter) is NaN.
#pragma once

#include "qlxbox/measure/Sweep.h"

#include <string>
#include <vector>

namespace qlxbox::measure {

struct SweepInstrument {
    std::string Role;  // "Id meter", "Ig meter", "outer source"
    std::string Address;
    std::string Identity;  // its *IDN? answer; empty when none came
};

struct SweepCsvHeader {
    std::string Date;     // ISO 8601 with the offset
    std::string Version;  // "QLXBox 1.0.0"
    std::string Serial;
    std::string Driver;
    std::vector<SweepInstrument> Instruments;
    std::string Ending;  // "finished", "stopped", "failed: ...", "closed"
};

// "point,time_s,vd_set_V,vd_wire_V,id_A,id_spread_A,ig_A,ig_spread_A,id_range,ig_range,
// id_volts_V,ig_volts_V,id_over,ig_over,outer"
extern const char* const SweepCsvColumns;

std::string SweepCsvText(const SweepCsvHeader& header, const core::SweepSetup& setup,
                         const std::vector<SweepPoint>& points);
// One row, without its line end.
std::string SweepCsvRow(const SweepPoint& point);
// The shortest text that reads back as the value, with a point; "NaN" for no number.
std::string ShortestNumber(double value);

}  // namespace qlxbox::measure
