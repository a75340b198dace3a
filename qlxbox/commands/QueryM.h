// State queries on the automation endpoint: a request line that holds no "=" and ends in
// "?" asks for a setting as last sent to the instrument, and is answered at once.
#pragma once

#include "platform/endpoint/AnswerText.h"

#include <QString>
#include <QStringView>
#include <optional>

namespace qlxbox::commands {

// Writes the answer line for a query into answer (formatted in place, no allocation) and
// gives true, or gives false when the text is not a query (then it is a command). Never
// touches the command gate.
bool WriteQueryAnswer(QStringView text, platform::AnswerText& answer);
// The same answer as a text (cut as it is sent), or nothing for a command.
std::optional<QString> AnswerQuery(const QString& text);

}  // namespace qlxbox::commands
