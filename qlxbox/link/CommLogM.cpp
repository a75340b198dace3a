#include "qlxbox/link/CommLogM.h"

#include "platform/desktop/MessageBox.h"
#include "platform/files/AppendFile.h"
#include "platform/files/UserFolders.h"
#include "platform/system/WallClock.h"
#include "qlxbox/core/Numbers.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FrameTapM.h"
#include "wire/BoxLines.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace qlxbox {

namespace {

// What the frames of one exerciser pass did, in place of a line each.
struct PassCounts {
    std::int64_t Frames = 0;
    std::int64_t Written = 0;  // bytes the library took
    std::int64_t Short = 0;    // writes that took fewer bytes than given
    std::int64_t Failed = 0;   // writes with a non-zero status
    std::int32_t FirstStatus = 0;
};

// Every frame written reaches the log through the frame tap while the log is on. During
// an exerciser pass a frame only adds to the pass's counts, kept here beside the flag so
// that the exerciser's per-frame cost stays a few loads and adds.
class FrameLog final : public FrameObserver {
public:
    void FrameWritten(const TappedFrame& frame) noexcept override;

    bool InPass = false;
    PassCounts Pass;
};

struct LogState {
    std::unique_ptr<platform::AppendFile> File;
    QPointer<QTimer> FlushTimer;
    FrameLog Frames;
    bool InFrame = false;  // inside the tap's call, where the tap may not be changed
};

LogState& Log() {
    static LogState state;
    return state;
}

const char* SourceName(CommandSource source) {
    switch (source) {
    case CommandSource::Window: return "window";
    case CommandSource::Endpoint: return "endpoint";
    case CommandSource::Exerciser: return "exerciser";
    case CommandSource::Measure: return "measure";
    case CommandSource::Sweep: return "sweep";
    }
    return "?";
}

const char* OutcomeName(CommandOutcome outcome) {
    switch (outcome) {
    case CommandOutcome::Taken: return "taken";
    case CommandOutcome::DroppedBusy: return "dropped busy";
    case CommandOutcome::DroppedMalformed: return "dropped malformed";
    case CommandOutcome::Applied: return "applied";
    case CommandOutcome::DroppedStopped: return "dropped stopped";
    }
    return "?";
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

void AppendDigits(std::string& out, std::int64_t value, int width) {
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

void FormatTimestamp(std::string& out, const platform::WallTime& time) {
    constexpr std::int64_t MsPerDay = 86400000;
    const std::int64_t local = time.MsecsSinceEpoch + static_cast<std::int64_t>(time.UtcOffsetSeconds) * 1000;
    std::int64_t days = local / MsPerDay;
    std::int64_t ms = local % MsPerDay;
    if (ms < 0) {
        ms += MsPerDay;
        --days;
    }
    // Days since 1970-01-01 to the civil date (proleptic Gregorian calendar).
    const std::int64_t z = days + 719468;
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
    const std::size_t at = out.size() + 20;  // where the milliseconds stand
    out += cached.Text;
    out[at] = static_cast<char>('0' + ms / 100);
    out[at + 1] = static_cast<char>('0' + ms / 10 % 10);
    out[at + 2] = static_cast<char>('0' + ms % 10);
}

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

void AppendQuoted(std::string& out, const QString& text) {
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    // Printable ASCII, the usual case, is copied straight into room made for it.
    const std::size_t start = out.size();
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
    if (i < n) {
        // The rest as UTF-8; its multi-byte sequences are never escaped.
        const QByteArray rest = text.mid(i).toUtf8();
        for (const char c : rest) AppendEscaped(out, static_cast<unsigned char>(c));
    }
    out += '"';
}

void StopTapping() {
    LogState& log = Log();
    if (!log.InFrame) {
        DetachFrameObserver(log.Frames);
        return;
    }
    // A write that failed inside the tap's call: leave the tap once the call is over.
    QTimer::singleShot(0, [] {
        if (!CommLogOn()) DetachFrameObserver(Log().Frames);
    });
}

void SwitchOff() {
    LogState& log = Log();
    if (log.FlushTimer) log.FlushTimer->stop();
    log.File.reset();
    log.Frames.InPass = false;
    StopTapping();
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
    if (!log.FlushTimer->isActive()) log.FlushTimer->start();
}

std::string& BeginLine(const char* kind) {
    std::string& line = Scratch();
    line.clear();
    AppendTimestamp(line, platform::CurrentWallClock().Now());
    line += ' ';
    line += kind;
    return line;
}

void Write(std::string& line) {
    platform::AppendFile* file = Log().File.get();
    if (!file) return;
    line += '\n';
    const auto size = static_cast<qsizetype>(line.size());
    // The old file never passes the limit: it moves before the line that would pass it.
    if (file->size() > 0 && file->size() + size > CommLogLimitBytes &&
        !file->rotate(file->path() + QStringLiteral(".1"))) {
        Fail("Moving", file->error(), file->reason());
        return;
    }
    if (!file->append(line.data(), size)) {
        Fail("Writing", file->error());
        return;
    }
    ArmFlush();
}

void AppendHexByte(std::string& out, std::uint8_t byte) {
    static const char Hex[] = "0123456789ABCDEF";
    out += Hex[byte >> 4];
    out += Hex[byte & 0xF];
}

// The converter word the bytes carry, decoded as the box decodes them; -1 when they
// carry none. All the bytes: how many the box got is the line's written= field.
int CarriedCode(const TappedFrame& frame) {
    qlxwire::BoxLines box;
    int code = -1;
    box.FeedBytes(frame.Bytes, frame.Count, [&](const qlxwire::ConverterWord& word) {
        if (word.latched) code = word.code;
    });
    return code;
}

void FrameLog::FrameWritten(const TappedFrame& frame) noexcept {
    if (InPass) {
        PassCounts& pass = Pass;
        ++pass.Frames;
        pass.Written += frame.Written;
        if (frame.Status == 0 && frame.Written < frame.Count) ++pass.Short;
        if (frame.Status != 0 && pass.Failed++ == 0) pass.FirstStatus = frame.Status;
        return;
    }
    LogState& log = Log();
    if (!log.File) return;
    log.InFrame = true;
    std::string& line = BeginLine("frame");
    for (std::uint32_t i = 0; i < frame.Count; ++i) {
        line += ' ';
        AppendHexByte(line, frame.Bytes[i]);
    }
    const int code = CarriedCode(frame);
    line += " code=";
    if (code < 0) line += '-';
    else AppendDigits(line, code, 1);
    line += " volts=";
    line += FormatFixed(frame.Meaning.Settings.VdVolts, 3).toStdString();
    line += " status=";
    AppendDigits(line, frame.Status, 1);
    if (frame.Written != frame.Count) {
        line += " written=";
        AppendDigits(line, frame.Written, 1);
    }
    Write(line);
    log.InFrame = false;
}

void AppendOrigin(std::string& line, const CommandOrigin& origin) {
    line += SourceName(origin.Source);
    if (origin.Source == CommandSource::Endpoint) {
        line += " pid=";
        AppendDigits(line, origin.Pid, 1);
    }
    line += ' ';
}

}  // namespace

QString CommLogFolder() {
    const QString state = platform::UserStateHome();
    return state.isEmpty() ? QString() : state + QStringLiteral("/QLXBox");
}

QString CommLogPath() {
    const QString folder = CommLogFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/communication.log");
}

bool CommLogOn() { return Log().File != nullptr; }

void SetCommLog(bool on) {
    LogState& log = Log();
    if (on == CommLogOn()) {
        if (gShowCommLog) gShowCommLog(on);
        return;
    }
    if (!on) {
        std::string& line = BeginLine("log off");
        Write(line);
        if (log.File && !log.File->flush()) {
            Fail("Writing", log.File->error());
            return;
        }
        SwitchOff();
        return;
    }
    const QString path = CommLogPath();
    if (path.isEmpty()) {
        FailWith(
            QStringLiteral("It has no folder: neither XDG_STATE_HOME nor HOME is set to an absolute path, "
                           "and the account has no home folder."));
        return;
    }
    log.File = std::make_unique<platform::AppendFile>(path, platform::UserStateHome());
    if (!log.File->open()) {
        Fail("Opening", log.File->error(), log.File->reason());
        return;
    }
    if (gShowCommLog) gShowCommLog(true);
    std::string& line = BeginLine("log on pid=");
    AppendDigits(line, ::getpid(), 1);
    Write(line);
    if (!AttachFrameObserver(log.Frames)) {
        std::string& full = BeginLine("frames not logged: every place on the frame tap is taken");
        Write(full);
    }
}

void FlushCommLog() {
    platform::AppendFile* file = Log().File.get();
    if (file && !file->flush()) Fail("Writing", file->error());
}

void CloseCommLog() {
    if (!CommLogOn()) return;
    std::string& line = BeginLine("log closed");
    Write(line);
    if (Log().File && !Log().File->flush()) {
        Fail("Writing", Log().File->error());
        return;
    }
    Log().File.reset();
    if (Log().FlushTimer) Log().FlushTimer->stop();
    StopTapping();
}

void LogCommand(const CommandOrigin& origin, const QString& text, CommandOutcome outcome) {
    if (!CommLogOn()) return;
    std::string& line = BeginLine("command ");
    AppendOrigin(line, origin);
    AppendQuoted(line, text);
    line += ' ';
    line += OutcomeName(outcome);
    Write(line);
}

void LogQuery(const CommandOrigin& origin, const QString& text, const QString& answer) {
    if (!CommLogOn()) return;
    std::string& line = BeginLine("query ");
    AppendOrigin(line, origin);
    AppendQuoted(line, text);
    line += " answer=";
    AppendQuoted(line, answer);
    Write(line);
}

void LogDialogAnswer(const QString& title, const QString& text, const char* answer) {
    if (!CommLogOn()) return;
    std::string& line = BeginLine("dialog ");
    AppendQuoted(line, title);
    line += ' ';
    AppendQuoted(line, text);
    line += " answer=";
    line += answer;
    Write(line);
}

void LogDeviceOpen(const QString& how, std::int32_t status, const char* call) {
    if (!CommLogOn()) return;
    std::string& line = BeginLine("device open ");
    line += how.toStdString();
    line += " status=";
    AppendDigits(line, status, 1);
    if (status != 0) {
        line += " call=";
        line += call;
    }
    Write(line);
}

void LogDeviceOpenError(std::int32_t number, const QString& description) {
    if (!CommLogOn()) return;
    std::string& line = BeginLine("device open error=");
    AppendDigits(line, number, 1);
    line += ' ';
    AppendQuoted(line, description);
    Write(line);
}

void LogDeviceClose(std::int32_t status) {
    if (!CommLogOn()) return;
    std::string& line = BeginLine("device close status=");
    AppendDigits(line, status, 1);
    Write(line);
}

void BeginExerciserPass() {
    if (!CommLogOn()) return;
    Log().Frames.InPass = true;
    Log().Frames.Pass = PassCounts{};
}

void EndExerciserPass(std::int64_t pass, const QString& table) {
    if (!CommLogOn()) return;
    LogState& log = Log();
    log.Frames.InPass = false;
    const PassCounts counts = log.Frames.Pass;
    std::string& line = BeginLine("exerciser pass=");
    AppendDigits(line, pass, 1);
    line += " table=";
    line += table.toStdString();
    line += " frames=";
    AppendDigits(line, counts.Frames, 1);
    line += " written=";
    AppendDigits(line, counts.Written, 1);
    if (counts.Short != 0) {
        line += " short=";
        AppendDigits(line, counts.Short, 1);
    }
    if (counts.Failed != 0) {
        line += " failed=";
        AppendDigits(line, counts.Failed, 1);
        line += " status=";
        AppendDigits(line, counts.FirstStatus, 1);
    }
    Write(line);
}

void LogExerciserRun(const char* what, const QString& table) {
    if (!CommLogOn()) return;
    std::string& line = BeginLine("exerciser ");
    line += what;
    line += " table=";
    line += table.toStdString();
    Write(line);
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

}  // namespace qlxbox
