// What an I-V sweep is asked to do: the drain-voltage points, how each is read, and the
// optional outer loop over a second instrument. The configuration keeps it in [SWEEP];
// the sweep window edits it; the sweep reads it once, at its start.
#pragma once

#include <string>
#include <vector>

namespace qlxbox::core {

struct SweepSetup {
    double VdStart = 0.0;  // volts
    double VdStop = 1.0;
    double VdStep = 0.1;  // its size; the sign follows from start and stop
    bool ThereAndBack = false;
    int SettleMs = 50;  // after each point's frame, before its reading
    int Average = 1;    // readings per meter and point
    bool Autorange = true;
    // The outer loop: with an address and values, the inner sweep runs once per value,
    // after Command (its "{value}" replaced) was sent to the instrument at the address.
    std::string OuterAddress;
    std::string OuterCommand = "VOLT {value}";
    std::vector<double> OuterValues;
    std::vector<std::string> OuterStartCommands;  // once, before the first value
    std::vector<std::string> OuterEndCommands;    // once, however the sweep ends
    // The plot: logarithmic |I|, and Ig on a second axis.
    bool PlotLog = false;
    bool PlotIg = false;
};
inline SweepSetup gSweepSetup;

}  // namespace qlxbox::core
