// State queries: the grammar that tells a query from a command, the answers, and that
// the values are those of the last frame the instrument took, never a pending command's.
#include "tests/support/CommandRoad.h"

#include "qlxbox/commands/QueryM.h"

#include <QTimer>

using namespace qlxbox::core;
using namespace qlxbox::commands;
using testsupport::CommandRoad;

namespace {

// Sends one frame with these settings, as start-up does, and lets the pump apply the
// command that the window's own change events raise, so the gate is free afterwards.
void SendFrameWith(const InstrumentSettings& settings) {
    gSettings = settings;
    ApplyParameter(1);
    CommandPumpTick();
    ASSERT_EQ(gGate.Busy, False);
}

struct QueryCase {
    const char* text;
    const char* answer;  // nullptr: not a query, the line stays a command
};

class QueryTable : public CommandRoad, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryTable, AnswersFromTheLastFrameWithoutTouchingTheGate) {
    const QueryCase& c = GetParam();
    SendFrameWith({1, 0, 1.25, 0});
    const int writes = fake.count("Write");
    // Held settings that differ from the frame's show that the answer comes from the frame.
    gSettings = {2, 2, -4.0, 0};

    const std::optional<QString> answer = AnswerQuery(QString::fromUtf8(c.text));

    if (c.answer) {
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, QString::fromUtf8(c.answer));
    } else {
        EXPECT_FALSE(answer.has_value()) << answer->toStdString();
    }
    EXPECT_EQ(gGate.Busy, False);
    EXPECT_EQ(gGate.PendingCode, 0);
    EXPECT_EQ(fake.count("Write"), writes);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, QueryTable,
    ::testing::Values(QueryCase{"IgRange?", "IgRange = 1"}, QueryCase{"igrange ?", "IgRange = 1"},
                      QueryCase{"   IGRANGE   ?   ", "IgRange = 1"}, QueryCase{"IdRange?", "IdRange = 0"},
                      QueryCase{"VdVolts?", "VdVolts = 1.250"}, QueryCase{"vdvolts?", "VdVolts = 1.250"},
                      QueryCase{"Busy?", "Busy = 0"}, QueryCase{"BUSY ?", "Busy = 0"},
                      QueryCase{"State?", "IgRange = 1; IdRange = 0; VdVolts = 1.250; Busy = 0"},
                      QueryCase{" state ? ", "IgRange = 1; IdRange = 0; VdVolts = 1.250; Busy = 0"},
                      QueryCase{"Ig Range?", "ERR unknown query"}, QueryCase{"?", "ERR unknown query"},
                      QueryCase{"IgRange??", "ERR unknown query"}, QueryCase{"DacZero?", "ERR unknown query"},
                      QueryCase{"IgRange\t?", "ERR unknown query"}, QueryCase{"\tIgRange?", "ERR unknown query"},
                      QueryCase{"\xC4\xB1gRange?", "ERR unknown query"},
                      // Every line with "=" is a command, even one that ends in "?".
                      QueryCase{"IgRange = ?", nullptr}, QueryCase{"IgRange = 2?", nullptr}, QueryCase{"=?", nullptr},
                      QueryCase{"IgRange", nullptr}, QueryCase{"IgRange?\t", nullptr}, QueryCase{"IgRange? x", nullptr},
                      QueryCase{"", nullptr}));

TEST_F(CommandRoad, PendingCommandShowsOnlyOnceItsFrameIsWritten) {
    SendFrameWith({1, 0, 0.5, 0});
    SubmitParameterCommand(QStringLiteral("IgRange = 2"));
    EXPECT_EQ(AnswerQuery(QStringLiteral("State?")),
              QStringLiteral("IgRange = 1; IdRange = 0; VdVolts = 0.500; Busy = 1"));

    CommandPumpTick();
    EXPECT_EQ(AnswerQuery(QStringLiteral("State?")),
              QStringLiteral("IgRange = 2; IdRange = 0; VdVolts = 0.500; Busy = 0"));
}

TEST_F(CommandRoad, BeforeTheFirstFrameTheSettingsInForceAreGiven) {
    gSettings = {2, 1, -1.2345, 0};
    EXPECT_EQ(AnswerQuery(QStringLiteral("State?")),
              QStringLiteral("IgRange = 2; IdRange = 1; VdVolts = -1.235; Busy = 0"));
}

struct FailedWriteCase {
    const char* name;
    FT_STATUS status;
    FT_DWORD shortBy;
    bool linkOpen;
};

class FailedWriteTable : public CommandRoad, public ::testing::WithParamInterface<FailedWriteCase> {};

// A frame the library did not take whole is not what the instrument holds.
TEST_P(FailedWriteTable, KeepsThePreviousFrame) {
    const FailedWriteCase& c = GetParam();
    SendFrameWith({0, 1, 2.0, 0});
    fake.status["Write"] = c.status;
    fake.shortBy = c.shortBy;
    if (!c.linkOpen) gLink.Handle = nullptr;

    SubmitParameterCommand(QStringLiteral("VdVolts = -3"));
    CommandPumpTick();
    EXPECT_EQ(AnswerQuery(QStringLiteral("VdVolts?")), QStringLiteral("VdVolts = 2.000"));
    EXPECT_EQ(AnswerQuery(QStringLiteral("Busy?")), QStringLiteral("Busy = 0"));
}

INSTANTIATE_TEST_SUITE_P(Writes, FailedWriteTable,
                         ::testing::Values(FailedWriteCase{"failed", 4, 0, true}, FailedWriteCase{"short", 0, 1, true},
                                           FailedWriteCase{"closed", 0, 0, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A Wait-mode submitter pumps events; a query met there is answered from the old frame.
TEST_F(CommandRoad, QueryDuringAWaitModeCommandIsAnsweredFromTheOldFrame) {
    SendFrameWith({0, 0, 1.0, 0});
    WaitModeWithTimer();
    std::optional<QString> during;
    QTimer::singleShot(0, [&] { during = AnswerQuery(QStringLiteral("State?")); });
    SubmitParameterCommand(QStringLiteral("VdVolts = 2.5"));
    EXPECT_EQ(during, QStringLiteral("IgRange = 0; IdRange = 0; VdVolts = 1.000; Busy = 1"));
    EXPECT_EQ(AnswerQuery(QStringLiteral("VdVolts?")), QStringLiteral("VdVolts = 2.500"));
}

}  // namespace
