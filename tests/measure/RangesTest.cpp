// The conversion from meter volts to amperes, the over-range rule, auto-range decisions
// and the Measure? answer, each against a table.
#include "qlxbox/measure/AutoRange.h"
#include "qlxbox/measure/MeasureResult.h"
#include "qlxbox/measure/Ranges.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <clocale>
#include <cmath>
#include <cstdlib>

namespace {

using qlxbox::measure::Amplifier;
using qlxbox::measure::RangeStep;

// The factor grows tenfold with each option, and Id lies a decade above Ig at the same option. For
// example 9.7 V on Ig option 2 is 9.7 times 100e-6, or 970e-6 A.
TEST(Ranges, EveryRangeAndSignConvertsVoltsToAmperes) {
    struct Case {
        Amplifier amplifier;
        int option;
        double volts;
        double amperes;
    };
    const Case cases[] = {
        {Amplifier::Ig, 0, 1.0, 1e-6},     {Amplifier::Ig, 0, -2.5, -2.5e-6}, {Amplifier::Ig, 1, 1.0, 10e-6},
        {Amplifier::Ig, 1, -2.5, -25e-6},  {Amplifier::Ig, 2, 1.0, 100e-6},   {Amplifier::Ig, 2, -2.5, -250e-6},
        {Amplifier::Id, 0, 1.0, 10e-6},    {Amplifier::Id, 0, -2.5, -25e-6},  {Amplifier::Id, 1, 1.0, 100e-6},
        {Amplifier::Id, 1, -2.5, -250e-6}, {Amplifier::Id, 2, 1.0, 1000e-6},  {Amplifier::Id, 2, -2.5, -2500e-6},
        {Amplifier::Id, 1, 0.0, 0.0},      {Amplifier::Ig, 2, 9.7, 970e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(qlxbox::measure::AmplifierName(c.amplifier)) + " option " + std::to_string(c.option) +
                     " volts " + std::to_string(c.volts));
        EXPECT_DOUBLE_EQ(qlxbox::measure::CurrentAmperes(c.amplifier, c.option, c.volts), c.amperes);
    }
    // Options run from 0 to 2. On either side of that the factor is 0, so an unknown range cannot
    // yield a current that looks real.
    for (Amplifier a : {Amplifier::Ig, Amplifier::Id}) {
        EXPECT_EQ(qlxbox::measure::AmperesPerVolt(a, -1), 0.0);
        EXPECT_EQ(qlxbox::measure::AmperesPerVolt(a, 3), 0.0);
    }
}

// The rule looks at the magnitude, and the limit itself already counts as over. It moves with the
// full scale: 9.8 V is over for 10 V, but not for 12 V, where the limit is 11.76 V. NaN and
// infinity count as over too, so a reading that is no number is not taken for a current.
TEST(Ranges, OverRangeStartsAtNinetyEightPercentOfFullScale) {
    struct Case {
        double volts;
        double fullScale;
        bool over;
    };
    const Case cases[] = {
        {0.0, 10, false},   {9.79, 10, false},    {9.7999, 10, false}, {9.8, 10, true},    {-9.8, 10, true},
        {-9.79, 10, false}, {10.0, 10, true},     {12.0, 10, true},    {9.9e37, 10, true}, {-9.9e37, 10, true},
        {NAN, 10, true},    {INFINITY, 10, true}, {4.89, 5, false},    {4.9, 5, true},     {9.8, 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.volts) + " of " + std::to_string(c.fullScale));
        EXPECT_EQ(qlxbox::measure::IsOverRange(c.volts, c.fullScale), c.over);
    }
}

// A higher option is a coarser range, with 0 the finest and 2 the coarsest. A decision moves by
// one option at most, and none is made once changesMade has reached maxChanges, even if the
// reading is still over.
TEST(AutoRange, DecisionsWithHysteresisAndABound) {
    struct Case {
        const char* what;
        int option;
        double peak;
        bool over;
        int changesMade;
        int maxChanges;
        RangeStep lastStep;
        RangeStep step;
        int next;
    };
    const Case cases[] = {
        {"over on the finest goes coarser", 0, 10.0, true, 0, 3, RangeStep::None, RangeStep::Coarser, 1},
        {"over in the middle goes coarser", 1, 9.8, true, 0, 3, RangeStep::None, RangeStep::Coarser, 2},
        {"over on the coarsest stays", 2, 10.0, true, 0, 3, RangeStep::None, RangeStep::None, 2},
        {"below 9% goes finer", 2, 0.899, false, 0, 3, RangeStep::None, RangeStep::Finer, 1},
        {"below 9% negative goes finer", 1, -0.5, false, 0, 3, RangeStep::None, RangeStep::Finer, 0},
        {"below 9% on the finest stays", 0, 0.001, false, 0, 3, RangeStep::None, RangeStep::None, 0},
        {"at 9% stays", 1, 0.9, false, 0, 3, RangeStep::None, RangeStep::None, 1},
        {"between the thresholds stays", 1, 5.0, false, 0, 3, RangeStep::None, RangeStep::None, 1},
        {"just under over range stays", 1, 9.79, false, 0, 3, RangeStep::None, RangeStep::None, 1},
        // Hysteresis: after a step coarser, a small reading does not send it back.
        {"no finer after coarser", 1, 0.5, false, 1, 3, RangeStep::Coarser, RangeStep::None, 1},
        {"finer again after finer", 1, 0.05, false, 1, 3, RangeStep::Finer, RangeStep::Finer, 0},
        {"coarser after finer (the finer one is over)", 0, 9.9, true, 1, 3, RangeStep::Finer, RangeStep::Coarser, 1},
        {"the bound stops an over step", 0, 10.0, true, 3, 3, RangeStep::Coarser, RangeStep::None, 0},
        {"the bound stops a finer step", 2, 0.01, false, 2, 2, RangeStep::Finer, RangeStep::None, 2},
        {"no changes allowed", 0, 10.0, true, 0, 0, RangeStep::None, RangeStep::None, 0},
        {"an unknown range is left alone", -1, 10.0, true, 0, 3, RangeStep::None, RangeStep::None, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No row sets a full scale, so the default applies. The edges fit 10 V: 0.899 V is below
        // 9% and goes finer, 0.9 V is not and stays.
        qlxbox::measure::RangeSituation s;
        s.option = c.option;
        s.peakVolts = c.peak;
        s.over = c.over;
        s.changesMade = c.changesMade;
        s.maxChanges = c.maxChanges;
        s.lastStep = c.lastStep;
        const auto decision = qlxbox::measure::DecideRange(s);
        EXPECT_EQ(decision.step, c.step);
        // The option is checked apart from the step: where no step is taken it must come back as
        // it went in, even the unknown -1.
        EXPECT_EQ(decision.option, c.next);
    }
}

// The two thresholds must leave a gap, or a reading near one of them would be sent back and forth
// between two ranges. Whoever changes either share has to keep both inequalities true.
TEST(AutoRange, AStepNeverLandsBeyondTheOtherThreshold) {
    // Ranges are decades apart: what sends a reading finer lands it below over range on
    // the finer range, and what sends it coarser lands it above the finer threshold.
    const double fullScale = qlxbox::measure::DefaultFullScaleVolts;
    const double finerAt = qlxbox::measure::FinerBelowShare * fullScale;
    // With 10 V, a reading just under 0.9 V becomes just under 9 V on the finer range, below the
    // 9.8 V limit. The factor 0.9999 stands for "just under", as 0.9 V itself does not go finer.
    EXPECT_FALSE(qlxbox::measure::IsOverRange(finerAt * 10 * 0.9999, fullScale));
    // The other way round, 9.8 V becomes 0.98 V on the coarser range, which is not below 0.9 V.
    EXPECT_GE(qlxbox::measure::OverRangeShare * fullScale / 10, finerAt);
}

struct AnswerCase {
    const char* what;
    qlxbox::measure::MeasureResult result;
    const char* answer;
};

// Volts and amperes are given separately and not converted here, so the answer tests depend on the
// formatting alone and not on the range factors.
qlxbox::measure::AmplifierResult Read(int range, double volts, double amperes, bool over = false) {
    qlxbox::measure::AmplifierResult r;
    r.present = true;
    r.range = range;
    r.volts = volts;
    r.amperes = amperes;
    r.over = over;
    return r;
}

// Id comes first, then Ig. Both have the same type, so swapped arguments would compile and only
// show up as a wrong answer.
qlxbox::measure::MeasureResult Result(qlxbox::measure::AmplifierResult id, qlxbox::measure::AmplifierResult ig) {
    qlxbox::measure::MeasureResult r;
    r.ok = true;
    r.id = id;
    r.ig = ig;
    return r;
}

// Leaves present unset but keeps the range, because the answer still names the range of an
// amplifier that has no meter.
qlxbox::measure::AmplifierResult Absent(int range) {
    qlxbox::measure::AmplifierResult r;
    r.range = range;
    return r;
}

TEST(MeasureAnswer, FormatsCurrentsRangesVoltsAndOver) {
    // An over-range current is written as NaN while its volts stay readable, and one Over flag
    // covers both amplifiers. A missing meter gives NaN for both values but does not set Over.
    // Negative zero loses its sign, and the exponent takes a third digit where it needs one.
    const AnswerCase cases[] = {
        {"the example", Result(Read(1, 1.2345, 1.2345e-4), Read(0, -3.21e-3, -3.21e-9)),
         "Id = 1.23450E-04; Ig = -3.21000E-09; IdRange = 1; IgRange = 0; IdVolts = 1.23450E+00; "
         "IgVolts = -3.21000E-03; Over = 0"},
        {"six significant digits, rounded", Result(Read(2, 9.876543, 9.876543e-3), Read(2, 1.0000005, 1.0000005e-4)),
         "Id = 9.87654E-03; Ig = 1.00000E-04; IdRange = 2; IgRange = 2; IdVolts = 9.87654E+00; "
         "IgVolts = 1.00000E+00; Over = 0"},
        {"Id over range", Result(Read(2, 10.0, 1e-2, true), Read(0, 0.0, 0.0)),
         "Id = NaN; Ig = 0.00000E+00; IdRange = 2; IgRange = 0; IdVolts = 1.00000E+01; IgVolts = 0.00000E+00; "
         "Over = 1"},
        {"Ig meter overloaded", Result(Read(0, 0.5, 5e-6), Read(1, 9.9e37, 0, true)),
         "Id = 5.00000E-06; Ig = NaN; IdRange = 0; IgRange = 1; IdVolts = 5.00000E-01; IgVolts = 9.90000E+37; "
         "Over = 1"},
        {"no Ig meter", Result(Read(0, -0.0, -0.0), Absent(2)),
         "Id = 0.00000E+00; Ig = NaN; IdRange = 0; IgRange = 2; IdVolts = 0.00000E+00; IgVolts = NaN; Over = 0"},
        {"large exponents", Result(Read(1, 1e-120, 1e-124), Read(0, -1.5e-300, -1.5e-306)),
         "Id = 1.00000E-124; Ig = -1.50000E-306; IdRange = 1; IgRange = 0; IdVolts = 1.00000E-120; "
         "IgVolts = -1.50000E-300; Over = 0"},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qlxbox::measure::FormatMeasureAnswer(c.result), c.answer);
    }
    // A locale with a decimal comma must not change a thing. It is built for the test
    // where the host has the locale sources but not the compiled locale.
    QTemporaryDir dir;
    // Copied into a string because the buffer setlocale returns may be overwritten by the next
    // call, and this name is needed to put the locale back.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const QString build = QStringLiteral("localedef -i de_DE -f UTF-8 %1/de_DE.UTF-8 >/dev/null 2>&1").arg(dir.path());
    // The host's own locale is tried first; localedef runs only if that fails, and LOCPATH is
    // touched only if localedef succeeds.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && std::system(build.toLocal8Bit().constData()) == 0) {
        // Set before the second setlocale, which looks for the freshly built locale in this
        // directory. The directory goes away with dir, so dir has to live to the end of the test.
        qputenv("LOCPATH", dir.path().toLocal8Bit());
        std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
    // Looks at the decimal point actually in force, which covers both ways of getting the locale.
    // GTEST_SKIP leaves the test at once, so the locale and the environment are put back before
    // it.
    if (std::string(std::localeconv()->decimal_point) != ",") {
        std::setlocale(LC_ALL, saved.c_str());
        qunsetenv("LOCPATH");
        GTEST_SKIP() << "no locale with a decimal comma on this host";
    }
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " with a decimal comma");
        EXPECT_EQ(qlxbox::measure::FormatMeasureAnswer(c.result), c.answer);
    }
    // The locale and the environment belong to the whole process; left changed, they would reach
    // every later test in it.
    std::setlocale(LC_ALL, saved.c_str());
    qunsetenv("LOCPATH");
}

// In an answer for one amplifier, Over speaks for that one only: Ig is over at 9.8 V, yet the Id
// answer from the same result says 0. An error text is passed on unchanged behind its prefix.
TEST(MeasureAnswer, OneAmplifierAndErrors) {
    const auto r = Result(Read(1, 1.2345, 1.2345e-4), Read(0, 9.8, 9.8e-6, true));
    EXPECT_EQ(qlxbox::measure::FormatAmplifierAnswer(Amplifier::Id, r),
              "Id = 1.23450E-04; IdRange = 1; IdVolts = 1.23450E+00; Over = 0");
    EXPECT_EQ(qlxbox::measure::FormatAmplifierAnswer(Amplifier::Ig, r),
              "Ig = NaN; IgRange = 0; IgVolts = 9.80000E+00; Over = 1");
    EXPECT_EQ(qlxbox::measure::FormatMeasureError("TCPIP::10.0.0.2::5025::SOCKET: connection refused by 10.0.0.2:5025"),
              "ERR meter: TCPIP::10.0.0.2::5025::SOCKET: connection refused by 10.0.0.2:5025");
    // Both infinities are written as NaN too, so a reader of the answers has one word to handle
    // for a missing number.
    for (double v : {NAN, INFINITY, -INFINITY}) EXPECT_EQ(qlxbox::measure::FormatScientific(v), "NaN");
}

}  // namespace
