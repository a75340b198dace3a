// 1-based character scanning and eight-digit hexadecimal text.
#include "qlxbox/core/StringM.h"

#include <gtest/gtest.h>

namespace qlxbox::core {
namespace {

// Checks the search for the first and last character out of a set, the eight-digit hexadecimal
// text and the trimming of spaces. Positions start at 1, and 0 means that nothing was found, which
// also covers an empty text or an empty set. Two tests pin down how far a search reaches: a single
// search reports nothing beyond position 32766, while FindLastOf starts afresh after each hit and
// so gets further.
struct ScanCase {
    const char* text;
    const char* set;
    std::int32_t first;
    std::int32_t last;
};

TEST(StringM, FindFirstAndLastOf) {
    // The set is a choice of characters, not a substring, and their order does not matter: in
    // "abcabc" with "cb" the first hit is the b at 2 and the last is the c at 6. Case matters, so
    // "b" is not found in "ABC".
    const ScanCase cases[] = {
        {"a,b", ", ", 2, 2},
        {"a,b", " ,", 2, 2},
        {"ABC", "b", 0, 0},
        {"ABC", "B", 2, 2},
        {"", ",", 0, 0},
        {"a,b", "", 0, 0},
        {"", "", 0, 0},
        {R"(C:\Lab\QLXBox.exe)", R"(\)", 3, 7},
        {R"(C:\Lab\QLXBox.exe)", ".", 14, 14},
        {R"(C:\Lab\QLXBox.exe)", "#", 0, 0},
        {"key=value=x", "=", 4, 10},
        {"xax", "x", 1, 3},
        {"abcabc", "cb", 2, 6},
        {"a", "a", 1, 1},
    };
    for (const ScanCase& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const QString set = QString::fromUtf8(c.set);
        EXPECT_EQ(FindFirstOf(text, set), c.first) << c.text << " / " << c.set;
        EXPECT_EQ(FindLastOf(text, set), c.last) << c.text << " / " << c.set;
    }
}

TEST(StringM, PositionsCountCharactersNotBytes) {
    // The micro sign takes two bytes in UTF-8, so counting bytes would give 4 instead of 3.
    EXPECT_EQ(FindFirstOf(QString::fromUtf8("µA,x"), QStringLiteral(",")), 3);
    EXPECT_EQ(FindLastOf(QString::fromUtf8("ä.ö.ü"), QStringLiteral(".")), 4);
}

TEST(StringM, CharacterAtOrAfter32767IsNotFound) {
    QString text(32766, QLatin1Char('x'));
    text.append(QLatin1Char(','));  // position 32767
    EXPECT_EQ(FindFirstOf(text, QStringLiteral(",")), 0);
    EXPECT_EQ(FindLastOf(text, QStringLiteral(",")), 0);

    QString before(32765, QLatin1Char('x'));
    before.append(QLatin1Char(','));  // position 32766, the last one reported
    EXPECT_EQ(FindFirstOf(before, QStringLiteral(",")), 32766);

    // An earlier hit in the set still wins over a far one.
    text.prepend(QLatin1Char(';'));
    // The comma has moved to 32768, out of reach, but that must not cancel the semicolon found at
    // 1.
    EXPECT_EQ(FindFirstOf(text, QStringLiteral(",;")), 1);
}

TEST(StringM, FindLastOfSearchesOnFromEachHit) {
    // Each step searches the rest after the previous hit, so hits that are each less than
    // 32767 apart are found even far into a long text.
    QString text;
    // The backslashes land at 20001, 40002 and 60003, each 20001 after the one before, so each
    // step stays within reach.
    for (int i = 0; i < 3; ++i) text += QString(20000, QLatin1Char('x')) + QLatin1Char('\\');
    EXPECT_EQ(FindLastOf(text, QStringLiteral("\\")), 60003);
}

TEST(StringM, Hex8) {
    // Negative values show their two's complement bits, so -256 is FFFFFF00; small ones are padded
    // with zeros to eight digits.
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "00000000"},          {255, "000000FF"},       {67330049, "04036001"}, {-1, "FFFFFFFF"},
        {0x7FFFFFFF, "7FFFFFFF"}, {INT32_MIN, "80000000"}, {0xABCDEF, "00ABCDEF"}, {-256, "FFFFFF00"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(Hex8(value), QLatin1String(text)) << value;
}

TEST(StringM, TrimSpacesRemovesOnlyTheSpaceCharacter) {
    // A tab is kept and also stops the trimming, so spaces on its inner side stay: " \t x \t "
    // loses only its outermost spaces.
    const std::pair<const char*, const char*> cases[] = {
        {"  IgRange = 2  ", "IgRange = 2"},
        {"\tIgRange\t", "\tIgRange\t"},
        {" \t x \t ", "\t x \t"},
        {"", ""},
        {"    ", ""},
        {"a b", "a b"},
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(TrimSpaces(QString::fromLatin1(text)), QLatin1String(trimmed)) << text;
}

}  // namespace
}  // namespace qlxbox::core
