// The communication log's file: while the log is on, one line per event goes to
// $XDG_STATE_HOME/QLXBox/communication.log, each beginning with an ISO 8601 time stamp
// with milliseconds and the local offset. It lies at the bottom of the layers, so that
// every layer writes its own events (link the frames and the device, commands the
// commands and queries, windows the exerciser, shell the dialogs) in one file.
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
#include <string>

namespace platform {
struct WallTime;
}

namespace qlxbox::core {

constexpr std::int64_t CommLogLimitBytes = 10 * 1024 * 1024;
constexpr int CommLogFlushMs = 250;

// UserStateHome() + "/QLXBox" and its "communication.log"; empty without a home folder.
QString CommLogFolder();
QString CommLogPath();

bool CommLogOn();
// Start-up connects where the state is shown (the menu's check mark); called on every
// change, also when a failure switches the log off.
inline void (*gShowCommLog)(bool on) = nullptr;
// Writes out what is buffered; the log stays as it is.
void FlushCommLog();

// Opens the file and writes its "log on pid=" line; false, with a box that says why, when
// it cannot be opened. switchedOff is called each time the file is closed from then on,
// a failure's switching off included, so that the events' owners stop gathering.
bool OpenCommLogFile(void (*switchedOff)());
// Writes lastLine, writes everything out and closes the file; showOff shows the log as off
// (not at the program's end).
void CloseCommLogFile(const char* lastLine, bool showOff);

// The pieces of a line, for the layers that write events: a line begins with its time
// stamp and kind, in one buffer that keeps its capacity, and is written with Write.
namespace commlog {
std::string& BeginLine(const char* kind);
void Write(std::string& line);
void AppendDigits(std::string& out, std::int64_t value, int width);
void AppendQuoted(std::string& out, const QString& text);
}  // namespace commlog

// The pieces of a line, for tests.
QByteArray IsoTimestamp(const platform::WallTime& time);
// The text in double quotes; backslash, quote and control bytes escaped (\\, \", \xNN),
// so that no text can break a line or fake one.
QByteArray QuotedText(const QString& text);

}  // namespace qlxbox::core
