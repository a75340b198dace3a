// The endpoint's keyword table and the manual's tables of verbs (docs/manual/Automation.htm)
// name the same keywords, spelled alike: a command or query added to the program and not
// to the manual, or the other way round, fails here; and every verb of the manual does
// what its row says.
#include "tests/support/CommandRoad.h"

#include "qlxbox/commands/KeywordM.h"
#include "qlxbox/commands/QueryM.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <map>

using namespace qlxbox::core;
using namespace qlxbox::commands;
using testsupport::CommandRoad;

namespace {

QString SourceText(const char* path) {
    QFile file(QStringLiteral(QLX_SOURCE_DIR "/") + QLatin1String(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Each match's first group.
QStringList Matches(const QString& text, const char* pattern) {
    QStringList found;
    QRegularExpressionMatchIterator it = QRegularExpression(QLatin1String(pattern)).globalMatch(text);
    while (it.hasNext()) found.append(it.next().captured(1));
    return found;
}

// The keywords of the table (qlxbox/commands/KeywordM.h) that have one of uses, as the
// manual writes them. Commands the endpoint names only to refuse them (the protection
// limits, set in the dialog alone) are not among the manual's commands: it says so in its
// text.
QSet<QString> TableKeywords(unsigned uses) {
    QSet<QString> found;
    for (const Keyword& keyword : Keywords)
        if ((keyword.Uses & uses) != 0)
            found.insert(QString::fromLatin1(keyword.Text.data(), static_cast<qsizetype>(keyword.Text.size())));
    return found;
}

// The queries that read the meters, answered later through the deferred road; they need
// meters, and the measuring tests ask them.
QSet<QString> MeterQueries() { return TableKeywords(AsDeferredQuery); }

QStringList ManualCommands() {
    return Matches(SourceText("docs/manual/Automation.htm"), R"re(<tr><td><code>(\w+) = <i>)re");
}

// Query keyword -> the first field of the manual's example answer.
std::map<QString, QString> ManualQueries() {
    std::map<QString, QString> queries;
    const QRegularExpression row(QStringLiteral(R"re(<tr><td><code>(\w+)\?</code></td><td><code>(\w+) = )re"));
    QRegularExpressionMatchIterator it = row.globalMatch(SourceText("docs/manual/Automation.htm"));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        queries[m.captured(1)] = m.captured(2);
    }
    return queries;
}

TEST(EndpointVerbs, TheManualsTablesNameTheKeywordsTheProgramTakes) {
    const QSet<QString> commands = TableKeywords(AsCommand);
    const QSet<QString> queries = TableKeywords(AsQuery | AsDeferredQuery);
    ASSERT_FALSE(commands.isEmpty());
    ASSERT_FALSE(queries.isEmpty());
    ASSERT_FALSE(MeterQueries().isEmpty());

    const QStringList manualCommands = ManualCommands();
    EXPECT_EQ(QSet<QString>(manualCommands.begin(), manualCommands.end()), commands);
    QSet<QString> manualQueries;
    for (const auto& [keyword, answer] : ManualQueries()) manualQueries.insert(keyword);
    EXPECT_EQ(manualQueries, queries);
}

class ManualVerbs : public CommandRoad {};

TEST_F(ManualVerbs, EveryDocumentedCommandIsTaken) {
    const QStringList commands = ManualCommands();
    ASSERT_FALSE(commands.isEmpty());
    for (const QString& keyword : commands) {
        gGate.Busy = False;
        gGate.PendingCode = 0;
        SubmitParameterCommand(keyword + QStringLiteral(" = 1"));
        EXPECT_NE(gGate.Busy, False) << keyword.toStdString() << " was dropped";
        EXPECT_NE(gGate.PendingCode, 0) << keyword.toStdString();
    }
    gGate.Busy = False;
    gGate.PendingCode = 0;
}

TEST_F(ManualVerbs, EveryDocumentedQueryIsAnsweredByItsExamplesFirstField) {
    const std::map<QString, QString> queries = ManualQueries();
    ASSERT_FALSE(queries.empty());
    const QSet<QString> meterQueries = MeterQueries();
    for (const auto& [keyword, firstField] : queries) {
        if (meterQueries.contains(keyword)) continue;
        const std::optional<QString> answer = AnswerQuery(keyword + QLatin1Char('?'));
        ASSERT_TRUE(answer.has_value()) << keyword.toStdString();
        EXPECT_TRUE(answer->startsWith(firstField + QStringLiteral(" = ")))
            << keyword.toStdString() << " answered " << answer->toStdString();
    }
}

}  // namespace
