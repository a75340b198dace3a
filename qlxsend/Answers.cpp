/*
 * Judges the answers that come back for request lines and turns them into values a caller can
 * compare. CheckAnswer comes first: it takes the raw bytes, decodes them and holds them to the
 * form that the request's name calls for. ParseState and ParseDevice then read the same text with
 * the very patterns CheckAnswer used. On the other side ParseCommand works out what a command asks
 * for, WithinLimit narrows that to the box's limit, and Holds compares it with a parsed state.
 * Nothing is kept between calls except the compiled patterns.
 */
#include "qlxsend/Answers.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace qlxsend {

namespace {

// Strips the space character alone, unlike QString::trimmed, so a tab stays in the text and makes
// a later match fail. With nothing but spaces the first loop runs to the end and the result is
// empty.
QString TrimSpaces(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' ')) ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' ')) --end;
    return text.mid(begin, end - begin);
}

// Anchors both ends, so trailing text or a final line break makes the match fail instead of being
// overlooked.
QRegularExpression Exactly(const QString& pattern) {
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

const QRegularExpression& StatePattern() {
    // Compiled at the first call and shared after that. ParseState reads the four groups by
    // number, so their order must stay as it is.
    static const QRegularExpression pattern =
        Exactly(QStringLiteral(R"(IgRange = ([012]); IdRange = ([012]); VdVolts = (-?\d\.\d{3}); Busy = ([01]))"));
    return pattern;
}

const QRegularExpression& DevicePattern() {
    // The driver ends at the first "; Serial = " that fits, while the serial is greedy and may
    // itself hold semicolons. Numbers with leading zeros are refused, and ten digits at most keep
    // each within a qint64. Groups 5 and 6 stay unset when LastWritten is "none".
    static const QRegularExpression pattern = Exactly(
        QStringLiteral(R"(Device = ([01]); Driver = (.*?); Serial = (.*); LastStatus = (0|-?[1-9]\d{0,9}); )"
                       R"(LastWritten = (?:none|(0|[1-9]\d{0,9}) of (0|[1-9]\d{0,9})); Pump = (running|aborted))"));
    return pattern;
}

// The answer a query of this name (upper case) must match; null for a query unknown here.
const QRegularExpression* ValuePattern(const QString& name) {
    static const QRegularExpression ig = Exactly(QStringLiteral("IgRange = [012]"));
    static const QRegularExpression id = Exactly(QStringLiteral("IdRange = [012]"));
    static const QRegularExpression volts = Exactly(QStringLiteral(R"(VdVolts = -?\d\.\d{3})"));
    static const QRegularExpression busy = Exactly(QStringLiteral("Busy = [01]"));
    if (name == QLatin1String("IGRANGE")) return &ig;
    if (name == QLatin1String("IDRANGE")) return &id;
    if (name == QLatin1String("VDVOLTS")) return &volts;
    if (name == QLatin1String("BUSY")) return &busy;
    if (name == QLatin1String("STATE")) return &StatePattern();
    if (name == QLatin1String("DEVICE")) return &DevicePattern();
    static const QRegularExpression limit = Exactly(QStringLiteral(R"(VdLimit = \d\.\d{3})"));
    static const QRegularExpression slew = Exactly(QStringLiteral(R"(VdSlew = \d\.\d{3})"));
    if (name == QLatin1String("VDLIMIT")) return &limit;
    if (name == QLatin1String("VDSLEW")) return &slew;
    return nullptr;
}

// The converter's whole span, codes 0..4095 at 2.5 mV around 2048: a query during an
// exerciser run with a DacZero offset may answer a little beyond ±5 V.
bool WithinBoxRange(double volts) { return volts >= -5.12 && volts <= 5.1175; }

// Both texts go through Quote, since neither the request nor the answer need be printable.
AnswerCheck Malformed(const QString& request, const QByteArray& answer) {
    return {Verdict::Malformed,
            QStringLiteral("malformed answer to %1: %2").arg(Quote(request.toUtf8()), Quote(answer))};
}

}  // namespace

// The "=" decides first: "VdVolts = 1?" counts as a command, so CheckAnswer expects OK for it.
bool IsQuery(const QString& line) {
    return !line.contains(QLatin1Char('=')) && TrimSpaces(line).endsWith(QLatin1Char('?'));
}

QString Quote(const QByteArray& bytes) {
    constexpr qsizetype shown = 200;
    QString quoted = QStringLiteral("'");
    for (qsizetype i = 0; i < std::min(bytes.size(), shown); ++i) {
        // Plain char may be signed; without the cast 0xff would be negative and fail the range
        // tests and the hex form below.
        const auto byte = static_cast<unsigned char>(bytes.at(i));
        // A backslash of the input is escaped too, so that a literal "\x00" can be told from an
        // escaped NUL.
        if (byte == '\\' || byte == '\'') {
            quoted += QLatin1Char('\\');
            quoted += QLatin1Char(static_cast<char>(byte));
        } else if (byte >= 0x20 && byte < 0x7f) {
            quoted += QLatin1Char(static_cast<char>(byte));
        } else {
            quoted += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        }
    }
    quoted += QLatin1Char('\'');
    // Counts input bytes, not quoted characters: 250 bytes end in "(first 200 of 250 bytes)".
    if (bytes.size() > shown) quoted += QStringLiteral(" (first %1 of %2 bytes)").arg(shown).arg(bytes.size());
    return quoted;
}

AnswerCheck CheckAnswer(const QString& request, const QByteArray& answer) {
    // Tested before decoding: 4096 bytes pass, 4097 do not.
    if (answer.size() > MaxAnswerBytes) return Malformed(request, answer);
    // A byte-order mark stays in the text: it is no part of any answer. Stateless, so that
    // a sequence cut off at the end is an error, not kept back for more input.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    const QString text = utf8(answer);
    // The decoder does its work when its result is assigned to the text, so the error flag may be
    // read only after that.
    if (utf8.hasError()) return Malformed(request, answer);
    for (const QChar ch : text)
        if (ch.category() == QChar::Other_Control) return Malformed(request, answer);
    // These two must be tested before the general "ERR " below, which would match them as well.
    // All ERR forms are accepted for commands and queries alike.
    if (text.startsWith(QLatin1String("ERR device: ")) || text.startsWith(QLatin1String("ERR stopped: ")))
        return {Verdict::DeviceFailed, text};
    if (text.startsWith(QLatin1String("ERR "))) return {Verdict::ErrorAnswer, text};
    if (!IsQuery(request))
        return text == QLatin1String("OK") ? AnswerCheck{Verdict::Answered, text} : Malformed(request, answer);
    // Needed for queries without a pattern, which would otherwise let a bare OK through as a
    // value.
    if (text == QLatin1String("OK")) return Malformed(request, answer);
    const QString trimmed = TrimSpaces(request);
    // IsQuery has made sure that the last character is "?", so it can be cut off: " vdvolts ? "
    // gives "VDVOLTS".
    const QString name = TrimSpaces(trimmed.left(trimmed.size() - 1)).toUpper();
    const QRegularExpression* pattern = ValuePattern(name);
    // A query name without a pattern keeps whatever text came, as there is no form to hold it to.
    if (pattern && !pattern->match(text).hasMatch()) return Malformed(request, answer);
    // The pattern alone would let 9.999 V pass; ParseState also checks the voltage range.
    if (name == QLatin1String("STATE") && !ParseState(text)) return Malformed(request, answer);
    return {Verdict::Answered, text};
}

std::optional<BoxState> ParseState(const QString& answer) {
    const QRegularExpressionMatch match = StatePattern().match(answer);
    if (!match.hasMatch()) return std::nullopt;
    BoxState state;
    state.igRange = match.captured(1).toInt();
    state.idRange = match.captured(2).toInt();
    state.vdVolts = match.captured(3).toDouble();
    state.busy = match.captured(4) == QLatin1String("1");
    if (!WithinBoxRange(state.vdVolts)) return std::nullopt;
    return state;
}

std::optional<DeviceReport> ParseDevice(const QString& answer) {
    const QRegularExpressionMatch match = DevicePattern().match(answer);
    if (!match.hasMatch()) return std::nullopt;
    DeviceReport report;
    report.open = match.captured(1) == QLatin1String("1");
    report.driver = match.captured(2);
    report.serial = match.captured(3);
    report.lastStatus = match.captured(4).toLongLong();
    // Tells "none" from "0 of 0": the first leaves lastWritten empty, the second stores a pair of
    // zeros.
    if (match.hasCaptured(5))
        report.lastWritten.emplace(match.captured(5).toLongLong(), match.captured(6).toLongLong());
    report.pumpRunning = match.captured(7) == QLatin1String("running");
    return report;
}

// An aborted pump is named whether or not a device is open; status and byte counts are looked at
// only with an open one. Status 0, 27 of 27 and a running pump give an empty text, 12 of 27 gives
// a reason.
QString DeviceFailure(const DeviceReport& report) {
    QStringList reasons;
    if (!report.pumpRunning) reasons << QStringLiteral("the command pump was aborted");
    if (!report.open) {
        reasons << QStringLiteral("no device open");
    } else {
        if (report.lastStatus != 0)
            reasons << QStringLiteral("the last frame write failed with status %1").arg(report.lastStatus);
        if (!report.lastWritten) reasons << QStringLiteral("no frame written since the device was opened");
        else if (report.lastWritten->first != report.lastWritten->second)
            reasons << QStringLiteral("the last frame write took %1 of %2 bytes")
                           .arg(report.lastWritten->first)
                           .arg(report.lastWritten->second);
    }
    return reasons.join(QStringLiteral("; "));
}

std::optional<Setting> ParseCommand(const QString& line) {
    const QString text = TrimSpaces(line);
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    if (equals < 0) return std::nullopt;
    const QString keyword = TrimSpaces(text.left(equals)).toUpper();
    // Splits at the first "="; a second one lands in the value and fails the number pattern.
    const QString value = TrimSpaces(text.mid(equals + 1));
    static const QRegularExpression plainNumber = Exactly(QStringLiteral(R"([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)"));
    if (!plainNumber.match(value).hasMatch()) return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    // A value such as 1e999 fits the pattern but overflows, and is refused here.
    if (!ok || !std::isfinite(number)) return std::nullopt;
    Setting setting;
    // Fractions go up to the next option and the ends are clamped: -3 gives 0, 0.4 gives 1, 1.5
    // and 7 give 2.
    const double option = number <= 0 ? 0 : number <= 1 ? 1 : 2;
    if (keyword == QLatin1String("IGRANGE")) {
        setting = {Setting::Name::IgRange, option};
    } else if (keyword == QLatin1String("IDRANGE")) {
        setting = {Setting::Name::IdRange, option};
    } else if (keyword == QLatin1String("VDVOLTS")) {
        setting = {Setting::Name::VdVolts, std::clamp(number, -5.0, 5.0)};
    } else {
        return std::nullopt;
    }
    return setting;
}

std::optional<double> ParseProtectionValue(const QString& answer, const QString& name) {
    // The name is escaped to be matched literally and, unlike in ParseCommand, in its exact letter
    // case.
    const QRegularExpression pattern = Exactly(QRegularExpression::escape(name) + QStringLiteral(R"( = (\d\.\d{3}))"));
    const QRegularExpressionMatch match = pattern.match(answer);
    if (!match.hasMatch()) return std::nullopt;
    const double value = match.captured(1).toDouble();
    // The pattern admits up to 9.999; 5.000 is the largest value kept. Without a sign in the
    // pattern the result is never negative, which the clamp in WithinLimit relies on.
    if (value > 5) return std::nullopt;
    return value;
}

Setting WithinLimit(Setting setting, const Protection& protection) {
    if (setting.name == Setting::Name::VdVolts)
        setting.value = std::clamp(setting.value, -protection.vdLimit, protection.vdLimit);
    return setting;
}

qint64 RampMilliseconds(double from, double to, const Protection& protection) {
    if (protection.vdSlew <= 0) return 0;
    // Frames are rounded up: 0 to 1.25 V at 0.1 V a frame is 12.5, so 13 frames or 130 ms. Taking
    // off 1e-9 keeps a quotient like 3.0000000000000004 at 3 frames; equal voltages give 0.
    return static_cast<qint64>(std::ceil(std::fabs(to - from) / protection.vdSlew - 1e-9)) * 10;
}

bool Holds(const Setting& setting, const BoxState& state) {
    switch (setting.name) {
    case Setting::Name::IgRange: return state.igRange == setting.value;
    case Setting::Name::IdRange: return state.idRange == setting.value;
    case Setting::Name::VdVolts: break;
    }
    // The read-back has three decimals, so a value is held when it rounds the same.
    return std::fabs(state.vdVolts - setting.value) <= 0.0005 + 1e-9;
}

QString HeldText(const Setting& setting, const BoxState& state) {
    switch (setting.name) {
    case Setting::Name::IgRange: return QStringLiteral("IgRange = %1").arg(state.igRange);
    case Setting::Name::IdRange: return QStringLiteral("IdRange = %1").arg(state.idRange);
    case Setting::Name::VdVolts: break;
    }
    return QStringLiteral("VdVolts = %1").arg(state.vdVolts, 0, 'f', 3);
}

}  // namespace qlxsend
