// What qlxbox-send makes of QLXBox's answers: which answers a request may get, the
// State? and Device? lines, and whether the box holds what a command asked for.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>

namespace qlxsend {

// The longest answer line QLXBox sends, not counting the LF.
constexpr qsizetype MaxAnswerBytes = 4096;

// A line with no "=" that ends in "?" (spaces around it free); every other line is a command.
bool IsQuery(const QString& line);

enum class Verdict {
    Answered,      // OK to a command, or a well-formed value to a query
    ErrorAnswer,   // an ERR answer, such as "ERR unknown query"
    DeviceFailed,  // "ERR device: ..." or "ERR stopped: ...": the box did not take it
    Malformed,     // not an answer QLXBox gives to this request
};

struct AnswerCheck {
    Verdict verdict = Verdict::Malformed;
    // The answer for the first three; for Malformed a message that quotes it, in
    // printable ASCII only, so that no byte of it reaches a terminal raw.
    QString text;
};

AnswerCheck CheckAnswer(const QString& request, const QByteArray& answer);

// The bytes as a quoted text of printable ASCII: "\x00" for a NUL, "\xff" for a byte
// that is no UTF-8, at most 200 of them shown.
QString Quote(const QByteArray& bytes);

struct BoxState {
    int igRange = 0;
    int idRange = 0;
    double vdVolts = 0;
    bool busy = false;
};

// "IgRange = 1; IdRange = 0; VdVolts = 1.250; Busy = 0"
std::optional<BoxState> ParseState(const QString& answer);

struct DeviceReport {
    bool open = false;
    QString driver;
    QString serial;
    qint64 lastStatus = 0;
    // Bytes taken and bytes of the last frame; none since the device was opened.
    std::optional<std::pair<qint64, qint64>> lastWritten;
    bool pumpRunning = true;
};

// "Device = 1; Driver = libftdi1 1.5; Serial = QLXBox Control; LastStatus = 0;
// LastWritten = 27 of 27; Pump = running"
std::optional<DeviceReport> ParseDevice(const QString& answer);

// Why the box may not hold the settings, empty when the last frame reached it.
QString DeviceFailure(const DeviceReport& report);

// What a command asks the box to hold, after QLXBox's clamping.
struct Setting {
    enum class Name { IgRange, IdRange, VdVolts } name = Name::VdVolts;
    double value = 0;  // the range option 0..2, or volts within -5..+5
};

// Only a command of the form KEYWORD = NUMBER (keyword in any letter case, a plain
// decimal number with an optional exponent) tells what the box should hold.
std::optional<Setting> ParseCommand(const QString& line);

bool Holds(const Setting& setting, const BoxState& state);

// QLXBox's protection limits, as "VdLimit?" and "VdSlew?" answer them ("VdLimit = 1.000");
// a QLXBox that does not know the queries has neither.
struct Protection {
    double vdLimit = 5;
    double vdSlew = 0;
};
std::optional<double> ParseProtectionValue(const QString& answer, const QString& name);

// The setting as QLXBox holds it: a drain voltage within +-vdLimit.
Setting WithinLimit(Setting setting, const Protection& protection);

// How long QLXBox's ramp from `from` to `to` volts takes at most: one frame every 10 ms,
// each a step of at most vdSlew. 0 with the slew limit off.
qint64 RampMilliseconds(double from, double to, const Protection& protection);

// The state's value of the setting, as the queries write it: "VdVolts = 0.000".
QString HeldText(const Setting& setting, const BoxState& state);

}  // namespace qlxsend
