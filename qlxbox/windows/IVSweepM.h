// The I-V sweep window's plot as plain data: its curves, axes and ticks, built from the
// sweep's points, so that what the window draws can be checked without its pixels; and
// the numbers it shows, in amperes with SI prefixes.
#pragma once

#include "qlxbox/measure/Sweep.h"

#include <QString>
#include <vector>

namespace qlxbox::windows {

// Where a point stands: a value, or a mark at the plot's edge for a reading over range
// (high at the top edge, otherwise the bottom), never a value.
enum class PlotMarkKind { Value, OverTop, OverBottom };

struct PlotMark {
    double x = 0;  // volts
    double y = 0;  // amperes (|amperes| on a log scale); for a mark, the edge it sits on
    PlotMarkKind kind = PlotMarkKind::Value;
    int point = 0;  // the point's Index
};

struct PlotCurve {
    QString label;
    std::vector<PlotMark> id;
    std::vector<PlotMark> ig;
};

struct PlotAxis {
    double min = 0;
    double max = 1;
    bool log = false;  // min and max are then powers of ten
    std::vector<double> ticks;
};

struct SweepPlotModel {
    std::vector<PlotCurve> curves;  // one per outer value, in the outer order
    PlotAxis x;                     // Vd
    PlotAxis y;                     // Id
    PlotAxis y2;                    // Ig, when shown
    bool showIg = false;
};

SweepPlotModel BuildPlotModel(const core::SweepSetup& setup, const std::vector<measure::SweepPoint>& points, bool log,
                              bool showIg);

// 1.23 µA, -450 nA, 0 A, 12.5 mV: three significant digits and a prefix from f to k.
QString SiText(double value, const QString& unit);
// m:ss, or h:mm:ss from an hour.
QString DurationText(double seconds);
// "2; 3; 4" or "2, 3, 4": the values in order; false when one is not a number.
bool ParseValueList(const QString& text, std::vector<double>& values);
// Lines separated by ";", each trimmed, empty ones left out.
std::vector<std::string> ParseCommandList(const QString& text);
QString CommandListText(const std::vector<std::string>& lines);
QString ValueListText(const std::vector<double>& values);

}  // namespace qlxbox::windows
