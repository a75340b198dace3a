/*
 * Turns the measured points of a sweep into marks, curves and axes that a plot can be drawn from,
 * and converts between numbers or lists and the text shown for them. BuildPlotModel first sorts
 * the readings into curves, then scales the axes, because an over-range reading has no value of
 * its own and can be placed only when its axis is known. Id and Ig get separate y axes, each
 * shared by all curves. Nothing is kept between calls, so the model is built anew from the setup
 * and points passed in.
 */
#include "qlxbox/windows/IVSweepM.h"

#include "qlxbox/measure/SweepCsv.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace qlxbox::windows {

using core::SweepSetup;
using measure::AmplifierResult;
using measure::OuterCommandText;
using measure::ShortestNumber;
using measure::SweepPoint;
using measure::SweepVoltages;

namespace {

// Ticks at 1, 2 or 5 times a power of ten, about five across the span.
std::vector<double> LinearTicks(double low, double high) {
    std::vector<double> ticks;
    const double span = high - low;
    if (!(span > 0)) return ticks;
    // The step is the first of 1, 2, 5 or 10 decades that reaches a fifth of the span: for 0 to 3,
    // rough is 0.6 and decade 0.1, so 0.5 is too small and the step becomes 1, giving ticks 0, 1,
    // 2, 3.
    const double rough = span / 5;
    const double decade = std::pow(10.0, std::floor(std::log10(rough)));
    double step = decade;
    for (const double f : {1.0, 2.0, 5.0, 10.0}) {
        step = f * decade;
        if (step >= rough) break;
    }
    // The small tolerance keeps the last tick when repeated addition overshoots high by a rounding
    // error; a tick that lands almost on zero is made exactly 0.
    for (double t = std::ceil(low / step) * step; t <= high + step * 1e-9; t += step)
        ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    return ticks;
}

// A linear axis around the values, with a margin, 0 included so that curves compare.
PlotAxis LinearAxis(double low, double high) {
    PlotAxis axis;
    low = std::min(low, 0.0);
    high = std::max(high, 0.0);
    // No values, or only zeros, would leave an axis of no height.
    if (!(high > low)) {
        low = -1e-6;
        high = 1e-6;
    }
    const double margin = (high - low) * 0.05;
    // A side that ends at 0 gets no margin: values from 0 to 2 mA give an axis from 0 to 2.1 mA.
    axis.min = low < 0 ? low - margin : low;
    axis.max = high > 0 ? high + margin : high;
    axis.ticks = LinearTicks(axis.min, axis.max);
    return axis;
}

PlotAxis LogAxis(double low, double high) {
    PlotAxis axis;
    axis.log = true;
    // Place passes 0 for both limits when a plot has no values, and a logarithm needs positive
    // ones.
    if (!(low > 0) || !(high > 0)) {
        low = 1e-9;
        high = 1e-3;
    }
    // Limits go outward to whole decades: 3e-8 to 2e-5 becomes 1e-8 to 1e-4. A lone value of
    // exactly 1e-6 would give equal limits, hence the extra decade.
    int lowDecade = static_cast<int>(std::floor(std::log10(low)));
    int highDecade = static_cast<int>(std::ceil(std::log10(high)));
    if (highDecade <= lowDecade) highDecade = lowDecade + 1;
    axis.min = std::pow(10.0, lowDecade);
    axis.max = std::pow(10.0, highDecade);
    for (int d = lowDecade; d <= highDecade; ++d) axis.ticks.push_back(std::pow(10.0, d));
    return axis;
}

// Starts inverted, so that the first value taken sets both limits and Any() stays false until
// then.
struct Extent {
    double low = INFINITY;
    double high = -INFINITY;
    void Take(double v) {
        low = std::min(low, v);
        high = std::max(high, v);
    }
    bool Any() const { return low <= high; }
};

// The marks of one amplifier, with the axis built from its values; over-range marks are
// put on the edges once the axis is known.
PlotAxis Place(std::vector<std::vector<PlotMark>*> curves, bool log) {
    Extent values;
    for (auto* marks : curves)
        for (const PlotMark& m : *marks)
            if (m.kind == PlotMarkKind::Value) values.Take(m.y);
    PlotAxis axis = log ? LogAxis(values.Any() ? values.low : 0, values.Any() ? values.high : 0)
                        : LinearAxis(values.Any() ? values.low : 0, values.Any() ? values.high : 0);
    for (auto* marks : curves)
        for (PlotMark& m : *marks)
            if (m.kind != PlotMarkKind::Value) m.y = m.kind == PlotMarkKind::OverTop ? axis.max : axis.min;
    return axis;
}

void AddMark(std::vector<PlotMark>& marks, const SweepPoint& p, const AmplifierResult& r, bool log) {
    // Readings can be left out here, so a mark's position in its curve need not match its point;
    // mark.point keeps the index.
    if (!r.present) return;
    PlotMark mark;
    mark.x = p.VdSet;
    mark.point = p.Index;
    if (r.over) {
        // Over range says only which way: the meter's sign, or the top when it gave none.
        mark.kind = log || !(r.volts < 0) ? PlotMarkKind::OverTop : PlotMarkKind::OverBottom;
    } else {
        const double y = log ? std::fabs(r.amperes) : r.amperes;
        // Zero has no place on a log scale.
        if (!std::isfinite(y) || (log && !(y > 0))) return;
        mark.y = y;
    }
    marks.push_back(mark);
}

}  // namespace

SweepPlotModel BuildPlotModel(const SweepSetup& setup, const std::vector<SweepPoint>& points, bool log, bool showIg) {
    SweepPlotModel model;
    model.showIg = showIg;
    // Without outer values the sweep is still one curve, numbered 0.
    const std::size_t curves = setup.OuterValues.empty() ? 1 : setup.OuterValues.size();
    for (std::size_t c = 0; c < curves; ++c) {
        PlotCurve curve;
        curve.label = setup.OuterValues.empty()
                          ? QStringLiteral("Id")
                          : QString::fromStdString(OuterCommandText(setup.OuterCommand, setup.OuterValues[c]));
        model.curves.push_back(curve);
    }
    for (const SweepPoint& p : points) {
        if (p.Curve < 0 || static_cast<std::size_t>(p.Curve) >= curves) continue;
        PlotCurve& curve = model.curves[static_cast<std::size_t>(p.Curve)];
        AddMark(curve.id, p, p.Reading.id, log);
        if (showIg) AddMark(curve.ig, p, p.Reading.ig, log);
    }
    // The planned voltages count as well as the measured ones, so the x axis has its full width
    // from the first point of a running sweep.
    const std::vector<double> voltages = SweepVoltages(setup);
    Extent x;
    for (double v : voltages) x.Take(v);
    for (const SweepPoint& p : points) x.Take(p.VdSet);
    model.x.min = x.Any() ? x.low : -1;
    // A single voltage gets an axis 1 wide, and no voltages at all give -1 to 0.
    model.x.max = x.Any() && x.high > x.low ? x.high : model.x.min + 1;
    model.x.ticks = LinearTicks(model.x.min, model.x.max);
    // These point into model.curves, which must not grow from here on.
    std::vector<std::vector<PlotMark>*> ids, igs;
    for (PlotCurve& c : model.curves) {
        ids.push_back(&c.id);
        igs.push_back(&c.ig);
    }
    model.y = Place(ids, log);
    if (showIg) model.y2 = Place(igs, log);
    return model;
}

QString SiText(double value, const QString& unit) {
    if (!std::isfinite(value)) return QStringLiteral("-");
    // Zero would fall through every prefix down to the smallest.
    if (value == 0) return QStringLiteral("0 ") + unit;
    static const struct {
        int power;
        const char* prefix;
    } prefixes[] = {{3, "k"}, {0, ""}, {-3, "m"}, {-6, "\u00B5"}, {-9, "n"}, {-12, "p"}, {-15, "f"}};
    const double magnitude = std::fabs(value);
    for (const auto& p : prefixes) {
        const double scale = std::pow(10.0, p.power);
        // 999.6 µ rounds to 1.00 m: look at the rounded figure.
        const double scaled = magnitude / scale;
        // Prefixes run from large to small and the first that fits wins. The last takes whatever
        // remains, so 2e-17 shows as 0.02 f. The limits 9.995 and 99.95 likewise judge the rounded
        // figure, keeping three digits: 9.996 becomes 10.0, not 10.00.
        if (scaled >= 0.9995 || p.power == -15) {
            const double shown = value / scale;
            const int decimals = std::fabs(shown) >= 99.95 ? 0 : std::fabs(shown) >= 9.995 ? 1 : 2;
            return QLocale::c().toString(shown, 'f', decimals) + QLatin1Char(' ') + QString::fromUtf8(p.prefix) + unit;
        }
    }
    return QString();
}

QString DurationText(double seconds) {
    // Rounded before it is split, so 59.6 s gives 1:00 and never 0:60; negative times count as 0.
    const long total = std::lround(std::max(0.0, seconds));
    const long h = total / 3600, m = total / 60 % 60, s = total % 60;
    const QString ss = QStringLiteral("%1").arg(s, 2, 10, QLatin1Char('0'));
    if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(ss);
    return QStringLiteral("%1:%2").arg(m).arg(ss);
}

// A comma separates values and is no decimal sign: "0,5" reads as 0 and 5. Empty text is a valid
// empty list. On failure the values read before the bad one remain in the list.
bool ParseValueList(const QString& text, std::vector<double>& values) {
    values.clear();
    static const QRegularExpression separators(QStringLiteral("[;,\\s]+"));
    for (const QString& part : text.split(separators, Qt::SkipEmptyParts)) {
        bool ok = false;
        const double v = QLocale::c().toDouble(part, &ok);
        if (!ok || !std::isfinite(v)) return false;
        values.push_back(v);
    }
    return true;
}

// Splits at semicolons only, since a command may contain spaces and commas; blank pieces are
// dropped.
std::vector<std::string> ParseCommandList(const QString& text) {
    std::vector<std::string> lines;
    for (const QString& part : text.split(QLatin1Char(';'))) {
        const QString line = part.trimmed();
        if (!line.isEmpty()) lines.push_back(line.toStdString());
    }
    return lines;
}

// ParseCommandList reads this text back into the same lines, provided that none is blank, contains
// a semicolon or has spaces at its ends.
QString CommandListText(const std::vector<std::string>& lines) {
    QStringList parts;
    for (const std::string& line : lines) parts << QString::fromStdString(line);
    return parts.join(QStringLiteral("; "));
}

QString ValueListText(const std::vector<double>& values) {
    QStringList parts;
    for (double v : values) parts << QString::fromStdString(ShortestNumber(v));
    return parts.join(QStringLiteral("; "));
}

}  // namespace qlxbox::windows
