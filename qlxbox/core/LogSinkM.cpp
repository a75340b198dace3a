/*
 * Builds time-stamped text lines and appends them to a size-limited log file that can be switched
 * on and off while the program runs. A line starts in BeginLine, grows through the append helpers
 * and ends in Write, which also starts a one-shot timer to flush it. All lines share one buffer,
 * so each must be written before the next is begun. A failed open, move, append or flush goes
 * through one path that drops the file, tells the listeners and shows a box; later writes then do
 * nothing.
 */
#include "qlxbox/core/LogSinkM.h"

#include "platform/desktop/MessageBox.h"
#include "platform/files/AppendFile.h"
#include "platform/files/UserFolders.h"
#include "platform/system/WallClock.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace qlxbox::core {

namespace {

using commlog::AppendDigits;
using commlog::AppendQuoted;
using commlog::BeginLine;
using commlog::Write;

// File is null while the log is off. The timer belongs to the application object, so the QPointer
// turns null when the application deletes it and no dangling pointer is left.
struct LogState {
    std::unique_ptr<platform::AppendFile> File;
    QPointer<QTimer> FlushTimer;
    void (*SwitchedOff)() = nullptr;
};

LogState& Log() {
    static LogState state;
    return state;
}

// Lines are built in one buffer that keeps its capacity from line to line, with inline
// appends: no allocation and no library call per character.
std::string& Scratch() {
    static std::string line = [] {
        std::string s;
        s.reserve(512);
        return s;
    }();
    return line;
}

}  // namespace

// The width counts digits without the sign: -5 at width 3 gives "-005". Negating in unsigned
// arithmetic keeps the lowest 64-bit value correct. Digits are produced last first, so they are
// copied out backwards.
void commlog::AppendDigits(std::string& out, std::int64_t value, int width) {
    char digits[24];
    int n = 0;
    std::uint64_t v = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0) out += '-';
    for (int i = n; i < width; ++i) out += '0';
    while (n > 0) out += digits[--n];
}

namespace {

void FormatTimestamp(std::string& out, const platform::WallTime& time) {
    constexpr std::int64_t MsPerDay = 86400000;
    const std::int64_t local = time.MsecsSinceEpoch + static_cast<std::int64_t>(time.UtcOffsetSeconds) * 1000;
    std::int64_t days = local / MsPerDay;
    std::int64_t ms = local % MsPerDay;
    // Division rounds toward zero, so a time before 1970 needs the day moved back: -1 ms becomes
    // day -1 at 23:59:59.999.
    if (ms < 0) {
        ms += MsPerDay;
        --days;
    }
    // Days since 1970-01-01 to the civil date (proleptic Gregorian calendar).
    const std::int64_t z = days + 719468;
    // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
    // days. For 1970-01-01, z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, giving day
    // 1, month 1 and year 369 + 1600 + 1 = 1970.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    AppendDigits(out, year, 4);
    out += '-';
    AppendDigits(out, month, 2);
    out += '-';
    AppendDigits(out, day, 2);
    out += 'T';
    AppendDigits(out, ms / 3600000, 2);
    out += ':';
    AppendDigits(out, ms / 60000 % 60, 2);
    out += ':';
    AppendDigits(out, ms / 1000 % 60, 2);
    out += '.';
    AppendDigits(out, ms % 1000, 3);
    const std::int32_t offset = time.UtcOffsetSeconds;
    out += offset < 0 ? '-' : '+';
    // The sign is already written, so the size alone is split: -12600 seconds gives 210 minutes,
    // hence "-03:30". Odd seconds of an offset are dropped.
    const std::int32_t minutes = (offset < 0 ? -offset : offset) / 60;
    AppendDigits(out, minutes / 60, 2);
    out += ':';
    AppendDigits(out, minutes % 60, 2);
}

// Lines come many to the second: the text up to the seconds, and the offset, are kept
// from the last line, so that most lines only add their milliseconds.
void AppendTimestamp(std::string& out, const platform::WallTime& time) {
    struct Cached {
        std::int64_t Second = INT64_MIN;
        std::int32_t Offset = 0;
        std::string Text;  // "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM"
    };
    static Cached cached;
    // Brought into 0 to 999 for times before 1970 as well, so that the second below rounds down:
    // -1 ms is second -1 with 999 ms. The offset is in whole seconds and leaves the milliseconds
    // alone.
    const std::int64_t ms =
        time.MsecsSinceEpoch % 1000 < 0 ? time.MsecsSinceEpoch % 1000 + 1000 : time.MsecsSinceEpoch % 1000;
    const std::int64_t second = (time.MsecsSinceEpoch - ms) / 1000;
    if (second != cached.Second || time.UtcOffsetSeconds != cached.Offset) {
        cached.Text.clear();
        FormatTimestamp(cached.Text, time);
        cached.Second = second;
        cached.Offset = time.UtcOffsetSeconds;
    }
    if (cached.Text.size() != 29) {  // a year beyond four digits: no fixed places
        FormatTimestamp(out, time);
        return;
    }
    // Taken before the text is added, since the line may already hold something. The date, the T,
    // the time and the point fill places 0 to 19.
    const std::size_t at = out.size() + 20;  // where the milliseconds stand
    out += cached.Text;
    out[at] = static_cast<char>('0' + ms / 100);
    out[at + 1] = static_cast<char>('0' + ms / 10 % 10);
    out[at + 2] = static_cast<char>('0' + ms % 10);
}

// Control characters become a backslash, an x and two hex digits, a tab being \x09. Bytes from
// 0x80 up pass unchanged, which keeps UTF-8 sequences whole.
void AppendEscaped(std::string& out, unsigned char c) {
    static const char Hex[] = "0123456789ABCDEF";
    if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
        out += "\\x";
        out += Hex[c >> 4];
        out += Hex[c & 0xF];
    } else {
        out += static_cast<char>(c);
    }
}

}  // namespace

void commlog::AppendQuoted(std::string& out, const QString& text) {
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    // Printable ASCII, the usual case, is copied straight into room made for it.
    const std::size_t start = out.size();
    // Room for the opening quote and one byte per unit, the most the loop can write; the resize
    // after it cuts off what was not used.
    out.resize(start + 1 + static_cast<std::size_t>(n));
    char* to = &out[start];
    *to++ = '"';
    qsizetype i = 0;
    for (; i < n; ++i) {
        const char16_t c = units[i];
        if (c < 0x20 || c >= 0x7F || c == u'"' || c == u'\\') break;
        *to++ = static_cast<char>(c);
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
    while (i < n && units[i] < 0x80) AppendEscaped(out, static_cast<unsigned char>(units[i++]));
    // The text is split at its first non-ASCII unit, so a surrogate pair is never cut in two
    // before the conversion.
    if (i < n) {
        // The rest as UTF-8; its multi-byte sequences are never escaped.
        const QByteArray rest = text.mid(i).toUtf8();
        for (const char c : rest) AppendEscaped(out, static_cast<unsigned char>(c));
    }
    out += '"';
}

namespace {

// The file goes before the callbacks run, so one that asks CommLogOn is told the log is off.
void SwitchOff() {
    LogState& log = Log();
    if (log.FlushTimer) log.FlushTimer->stop();
    log.File.reset();
    if (log.SwitchedOff) log.SwitchedOff();
    if (gShowCommLog) gShowCommLog(false);
}

// Off at once, so that nothing more is tried; the box waits for nobody. detail is the
// line after the first.
void FailWith(const QString& detail) {
    if (Log().File) Log().File->close();
    SwitchOff();
    platform::MessageBoxRequest box;
    box.title = QStringLiteral("QLXBox - Communication Log");
    box.text = QStringLiteral("The communication log is now off.\n") + detail;
    box.icon = platform::MsgIcon::Error;
    box.buttons = platform::MsgButtons::Ok;
    platform::ShowMessageBoxModeless(box);
}

// reason, when given, says why the place was refused; otherwise the errno's text does.
void Fail(const char* what, int error, const QString& reason = {}) {
    // The message is put together here in full, because FailWith destroys the file that the path
    // comes from.
    const QString path = Log().File ? Log().File->path() : CommLogPath();
    const QString why = reason.isEmpty() ? QString::fromLocal8Bit(std::strerror(error)) : reason;
    FailWith(QLatin1String(what) + QLatin1Char(' ') + path + QStringLiteral(" failed: ") + why +
             QStringLiteral(" (error ") + QString::number(error) + QLatin1Char(')'));
}

void ArmFlush() {
    LogState& log = Log();
    if (!log.FlushTimer) {
        if (!QCoreApplication::instance()) return;
        log.FlushTimer = new QTimer(QCoreApplication::instance());
        log.FlushTimer->setSingleShot(true);
        log.FlushTimer->setInterval(CommLogFlushMs);
        QObject::connect(log.FlushTimer, &QTimer::timeout, [] { FlushCommLog(); });
    }
    // A running timer is not restarted, so a steady stream of lines cannot keep putting the flush
    // off.
    if (!log.FlushTimer->isActive()) log.FlushTimer->start();
}

}  // namespace

// Returns the shared buffer, so the reference is good for one line: the next call clears it.
std::string& commlog::BeginLine(const char* kind) {
    std::string& line = Scratch();
    line.clear();
    AppendTimestamp(line, platform::CurrentWallClock().now());
    line += ' ';
    line += kind;
    return line;
}

// Adds the newline itself, so callers leave it out. A file that is still empty is not moved, so a
// line longer than the limit is written all the same.
void commlog::Write(std::string& line) {
    platform::AppendFile* file = Log().File.get();
    if (!file) return;
    line += '\n';
    const auto size = static_cast<qsizetype>(line.size());
    // The old file never passes the limit: it moves before the line that would pass it.
    if (file->size() > 0 && file->size() + size > CommLogLimitBytes &&
        !file->rotate(file->path() + QStringLiteral(".1"))) {
        // Fail has destroyed the file, so the pointer must not be used after this.
        Fail("Moving", file->error(), file->reason());
        return;
    }
    if (!file->append(line.data(), size)) {
        Fail("Writing", file->error());
        return;
    }
    ArmFlush();
}

QString CommLogFolder() {
    const QString state = platform::UserStateHome();
    return state.isEmpty() ? QString() : state + QStringLiteral("/QLXBox");
}

QString CommLogPath() {
    const QString folder = CommLogFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/communication.log");
}

bool CommLogOn() { return Log().File != nullptr; }

bool OpenCommLogFile(void (*switchedOff)()) {
    LogState& log = Log();
    // Stored before anything can fail, so that a failed opening is reported through it too.
    log.SwitchedOff = switchedOff;
    const QString path = CommLogPath();
    if (path.isEmpty()) {
        FailWith(
            QStringLiteral("It has no folder: neither XDG_STATE_HOME nor HOME is set to an absolute path, "
                           "and the account has no home folder."));
        return false;
    }
    // Kept in the state before it is opened, so that Fail can name its path.
    log.File = std::make_unique<platform::AppendFile>(path, platform::UserStateHome());
    if (!log.File->open()) {
        Fail("Opening", log.File->error(), log.File->reason());
        return false;
    }
    if (gShowCommLog) gShowCommLog(true);
    std::string& line = BeginLine("log on pid=");
    AppendDigits(line, ::getpid(), 1);
    Write(line);
    // Asked anew, since writing the first line may have failed and switched the log off.
    return CommLogOn();
}

void CloseCommLogFile(const char* lastLine, bool showOff) {
    LogState& log = Log();
    std::string& line = BeginLine(lastLine);
    Write(line);
    // The file is tested again because the last Write may have dropped it.
    if (log.File && !log.File->flush()) {
        Fail("Writing", log.File->error());
        return;
    }
    if (showOff) {
        SwitchOff();
        return;
    }
    // The same steps as SwitchOff, but gShowCommLog is not called.
    log.File.reset();
    if (log.FlushTimer) log.FlushTimer->stop();
    if (log.SwitchedOff) log.SwitchedOff();
}

void FlushCommLog() {
    platform::AppendFile* file = Log().File.get();
    if (file && !file->flush()) Fail("Writing", file->error());
}

QByteArray IsoTimestamp(const platform::WallTime& time) {
    std::string out;
    FormatTimestamp(out, time);
    return QByteArray::fromStdString(out);
}

QByteArray QuotedText(const QString& text) {
    std::string out;
    AppendQuoted(out, text);
    return QByteArray::fromStdString(out);
}

}  // namespace qlxbox::core
