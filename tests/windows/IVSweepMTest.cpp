// The sweep window's plot model and texts as tables: SI prefixes, durations, the outer
// values, and where each point stands (a value, a mark at an edge, or nowhere on a log
// scale).
#include "qlxbox/windows/IVSweepM.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace qlxbox::core;
using namespace qlxbox::measure;
using namespace qlxbox::windows;

namespace {

TEST(SweepTexts, AmperesWithSiPrefixes) {
    struct Case {
        double value;
        const char* text;
    };
    // The rounded value decides the prefix: 9.996e-4 A is 999.6 µA, which to three digits is 1000,
    // so it becomes 1.00 mA. Below femto there is no smaller prefix, so 3e-16 A is 0.30 fA. NaN
    // becomes a dash.
    const Case cases[] = {
        {1.234e-4, "123 \u00B5A"}, {-4.5e-7, "-450 nA"}, {0, "0 A"},         {1e-3, "1.00 mA"}, {9.996e-4, "1.00 mA"},
        {2.5e-12, "2.50 pA"},      {12.5, "12.5 A"},     {3e-16, "0.30 fA"}, {1500, "1.50 kA"}, {NAN, "-"},
        {-0.00999, "-9.99 mA"},
    };
    for (const Case& c : cases) EXPECT_EQ(SiText(c.value, QStringLiteral("A")), QString::fromUtf8(c.text)) << c.value;
}

TEST(SweepTexts, DurationsAndLists) {
    EXPECT_EQ(DurationText(0), QStringLiteral("0:00"));
    // The fraction of a second is dropped from the display. Hours appear once needed: 3725 s is
    // 3600 + 2 * 60 + 5, thus 1:02:05. A negative duration shows as zero.
    EXPECT_EQ(DurationText(61.4), QStringLiteral("1:01"));
    EXPECT_EQ(DurationText(3725), QStringLiteral("1:02:05"));
    EXPECT_EQ(DurationText(-5), QStringLiteral("0:00"));

    std::vector<double> values;
    // Semicolon, comma and blanks all separate, so "3,4" is the two values 3 and 4, not a decimal
    // 3.4.
    EXPECT_TRUE(ParseValueList(QStringLiteral(" 2; 3,4  5.5 "), values));
    EXPECT_EQ(values, (std::vector<double>{2, 3, 4, 5.5}));
    // An empty text is a valid empty list, and the values left from the call before must be
    // cleared.
    EXPECT_TRUE(ParseValueList(QString(), values));
    EXPECT_TRUE(values.empty());
    // Refused in turn: a word among numbers, a number too large for a double, a value that is not
    // a number, and hexadecimal notation.
    for (const char* bad : {"2; x", "1e999", "nan", "0x10"}) {
        EXPECT_FALSE(ParseValueList(QString::fromLatin1(bad), values)) << bad;
    }
    EXPECT_EQ(ValueListText({2, 2.5, -0.1}), QStringLiteral("2; 2.5; -0.1"));
    // Commands are trimmed and empty ones dropped, while the blank inside "VOLT 0" stays.
    EXPECT_EQ(ParseCommandList(QStringLiteral(" VOLT 0 ;; OUTP OFF; ")),
              (std::vector<std::string>{"VOLT 0", "OUTP OFF"}));
}

// Builds a point as a finished reading of Id alone. With over set the current is NaN, so the sign
// of volts is all that tells which edge the mark belongs to.
SweepPoint Point(int index, int curve, double vd, double id, bool over = false, double volts = 1.0) {
    SweepPoint p;
    p.Index = index;
    p.Curve = curve;
    p.VdSet = vd;
    p.Reading.ok = true;
    p.Reading.id.present = true;
    p.Reading.id.over = over;
    p.Reading.id.amperes = over ? NAN : id;
    p.Reading.id.volts = volts;
    return p;
}

TEST(SweepPlot, OverRangeIsAMarkOnTheEdgeItsSignPoints) {
    SweepSetup setup;
    setup.VdStart = -1;
    setup.VdStop = 1;
    setup.VdStep = 1;
    setup.OuterValues = {2, 3};
    // Point 3 overloads upwards (9.9e37) and point 4 downwards (-10). The second number of each
    // point picks the curve, and with it the outer value 2 or 3 in the label.
    const std::vector<SweepPoint> points = {Point(1, 0, -1, -1e-4), Point(2, 0, 0, 0), Point(3, 0, 1, 0, true, 9.9e37),
                                            Point(4, 1, -1, 0, true, -10), Point(5, 1, 0, 2e-4)};
    const SweepPlotModel model = BuildPlotModel(setup, points, false, false);
    ASSERT_EQ(model.curves.size(), 2u);
    EXPECT_EQ(model.curves[0].label, QStringLiteral("VOLT 2"));
    EXPECT_EQ(model.curves[1].label, QStringLiteral("VOLT 3"));
    ASSERT_EQ(model.curves[0].id.size(), 3u);
    ASSERT_EQ(model.curves[1].id.size(), 2u);
    EXPECT_EQ(model.curves[0].id[2].kind, PlotMarkKind::OverTop);
    EXPECT_EQ(model.curves[0].id[2].y, model.y.max);
    EXPECT_EQ(model.curves[1].id[0].kind, PlotMarkKind::OverBottom);
    EXPECT_EQ(model.curves[1].id[0].y, model.y.min);
    // The axis is made of the values alone, zero included.
    EXPECT_LT(model.y.min, -1e-4);
    EXPECT_GT(model.y.max, 2e-4);
    EXPECT_LT(model.y.max, 2.5e-4) << "an over-range point stretched the axis";
    // The voltage axis runs exactly from the setup's start to its stop.
    EXPECT_EQ(model.x.min, -1);
    EXPECT_EQ(model.x.max, 1);
    for (double t : model.y.ticks) {
        EXPECT_GE(t, model.y.min);
        EXPECT_LE(t, model.y.max);
    }
}

TEST(SweepPlot, LogScaleTakesMagnitudesAndLeavesZeroOut) {
    SweepSetup setup;
    setup.VdStart = -1;
    setup.VdStop = 1;
    setup.VdStep = 0.5;
    // One point for each case: a negative current, a zero, a positive current and an overload.
    // Only the first also gets an Ig value, below.
    std::vector<SweepPoint> points = {Point(1, 0, -1, -3e-9), Point(2, 0, -0.5, 0), Point(3, 0, 0.5, 2e-6),
                                      Point(4, 0, 1, 0, true, 9.9e37)};
    points[0].Reading.ig.present = true;
    points[0].Reading.ig.amperes = -4e-12;
    const SweepPlotModel model = BuildPlotModel(setup, points, true, true);
    // Four points leave three entries, because zero has no logarithm. The indices shift from there
    // on: entry 1 is point 3, entry 2 the overload.
    ASSERT_EQ(model.curves[0].id.size(), 3u);
    EXPECT_EQ(model.curves[0].id[0].y, 3e-9);
    EXPECT_EQ(model.curves[0].id[1].y, 2e-6);
    EXPECT_EQ(model.curves[0].id[2].kind, PlotMarkKind::OverTop);
    EXPECT_TRUE(model.y.log);
    // A log axis is widened to whole decades: 3e-9 goes down to 1e-9 and 2e-6 up to 1e-5. With a
    // tick at each decade from 1e-9 to 1e-5 that makes five.
    EXPECT_EQ(model.y.min, 1e-9);
    EXPECT_EQ(model.y.max, 1e-5);
    EXPECT_EQ(model.y.ticks.size(), 5u);
    ASSERT_EQ(model.curves[0].ig.size(), 1u);
    EXPECT_EQ(model.curves[0].ig[0].y, 4e-12);
    EXPECT_TRUE(model.y2.log);
    // Ig has an axis of its own, so its 4e-12 does not stretch the Id axis above.
    EXPECT_LE(model.y2.min, 4e-12);
}

}  // namespace
