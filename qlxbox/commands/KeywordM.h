// The endpoint's language in one table: every keyword once, as the manual writes it, what
// it may be (a command "Name = value", a query "Name?" answered at once, a query the
// measure layer answers later) and what handles it; and the one reading of a request line
// against it. A keyword matches in any ASCII letter case: FindKeyword (DeferredQueryOf for
// a line's bytes) upper-cases it, once, and compares it with the table's.
#pragma once

#include "qlxbox/commands/QueryM.h"
#include "qlxbox/core/SharedTypes.h"

#include <QByteArrayView>
#include <QStringView>
#include <cstdint>
#include <string_view>

namespace qlxbox::commands {

// The queries that read the meters: the measure layer, above this one, answers them
// through the endpoint's deferred hook (gDeferredRequests), by this name.
enum class DeferredQuery { None, Measure, Id, Ig, Meters };

enum KeywordUse : unsigned {
    AsCommand = 1u,         // "Name = value" stores the setting Parameter names
    AsRefusedCommand = 2u,  // "Name = value" is refused whatever the value
    AsQuery = 4u,           // "Name?" is answered at once by Write
    AsDeferredQuery = 8u,   // "Name?" is answered later, by the handler of Deferred
};

struct Keyword {
    std::string_view Text;   // as the manual writes it; ASCII letters
    unsigned Uses;           // KeywordUse bits
    std::int32_t Parameter;  // AsCommand: the ParameterCode it sets
    QueryWriter Write;       // AsQuery
    DeferredQuery Deferred;  // AsDeferredQuery
};

// A new command or query is a row here (HACKING.md, "A new endpoint verb").
inline constexpr Keyword Keywords[] = {
    {"IgRange", AsCommand | AsQuery, core::ParameterCode::IgRange, WriteIgRange, DeferredQuery::None},
    {"IdRange", AsCommand | AsQuery, core::ParameterCode::IdRange, WriteIdRange, DeferredQuery::None},
    {"VdVolts", AsCommand | AsQuery, core::ParameterCode::VdVolts, WriteVdVolts, DeferredQuery::None},
    // A script that could raise a protection limit would defeat it: read, never set.
    {"VdLimit", AsRefusedCommand | AsQuery, 0, WriteVdLimit, DeferredQuery::None},
    {"VdSlew", AsRefusedCommand | AsQuery, 0, WriteVdSlew, DeferredQuery::None},
    {"Busy", AsQuery, 0, WriteBusy, DeferredQuery::None},
    {"Device", AsQuery, 0, WriteDevice, DeferredQuery::None},
    {"State", AsQuery, 0, WriteState, DeferredQuery::None},
    {"Version", AsQuery, 0, WriteVersion, DeferredQuery::None},
    {"Measure", AsDeferredQuery, 0, nullptr, DeferredQuery::Measure},
    {"Id", AsDeferredQuery, 0, nullptr, DeferredQuery::Id},
    {"Ig", AsDeferredQuery, 0, nullptr, DeferredQuery::Ig},
    {"Meters", AsDeferredQuery, 0, nullptr, DeferredQuery::Meters},
};

// The longest keyword the table may hold; a longer request keyword is none.
constexpr std::size_t MaxKeywordLength = 15;

enum class RequestForm {
    Command,  // holds "=": the keyword is before the first one, the value after it
    Query,    // holds no "=" and ends in "?": the keyword is before it
    Neither,  // neither: a command without "=", dropped as malformed
};

// A request line as the language reads it, views into the line. Spaces (character 32
// only) around the line, the keyword and the value are not part of them; tabs and other
// white space are.
struct Request {
    RequestForm Form = RequestForm::Neither;
    QStringView KeywordText;  // empty for Neither
    QStringView Value;        // a command's value; empty for a query
};

// Splits line without copying, allocating or upper-casing anything.
Request ReadRequest(QStringView line);
// The row of a request's keyword, upper-cased once here; null when the table names no
// such keyword.
const Keyword* FindKeyword(QStringView keyword);
// The deferred query a request's bytes ask, read before they are decoded as ReadRequest
// and FindKeyword read the text; None for every other line. Allocates nothing: every
// endpoint line passes here.
DeferredQuery DeferredQueryOf(QByteArrayView line);

}  // namespace qlxbox::commands
