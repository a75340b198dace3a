// The keyword table and the one reading of a request against it: every row is reached by
// its own text in any ASCII letter case and by nothing else, only ASCII letters fold, and
// a request's bytes (the deferred road) read as its decoded text does.
#include "qlxbox/commands/KeywordM.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <QString>

using namespace qlxbox::commands;

namespace {

const char* RowText(const Keyword* row) { return row ? row->Text.data() : "(none)"; }

// The deferred query the text reading finds, as DeferredQueryOf must find it in the bytes.
DeferredQuery DeferredOfText(const Request& request) {
    const Keyword* const row = FindKeyword(request.KeywordText);
    if (request.Form != RequestForm::Query || !row || (row->Uses & AsDeferredQuery) == 0) return DeferredQuery::None;
    return row->Deferred;
}

TEST(KeywordTable, EveryRowIsReachedByItsTextInAnyLetterCase) {
    for (const Keyword& row : Keywords) {
        EXPECT_EQ((row.Uses & AsQuery) != 0, row.Write != nullptr)
            << row.Text << ": a query has a writer, only a query";
        const QString text = QString::fromLatin1(row.Text.data(), static_cast<qsizetype>(row.Text.size()));
        for (const QString& spelled : {text, text.toUpper(), text.toLower()}) {
            SCOPED_TRACE(spelled.toStdString());
            const QString queryLine = spelled + QStringLiteral("?");
            const Request query = ReadRequest(queryLine);
            EXPECT_EQ(query.Form, RequestForm::Query);
            EXPECT_EQ(FindKeyword(query.KeywordText), &row) << RowText(FindKeyword(query.KeywordText));
            const QString commandLine = spelled + QStringLiteral(" = 1");
            const Request command = ReadRequest(commandLine);
            EXPECT_EQ(command.Form, RequestForm::Command);
            EXPECT_EQ(FindKeyword(command.KeywordText), &row) << RowText(FindKeyword(command.KeywordText));
            const bool deferred = (row.Uses & AsDeferredQuery) != 0;
            EXPECT_EQ(DeferredQueryOf((spelled + QStringLiteral("?")).toLatin1()),
                      deferred ? row.Deferred : DeferredQuery::None);
            EXPECT_EQ(DeferredQueryOf((spelled + QStringLiteral(" = 1")).toLatin1()), DeferredQuery::None);
        }
    }
}

// Lines near a keyword that name none, whatever a Unicode upper-casing or a cut of the
// UTF-16 unit to a byte would make of them.
TEST(KeywordTable, OnlyAsciiLettersFold) {
    const char* const keywords[] = {
        "VdVolt",
        "VdVoltsX",
        "Vd\xC3\xB6lts",
        "\xC4\xB1gRange",      // U+0131, dotless i: upper-cases to I
        "VdVolt\xC5\xBF",      // U+017F, long s: upper-cases to S
        "\xC5\x89gRange",      // U+0149: its low byte is "I"
        "\xEF\xBC\xA9gRange",  // U+FF29, a full-width I
        "Ig\tRange",
        "Ig Range",
        "IgRangeIgRangeIgRangeIgRange",  // longer than any keyword
        "",
    };
    for (const char* keyword : keywords) {
        const QByteArray query = QByteArray(keyword) + "?";
        SCOPED_TRACE(query.toStdString());
        const QString text = QString::fromUtf8(keyword);
        EXPECT_EQ(FindKeyword(text), nullptr) << RowText(FindKeyword(text));
        const QString line = QString::fromUtf8(query);
        const Request request = ReadRequest(line);
        EXPECT_EQ(request.Form, RequestForm::Query);
        EXPECT_EQ(request.KeywordText, text);
    }
    for (const char* bytes : {"Me\xC3\xA4sure?", "\xC4\xB1g?", "\xC5\x89g?", "Meters\xC5\xBF?",
                              "\xC9"
                              "d?"})
        EXPECT_EQ(DeferredQueryOf(QByteArrayView(bytes)), DeferredQuery::None) << bytes;
}

// The form and the parts of a line, for the text and for its bytes alike.
TEST(KeywordTable, BytesReadAsTheirText) {
    struct Case {
        const char* line;
        RequestForm form;
        const char* row;    // nullptr: no keyword of the table
        const char* value;  // a command's value
    };
    const Case cases[] = {
        {"  IgRange = 2  ", RequestForm::Command, "IgRange", "2"},
        {"IgRange=\t2 ", RequestForm::Command, "IgRange", "\t2"},
        {"VdVolts = 1=2", RequestForm::Command, "VdVolts", "1=2"},
        {"VdVolts = 2?", RequestForm::Command, "VdVolts", "2?"},
        {"Measure = 1?", RequestForm::Command, "Measure", "1?"},
        {"= 2", RequestForm::Command, nullptr, "2"},
        {"IgRange =   ", RequestForm::Command, "IgRange", ""},
        {"\tIgRange = 1", RequestForm::Command, nullptr, "1"},
        {" measure ? ", RequestForm::Query, "Measure", ""},
        {"METERS?", RequestForm::Query, "Meters", ""},
        {"id ?", RequestForm::Query, "Id", ""},
        {"Measure??", RequestForm::Query, nullptr, ""},
        {"\tId?", RequestForm::Query, nullptr, ""},
        {"Ig\xC3\xA4?", RequestForm::Query, nullptr, ""},
        {"?", RequestForm::Query, nullptr, ""},
        {"IgRange?\t", RequestForm::Neither, nullptr, ""},
        {"Measure", RequestForm::Neither, nullptr, ""},
        {"", RequestForm::Neither, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const QString line = QString::fromUtf8(c.line);
        const Request request = ReadRequest(line);
        EXPECT_EQ(request.Form, c.form);
        const Keyword* const row = FindKeyword(request.KeywordText);
        EXPECT_STREQ(row ? row->Text.data() : nullptr, c.row);
        EXPECT_EQ(request.Value, QString::fromUtf8(c.value));
        // Views into the line, not copies.
        for (const QStringView part : {request.KeywordText, request.Value})
            EXPECT_TRUE(part.isEmpty() || (part.data() >= line.constData() &&
                                           part.data() + part.size() <= line.constData() + line.size()));
        EXPECT_EQ(DeferredQueryOf(QByteArrayView(c.line)), DeferredOfText(request));
    }
}

}  // namespace
