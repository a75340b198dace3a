// qlxbox-send's answer handling against tables: what each kind of request may be answered,
// the Device? failures, and what a command asks the box to hold after QLXBox's clamping.
#include "qlxsend/Answers.h"

#include <gtest/gtest.h>

namespace {

using qlxsend::Verdict;

// The answer is a QByteArray because several rows need bytes a C string can't carry or a set
// length, such as three NULs or 4097 characters. The request is plain text and goes through
// fromUtf8.
struct AnswerCase {
    const char* request;
    QByteArray answer;
    Verdict verdict;
};

// The verdict depends on the request as well as the answer: "OK" is Answered for a command but
// Malformed for "State?" and "Future?". Requests are matched loosely, so " state ? " counts as the
// State query, while answers must match to the byte: "OK " with a trailing space fails.
TEST(CheckAnswer, TakesOnlyWhatQLXBoxAnswersToTheRequest) {
    // Errors that open with "ERR device" or "ERR stopped" give DeviceFailed; the other ERR lines
    // here give ErrorAnswer. State answers need all four fields, ranges no higher than 2 and volts
    // with exactly three decimals from -5.120 to 5.117, so the two ends are not symmetric. An
    // unknown query such as "Future?" accepts a named value, since there is no stricter shape to
    // hold it to.
    const AnswerCase cases[] = {
        {"VdVolts = 1.25", "OK", Verdict::Answered},
        {"nonsense", "OK", Verdict::Answered},  // no query: a command QLXBox drops with OK
        {"VdVolts = 1.25", "ERR device: not open", Verdict::DeviceFailed},
        {"IgRange = 1", "ERR stopped: command pump aborted", Verdict::DeviceFailed},
        {"Bogus?", "ERR unknown query", Verdict::ErrorAnswer},
        {"x", "ERR line too long", Verdict::ErrorAnswer},
        {"State?", "IgRange = 1; IdRange = 0; VdVolts = -1.250; Busy = 1", Verdict::Answered},
        {" state ? ", "IgRange = 1; IdRange = 0; VdVolts = 1.250; Busy = 0", Verdict::Answered},
        {"VdVolts?", "VdVolts = -0.004", Verdict::Answered},
        // Codes 0 and 4095: an exerciser run with a DacZero offset can answer these.
        {"State?", "IgRange = 1; IdRange = 0; VdVolts = 5.117; Busy = 1", Verdict::Answered},
        {"State?", "IgRange = 1; IdRange = 0; VdVolts = -5.120; Busy = 1", Verdict::Answered},
        {"State?", "IgRange = 1; IdRange = 0; VdVolts = 5.120; Busy = 1", Verdict::Malformed},
        {"Device?", "Device = 0; Driver = none; Serial = ; LastStatus = 0; LastWritten = none; Pump = running",
         Verdict::Answered},
        {"Future?", "Future = 3", Verdict::Answered},  // a query this client does not know
        {"VdVolts = 1.25", "YES", Verdict::Malformed},
        {"VdVolts = 1.25", "VdVolts = 1.250", Verdict::Malformed},
        {"VdVolts = 1.25", "OK ", Verdict::Malformed},
        {"VdVolts = 1.25", "ERROR", Verdict::Malformed},
        {"State?", "OK", Verdict::Malformed},
        {"Future?", "OK", Verdict::Malformed},
        {"State?", QByteArray("\0\0\0", 3), Verdict::Malformed},
        {"State?", "\xff\xfe garbage", Verdict::Malformed},
        {"Busy?", "Busy = 1\xd6", Verdict::Malformed},  // a sequence cut off at the end
        {"State?", "\xef\xbb\xbfIgRange = 1; IdRange = 0; VdVolts = 1.250; Busy = 0", Verdict::Malformed},
        {"State?", "IgRange = 1; IdRange = 0", Verdict::Malformed},
        {"State?", "IgRange = 3; IdRange = 0; VdVolts = 1.250; Busy = 0", Verdict::Malformed},
        {"State?", "IgRange = 1; IdRange = 0; VdVolts = 9.000; Busy = 0", Verdict::Malformed},
        {"State?", "IgRange = 1; IdRange = 0; VdVolts = 1.25; Busy = 0", Verdict::Malformed},
        {"Busy?", "Busy = 1\x1b[2J", Verdict::Malformed},
        {"Busy?", "Busy = 2", Verdict::Malformed},
        {"Device?", "Device = 1", Verdict::Malformed},
        {"Device?", "Device = 1; Driver = x; Serial = y; LastStatus = 007; LastWritten = 27 of 27; Pump = running",
         Verdict::Malformed},
        {"IgRange?", QByteArray(4097, 'x'), Verdict::Malformed},
    };
    for (const AnswerCase& c : cases) {
        const qlxsend::AnswerCheck check = qlxsend::CheckAnswer(QString::fromUtf8(c.request), c.answer);
        EXPECT_EQ(check.verdict, c.verdict) << c.request << " -> " << c.answer.toStdString();
        // The text has two forms. A malformed answer is described in a message that starts with
        // the request, while any other verdict must hand the answer on unchanged.
        if (check.verdict == Verdict::Malformed) {
            // A malformed answer may hold control bytes such as the ESC in "Busy = 1\x1b[2J",
            // which would act on a terminal if printed raw, so the message must stay within 0x20
            // to 0x7e.
            for (const QChar ch : check.text) EXPECT_TRUE(ch.unicode() >= 0x20 && ch.unicode() < 0x7f) << c.request;
            EXPECT_TRUE(check.text.startsWith(QStringLiteral("malformed answer to '"))) << check.text.toStdString();
        } else {
            EXPECT_EQ(check.text.toUtf8(), c.answer);
        }
    }
}

TEST(Quote, EscapesEveryByteThatIsNotPrintableAscii) {
    // The explicit length 7 keeps the NUL and what follows it; without it the array would end
    // after "a". The quote and the backslash are printable but are escaped too, so that they can't
    // be mistaken for the closing quote or for an escape.
    EXPECT_EQ(qlxsend::Quote(QByteArray("a\0b\x1b\xff'\\", 7)), QStringLiteral(R"('a\x00b\x1b\xff\'\\')"));
    // Long input is cut to 200 bytes, and the note after the closing quote gives the full size.
    EXPECT_EQ(qlxsend::Quote(QByteArray(300, 'x')),
              QLatin1Char('\'') + QString(200, QLatin1Char('x')) + QStringLiteral("' (first 200 of 300 bytes)"));
}

// Reasons are joined with "; " when more than one applies, as with status 4 and 0 of 27 bytes. A
// closed device is reported alone, even though its LastWritten is "none" as well. An empty string
// means no failure was found.
TEST(DeviceFailure, NamesEachReasonTheBoxMayNotHoldTheSettings) {
    const struct {
        const char* line;
        const char* failure;
    } cases[] = {
        {"Device = 1; Driver = libftdi1 1.5; Serial = QLXBox Control; LastStatus = 0; LastWritten = 27 of 27; "
         "Pump = running",
         ""},
        {"Device = 0; Driver = none; Serial = ; LastStatus = 0; LastWritten = none; Pump = running", "no device open"},
        {"Device = 1; Driver = d; Serial = s; LastStatus = 4; LastWritten = 0 of 27; Pump = running",
         "the last frame write failed with status 4; the last frame write took 0 of 27 bytes"},
        {"Device = 1; Driver = d; Serial = s; LastStatus = 0; LastWritten = 10 of 27; Pump = running",
         "the last frame write took 10 of 27 bytes"},
        {"Device = 1; Driver = d; Serial = s; LastStatus = 0; LastWritten = none; Pump = running",
         "no frame written since the device was opened"},
        {"Device = 1; Driver = d; Serial = s; LastStatus = 0; LastWritten = 27 of 27; Pump = aborted",
         "the command pump was aborted"},
    };
    for (const auto& c : cases) {
        const std::optional<qlxsend::DeviceReport> report = qlxsend::ParseDevice(QString::fromUtf8(c.line));
        ASSERT_TRUE(report) << c.line;
        EXPECT_EQ(qlxsend::DeviceFailure(*report).toStdString(), c.failure) << c.line;
    }
    // The serial itself contains "; ", the field separator, so splitting the line at each
    // separator would cut it to "bench". The parser has to take everything up to the next expected
    // field name.
    const std::optional<qlxsend::DeviceReport> odd = qlxsend::ParseDevice(QStringLiteral(
        "Device = 1; Driver = libftdi1 1.5; Serial = bench; one; LastStatus = 0; LastWritten = 27 of 27; "
        "Pump = running"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->driver, QStringLiteral("libftdi1 1.5"));
    EXPECT_EQ(odd->serial, QStringLiteral("bench; one"));
}

// Ranges are rounded up and then clamped to 0 to 2: 0.5 becomes 1, 1.0001 becomes 2 and -7 becomes
// 0. Volts are clamped to -5 to 5 and otherwise kept as given.
TEST(ParseCommand, GivesWhatTheBoxHoldsAfterClamping) {
    using Name = qlxsend::Setting::Name;
    const struct {
        const char* line;
        Name name;
        double value;
    } taken[] = {
        {"IgRange = 2", Name::IgRange, 2},           {"igrange=0.5", Name::IgRange, 1},
        {" IGRANGE = 1.0001 ", Name::IgRange, 2},    {"IgRange = -7", Name::IgRange, 0},
        {"IdRange = 0", Name::IdRange, 0},           {"IdRange = 99", Name::IdRange, 2},
        {"VdVolts = 12", Name::VdVolts, 5},          {"VdVolts = -5.01", Name::VdVolts, -5},
        {"VdVolts = 1.234", Name::VdVolts, 1.234},   {"VdVolts = .5", Name::VdVolts, 0.5},
        {"VdVolts = -2.5e-1", Name::VdVolts, -0.25},
    };
    for (const auto& c : taken) {
        const std::optional<qlxsend::Setting> setting = qlxsend::ParseCommand(QString::fromUtf8(c.line));
        ASSERT_TRUE(setting) << c.line;
        EXPECT_EQ(setting->name, c.name) << c.line;
        EXPECT_DOUBLE_EQ(setting->value, c.value) << c.line;
    }
    // These give no setting at all instead of a clamped one. "1e999" overflows a double, so it is
    // refused, whereas 12 is clamped to 5. A space inside the name or number, a tab before the
    // equals sign and a decimal comma are refused too.
    for (const char* line : {"VdVolts = 1 000", "VdVolts = abc", "VdVolts = 1,5", "VdVolts =", "Ig Range = 1",
                             "IgRange\t= 1", "Bogus = 1", "VdVolts = 1e999", "VdVolts = &H10", "State?"})
        EXPECT_FALSE(qlxsend::ParseCommand(QString::fromUtf8(line))) << line;
}

// The box reports volts to three decimals, so a requested value counts as held when it lies within
// half of the last one. Against 1.234, 1.2344 is off by 0.0004 and passes, while 1.2346 is off by
// 0.0006 and fails.
TEST(Holds, VoltsWithinTheLastOfThreeDecimalsRangesExactly) {
    qlxsend::BoxState state;
    state.vdVolts = 1.234;
    state.igRange = 1;
    EXPECT_TRUE(qlxsend::Holds({qlxsend::Setting::Name::VdVolts, 1.2344}, state));
    EXPECT_TRUE(qlxsend::Holds({qlxsend::Setting::Name::VdVolts, 1.2335}, state));
    EXPECT_FALSE(qlxsend::Holds({qlxsend::Setting::Name::VdVolts, 1.2346}, state));
    EXPECT_TRUE(qlxsend::Holds({qlxsend::Setting::Name::IgRange, 1}, state));
    EXPECT_FALSE(qlxsend::Holds({qlxsend::Setting::Name::IdRange, 1}, state));
    // HeldText takes only the name from the setting; the value printed comes from the state, so
    // the 0 passed here does not show.
    EXPECT_EQ(qlxsend::HeldText({qlxsend::Setting::Name::VdVolts, 0}, state), QStringLiteral("VdVolts = 1.234"));
}

}  // namespace

namespace {

TEST(Protection, TheLimitsAnswersAndWhatTheBoxHoldsWithinThem) {
    EXPECT_EQ(qlxsend::ParseProtectionValue(QStringLiteral("VdLimit = 1.000"), QStringLiteral("VdLimit")), 1.0);
    EXPECT_EQ(qlxsend::ParseProtectionValue(QStringLiteral("VdSlew = 0.100"), QStringLiteral("VdSlew")), 0.1);
    // "VdSlew = 1.000" is well formed but fails because the name asked for is VdLimit. The others
    // fail on the number of decimals, the sign, the range or the spacing.
    for (const char* bad : {"VdLimit = 1", "VdLimit = -1.000", "VdLimit = 7.000", "VdSlew = 1.000", "VdLimit=1.000"})
        EXPECT_FALSE(qlxsend::ParseProtectionValue(QString::fromLatin1(bad), QStringLiteral("VdLimit"))) << bad;
    EXPECT_EQ(qlxsend::CheckAnswer(QStringLiteral("VdLimit?"), "VdLimit = 1").verdict, Verdict::Malformed);
    EXPECT_EQ(qlxsend::CheckAnswer(QStringLiteral("VdSlew?"), "VdSlew = 0.010").verdict, Verdict::Answered);

    struct Case {
        const char* command;
        double limit;
        double held;
    };
    // The limit applies to both signs and comes after the clamping in ParseCommand, so 12 V is
    // already 5 when a limit of 5 sees it. A limit of 0 forces volts to 0 but leaves IgRange at 2.
    const Case cases[] = {{"VdVolts = 4", 1, 1},  {"VdVolts = -4", 1, -1}, {"VdVolts = 0.5", 1, 0.5},
                          {"VdVolts = 12", 5, 5}, {"VdVolts = 2", 0, 0},   {"IgRange = 2", 0, 2}};
    for (const Case& c : cases) {
        // The parse result is dereferenced unchecked, so each command added to the table must be
        // one that ParseCommand accepts.
        const qlxsend::Setting setting =
            qlxsend::WithinLimit(*qlxsend::ParseCommand(QString::fromLatin1(c.command)), {c.limit, 0});
        EXPECT_DOUBLE_EQ(setting.value, c.held) << c.command;
    }

    // The second number in the braces is the largest change in volts per 10 ms step: 1 V at 0.1 V
    // takes 10 steps, or 100 ms.
    EXPECT_EQ(qlxsend::RampMilliseconds(0, 1, {5, 0.1}), 100);
    // Partial steps count as whole ones, and direction does not matter: 2 V at 0.3 V is 6.67
    // steps, so 7 steps and 70 ms.
    EXPECT_EQ(qlxsend::RampMilliseconds(1, -1, {5, 0.3}), 70);
    EXPECT_EQ(qlxsend::RampMilliseconds(0, 0.05, {5, 0.1}), 10);
    // A slew of 0 means no ramp, so even the full 10 V swing takes no time; it must not be used as
    // a divisor.
    EXPECT_EQ(qlxsend::RampMilliseconds(-5, 5, {5, 0}), 0);
}

}  // namespace
