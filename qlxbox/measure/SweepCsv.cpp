/*
 * Turns a sweep's points into CSV text: header lines starting with "#", the column names, then one
 * row per point. SweepCsvText puts the whole together and SweepCsvRow formats a single point.
 * Nothing is written to disk here; the caller gets a string.
 */
#include "qlxbox/measure/SweepCsv.h"

#include "qlxbox/measure/MeasureResult.h"

#include <QLocale>
#include <QString>
#include <cmath>

namespace qlxbox::measure {

using core::SweepSetup;

// The order must match SweepCsvRow, which appends its 15 fields by position; a column added here
// needs its field at the same place there.
const char* const SweepCsvColumns =
    "point,time_s,vd_set_V,vd_wire_V,id_A,id_spread_A,ig_A,ig_spread_A,id_range,ig_range,id_meter_V,ig_meter_V,"
    "id_over,ig_over,outer";

namespace {

// A header value on one line: a line end in an instrument's answer would start a row.
std::string OneLine(std::string text) {
    // Replaced one for one, so a CR LF pair leaves two spaces.
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += (out.empty() ? "" : ";") + line;
    return out;
}

// Separated by semicolons, as commas separate the columns: 0.5, 1 and 1.5 give "0.5;1;1.5".
std::string Values(const std::vector<double>& values) {
    std::string out;
    for (double v : values) out += (out.empty() ? "" : ";") + ShortestNumber(v);
    return out;
}

}  // namespace

// The shortest text that reads back as the same double, with a decimal point whatever the system's
// locale, so a number cannot split into two columns. Infinities become NaN too.
std::string ShortestNumber(double value) {
    if (!std::isfinite(value)) return "NaN";
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toStdString();
}

std::string SweepCsvRow(const SweepPoint& p) {
    const AmplifierResult& id = p.Reading.id;
    const AmplifierResult& ig = p.Reading.ig;
    std::string row = std::to_string(p.Index);
    // Three decimals lose nothing: the sweep's clock counts whole milliseconds.
    row += "," + QString::number(p.Seconds, 'f', 3).toStdString();
    row += "," + ShortestNumber(p.VdSet);
    // The converter's steps are 2.5 mV: four decimals are exact.
    row += "," + (std::isfinite(p.VdWire) ? QString::number(p.VdWire, 'f', 4).toStdString() : std::string("NaN"));
    row += "," + FormatScientific(id.amperes) + "," + FormatScientific(id.amperesSpread);
    row += "," + FormatScientific(ig.amperes) + "," + FormatScientific(ig.amperesSpread);
    row += "," + std::to_string(id.range) + "," + std::to_string(ig.range);
    row += "," + FormatScientific(id.volts) + "," + FormatScientific(ig.volts);
    row += std::string(",") + (id.over ? "1" : "0") + "," + (ig.over ? "1" : "0");
    // Without an outer loop the field stays empty but its comma is written, so each row has the
    // same number of columns.
    row += "," + (p.HasOuter ? ShortestNumber(p.Outer) : std::string());
    return row;
}

std::string SweepCsvText(const SweepCsvHeader& header, const SweepSetup& setup, const std::vector<SweepPoint>& points) {
    std::string out = "# QLXBox I-V sweep\n";
    out += "# date: " + OneLine(header.Date) + "\n";
    out += "# version: " + OneLine(header.Version) + "\n";
    out += "# box: serial " + OneLine(header.Serial) + "; driver " + OneLine(header.Driver) + "\n";
    for (const SweepInstrument& i : header.Instruments) {
        out += "# " + i.Role + ": " + OneLine(i.Address) + "; *IDN? " +
               (i.Identity.empty() ? std::string("none") : OneLine(i.Identity)) + "\n";
    }
    // The step is written as a size, the way the sweep uses it: from 1 to 0 with a step of -0.1
    // reads "step 0.1 V", and the direction follows from start and stop.
    out += "# sweep: Vd from " + ShortestNumber(setup.VdStart) + " V to " + ShortestNumber(setup.VdStop) + " V, step " +
           ShortestNumber(std::fabs(setup.VdStep)) + " V; there and back " + (setup.ThereAndBack ? "1" : "0") +
           "; settle " + std::to_string(setup.SettleMs) + " ms; average " + std::to_string(setup.Average) +
           "; autorange " + (setup.Autorange ? "1" : "0") + "\n";
    // Left out altogether for a sweep without outer values.
    if (!setup.OuterValues.empty()) {
        out += "# outer: command " + OneLine(setup.OuterCommand) + "; values " + Values(setup.OuterValues) +
               "; start " + OneLine(Joined(setup.OuterStartCommands)) + "; end " +
               OneLine(Joined(setup.OuterEndCommands)) + "\n";
    }
    out += "# ended: " + OneLine(header.Ending) + "\n";
    out += SweepCsvColumns;
    out += "\n";
    // A sweep that ended before its first point still gives the header and the column names.
    for (const SweepPoint& p : points) out += SweepCsvRow(p) + "\n";
    return out;
}

}  // namespace qlxbox::measure
