// The measuring's road over the real command pump: when it is idle, which range is in
// force, and a range change as the gate, the pump, the window and the log see it; the
// measuring queries' keywords and the settings taken from [METERS].
#include "qlxbox/link/CommLogM.h"
#include "qlxbox/link/FrameTapM.h"
#include "qlxbox/measure/MeasureM.h"
#include "tests/support/CommLogFixture.h"
#include "tests/support/CommandRoad.h"

#include <gtest/gtest.h>
#include <QFile>

using namespace qlxbox::core;
using namespace qlxbox::link;
using namespace qlxbox::commands;
using namespace qlxbox::measure;

namespace {

// Test fixture that puts the measuring's road on top of the shared command set-up, so that a
// submitted command waits in the gate until CommandPumpTick sends it. The tests steer the fake
// device and the global gate, link and settings, then ask the road what it sees.
class ProgramRoad : public testsupport::CommandRoad {
protected:
    void TearDown() override {
        // The hook is a global and would outlast the test that set it, so it is cleared before the
        // base class takes its own set-up down.
        gExerciserRunning = nullptr;
        testsupport::CommandRoad::TearDown();
    }
    // The full name is needed: inside this class plain CommandRoad finds the base class from
    // testsupport, not the measuring's type.
    qlxbox::measure::CommandRoad road;
};

// Each obstacle is put up alone and taken away again, mostly with an Idle() that must be true in
// between, so that a failing line points at one cause.
TEST_F(ProgramRoad, IdleOnlyWithAFreeGateAnEmptyQueueAndNoExerciserRun) {
    EXPECT_TRUE(road.Idle());
    EXPECT_EQ(fake.count("GetStatus"), 1) << "the chip's queue is asked";

    // The list holds one entry: the first look finds 27 bytes waiting, and the second finds none
    // although nothing was done in between.
    fake.txQueue = {27};
    EXPECT_FALSE(road.Idle()) << "bytes still in the transmit queue";
    EXPECT_TRUE(road.Idle());

    // A failed status call must count as not idle, since the number of waiting bytes is then
    // unknown.
    fake.status["GetStatus"] = 4;
    EXPECT_FALSE(road.Idle()) << "a chip that cannot say";
    fake.status.erase("GetStatus");

    SubmitParameterCommand(QStringLiteral("VdVolts = 1"));
    EXPECT_FALSE(road.Idle()) << "a command pending";
    CommandPumpTick();
    EXPECT_TRUE(road.Idle());

    gGate.Busy = True;
    EXPECT_FALSE(road.Idle()) << "the gate held without a code";
    gGate.Busy = False;

    // Static lets the lambda read it without a capture. The value is assigned on its own line
    // because a static's initializer runs only once, and a repeated run would otherwise start with
    // the false left below.
    static bool running;
    running = true;
    gExerciserRunning = [] { return running; };
    EXPECT_FALSE(road.Idle()) << "an exerciser run";
    running = false;
    EXPECT_TRUE(road.Idle());

    gLink.Handle = nullptr;
    // Earlier steps asked for the status several times; the count must start at 0 to show that
    // none is asked without a handle.
    fake.clearCalls();
    EXPECT_TRUE(road.Idle()) << "no device: nothing to drain";
    EXPECT_EQ(fake.count("GetStatus"), 0);
}

TEST_F(ProgramRoad, TheRangeInForceIsTheLastFramesNotAPendingCommands) {
    SubmitParameterCommand(QStringLiteral("IdRange = 1"));
    CommandPumpTick();
    EXPECT_EQ(road.RangeInForce(Amplifier::Id), 1);
    SubmitParameterCommand(QStringLiteral("IgRange = 2"));
    SubmitParameterCommand(QStringLiteral("IdRange = 2"));  // dropped: the gate is busy
    // An accepted command writes gSettings at once, ahead of its frame. That is why the range in
    // force may not be read from there: Ig is already 2 in the settings and still 0 at the box.
    EXPECT_EQ(gSettings.IgRange, 2);
    EXPECT_EQ(road.RangeInForce(Amplifier::Ig), 0) << "pending, not yet sent";
    CommandPumpTick();
    EXPECT_EQ(road.RangeInForce(Amplifier::Ig), 2);
    EXPECT_EQ(road.RangeInForce(Amplifier::Id), 1);

    // A frame the box did not take in full leaves the range it holds.
    fake.shortBy = 3;
    // Id was last sent as 1. The frame asking for 0 goes out short, so 1 must still be reported
    // after the tick.
    SubmitParameterCommand(QStringLiteral("IdRange = 0"));
    CommandPumpTick();
    EXPECT_EQ(road.RangeInForce(Amplifier::Id), 1);
}

TEST_F(ProgramRoad, ARangeChangeIsACommandOfTheSourceMeasure) {
    testsupport::CommLogFixture log;
    // Logging has to be on before the first SubmitRange, as both the taken and the dropped command
    // are looked for in the file.
    SetCommLog(true);
    gSettings.VdVolts = 1.25;
    ASSERT_TRUE(road.SubmitRange(Amplifier::Id, 2));
    EXPECT_EQ(gGate.PendingCode, -ParameterCode::IdRange);
    EXPECT_FALSE(road.SubmitRange(Amplifier::Ig, 1)) << "the gate is busy: dropped";
    CommandPumpTick();
    EXPECT_EQ(road.RangeInForce(Amplifier::Id), 2);
    EXPECT_TRUE(window->IdRange[2]->isChecked()) << "the window shows it as any command";
    EXPECT_DOUBLE_EQ(gSent.Taken.Settings.VdVolts, 1.25) << "Vd stays";
    EXPECT_DOUBLE_EQ(gSettings.VdVolts, 1.25);
    // Flushed before the file is opened, so that lines still held back are in what is read.
    FlushCommLog();
    QFile file(log.logPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("command measure \"IdRange = 2\" taken")) << text.toStdString();
    EXPECT_TRUE(text.contains("command measure \"IgRange = 1\" dropped busy")) << text.toStdString();
}

// No value means the text is not a measuring query. Letter case and blanks around the word or
// before the question mark do not matter, but a leading tab, a second question mark or an
// assignment does.
TEST(MeasureQueries, KeywordsAsTheOtherQueriesRead) {
    struct Case {
        const char* text;
        std::optional<MeasureWhat> what;
    };
    const Case cases[] = {
        {"Measure?", MeasureWhat::Both}, {"  measure ? ", MeasureWhat::Both},
        {"MEASURE?", MeasureWhat::Both}, {"Id?", MeasureWhat::Id},
        {"id ?", MeasureWhat::Id},       {"IG?", MeasureWhat::Ig},
        {"Measure", std::nullopt},       {"Measure = 1?", std::nullopt},
        {"IdRange?", std::nullopt},      {"Measure??", std::nullopt},
        {"\tId?", std::nullopt},         {"Vd?", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MeasureQuery(QByteArrayView(c.text)), c.what);
    }
}

// An identity stays one field of one line, whatever the meter answered.
TEST(MeasureQueries, MetersAnswerKeepsEachIdentityOneField) {
    struct Case {
        const char* identity;
        const char* field;
    };
    // A semicolon separates the fields of the answer, so one inside an identity becomes a comma.
    // Control characters are dropped, while a printable character beyond ASCII keeps both its
    // bytes.
    const Case cases[] = {
        {"QLXSim,qlxsim-meter id,0,1.0", "QLXSim,qlxsim-meter id,0,1.0"},
        {"MAKER;DMM;12;1.0", "MAKER,DMM,12,1.0"},
        {"#!garbage\x01", "#!garbage"},
        {"A\tB\rC\nD\x7f", "ABCD"},
        {"Meter \xc2\x85one line", "Meter one line"},  // a control character beyond ASCII
        {"Gr\xc3\xa4t 1.0", "Gr\xc3\xa4t 1.0"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity);
        EXPECT_EQ(IdentityField(c.identity), c.field);
    }
    EXPECT_EQ(FormatMetersAnswer("TCPIP::127.0.0.1::5025::SOCKET", "A;B\n", "", ""),
              "IdMeter = TCPIP::127.0.0.1::5025::SOCKET; IdIdn = A,B; IgMeter = ; IgIdn = ");
    EXPECT_FALSE(MeasureQuery(QByteArrayView("Meters?"))) << "Meters? measures nothing";
}

TEST(MeasureQueries, SettingsAndMeterOptionsFromTheSection) {
    MeterSettings s;
    s.ReadCommand = QStringLiteral("  MEAS:VOLT:DC? ");
    // Split at semicolons, trimmed, and with empty pieces dropped: the double and the trailing
    // semicolon add nothing, which leaves two commands.
    s.SetupCommands = QStringLiteral(" CONF:VOLT:DC 10 ;; TRIG:SOUR IMM;");
    s.TimeoutMs = 1200;
    s.FullScale = 5;
    s.SettleMs = 0;
    s.Average = 8;
    s.Autorange = false;
    const MeasureSettings m = MeasureSettingsOf(s);
    EXPECT_EQ(m.readCommand, "MEAS:VOLT:DC?");
    EXPECT_EQ(m.timeoutMs, 1200);
    EXPECT_EQ(m.fullScaleVolts, 5);
    EXPECT_EQ(m.settleMs, 0);
    EXPECT_EQ(m.average, 8);
    EXPECT_FALSE(m.autorange);
    const platform::MeterOptions o = MeterOptionsOf(s);
    EXPECT_EQ(o.timeoutMs, 1200);
    EXPECT_EQ(o.setupCommands, (std::vector<std::string>{"CONF:VOLT:DC 10", "TRIG:SOUR IMM"}));
    s.ReadCommand.clear();
    EXPECT_EQ(MeasureSettingsOf(s).readCommand, "READ?");
}

}  // namespace
