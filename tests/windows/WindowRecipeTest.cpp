// The places a window of the registry (qlxbox/windows/ProgramWindows.h) must be named in,
// as HACKING's recipe lists them: its Load function, the screenshot tool, the minimize and
// restore of the parameter window's companions, and shut-down. A window added to the
// registry and missed in one of them fails here; the exceptions are the designed ones.
#include <gtest/gtest.h>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {

QString SourceText(const char* path) {
    QFile file(QStringLiteral(QLX_SOURCE_DIR "/") + QLatin1String(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList Matches(const QString& text, const char* pattern) {
    QStringList found;
    QRegularExpressionMatchIterator it = QRegularExpression(QLatin1String(pattern)).globalMatch(text);
    while (it.hasNext()) found.append(it.next().captured(1));
    return found;
}

// The body of a function defined at the start of a line, up to its closing brace.
QString FunctionBody(const char* path, const char* signature) {
    const QString text = SourceText(path);
    const qsizetype start = text.indexOf(QLatin1String(signature));
    if (start < 0) return {};
    const qsizetype end = text.indexOf(QStringLiteral("\n}\n"), start);
    return text.mid(start, end < 0 ? -1 : end - start);
}

struct Registry {
    QStringList members;  // the ProgramWindows fields: Main, Test, ...
    QStringList classes;  // the windows their Load functions create: QLXBoxF, QLXTestF, ...
};

Registry ReadRegistry() {
    const QString header = SourceText("qlxbox/windows/ProgramWindows.h");
    return {Matches(header, R"re(QPointer<\w+>\s+(\w+);)re"), Matches(header, R"re(\w+& Load(\w+)\(\);)re")};
}

TEST(WindowRecipe, EveryWindowOfTheRegistryHasItsLoaderAndItsScreenshot) {
    const Registry registry = ReadRegistry();
    ASSERT_FALSE(registry.members.isEmpty()) << "ProgramWindows moved: read the registry from its new home";
    EXPECT_EQ(registry.classes.size(), registry.members.size()) << "each window of the registry has a Load function";
    const QString screenshots = SourceText("tests/screenshots/QLXBoxScreenshots.cpp");
    for (const QString& name : registry.classes) {
        EXPECT_TRUE(screenshots.contains(QStringLiteral("QStringLiteral(\"%1\")").arg(name)))
            << name.toStdString() << " has no entry in the screenshot tool";
    }
}

TEST(WindowRecipe, EveryCompanionIsHiddenOnMinimizeShownOnRestoreAndClosedAtShutDown) {
    for (const char* signature : {"void QLXBoxF::HideCompanions()", "void QLXBoxF::ShowCompanions()"})
        EXPECT_TRUE(FunctionBody("qlxbox/windows/QLXBoxF.cpp", signature).contains(QStringLiteral("= Companions();")))
            << signature << " takes its windows from the one table";
    const Registry registry = ReadRegistry();
    ASSERT_FALSE(registry.members.isEmpty());
    struct Place {
        const char* what;
        QString body;
        QSet<QString> notThere;  // by design
    };
    const Place places[] = {
        // The device report is no companion: minimizing and restoring leave it alone.
        {"the companions minimized and restored with the main window",
         FunctionBody("qlxbox/windows/QLXBoxF.cpp", " Companions() {"),
         {QStringLiteral("DevInfo")}},
        // The documentation is unloaded by CloseDocumentation, called from the same place.
        {"shut-down", FunctionBody("qlxbox/shell/QLXBoxM.cpp", "void ShutdownProgram()"), {QStringLiteral("Help")}},
    };
    for (const Place& place : places) {
        ASSERT_FALSE(place.body.isEmpty()) << place.what << ": function not found";
        for (const QString& member : registry.members) {
            if (member == QLatin1String("Main") || place.notThere.contains(member)) continue;
            EXPECT_TRUE(place.body.contains(QStringLiteral("gWindows.") + member + QLatin1Char('.')))
                << member.toStdString() << " is missing from " << place.what;
        }
    }
}

}  // namespace
