// The communication log: while it is on, one line per event goes to
// $XDG_STATE_HOME/QLXBox/communication.log, each beginning with an ISO 8601 time stamp
// with milliseconds and the local offset. It lives here, under the command pump and the
// configuration, so that every layer that has something to say can reach it.
//
// Lines gather in memory and reach the file in one write call when 64 KiB have gathered,
// a quarter of a second after the first of them, and when the log is switched off or
// closed; nothing is synced to disk, so a line costs a clock reading, some formatting and
// a copy, and the pump never waits for a disk. A file that would pass 10 MiB moves to
// communication.log.1 first. A write that fails switches the log off and says so once,
// in a box that holds up nothing.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace platform {
struct WallTime;
}

namespace qlxbox {

// Measure: a range change that auto-ranging makes; Sweep: a sweep's points and its restore.
enum class CommandSource { Window, Endpoint, Exerciser, Measure, Sweep };

struct CommandOrigin {
    CommandSource Source = CommandSource::Window;
    std::int64_t Pid = 0;  // the endpoint's client process; 0 when unknown
};

enum class CommandOutcome {
    Taken,             // stored and handed to the pump
    DroppedBusy,       // well formed, but a command was pending
    DroppedMalformed,  // the language does not admit it
    Applied,           // applied at once, past the gate (the exerciser's restore, a sweep's points)
    DroppedStopped,    // the pump was aborted: nothing is applied any more
};

constexpr std::int64_t CommLogLimitBytes = 10 * 1024 * 1024;
constexpr int CommLogFlushMs = 250;

// UserStateHome() + "/QLXBox" and its "communication.log"; empty without a home folder.
QString CommLogFolder();
QString CommLogPath();

bool CommLogOn();
// Opens or closes the log. An open that fails leaves it off and says so in a box.
void SetCommLog(bool on);
// Start-up connects where the state is shown (the menu's check mark); called on every
// change, also when a failure switches the log off.
inline void (*gShowCommLog)(bool on) = nullptr;
// Writes out what is buffered; the log stays as it is.
void FlushCommLog();
// At the end of the program: the last line, written out, and the file closed.
void CloseCommLog();

void LogCommand(const CommandOrigin& origin, const QString& text, CommandOutcome outcome);
// A query and the answer it got (a value line or an ERR line).
void LogQuery(const CommandOrigin& origin, const QString& text, const QString& answer);
void LogDialogAnswer(const QString& title, const QString& text, const char* answer);
// How the device was asked for (by serial number or index), the driver's status and the
// call that gave it.
void LogDeviceOpen(const QString& how, std::int32_t status, const char* call);
void LogDeviceOpenError(std::int32_t number, const QString& description);
void LogDeviceClose(std::int32_t status);
// An exerciser pass is one line: its frames are counted between these two calls, not
// written one by one.
void BeginExerciserPass();
void EndExerciserPass(std::int64_t pass, const QString& table);
void LogExerciserRun(const char* what, const QString& table);

// The pieces of a line, for tests.
QByteArray IsoTimestamp(const platform::WallTime& time);
// The text in double quotes; backslash, quote and control bytes escaped (\\, \", \xNN),
// so that no text can break a line or fake one.
QByteArray QuotedText(const QString& text);

}  // namespace qlxbox
