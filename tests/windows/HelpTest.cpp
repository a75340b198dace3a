// The documentation viewer: finding the start page, file URLs, and the window's commands
// on the manual that the build installs.
#include "platform/desktop/Twips.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/windows/HelpF.h"
#include "qlxbox/windows/HelpM.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>

#include <optional>
#include <vector>

using namespace qlxbox::core;
using namespace qlxbox::windows;

namespace {

// Checks how the start page is found, turned into a file URL and moved through in the viewer. The
// state is global: gIdentity gives the folder and program name, ResolveHelpUrl() or
// SetupDocumentation() derives HelpHomeUrl from them, and a viewer built after that holds the page
// from the start. Help() builds the viewer on its first call and later returns the same one, so
// the order of these calls decides what it shows. HelpTest clears the state after each test. The
// early tests write small pages to a temporary folder, while ManualTest uses the installed manual.
HelpF& Help() { return static_cast<HelpF&>(LoadHelpF()); }

// Leaves no window, start page or identity behind for the next test.
class HelpTest : public ::testing::Test {
protected:
    // May run more than once in a test: the window pointers turn null when their windows go, and
    // deleting null does nothing.
    void TearDown() override {
        delete gWindows.Main.data();
        delete gWindows.Help.data();
        HelpHomeUrl.clear();
        gIdentity = AppIdentity{};
    }
};

// --- Finding the start page -------------------------------------------------------------

struct PointerCase {
    // Also becomes the test's name, so it must still be unique once its spaces and punctuation
    // have turned into underscores.
    const char* name;
    // The pointer file's text, with {A}, {B} and {MISSING} standing for paths; none: no file.
    std::optional<QString> pointer;
    // Whether BenchHlp/Bench.htm, the page used when the pointer file gives none, is written for
    // the case.
    bool fallbackPresent;
    // Which page becomes the start page: 'A', 'B', 'F' (the fallback) or 0 (none).
    char expected;
};

// Each row pins one rule. A [HELP] header opens the section in any letter case and anywhere in its
// line, and another header closes it. Inside the section the last FILE line decides, even when its
// page is missing: then the fallback is next, not the earlier line. A FILE line without an equals
// sign is taken whole as the path, which names no file. An empty string stands for a pointer file
// without content, std::nullopt for no file at all.
const PointerCase kPointerCases[] = {
    {"no pointer file", std::nullopt, true, 'F'},
    {"lower-case header", QStringLiteral("[help]\nFILE = {A}\n"), true, 'A'},
    {"header found anywhere in its line", QStringLiteral("  [Docs][Help] pages\nFILE={A}\n"), true, 'A'},
    {"lower-case key, CR LF lines", QStringLiteral("[HELP]\r\nfile = {A}\r\n"), true, 'A'},
    {"lone CR ends a line", QStringLiteral("[HELP]\rFILE = {A}\r"), true, 'A'},
    {"key is the first four characters", QStringLiteral("[HELP]\nFILENAME   =   {A}   \n"), true, 'A'},
    {"value after the first equals sign", QStringLiteral("[HELP]\nFILE = {B}\n"), true, 'B'},
    {"FILE before any header", QStringLiteral("FILE = {A}\n[HELP]\n"), true, 'F'},
    {"FILE under another header", QStringLiteral("[HELP]\n[OTHER]\nFILE = {A}\n"), true, 'F'},
    {"another header after the help section", QStringLiteral("[HELP]\nFILE = {A}\n[OTHER]\nFILE = {B}\n"), true, 'A'},
    {"help section opened again", QStringLiteral("[HELP]\n[OTHER]\n[HELP]\nFILE = {A}\n"), true, 'A'},
    {"the last FILE line counts", QStringLiteral("[HELP]\nFILE = {A}\nFILE = {B}\n"), true, 'B'},
    {"last FILE missing: fallback, not the first", QStringLiteral("[HELP]\nFILE = {A}\nFILE = {MISSING}\n"), true, 'F'},
    {"last FILE missing and no fallback", QStringLiteral("[HELP]\nFILE = {A}\nFILE = {MISSING}\n"), false, 0},
    {"missing FILE target, fallback present", QStringLiteral("[HELP]\nFILE = {MISSING}\n"), true, 'F'},
    {"FILE without equals sign takes the whole line", QStringLiteral("[HELP]\nFILE {A}\n"), true, 'F'},
    {"a tab is not trimmed", QStringLiteral("[HELP]\n\tFILE = {A}\n"), true, 'F'},
    {"empty FILE value", QStringLiteral("[HELP]\nFILE =   \n"), true, 'F'},
    {"empty pointer file", QString(), true, 'F'},
    {"neither opens", std::nullopt, false, 0},
};

class PointerFileTest : public HelpTest, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(PointerFileTest, ChoosesTheStartPage) {
    const PointerCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder ends in a slash, because the paths below are made by plain appending.
    const QString folder = dir.path() + QLatin1Char('/');
    gIdentity.AppFolder = folder;
    // The program name is part of each path looked up: BenchCfg/BenchHlp.url for the pointer file
    // and BenchHlp/Bench.htm for the fallback.
    gIdentity.AppName = QStringLiteral("Bench");

    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
    };
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("BenchCfg")));
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("BenchHlp")));
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("My Docs")));
    const QString a = folder + QStringLiteral("My Docs/index.htm");
    // The equals sign in the name proves that the value is split off at the first one in the line.
    // A split at the last one would leave only "b.htm".
    const QString b = folder + QStringLiteral("My Docs/a=b.htm");
    const QString fallback = folder + QStringLiteral("BenchHlp/Bench.htm");
    write(a, "<html><body>A</body></html>");
    write(b, "<html><body>B</body></html>");
    if (c.fallbackPresent) write(fallback, "<html><body>F</body></html>");
    if (c.pointer) {
        QString text = *c.pointer;
        // The table cannot hold real paths, since the temporary folder gets its name only when the
        // test runs.
        text.replace(QStringLiteral("{A}"), a);
        text.replace(QStringLiteral("{B}"), b);
        text.replace(QStringLiteral("{MISSING}"), folder + QStringLiteral("My Docs/gone.htm"));
        write(folder + QStringLiteral("BenchCfg/BenchHlp.url"), text.toLocal8Bit());
    }

    // With an old value in place, the cases that expect no page show that resolving clears the
    // address and does not just leave it alone.
    HelpHomeUrl = QStringLiteral("stale");
    ResolveHelpUrl();

    // The expected address is built with ToFileUrl, so only the choice of page is judged here. The
    // form of the address has its own test.
    switch (c.expected) {
    case 'A': EXPECT_EQ(HelpHomeUrl, ToFileUrl(a)); break;
    case 'B': EXPECT_EQ(HelpHomeUrl, ToFileUrl(b)); break;
    case 'F': EXPECT_EQ(HelpHomeUrl, ToFileUrl(fallback)); break;
    default: EXPECT_TRUE(HelpHomeUrl.isEmpty()) << HelpHomeUrl.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PointerFileTest, ::testing::ValuesIn(kPointerCases),
                         [](const ::testing::TestParamInfo<PointerCase>& testCase) {
                             // GoogleTest takes only letters, digits and underscores in a test
                             // name. "lower-case key, CR LF lines" becomes
                             // "lower_case_key__CR_LF_lines".
                             QString name = QString::fromLatin1(testCase.param.name);
                             for (QChar& ch : name)
                                 if (!ch.isLetterOrNumber()) ch = QLatin1Char('_');
                             return name.toStdString();
                         });

TEST_F(HelpTest, WithoutStartPageTheWindowStaysEmpty) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder is empty, so there is neither a pointer file nor a fallback page to find.
    gIdentity.AppFolder = dir.path() + QLatin1Char('/');
    gIdentity.AppName = QStringLiteral("QLXBox");
    SetupDocumentation();
    EXPECT_TRUE(HelpHomeUrl.isEmpty());
    ShowDocumentation();
    ASSERT_TRUE(gWindows.Help);
    EXPECT_TRUE(Help().HelpBrowser->source().isEmpty());
    // With no start page and no history, none of the three commands may load anything.
    Help().Menu_Home->trigger();
    Help().Menu_Back->trigger();
    Help().Menu_Forward->trigger();
    EXPECT_TRUE(Help().HelpBrowser->source().isEmpty());
}

// The main window's "&Documentation" is enabled exactly when a start page was found, and
// then shows it.
TEST_F(HelpTest, DocumentationCommandFollowsTheStartPage) {
    for (const bool pagePresent : {false, true}) {
        SCOPED_TRACE(pagePresent ? "start page present" : "no start page");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        gIdentity.AppFolder = dir.path() + QLatin1Char('/');
        gIdentity.AppName = QStringLiteral("QLXBox");
        if (pagePresent) {
            ASSERT_TRUE(QDir().mkpath(gIdentity.AppFolder + QStringLiteral("QLXBoxHlp")));
            QFile page(gIdentity.AppFolder + QStringLiteral("QLXBoxHlp/QLXBox.htm"));
            ASSERT_TRUE(page.open(QIODevice::WriteOnly));
            page.write("<html><head><title>Found</title></head><body>x</body></html>");
        }
        // The main window has to exist before SetupDocumentation(), which is what enables its menu
        // command. The command starts disabled, as checked first, so the enabled state can only
        // come from the page found.
        gWindows.Main = new QLXBoxF;
        QAction* documentation = gWindows.Main->Menu_Help_Documentation;
        ASSERT_NE(documentation, nullptr);
        ASSERT_FALSE(documentation->isEnabled());

        SetupDocumentation();
        EXPECT_EQ(documentation->isEnabled(), pagePresent);
        if (pagePresent) {
            documentation->trigger();
            EXPECT_TRUE(Help().isVisible());
            EXPECT_EQ(Help().HelpBrowser->documentTitle(), QStringLiteral("Found"));
        }
        // Called by hand so that the second round starts without the first one's windows and start
        // page. GoogleTest calls it once more at the end, when there is nothing left to delete.
        TearDown();
    }
}

// --- File URLs --------------------------------------------------------------------------

TEST(ToFileUrlTest, ChangesTheSeparatorsAndEscapesWhatAFileUrlCannotHold) {
    const struct {
        QString path, url;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("C:\\Lab\\My Docs\\index.htm"), QStringLiteral("file:///C:/Lab/My Docs/index.htm")},
        {QStringLiteral("/home/x/My Docs/a.htm"), QStringLiteral("file:///home/x/My Docs/a.htm")},
        {QStringLiteral("\\\\server\\share\\a.htm"), QStringLiteral("file://///server/share/a.htm")},
        {QStringLiteral("//server/share/a.htm"), QStringLiteral("file://///server/share/a.htm")},
        {QStringLiteral("\\home\\x\\a.htm"), QStringLiteral("file:///home/x/a.htm")},
        {QStringLiteral("/lab/50%#1?.htm"), QStringLiteral("file:///lab/50%25%231%3F.htm")},
        {QStringLiteral("/lab/%41 x/a.htm"), QStringLiteral("file:///lab/%2541 x/a.htm")},
        {QStringLiteral("C:\\Lab #1\\a.htm"), QStringLiteral("file:///C:/Lab #1/a.htm")},
    };
    for (const auto& c : cases) EXPECT_EQ(ToFileUrl(c.path), c.url) << c.path.toStdString();
}

TEST_F(HelpTest, BackKnowsAStartPageInAFolderWithSpaces) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    gIdentity.AppFolder = dir.path() + QStringLiteral("/Lab Bench/");
    gIdentity.AppName = QStringLiteral("QLXBox");
    const QString pages = gIdentity.AppFolder + QStringLiteral("QLXBoxHlp/");
    ASSERT_TRUE(QDir().mkpath(pages));
    for (const auto& [name, html] :
         {std::pair{"QLXBox.htm",
                    "<html><head><title>Spaced</title></head><body><a href=\"b.htm\">b</a></body></html>"},
          std::pair{"b.htm", "<html><head><title>Second</title></head><body>b</body></html>"}}) {
        QFile page(pages + QLatin1String(name));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(html);
    }

    SetupDocumentation();
    EXPECT_EQ(HelpHomeUrl, ToFileUrl(pages + QStringLiteral("QLXBox.htm")));
    // Fetched after the set-up, so the viewer is built with the start page already known and shows
    // it without a command.
    QTextBrowser* browser = Help().HelpBrowser;
    EXPECT_EQ(browser->documentTitle(), QStringLiteral("Spaced"));
    // The link is resolved against the page shown, as a click would do it, and loading it adds a
    // step to the history.
    browser->setSource(browser->source().resolved(QUrl(QStringLiteral("b.htm"))));
    EXPECT_EQ(browser->documentTitle(), QStringLiteral("Second"));
    // The view holds the address in its own normal form (the space escaped); Back must
    // still recognise the start page after Home.
    Help().Menu_Home->trigger();
    Help().Menu_Back->trigger();
    EXPECT_EQ(browser->documentTitle(), QStringLiteral("Spaced"));
    // Compared as QUrl and not as text, because HelpHomeUrl holds a plain space where the view's
    // address has it escaped.
    EXPECT_EQ(browser->source(), QUrl(HelpHomeUrl));
}

TEST_F(HelpTest, AStartPageInAFolderWithHashQuestionMarkAndPercentIsShown) {
    // Each name has a character with a meaning of its own in a URL: a hash starts a fragment, a
    // question mark a query, a percent sign an escape. "%41/" is the sharpest case, since it is a
    // valid escape and would quietly lead to a folder "A".
    for (const char* folder : {"Lab #1/", "Lab?/", "50% bench/", "%41/", "a#b?c%d/"}) {
        SCOPED_TRACE(folder);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        gIdentity.AppFolder = dir.path() + QLatin1Char('/') + QString::fromLatin1(folder);
        gIdentity.AppName = QStringLiteral("QLXBox");
        const QString pages = gIdentity.AppFolder + QStringLiteral("QLXBoxHlp/");
        ASSERT_TRUE(QDir().mkpath(pages));
        for (const auto& [name, html] :
             {std::pair{"QLXBox.htm",
                        "<html><head><title>Start</title></head><body><a href=\"b.htm\">b</a></body></html>"},
              std::pair{"b.htm", "<html><head><title>Second</title></head><body>b</body></html>"}}) {
            QFile page(pages + QLatin1String(name));
            ASSERT_TRUE(page.open(QIODevice::WriteOnly));
            page.write(html);
        }
        SetupDocumentation();
        ASSERT_FALSE(HelpHomeUrl.isEmpty());
        QTextBrowser* browser = Help().HelpBrowser;
        EXPECT_EQ(browser->documentTitle(), QStringLiteral("Start"));
        // toLocalFile() undoes the escapes, so the original path must come back character for
        // character.
        EXPECT_EQ(browser->source().toLocalFile(), pages + QStringLiteral("QLXBox.htm"));
        // The relative link must resolve inside the oddly named folder too, which fails if part of
        // the folder was taken for a fragment or query.
        browser->setSource(browser->source().resolved(QUrl(QStringLiteral("b.htm"))));
        EXPECT_EQ(browser->documentTitle(), QStringLiteral("Second"));
        // Back from the second page, then Back on the start page stays there.
        Help().Menu_Back->trigger();
        EXPECT_EQ(browser->documentTitle(), QStringLiteral("Start"));
        Help().Menu_Back->trigger();
        EXPECT_EQ(browser->documentTitle(), QStringLiteral("Start"));
        Help().Menu_Home->trigger();
        EXPECT_EQ(browser->source(), QUrl(HelpHomeUrl));
        // The viewer is kept once built, so it has to go here, or the next folder would be tested
        // on a window still holding this one's page.
        delete gWindows.Help.data();
    }
}

// --- The window -------------------------------------------------------------------------

TEST_F(HelpTest, WindowAsDesigned) {
    HelpF& help = Help();
    EXPECT_EQ(help.windowTitle(), QStringLiteral("Documentation"));
    const Qt::WindowFlags flags = help.windowFlags();
    // The window type fills several bits, so it is masked out and compared as a whole.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);

    const QList<QAction*> commands = help.menuBar()->actions();
    ASSERT_EQ(commands.size(), 3);
    EXPECT_EQ(commands[0], help.Menu_Back);
    EXPECT_EQ(commands[1], help.Menu_Forward);
    EXPECT_EQ(commands[2], help.Menu_Home);
    EXPECT_EQ(help.Menu_Back->text(), QStringLiteral(" << "));
    EXPECT_EQ(help.Menu_Forward->text(), QStringLiteral(" >>"));
    EXPECT_EQ(help.Menu_Home->text(), QStringLiteral("  Home  "));
    for (QAction* command : commands) EXPECT_FALSE(command->menu()) << "a command, not a drop-down";

    help.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
    EXPECT_EQ(help.centralWidget(), help.HelpBrowser);
    // The design size is that of the browser, not of the window: the menu bar comes on top of it.
    EXPECT_EQ(help.HelpBrowser->size(), platform::TwipsRect(0, 0, 9330, 4470).size());
    // The browser must take up the whole growth, 40 pixels across and 30 down, while the menu bar
    // keeps its height.
    help.resize(help.width() + 40, help.height() + 30);
    QCoreApplication::processEvents();
    EXPECT_EQ(help.HelpBrowser->size(),
              QSize(platform::TwipsToPixelsX(9330) + 40, platform::TwipsToPixelsY(4470) + 30));
}

TEST_F(HelpTest, ProgramCloseGoesThrough) {
    HelpF& help = Help();
    help.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
    EXPECT_TRUE(help.close());
    EXPECT_FALSE(help.isVisible());
    help.show();
    // The window is asked again afterwards, so CloseDocumentation() must hide it and leave the
    // object alive.
    CloseDocumentation();
    EXPECT_FALSE(help.isVisible());
}

// --- Moving through the installed manual -----------------------------------------------

// The manual as the build installs it beside the program.
class ManualTest : public HelpTest {
protected:
    void SetUp() override {
        gIdentity.AppFolder = QStringLiteral(QLX_BIN_DIR "/");
        gIdentity.AppName = QStringLiteral("QLXBox");
        SetupDocumentation();
        // Without the installed manual nothing below means anything. A fatal failure in SetUp
        // makes GoogleTest skip the test body.
        ASSERT_EQ(HelpHomeUrl, ToFileUrl(QStringLiteral(QLX_BIN_DIR "/QLXBoxHlp/QLXBox.htm")));
        // Comes after the start page is set, so the viewer is built with it.
        help = &Help();
        browser = help->HelpBrowser;
        help->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
    }

    // The start page as a QUrl, so that comparing it with the browser's source does not depend on
    // how spaces are escaped.
    QUrl Home() const { return QUrl(HelpHomeUrl); }

    // Clicks the first link of the page shown, as the user would.
    void ClickFirstLink() {
        const QTextDocument* doc = browser->document();
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                // A named anchor without an address is an anchor too, but clicking it leads
                // nowhere, so it is passed over.
                if (!fragment.charFormat().isAnchor() || fragment.charFormat().anchorHref().isEmpty()) continue;
                QTextCursor cursor(browser->document());
                // Aims at the middle of the link's text: a fragment at position 40 with 10
                // characters puts the cursor at 45, clear of both edges.
                cursor.setPosition(fragment.position() + fragment.length() / 2);
                browser->setTextCursor(cursor);
                browser->ensureCursorVisible();
                // Taken after the scrolling, because cursorRect() gives viewport coordinates that
                // change with the scroll position. The click goes to the viewport for the same
                // reason.
                const QPoint at = browser->cursorRect(cursor).center();
                // Makes sure that the point lies on a link, so a failure is reported here and not
                // later as a page that did not change.
                ASSERT_FALSE(browser->anchorAt(at).isEmpty());
                QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, at);
                return;
            }
        }
        FAIL() << "no link on " << browser->source().toString().toStdString();
    }

    HelpF* help = nullptr;
    QTextBrowser* browser = nullptr;
};

// The window is built on first use, after start-up found the start page: built then,
// hidden, it holds the start page already.
TEST_F(ManualTest, AWindowBuiltAfterStartUpHoldsTheStartPageWhileHidden) {
    help->hide();
    // SetUp has already built a viewer. It is deleted so that the next call of Help() builds one
    // after start-up, as in the program.
    delete gWindows.Help.data();
    SetupDocumentation();
    EXPECT_TRUE(gWindows.Help.isNull()) << "finding the start page builds no window";
    EXPECT_FALSE(Help().isVisible());
    EXPECT_EQ(Help().HelpBrowser->source(), Home());
    EXPECT_EQ(Help().HelpBrowser->documentTitle(), QStringLiteral("QLXBox User's Manual"));
}

TEST_F(ManualTest, BackStopsAtTheStartPage) {
    // Nothing has been visited yet, so Back has nowhere to go and must leave the start page in
    // place.
    help->Menu_Back->trigger();
    EXPECT_EQ(browser->source(), Home());

    ClickFirstLink();
    const QUrl page = browser->source();
    EXPECT_NE(page, Home());
    EXPECT_FALSE(browser->toPlainText().isEmpty());

    help->Menu_Back->trigger();
    EXPECT_EQ(browser->source(), Home());
    help->Menu_Back->trigger();
    EXPECT_EQ(browser->source(), Home());

    // The second Back above stopped at the start page, and it must not have dropped the way
    // forward: the linked page is still the next step.
    help->Menu_Forward->trigger();
    EXPECT_EQ(browser->source(), page);
    // The linked page is the newest step, so another Forward stays on it.
    help->Menu_Forward->trigger();
    EXPECT_EQ(browser->source(), page);

    // Home puts the start page on top of the history: Back there must not leave it.
    help->Menu_Home->trigger();
    EXPECT_EQ(browser->source(), Home());
    help->Menu_Back->trigger();
    EXPECT_EQ(browser->source(), Home());
}

// A broken link in the manual shows an empty page; every link must name an installed file.
TEST_F(ManualTest, EveryLinkOfEveryPageOpens) {
    const QDir manual(QStringLiteral(QLX_BIN_DIR "/QLXBoxHlp"));
    const QStringList pages = manual.entryList({QStringLiteral("*.htm")}, QDir::Files);
    // With the start page alone, the checks on links back and on anchors would have little or
    // nothing to work on.
    ASSERT_GT(pages.size(), 1);
    for (const QString& name : pages) {
        browser->setSource(QUrl::fromLocalFile(manual.filePath(name)));
        EXPECT_FALSE(browser->documentTitle().isEmpty()) << name.toStdString();
        bool linksHome = false;
        const QTextDocument* doc = browser->document();
        std::vector<QUrl> fragments;
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QString href = it.fragment().charFormat().anchorHref();
                if (href.isEmpty()) continue;
                // A link is relative to the page it stands on. One that is only a fragment
                // resolves to that same page and is checked like the others.
                const QUrl target = browser->source().resolved(QUrl(href));
                EXPECT_TRUE(target.isLocalFile()) << name.toStdString() << ": " << href.toStdString();
                // toLocalFile() leaves out the fragment, so a link to an anchor is checked for its
                // file here and for the anchor further down.
                EXPECT_TRUE(QFile::exists(target.toLocalFile())) << name.toStdString() << ": " << href.toStdString();
                // The fragment is cut off before comparing, so a link to an anchor within the
                // start page also counts as a way home.
                if (target.adjusted(QUrl::RemoveFragment) == QUrl::fromLocalFile(manual.filePath("QLXBox.htm")))
                    linksHome = true;
                if (target.hasFragment()) fragments.push_back(target);
            }
        }
        // The start page needs no link to itself. Any other page must offer one.
        if (name != QStringLiteral("QLXBox.htm")) {
            EXPECT_TRUE(linksHome) << name.toStdString();
        }
        // A link into a page must find its anchor there.
        for (const QUrl& target : fragments) {
            // A second browser loads the target, so the page under test stays in the first one and
            // its source stays valid for the messages.
            QTextBrowser other;
            other.setSource(target.adjusted(QUrl::RemoveFragment));
            bool found = false;
            // Both loops also stop on found. Without that, a later fragment lacking the anchor
            // would overwrite the hit with false.
            for (QTextBlock block = other.document()->begin(); block.isValid() && !found; block = block.next())
                for (auto it = block.begin(); !it.atEnd() && !found; ++it)
                    found = it.fragment().charFormat().anchorNames().contains(target.fragment());
            EXPECT_TRUE(found) << name.toStdString() << ": " << target.toString().toStdString();
        }
    }
}

TEST_F(ManualTest, DocumentationAgainShowsTheLastPage) {
    ClickFirstLink();
    const QUrl page = browser->source();
    // If the click had not left the start page, the check at the end could not tell a kept page
    // from a reloaded start page.
    ASSERT_NE(page, Home());
    help->hide();
    ShowDocumentation();
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(browser->source(), page);
}

TEST_F(ManualTest, DocumentationBeforeAnyPageShowsTheStartPage) {
    delete gWindows.Help.data();
    // A window built before the start page was known holds no page.
    HelpHomeUrl.clear();
    // The order makes the case: the viewer is built while the address is empty, and
    // ResolveHelpUrl() then sets the address without touching the window.
    LoadHelpF();
    ResolveHelpUrl();
    ASSERT_TRUE(Help().HelpBrowser->source().isEmpty());
    // An empty viewer is given the start page when it is shown, whereas one that already holds a
    // page keeps it.
    ShowDocumentation();
    EXPECT_TRUE(Help().isVisible());
    EXPECT_EQ(Help().HelpBrowser->source(), Home());
}

}  // namespace
