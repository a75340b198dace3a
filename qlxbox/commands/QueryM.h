// State queries on the automation endpoint: a request line that holds no "=" and ends in
// "?" asks for a setting as last sent to the instrument, and is answered at once.
#pragma once

#include <QString>
#include <optional>

namespace qlxbox {

// The answer line for a query, or nothing when the text is not a query (then it is a
// command). Never touches the command gate.
std::optional<QString> AnswerQuery(const QString& text);

}  // namespace qlxbox
