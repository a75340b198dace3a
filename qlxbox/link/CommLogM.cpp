#include "qlxbox/link/CommLogM.h"

#include "qlxbox/core/Numbers.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FrameTapM.h"
#include "wire/BoxLines.h"

#include <QTimer>
#include <cstdint>
#include <string>

namespace qlxbox::link {

using core::CloseCommLogFile;
using core::CommLogOn;
using core::FormatFixed;
using core::OpenCommLogFile;
namespace commlog = core::commlog;
using core::gShowCommLog;

namespace {

using commlog::AppendDigits;
using commlog::AppendQuoted;
using commlog::BeginLine;
using commlog::Write;

// Every frame written reaches the log through the frame tap while the log is on. During
// an exerciser pass a frame only adds to the pass's counts, kept here beside the flag so
// that the exerciser's per-frame cost stays a few loads and adds.
class FrameLog final : public FrameObserver {
public:
    void FrameWritten(const TappedFrame& frame) noexcept override;

    bool InPass = false;
    FramePassCounts Pass;
};

struct LogState {
    FrameLog Frames;
    bool InFrame = false;  // inside the tap's call, where the tap may not be changed
};

LogState& Log() {
    static LogState state;
    return state;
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
        FramePassCounts& pass = Pass;
        ++pass.Frames;
        pass.Written += frame.Written;
        if (frame.Status == 0 && frame.Written < frame.Count) ++pass.Short;
        if (frame.Status != 0 && pass.Failed++ == 0) pass.FirstStatus = frame.Status;
        return;
    }
    LogState& log = Log();
    if (!CommLogOn()) return;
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

void SwitchedOff() {
    Log().Frames.InPass = false;
    StopTapping();
}

}  // namespace

void SetCommLog(bool on) {
    LogState& log = Log();
    if (on == CommLogOn()) {
        if (gShowCommLog) gShowCommLog(on);
        return;
    }
    if (!on) {
        CloseCommLogFile("log off", true);
        return;
    }
    if (!OpenCommLogFile(&SwitchedOff)) return;
    if (!AttachFrameObserver(log.Frames)) {
        std::string& full = BeginLine("frames not logged: every place on the frame tap is taken");
        Write(full);
    }
}

void CloseCommLog() {
    if (!CommLogOn()) return;
    CloseCommLogFile("log closed", false);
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

void StartFramePass() {
    if (!CommLogOn()) return;
    Log().Frames.InPass = true;
    Log().Frames.Pass = FramePassCounts{};
}

FramePassCounts EndFramePass() {
    LogState& log = Log();
    log.Frames.InPass = false;
    return log.Frames.Pass;
}

}  // namespace qlxbox::link
