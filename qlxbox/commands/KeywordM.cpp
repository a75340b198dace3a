// The keyword table's checks and the reading of a request line against it.
#include "qlxbox/commands/KeywordM.h"

#include <iterator>
#include <type_traits>

namespace qlxbox::commands {

namespace ParameterCode = core::ParameterCode;

namespace {

constexpr std::size_t KeywordCount = std::size(Keywords);

// A keyword as it is matched: upper-case ASCII letters.
struct UpperText {
    char Letters[MaxKeywordLength] = {};
    std::size_t Size = 0;
    constexpr std::string_view View() const { return {Letters, Size}; }
};

// The one upper-casing of the language. Only ASCII letters fold, so that no other
// script's letter (a dotless i, a long s) can fall onto a keyword; a text with anything
// beyond ASCII, an empty one or one longer than any keyword is none (false). Units are
// UTF-16 code units or bytes.
template <typename Unit>
constexpr bool Upper(const Unit* units, std::size_t size, UpperText* upper) {
    if (size == 0 || size > MaxKeywordLength) return false;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned c = static_cast<std::make_unsigned_t<Unit>>(units[i]);
        if (c >= 0x80) return false;
        if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
        upper->Letters[i] = static_cast<char>(c);
    }
    upper->Size = size;
    return true;
}

struct UpperTable {
    UpperText Rows[KeywordCount];
};

constexpr UpperTable UpperKeywords = [] {
    UpperTable table{};
    for (std::size_t i = 0; i < KeywordCount; ++i)
        Upper(Keywords[i].Text.data(), Keywords[i].Text.size(), &table.Rows[i]);
    return table;
}();

// The table's own rules, checked as it is compiled: each keyword is letters, fits, and is
// no other's in another letter case; its uses and its handlers agree. (That a query has a
// writer is checked by the table's test: GCC with the undefined-behaviour sanitizer takes
// a function's address for no constant.)
constexpr bool AllLetters(std::string_view text) {
    for (const char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return !text.empty() && text.size() <= MaxKeywordLength;
}

constexpr bool HandlersAgree(const Keyword& keyword) {
    const bool command = (keyword.Uses & AsCommand) != 0;
    const bool refused = (keyword.Uses & AsRefusedCommand) != 0;
    const bool query = (keyword.Uses & AsQuery) != 0;
    const bool deferred = (keyword.Uses & AsDeferredQuery) != 0;
    if (keyword.Uses == 0 || (command && refused) || (query && deferred)) return false;
    const bool parameter = keyword.Parameter == ParameterCode::IgRange || keyword.Parameter == ParameterCode::IdRange ||
                           keyword.Parameter == ParameterCode::VdVolts;
    if (command != parameter || (!command && keyword.Parameter != 0)) return false;
    return deferred == (keyword.Deferred != DeferredQuery::None);
}

constexpr bool TableIsSound() {
    for (std::size_t i = 0; i < KeywordCount; ++i) {
        if (!AllLetters(Keywords[i].Text) || !HandlersAgree(Keywords[i])) return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (UpperKeywords.Rows[i].View() == UpperKeywords.Rows[j].View()) return false;
            if (Keywords[i].Deferred != DeferredQuery::None && Keywords[i].Deferred == Keywords[j].Deferred)
                return false;
        }
    }
    return true;
}
static_assert(TableIsSound(), "every keyword once, letters only, its uses and handlers agreeing");

template <typename Unit>
const Keyword* Find(const Unit* units, qsizetype first, qsizetype last) {
    UpperText upper;
    if (!Upper(units + first, static_cast<std::size_t>(last - first), &upper)) return nullptr;
    for (std::size_t i = 0; i < KeywordCount; ++i)
        if (UpperKeywords.Rows[i].View() == upper.View()) return &Keywords[i];
    return nullptr;
}

template <typename Unit>
void SkipSpaces(const Unit* units, qsizetype& first, qsizetype& last) {
    while (first < last && units[first] == Unit(' ')) ++first;
    while (last > first && units[last - 1] == Unit(' ')) --last;
}

// Where the keyword and the value of a request lie in its units, [first, last).
struct Parts {
    RequestForm Form = RequestForm::Neither;
    qsizetype KeywordFirst = 0;
    qsizetype KeywordLast = 0;
    qsizetype ValueFirst = 0;
    qsizetype ValueLast = 0;
};

template <typename Unit>
Parts ReadParts(const Unit* units, qsizetype size) {
    qsizetype first = 0;
    qsizetype last = size;
    SkipSpaces(units, first, last);
    qsizetype equals = first;
    while (equals < last && units[equals] != Unit('=')) ++equals;
    Parts parts;
    if (equals < last) parts = {RequestForm::Command, first, equals, equals + 1, last};
    else if (last > first && units[last - 1] == Unit('?')) parts = {RequestForm::Query, first, last - 1, last, last};
    else return parts;
    SkipSpaces(units, parts.KeywordFirst, parts.KeywordLast);
    SkipSpaces(units, parts.ValueFirst, parts.ValueLast);
    return parts;
}

}  // namespace

Request ReadRequest(QStringView line) {
    const Parts parts = ReadParts(line.utf16(), line.size());
    Request request;
    request.Form = parts.Form;
    request.KeywordText = line.sliced(parts.KeywordFirst, parts.KeywordLast - parts.KeywordFirst);
    request.Value = line.sliced(parts.ValueFirst, parts.ValueLast - parts.ValueFirst);
    return request;
}

const Keyword* FindKeyword(QStringView keyword) { return Find(keyword.utf16(), 0, keyword.size()); }

DeferredQuery DeferredQueryOf(QByteArrayView line) {
    const Parts parts = ReadParts(line.data(), line.size());
    if (parts.Form != RequestForm::Query) return DeferredQuery::None;
    const Keyword* const row = Find(line.data(), parts.KeywordFirst, parts.KeywordLast);
    return row && (row->Uses & AsDeferredQuery) != 0 ? row->Deferred : DeferredQuery::None;
}

}  // namespace qlxbox::commands
