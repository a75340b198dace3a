/*
 * Turns a query line such as "VdVolts?" into its answer line. WriteQueryAnswer splits the text
 * with ReadRequest, looks the keyword up with FindKeyword and calls the writer in the row found,
 * which appends "Name = value" to the caller's buffer. The ranges and the drain voltage come from
 * the settings handed in, those of LastSentSettings; the other values are read from the shared
 * state at the moment of the call.
 */
#include "qlxbox/commands/QueryM.h"

#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/commands/KeywordM.h"
#include "qlxbox/core/Numbers.h"
#include "qlxbox/core/ProtectM.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/link/FrameTapM.h"

namespace qlxbox::commands {

using core::False;
using core::FormatFixed;
using core::FormatFixedTo;
using core::gGate;
using core::gLink;
using core::gProtection;
using link::DriverInUse;
using link::FrameSettings;
using link::gSent;
using link::LastSentSettings;

namespace {

using platform::AnswerText;

void AppendFixed(AnswerText& answer, double value, int decimals) {
    char digits[32];
    const std::size_t length = FormatFixedTo(value, decimals, digits, sizeof digits);
    // A length above 32 means the digits did not fit the buffer, so the number is formatted again
    // as a text of its own.
    if (length <= sizeof digits) answer.append(std::string_view(digits, length));
    else answer.append(FormatFixed(value, decimals));
}

}  // namespace

void WriteIgRange(AnswerText& answer, const FrameSettings& sent) {
    answer.append("IgRange = ").appendNumber(sent.IgRange);
}
void WriteIdRange(AnswerText& answer, const FrameSettings& sent) {
    answer.append("IdRange = ").appendNumber(sent.IdRange);
}
void WriteVdVolts(AnswerText& answer, const FrameSettings& sent) {
    answer.append("VdVolts = ");
    AppendFixed(answer, sent.VdVolts, 3);
}
void WriteBusy(AnswerText& answer, const FrameSettings&) {
    answer.append(gGate.Busy != False ? "Busy = 1" : "Busy = 0");
}

void WriteDevice(AnswerText& answer, const FrameSettings&) {
    answer.append(gLink.Handle ? "Device = 1" : "Device = 0");
    answer.append("; Driver = ").append(DriverInUse());
    answer.append("; Serial = ").append(gLink.SerialNumber);
    // Before the first write gSent.Status is not consulted: the answer gives 0 here and "none"
    // below.
    answer.append("; LastStatus = ").appendNumber(gSent.Writes != 0 ? gSent.Status : 0);
    answer.append("; LastWritten = ");
    if (gSent.Writes == 0) answer.append("none");
    else answer.appendNumber(gSent.Written).append(" of ").appendNumber(gSent.Count);
    answer.append(gPump.Aborted ? "; Pump = aborted" : "; Pump = running");
}

void WriteVdLimit(AnswerText& answer, const FrameSettings&) {
    answer.append("VdLimit = ");
    AppendFixed(answer, gProtection.VdLimit, 3);
}
void WriteVdSlew(AnswerText& answer, const FrameSettings&) {
    answer.append("VdSlew = ");
    AppendFixed(answer, gProtection.VdSlew, 3);
}

void WriteVersion(AnswerText& answer, const FrameSettings&) { answer.append("Version = " QLX_VERSION); }

// The writers add no separator of their own, so they chain into one line: "IgRange = 1; IdRange =
// 2; VdVolts = 0.500; Busy = 0".
void WriteState(AnswerText& answer, const FrameSettings& sent) {
    WriteIgRange(answer, sent);
    answer.append("; ");
    WriteIdRange(answer, sent);
    answer.append("; ");
    WriteVdVolts(answer, sent);
    answer.append("; ");
    WriteBusy(answer, sent);
}

bool WriteQueryAnswer(QStringView text, AnswerText& answer) {
    // Every line with "=" stays a command.
    const Request request = ReadRequest(text);
    // "Busy" without its "?" leaves here too, with answer untouched.
    if (request.Form != RequestForm::Query) return false;
    // A deferred query that no deferred handler took is unknown here too.
    const Keyword* const keyword = FindKeyword(request.KeywordText);
    // The bit is tested before the call because the rows of deferred queries hold a null Write.
    if (keyword && (keyword->Uses & AsQuery) != 0) keyword->Write(answer, LastSentSettings());
    else answer.append("ERR unknown query");
    // True for an unknown query as well: the error text is its answer, and the line must not go on
    // as a command.
    return true;
}

std::optional<QString> AnswerQuery(const QString& text) {
    AnswerText answer;
    if (!WriteQueryAnswer(text, answer)) return std::nullopt;
    const std::string_view line = answer.text();
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

}  // namespace qlxbox::commands
