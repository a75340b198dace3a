// qlxbox-send's answer handling: any answer to any request is judged without harm; only
// a clean line is ever passed on as an answer, a malformed one is quoted in printable
// ASCII; a parsed State? or Device? line is exactly what was answered; a command's
// setting is held by the state that QLXBox would report for it.
#include "qlxsend/Answers.h"

#include <QByteArray>
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace qlxsend;

// Splits each fuzz input into a request and an answer and runs them through the answer check, the
// two parsers, the command parser and the quoting. Input that a parser rejects is simply skipped;
// what it accepts must meet the stated rules, often by being written out again and compared. A
// broken rule prints its text and aborts, which the fuzzer records as a crash together with the
// input that caused it.
void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// As QLXBox trims a request: spaces only.
QString TrimSpaces(QString text) {
    while (text.startsWith(QLatin1Char(' '))) text.remove(0, 1);
    while (text.endsWith(QLatin1Char(' '))) text.chop(1);
    return text;
}

bool PrintableAscii(const QString& text) {
    // The range runs from space to tilde, so tabs, line ends and DEL count as unprintable.
    for (const QChar ch : text)
        if (ch.unicode() < 0x20 || ch.unicode() > 0x7e) return false;
    return true;
}

// Writes the line that ParseState reads, for the round trip in CheckStateParse. Chained arg()
// calls work here because the inserted values are numbers and cannot contain a place marker.
QString StateText(const BoxState& state) {
    return QStringLiteral("IgRange = %1; IdRange = %2; VdVolts = %3; Busy = %4")
        .arg(state.igRange)
        .arg(state.idRange)
        .arg(state.vdVolts, 0, 'f', 3)
        .arg(state.busy ? 1 : 0);
}

QString DeviceText(const DeviceReport& report) {
    const QString written =
        report.lastWritten ? QStringLiteral("%1 of %2").arg(report.lastWritten->first).arg(report.lastWritten->second)
                           : QStringLiteral("none");
    // One arg() for all, so that a "%1" in the driver or serial text stays as it is.
    return QStringLiteral("Device = %1; Driver = %2; Serial = %3; LastStatus = %4; LastWritten = %5; Pump = %6")
        .arg(QString::number(report.open ? 1 : 0), report.driver, report.serial, QString::number(report.lastStatus),
             written, report.pumpRunning ? QStringLiteral("running") : QStringLiteral("aborted"));
}

void CheckStateParse(const QString& text) {
    const std::optional<BoxState> state = ParseState(text);
    if (!state) return;
    Require(state->igRange >= 0 && state->igRange <= 2 && state->idRange >= 0 && state->idRange <= 2,
            "ranges are options 0..2");
    Require(std::fabs(state->vdVolts) <= 5.0, "volts within the box's range");
    // Values are compared rather than text, so a different spelling of the same number is
    // accepted. The volts are written with three decimals, so a parser that let 1.2345 through
    // would get back a value about 0.0005 off and fail.
    const std::optional<BoxState> again = ParseState(StateText(*state));
    Require(again && again->igRange == state->igRange && again->idRange == state->idRange &&
                again->busy == state->busy && std::fabs(again->vdVolts - state->vdVolts) < 1e-9,
            "a parsed state written again parses the same");
}

void CheckDeviceParse(const QString& text) {
    const std::optional<DeviceReport> report = ParseDevice(text);
    if (!report) return;
    // Stricter than the State? check: the rewritten line must match character for character, so
    // any spelling the parser accepts but DeviceText would not produce is a failure.
    Require(DeviceText(*report) == text, "a parsed Device? line is exactly the answer");
    // The write counts must also agree: a LastWritten of "3 of 4" is a failure even if the other
    // fields are good, and so is "none".
    const bool healthy = report->open && report->lastStatus == 0 && report->pumpRunning && report->lastWritten &&
                         report->lastWritten->first == report->lastWritten->second;
    // Comparing the two booleans checks both directions: no failure goes unnamed, and none is
    // named for a healthy device.
    Require(DeviceFailure(*report).isEmpty() == healthy, "a failure is named exactly when the box may not hold it");
}

void CheckCommand(const QString& line) {
    const std::optional<Setting> setting = ParseCommand(line);
    if (!setting) return;
    Require(!IsQuery(line), "a command is no query");
    // Only the field that the command names is filled in below, so Holds must not depend on the
    // others.
    BoxState state;
    switch (setting->name) {
    case Setting::Name::IgRange:
    case Setting::Name::IdRange:
        // Tested on the value before the cast to int, so a fraction or NaN aborts here instead of
        // being cut down to a valid option.
        Require(setting->value == 0 || setting->value == 1 || setting->value == 2, "a range is an option 0..2");
        (setting->name == Setting::Name::IgRange ? state.igRange : state.idRange) = static_cast<int>(setting->value);
        break;
    case Setting::Name::VdVolts:
        // NaN fails this comparison too, so it cannot pass as a voltage.
        Require(std::fabs(setting->value) <= 5.0, "volts are clamped to the box's range");
        // As QLXBox reports it: three decimals.
        state.vdVolts = QString::number(setting->value, 'f', 3).toDouble();
        break;
    }
    // The reported volts may differ from the setting by up to 0.0005, so Holds has to allow for
    // that: a setting of 1.2344 would be reported as 1.234.
    Require(Holds(*setting, state), "the state QLXBox reports for a command holds it");
}

void CheckAnswerTo(const QString& request, const QByteArray& answer) {
    const AnswerCheck check = CheckAnswer(request, answer);
    // A malformed answer is checked only for its quoted text and leaves here, since the rules
    // below apply to answers passed on unchanged.
    if (check.verdict == Verdict::Malformed) {
        Require(PrintableAscii(check.text), "a malformed answer is quoted in printable ASCII");
        return;
    }
    Require(answer.size() <= MaxAnswerBytes, "an answer passed on is within the bound");
    // Encoding the text again must give the same bytes. Invalid UTF-8 would be decoded to
    // replacement characters and come back different, so it cannot pass.
    Require(check.text.toUtf8() == answer, "an answer passed on is the line as it came");
    // This Unicode category includes DEL and the range 0x80 to 0x9F as well as the characters
    // below 0x20.
    for (const QChar ch : check.text) Require(ch.category() != QChar::Other_Control, "no control character passes");
    if (check.verdict != Verdict::Answered) {
        Require(check.text.startsWith(QLatin1String("ERR ")), "an error answer is an ERR line");
        return;
    }
    if (!IsQuery(request)) {
        Require(check.text == QLatin1String("OK"), "a command is answered OK");
        return;
    }
    Require(check.text != QLatin1String("OK"), "a query is not answered OK");
    // Removing the last character takes off the question mark, and the second trim drops spaces
    // before it: " state ? " becomes "STATE".
    const QString name = TrimSpaces(TrimSpaces(request).chopped(1)).toUpper();
    if (name == QLatin1String("STATE")) Require(ParseState(check.text).has_value(), "an answered State? parses");
    if (name == QLatin1String("DEVICE")) Require(ParseDevice(check.text).has_value(), "an answered Device? parses");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The request up to the first LF, the answer after it; without a LF all of it is an
    // answer to State?.
    const QByteArray all(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype lf = all.indexOf('\n');
    const QString request = lf < 0 ? QStringLiteral("State?") : QString::fromUtf8(all.left(lf));
    // Only the first LF separates; later ones stay in the answer, so answers with embedded line
    // feeds are tested too.
    const QByteArray answer = lf < 0 ? all : all.mid(lf + 1);

    // The same answer is also judged against fixed requests, so the query and command branches are
    // reached without the fuzzer having to find a valid request first.
    for (const QString& asked : {request, QStringLiteral("State?"), QStringLiteral("Device?"),
                                 QStringLiteral("VdVolts?"), QStringLiteral("IgRange = 1")})
        CheckAnswerTo(asked, answer);
    const QString text = QString::fromUtf8(answer);
    CheckStateParse(text);
    CheckDeviceParse(text);
    CheckCommand(request);
    // The answer is tried as a command as well, which gives ParseCommand a second text from the
    // same input.
    CheckCommand(text);
    const QString quoted = Quote(answer);
    // The bound works out at 864 characters and does not grow with the answer, so a huge answer
    // still has to give a short quote.
    Require(PrintableAscii(quoted) && quoted.size() <= 4 * 200 + 64, "a quote is short printable ASCII");
    return 0;
}
