// The communication log from the windows: the Configuration menu's check item (mouse
// and keyboard), its mark following a failure, "Open Log Folder" through the desktop, and
// an exerciser run written one line per pass.
#include "tests/support/CommandRoad.h"

#include "platform/desktop/DesktopFolder.h"
#include "platform/files/AtomicFile.h"
#include "qlxbox/link/CommLogM.h"
#include "qlxbox/windows/QLXTestF.h"
#include "tests/support/CommLogFixture.h"

#include <sys/stat.h>
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <functional>

using namespace qlxbox::core;
using namespace qlxbox::link;
using namespace qlxbox::commands;
using namespace qlxbox::windows;
using testsupport::CommandRoad;

namespace {

// Drives the communication log through the main window's menu and the exerciser, then checks the
// menu mark, CommLogOn() and the lines written. Both fixtures stand on CommandRoad, whose window,
// fake device and recorded boxes the tests read, and add a CommLogFixture for the log's path,
// clock and events. The desktop service and the file calls are hooks shared by the whole process,
// so a test that replaces one must have it taken out again at its end. The exerciser tests run the
// real pass loop and act on it from timers while it runs.
class RecordingDesktop final : public platform::DesktopFolderService {
public:
    RecordingDesktop() { platform::SetDesktopFolderService(this); }
    ~RecordingDesktop() override { platform::SetDesktopFolderService(nullptr); }
    bool open(const QString& folder) override {
        opened.push_back(folder);
        return answer;
    }
    std::vector<QString> opened;
    bool answer = true;
};

class LogMenu : public CommandRoad {
protected:
    // A table of file calls installed by a test is a local of the test body, which has ended by
    // now, so the hook is cleared before the base class's teardown runs.
    void TearDown() override {
        platform::InstallFileCalls(nullptr);
        CommandRoad::TearDown();
    }
    QAction* item() const { return window->Menu_Configure_Communication_Log; }

    testsupport::CommLogFixture log;
};

TEST_F(LogMenu, TheCheckItemIsOffByDefaultAndSwitchesTheLog) {
    ASSERT_NE(item(), nullptr);
    EXPECT_TRUE(item()->isCheckable());
    EXPECT_FALSE(item()->isChecked());
    EXPECT_FALSE(CommLogOn());
    const QList<QAction*> actions = window->Menu_Configure->actions();
    const qsizetype at = actions.indexOf(item());
    // indexOf gives -1 for an item that is not in the menu, so this one check covers both a
    // missing item and a first place, and keeps actions[at - 1] in range.
    ASSERT_GT(at, 0);
    EXPECT_TRUE(actions[at - 1]->isSeparator());
    // value() gives a null pointer past the end of the list, so a check item in last place fails
    // here instead of reading out of range.
    EXPECT_EQ(actions.value(at + 1), window->Menu_Configure_Open_Log_Folder);  // beside it

    item()->trigger();
    EXPECT_TRUE(item()->isChecked());
    EXPECT_TRUE(CommLogOn());
    EXPECT_TRUE(QFileInfo::exists(log.logPath()));
    item()->trigger();
    EXPECT_FALSE(item()->isChecked());
    EXPECT_FALSE(CommLogOn());
    const QByteArrayList events = log.events();
    ASSERT_EQ(events.size(), 2);
    // Only the start is compared, because the process number changes from run to run.
    EXPECT_TRUE(events[0].startsWith("log on pid="));
    EXPECT_EQ(events[1], "log off");
}

TEST_F(LogMenu, TheKeyboardReachesTheCheckItem) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    // Alt+C opens the menu by its mnemonic, and a plain C inside the open menu then picks the
    // item. The wait between them matters: the second key goes to the menu itself, which has to be
    // up to take it.
    QTest::keyClick(window, Qt::Key_C, Qt::AltModifier);
    QTRY_VERIFY_WITH_TIMEOUT(window->Menu_Configure->isVisible(), 2000);
    QTest::keyClick(window->Menu_Configure, Qt::Key_C);
    QTRY_VERIFY_WITH_TIMEOUT(CommLogOn(), 2000);
    EXPECT_TRUE(item()->isChecked());
    EXPECT_FALSE(window->Menu_Configure->isVisible());
}

// A disk that is full from the next write on.
ssize_t FullDisk(int, const void*, size_t) {
    // Fails the way POSIX write() does, with -1 and the reason in errno. The box is later checked
    // for the system's text for ENOSPC.
    errno = ENOSPC;
    return -1;
}

TEST_F(LogMenu, AFailureTakesTheMarkOffWithOneBoxAndTheCommandStillGoesThrough) {
    // The log is switched on while the real file calls are still in place, so the full disk hits a
    // running log and not its opening.
    item()->trigger();
    platform::FileCalls calls = platform::RealFileCalls();
    calls.Write = FullDisk;
    platform::InstallFileCalls(&calls);

    SubmitParameterCommand(QStringLiteral("VdVolts = 2.5"), {CommandSource::Endpoint, 99});
    // The flush stands between submitting and the tick, so the log meets the full disk before the
    // tick that carries the command out.
    FlushCommLog();
    CommandPumpTick();
    EXPECT_FALSE(CommLogOn());
    EXPECT_FALSE(item()->isChecked());
    ASSERT_EQ(boxes.notified.size(), 1u);
    EXPECT_TRUE(boxes.notified[0].text.contains(QStringLiteral("No space left on device")));
    // Nothing was lost on the road: the setting, its frame and the gate.
    EXPECT_EQ(gSettings.VdVolts, 2.5);
    EXPECT_EQ(window->VdVolts->text(), QStringLiteral("2.50"));
    ASSERT_EQ(fake.writes().size(), 1u);
    // The tests here put 0 V at code 2048 and 1.25 V at 2548, which is 400 codes a volt, so 2.5 V
    // is 2048 + 1000 = 3048.
    EXPECT_EQ(testsupport::DecodeFrame(fake.writes()[0]).code, 3048);
    EXPECT_EQ(gGate.Busy, False);
    // With the one notification above, this shows that the failure's box was the only box of the
    // test: the command raised none.
    EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST_F(LogMenu, OpenLogFolderShowsTheFolderThroughTheDesktop) {
    RecordingDesktop desktop;
    const QString folder = log.state.path() + QStringLiteral("/QLXBox");
    window->Menu_Configure_Open_Log_Folder->trigger();
    EXPECT_EQ(desktop.opened, std::vector<QString>{folder});
    // The folder is made first, private, as the log makes it.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask keeps the set-id and sticky bits as well as the permissions, so the mode must be
    // exactly read, write and search for the owner and nothing else.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(CommLogOn());  // opening the folder does not switch the log on

    desktop.answer = false;
    // The answer is laid ready before the trigger, because the box comes up while the trigger is
    // still running.
    boxes.answer(platform::MsgAnswer::Ok);
    window->Menu_Configure_Open_Log_Folder->trigger();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("The desktop could not open the log folder:\n") + folder);
}

class LoggedExerciser : public CommandRoad {
protected:
    void SetUp() override {
        CommandRoad::SetUp();
        gWindows.Test = test = new QLXTestF;
        // Switching on writes the "log on" line, which is the first event of each test here and
        // the one that events() leaves out.
        SetCommLog(true);
    }
    void TearDown() override {
        delete test;
        CommandRoad::TearDown();
    }
    // One action at each pump of the run; a run pumps once per pass.
    void run(std::vector<std::function<void()>> perPass) {
        // The timers belong to this object, so deleting it after the run cancels one that is still
        // waiting.
        auto* context = new QObject;
        // The step has to call itself from a later timer, so it is held by a shared pointer that
        // its own closure copies. That makes a cycle, which is broken at the end by clearing the
        // function.
        auto step = std::make_shared<std::function<void(std::size_t)>>();
        *step = [=](std::size_t i) {
            if (i >= perPass.size()) return;
            // The next step is armed before this action runs, so it is due at the following pump.
            // With three actions, the first falls in pass 1, the second in pass 2 and the third in
            // pass 3.
            QTimer::singleShot(0, context, [=] {
                (*step)(i + 1);
                perPass[i]();
            });
        };
        (*step)(0);
        // The click returns only when the run is over, so the last action in the list must press
        // Stop.
        test->StartBtn->click();
        delete context;
        *step = nullptr;
    }
    QByteArrayList events() const { return log.events().mid(1); }

    testsupport::CommLogFixture log;
    QLXTestF* test = nullptr;
};

TEST_F(LoggedExerciser, ARunIsOneLinePerPassNotPerFrame) {
    gSettings.VdVolts = 1.25;  // held, with the bar still at 0
    run({[] {}, [this] { test->TstOpt[1]->click(); }, [this] { test->StopBtn->click(); }});
    const auto writes = fake.writes();
    ASSERT_EQ(writes.size(), 3001u);  // three passes and the restore
    const QByteArrayList e = events();
    // The eight are the start, three passes, the end, the restore's command, its echo and its
    // frame. A frame has 27 bytes, so a full pass of 1000 writes 27000. Sine is chosen during pass
    // 2 and shows from pass 3 on.
    ASSERT_EQ(e.size(), 8);
    EXPECT_EQ(e.mid(0, 7),
              (QByteArrayList{"exerciser start table=Square", "exerciser pass=1 table=Square frames=1000 written=27000",
                              "exerciser pass=2 table=Square frames=1000 written=27000",
                              "exerciser pass=3 table=Sine frames=1000 written=27000", "exerciser end table=Sine",
                              "command exerciser \"VdVolts = 1.25\" applied",
                              // The restore moved the bar, whose change the gate took: the
                              // window's echo, not a click of the user's.
                              "command echo \"VdVolts = 1.25\" taken"}));
    // Only the restore's frame has a line of its own.
    EXPECT_TRUE(e[7].startsWith("frame ")) << e[7].toStdString();
    EXPECT_TRUE(e[7].endsWith(" code=2548 volts=1.250 status=0")) << e[7].toStdString();
}

TEST_F(LoggedExerciser, APassCountsFailedAndShortWrites) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* pass;
    };
    // The byte totals follow from 27-byte frames: cut short by 2, a pass writes 1000 x 25 = 25000.
    // Without a device no frame is tried, yet the pass still gets its line.
    const Case cases[] = {
        {"failing writes", [this] { fake.status["Write"] = d2xx::FT_IO_ERROR; },
         "exerciser pass=1 table=Square frames=1000 written=0 failed=1000 status=4"},
        {"short writes", [this] { fake.shortBy = 2; },
         "exerciser pass=1 table=Square frames=1000 written=25000 short=1000"},
        {"no device", [] { gLink.Handle = nullptr; }, "exerciser pass=1 table=Square frames=0 written=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        log.clock.msecs += 1000;
        // The new run's start line lands at index before, so its first pass is at before + 1.
        const qsizetype before = events().size();
        run({[this] { test->StopBtn->click(); }});
        EXPECT_EQ(events().value(before + 1), QByteArray(c.pass));
        // The faults are lifted only after run() has returned, so the restore at the end of the
        // run meets them too, and the next case starts with a working device.
        fake.status.clear();
        fake.shortBy = 0;
        gLink.Handle = reinterpret_cast<FT_HANDLE>(fake.handle);
    }
}

TEST_F(LoggedExerciser, CommandsBetweenPassesAreLoggedInTheirPlace) {
    run({[] {
             SubmitParameterCommand(QStringLiteral("IgRange = 1"), {CommandSource::Endpoint, 7});
         },
         [this] { test->StopBtn->click(); }});
    const QByteArrayList e = events();
    ASSERT_GE(e.size(), 6);
    // Indexes 0 and 1 are the start line and pass 1, so the command submitted during the first
    // pump must stand here, ahead of pass 2.
    EXPECT_EQ(e[2], "command endpoint pid=7 \"IgRange = 1\" taken");
    EXPECT_EQ(e[3], "exerciser pass=2 table=Square frames=1000 written=27000");
}

}  // namespace
