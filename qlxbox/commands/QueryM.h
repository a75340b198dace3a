// State queries on the automation endpoint: a request line that holds no "=" and ends in
// "?" asks for a setting as last sent to the instrument, and is answered at once.
#pragma once

#include "platform/endpoint/AnswerText.h"
#include "qlxbox/link/QLXPktM.h"

#include <QString>
#include <QStringView>
#include <optional>

namespace qlxbox::commands {

// Writes one query's answer in place from sent, the settings of the last frame the box
// took; the keyword table (KeywordM.h) names the writer of each query.
using QueryWriter = void (*)(platform::AnswerText& answer, const link::FrameSettings& sent);
void WriteIgRange(platform::AnswerText& answer, const link::FrameSettings& sent);
void WriteIdRange(platform::AnswerText& answer, const link::FrameSettings& sent);
// Three decimals, as the configuration file writes the drain voltage.
void WriteVdVolts(platform::AnswerText& answer, const link::FrameSettings& sent);
void WriteBusy(platform::AnswerText& answer, const link::FrameSettings& sent);
// Whether a box holds the settings: the device, the library, the serial asked for, the
// last frame write and whether the pump still applies commands.
void WriteDevice(platform::AnswerText& answer, const link::FrameSettings& sent);
void WriteVdLimit(platform::AnswerText& answer, const link::FrameSettings& sent);
void WriteVdSlew(platform::AnswerText& answer, const link::FrameSettings& sent);
// The ranges, the drain voltage and the gate in one line.
void WriteState(platform::AnswerText& answer, const link::FrameSettings& sent);
// The program's version, for the records a script writes (a CSV header).
void WriteVersion(platform::AnswerText& answer, const link::FrameSettings& sent);

// Writes the answer line for a query into answer (formatted in place, no allocation) and
// gives true, or gives false when the text is not a query (then it is a command). Never
// touches the command gate.
bool WriteQueryAnswer(QStringView text, platform::AnswerText& answer);
// The same answer as a text (cut as it is sent), or nothing for a command.
std::optional<QString> AnswerQuery(const QString& text);

}  // namespace qlxbox::commands
