#include "qlxbox/commands/QueryM.h"

#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/core/Numbers.h"
#include "qlxbox/core/ProtectM.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/core/StringM.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/link/FrameTapM.h"

namespace qlxbox::commands {

using core::False;
using core::FormatFixed;
using core::FormatFixedTo;
using core::gGate;
using core::gLink;
using core::gProtection;
using core::MatchesKeyword;
using core::TrimmedOfSpaces;
using link::DriverInUse;
using link::FrameSettings;
using link::gSent;
using link::LastSentSettings;

namespace {

using platform::AnswerText;

void AppendFixed(AnswerText& answer, double value, int decimals) {
    char digits[32];
    const std::size_t length = FormatFixedTo(value, decimals, digits, sizeof digits);
    if (length <= sizeof digits) answer.append(std::string_view(digits, length));
    else answer.append(FormatFixed(value, decimals));
}

void WriteIgRange(AnswerText& answer, const FrameSettings& sent) {
    answer.append("IgRange = ").appendNumber(sent.IgRange);
}
void WriteIdRange(AnswerText& answer, const FrameSettings& sent) {
    answer.append("IdRange = ").appendNumber(sent.IdRange);
}
// Three decimals, as the configuration file writes the drain voltage.
void WriteVdVolts(AnswerText& answer, const FrameSettings& sent) {
    answer.append("VdVolts = ");
    AppendFixed(answer, sent.VdVolts, 3);
}
void WriteBusy(AnswerText& answer, const FrameSettings&) {
    answer.append(gGate.Busy != False ? "Busy = 1" : "Busy = 0");
}

// Whether a box holds the settings: the device, the library, the serial asked for, the
// last frame write and whether the pump still applies commands.
void WriteDevice(AnswerText& answer, const FrameSettings&) {
    answer.append(gLink.Handle ? "Device = 1" : "Device = 0");
    answer.append("; Driver = ").append(DriverInUse());
    answer.append("; Serial = ").append(gLink.SerialNumber);
    answer.append("; LastStatus = ").appendNumber(gSent.Writes != 0 ? gSent.Status : 0);
    answer.append("; LastWritten = ");
    if (gSent.Writes == 0) answer.append("none");
    else answer.appendNumber(gSent.Written).append(" of ").appendNumber(gSent.Count);
    answer.append(gPump.Aborted ? "; Pump = aborted" : "; Pump = running");
}

// Answered, never set: a script that could raise the limit would defeat it.
void WriteVdLimit(AnswerText& answer, const FrameSettings&) {
    answer.append("VdLimit = ");
    AppendFixed(answer, gProtection.VdLimit, 3);
}
void WriteVdSlew(AnswerText& answer, const FrameSettings&) {
    answer.append("VdSlew = ");
    AppendFixed(answer, gProtection.VdSlew, 3);
}

// The program's version, for the records a script writes (a CSV header).
void WriteVersion(AnswerText& answer, const FrameSettings&) { answer.append("Version = " QLX_VERSION); }

void WriteState(AnswerText& answer, const FrameSettings& sent) {
    WriteIgRange(answer, sent);
    answer.append("; ");
    WriteIdRange(answer, sent);
    answer.append("; ");
    WriteVdVolts(answer, sent);
    answer.append("; ");
    WriteBusy(answer, sent);
}

// One row per query: the keyword before the "?" (any letter case on the wire) and what
// answers it.
struct Query {
    const char* keyword;
    void (*write)(AnswerText& answer, const FrameSettings& sent);
};
constexpr Query Queries[] = {
    {"IGRANGE", WriteIgRange}, {"IDRANGE", WriteIdRange}, {"VDVOLTS", WriteVdVolts},
    {"BUSY", WriteBusy},       {"DEVICE", WriteDevice},   {"VDLIMIT", WriteVdLimit},
    {"VDSLEW", WriteVdSlew},   {"STATE", WriteState},     {"VERSION", WriteVersion},
};

}  // namespace

bool WriteQueryAnswer(QStringView text, AnswerText& answer) {
    // Blanks only are trimmed, as for commands; every line with "=" stays a command.
    const QStringView line = TrimmedOfSpaces(text);
    if (line.contains(QLatin1Char('=')) || !line.endsWith(QLatin1Char('?'))) return false;
    const QStringView keyword = TrimmedOfSpaces(line.chopped(1));
    for (const Query& query : Queries) {
        if (MatchesKeyword(keyword, query.keyword)) {
            query.write(answer, LastSentSettings());
            return true;
        }
    }
    answer.append("ERR unknown query");
    return true;
}

std::optional<QString> AnswerQuery(const QString& text) {
    AnswerText answer;
    if (!WriteQueryAnswer(text, answer)) return std::nullopt;
    const std::string_view line = answer.text();
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

}  // namespace qlxbox::commands
