// The window table (ProgramWindowTable(), qlxbox/windows/ProgramWindows.cpp) is the one
// place that names a window for start-up, shut-down, the parameter window's menu and
// minimize, the configuration file and the screenshot tool, as HACKING's recipe says. A
// window added to the registry without its row, a row whose loader builds another window,
// a menu entry that shows nothing, a companion without its bit or a place that reads its
// own list fails here; the exceptions are the designed ones.
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <map>
#include <set>
#include <string>

namespace qlxbox::windows {

using config::WindowRow;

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

std::set<std::string> TableNames() {
    std::set<std::string> names;
    for (const WindowRow& row : ProgramWindowTable()) names.insert(row.Name);
    return names;
}

// Every member of the registry and every Load function has its row: a window added to
// ProgramWindows and missed in the table is built by nothing that reads the table.
TEST(WindowRecipe, EveryWindowOfTheRegistryHasItsRow) {
    const QString header = SourceText("qlxbox/windows/ProgramWindows.h");
    const QStringList members = Matches(header, R"re(QPointer<\w+>\s+(\w+);)re");
    const QStringList loaded = Matches(header, R"re(\w+& Load(\w+)\(\);)re");
    ASSERT_FALSE(members.isEmpty()) << "ProgramWindows moved: read the registry from its new home";
    EXPECT_EQ(ProgramWindowTable().Count, static_cast<std::size_t>(members.size())) << "one row per window";
    const QString table = SourceText("qlxbox/windows/ProgramWindows.cpp");
    for (const QString& member : members) {
        EXPECT_TRUE(table.contains(QStringLiteral("&ProgramWindows::") + member + QLatin1Char('>')) ||
                    table.contains(QStringLiteral("gWindows.") + member + QLatin1Char('.')))
            << member.toStdString() << " has no row in the window table";
    }
    const std::set<std::string> names = TableNames();
    for (const QString& name : loaded)
        EXPECT_EQ(names.count(name.toStdString()), 1u) << "Load" << name.toStdString() << " has no row";
}

// Each row builds the window of its name, records it where its row reads it, and builds it
// once.
TEST(WindowRecipe, EachRowLoadsTheWindowOfItsNameOnce) {
    std::set<const QWidget*> windows;
    for (const WindowRow& row : ProgramWindowTable()) {
        QWidget& window = row.Load();
        EXPECT_EQ(row.Built(), &window) << row.Name;
        EXPECT_EQ(&row.Load(), &window) << row.Name << " is built again";
        EXPECT_EQ(std::string(window.metaObject()->className()), std::string("qlxbox::windows::") + row.Name);
        EXPECT_FALSE(window.isVisible()) << row.Name << " is built hidden";
        EXPECT_TRUE(windows.insert(&window).second) << row.Name << " shares its window with another row";
    }
    for (const WindowRow& row : ProgramWindowTable())
        if (row.Built() != gWindows.Main.data()) delete row.Built();
    delete gWindows.Main.data();
}

// The bits are the file format of no file, but scripts and the manual name them; the
// device report, by design, stays put when the parameter window is minimized.
TEST(WindowRecipe, EveryCompanionHasItsOwnBitOfTheMask) {
    const std::map<std::string, std::int32_t> bits = {{"VrsionF", 1},  {"SysInfoF", 2},  {"HelpF", 4},
                                                      {"QLXTestF", 8}, {"MonitorF", 16}, {"ProtectF", 32},
                                                      {"IVSweepF", 64}};
    const std::set<std::string> stayPut = {"QLXBoxF", "DevInfoF"};
    for (const WindowRow& row : ProgramWindowTable()) {
        if (stayPut.count(row.Name)) {
            EXPECT_EQ(row.CompanionBit, 0) << row.Name;
            continue;
        }
        const auto expected = bits.find(row.Name);
        ASSERT_NE(expected, bits.end()) << row.Name << " follows no minimize: give it the next bit";
        EXPECT_EQ(row.CompanionBit, expected->second) << row.Name;
    }
}

// Every row with a caption has its entry in the parameter window's menus, and the entry
// shows the row's window, building it when it is not built yet. The windows not on the
// menu are the designed ones.
TEST(WindowRecipe, EveryMenuEntryOfTheTableShowsItsWindow) {
    const std::set<std::string> offTheMenu = {"QLXBoxF", "QLXTestF"};
    QLXBoxF& main = LoadQLXBoxF();
    std::map<QString, QAction*> entries;
    for (QAction* menu : main.menuBar()->actions())
        if (menu->menu())
            for (QAction* entry : menu->menu()->actions()) entries[entry->text()] = entry;
    for (const WindowRow& row : ProgramWindowTable()) {
        if (!row.MenuCaption) {
            EXPECT_EQ(offTheMenu.count(row.Name), 1u) << row.Name << " has no menu entry";
            continue;
        }
        ASSERT_FALSE(row.Built()) << row.Name << " is built before its first use";
        const auto entry = entries.find(QString::fromUtf8(row.MenuCaption));
        ASSERT_NE(entry, entries.end()) << row.Name << ": no entry " << row.MenuCaption;
        entry->second->setEnabled(true);
        entry->second->trigger();
        QApplication::processEvents();
        ASSERT_NE(row.Built(), nullptr) << row.MenuCaption << " built no window";
        EXPECT_TRUE(row.Built()->isVisible()) << row.MenuCaption << " showed no window";
        row.Built()->close();
    }
    for (const WindowRow& row : ProgramWindowTable())
        if (row.Built() != gWindows.Main.data()) delete row.Built();
    delete gWindows.Main.data();
}

// The places that act on every window take their windows from the table, not from a list
// of their own.
TEST(WindowRecipe, StartUpShutDownMinimizeConfigurationAndScreenshotsReadTheTable) {
    struct Place {
        const char* what;
        QString text;
        const char* reads;
    };
    const Place places[] = {
        {"minimize and restore", FunctionBody("qlxbox/windows/QLXBoxF.cpp", "std::vector<std::pair<QWidget*"),
         "ProgramWindowTable()"},
        {"minimize", FunctionBody("qlxbox/windows/QLXBoxF.cpp", "void QLXBoxF::HideCompanions()"), "= Companions();"},
        {"restore", FunctionBody("qlxbox/windows/QLXBoxF.cpp", "void QLXBoxF::ShowCompanions()"), "= Companions();"},
        {"shut-down", FunctionBody("qlxbox/shell/QLXBoxM.cpp", "void ShutdownProgram()"), "ProgramWindowTable()"},
        {"the configuration's peers", FunctionBody("qlxbox/shell/QLXBoxM.cpp", "void ConnectProgram()"),
         "gConfigPeers.Windows = ProgramWindowTable();"},
        {"the configuration's reader", FunctionBody("qlxbox/config/ConfigM.cpp", "void ReadWindowsLine("), "Windows()"},
        {"the configuration's writer", FunctionBody("qlxbox/config/ConfigM.cpp", "void WriteWindowsSection("),
         "Windows()"},
        {"the screenshot tool", SourceText("tests/screenshots/QLXBoxScreenshots.cpp"), "ProgramWindowTable()"},
    };
    for (const Place& place : places) {
        ASSERT_FALSE(place.text.isEmpty()) << place.what << ": not found";
        EXPECT_TRUE(place.text.contains(QLatin1String(place.reads))) << place.what << " does not read the table";
    }
    // Shut-down closes every window but the one whose close runs it and the documentation,
    // which CloseDocumentation closes.
    const std::set<std::string> closedElsewhere = {"QLXBoxF", "HelpF"};
    for (const WindowRow& row : ProgramWindowTable())
        EXPECT_EQ(row.ClosedAtShutDown, closedElsewhere.count(row.Name) == 0) << row.Name;
    // The screenshot tool's staged scenes are of windows of the table (or of QLXLnk).
    const QString screenshots = SourceText("tests/screenshots/QLXBoxScreenshots.cpp");
    const std::set<std::string> names = TableNames();
    for (const QString& staged : Matches(screenshots, R"re(\{"(\w+F)", )re"))
        EXPECT_TRUE(names.count(staged.toStdString()) || staged == QLatin1String("QLXLnkF"))
            << staged.toStdString() << " is staged but has no row";
}

}  // namespace
}  // namespace qlxbox::windows
