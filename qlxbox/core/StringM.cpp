// Text scanning helpers: 1-based character search and eight-digit hexadecimal text.
#include "qlxbox/core/StringM.h"

#include <utility>

namespace qlxbox::core {

namespace {
// Stands for "nothing found yet": a character at this position or later is not reported.
constexpr std::int32_t NotFound = 32767;

// FindFirstOf on the part of text after the first `base` characters, without copying it.
std::int32_t FindFirstOfAfter(const QString& text, qsizetype base, const QString& set) {
    if (text.size() <= base || set.isEmpty()) return 0;
    std::int32_t best = NotFound;
    for (const QChar c : set) {
        const qsizetype at = text.indexOf(c, base, Qt::CaseSensitive);
        if (at < 0) continue;
        const qsizetype position = at - base + 1;
        if (position < best) best = static_cast<std::int32_t>(position);
    }
    return best == NotFound ? 0 : best;
}

// Where text begins and ends without its outer spaces.
std::pair<qsizetype, qsizetype> SpacesTrimmed(QStringView text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == QLatin1Char(' ')) ++first;
    while (last > first && text[last - 1] == QLatin1Char(' ')) --last;
    return {first, last};
}
}  // namespace

std::int32_t FindFirstOf(const QString& text, const QString& set) { return FindFirstOfAfter(text, 0, set); }

std::int32_t FindLastOf(const QString& text, const QString& set) {
    std::int32_t base = 0;
    for (;;) {
        const std::int32_t next = FindFirstOfAfter(text, base, set);
        if (next == 0) return base;
        base += next;
    }
}

QString Hex8(std::int32_t value) {
    return QString::number(static_cast<std::uint32_t>(value), 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

QString TrimSpaces(const QString& text) {
    const auto [first, last] = SpacesTrimmed(text);
    return text.mid(first, last - first);
}

}  // namespace qlxbox::core
