// Where the configuration file is read and saved: beside the program while its folder
// may be written, otherwise in the user's configuration folder, made private at the
// first save; the file's text is the same in both places.
#include "qlxbox/config/ConfigM.h"
#include "qlxbox/config/ConfigPlace.h"

#include "platform/files/UserFolders.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "qlxbox/windows/SysinfoM.h"
#include "tests/support/ScriptedMessageBoxes.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>

using namespace qlxbox::core;
using namespace qlxbox::config;
using namespace qlxbox::windows;

namespace {

// The folder the calls table refuses to let this process write in.
std::string gRefused;

// Fixture that gives each test a temporary folder holding a program folder, lab, and a path for
// the configuration home, home/.config. The code under test works through process-wide globals and
// XDG_CONFIG_HOME, so both SetUp and TearDown reset them and no settings pass from one test to the
// next.
class ConfigPlaceTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Only lab is made here. Tests make lab/QLXBoxCfg when the file should sit beside the
        // program, and a missing home lets them see whether a call created it.
        ASSERT_TRUE(QDir().mkpath(dir.filePath("lab")));
        gIdentity.AppFolder = dir.filePath("lab") + QLatin1Char('/');
        gIdentity.AppName = QStringLiteral("QLXBox");
        savedXdg = qgetenv("XDG_CONFIG_HOME");
        // qgetenv gives the same empty array for an unset and an empty variable, so this flag
        // tells TearDown which to restore. Both reads must come before the qputenv below.
        hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdgHome()));
        gSettings = InstrumentSettings{};
        gLink = DeviceLink{};
        gGate = CommandGate{};
        main = std::make_unique<QLXBoxF>();
        // A borrowed pointer: the fixture owns the window, and TearDown clears gWindows before the
        // member is destroyed.
        gWindows.Main = main.get();
    }
    void TearDown() override {
        // The tests install a table local to their body, which has ended by now, so it is
        // uninstalled before anything else.
        platform::InstallFolderCalls(nullptr);
        gRefused.clear();
        gWindows = ProgramWindows{};
        gIdentity = AppIdentity{};
        gSettings = InstrumentSettings{};
        gLink = DeviceLink{};
        gGate = CommandGate{};
        if (hadXdg) qputenv("XDG_CONFIG_HOME", savedXdg);
        else qunsetenv("XDG_CONFIG_HOME");
    }

    QString xdgHome() const { return dir.filePath("home/.config"); }
    QString portable() const { return dir.filePath("lab/QLXBoxCfg/QLXBox.cfg"); }
    QString user() const { return dir.filePath("home/.config/QLXBox/QLXBox.cfg"); }
    // Makes the parent folders and replaces an earlier file. A failed ASSERT leaves only this
    // helper, not the calling test; the text is flushed when f is destroyed on return.
    static void plantFile(const QString& path, const QByteArray& text) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // A missing file and an empty one both come back as an empty array.
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static mode_t modeOf(const QString& path) {
        struct stat info {};
        // The mask drops the file type and keeps the permission, set-id and sticky bits: 040700
        // becomes 0700. A path that cannot be examined gives 0. stat follows links.
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    // Saves the settings of one run and returns the text written.
    QByteArray saveRun(const QString& expectedPath) {
        // The values go by member position: IgRange 2, IdRange 1, VdVolts -1.25, DacZero 3.
        // Reordering the struct would change what the tests expect in the text.
        gSettings = InstrumentSettings{2, 1, -1.25, 3};
        gLink.SerialNumber = QStringLiteral("QLXBox Control");
        // No answer is scripted because a good save shows no box; the check below fails if one
        // appears.
        testsupport::ScriptedMessageBoxes boxes;
        SaveConfiguration();
        EXPECT_TRUE(boxes.shown.empty());
        return read(expectedPath);
    }

    QTemporaryDir dir;
    QByteArray savedXdg;
    bool hadXdg = false;
    std::unique_ptr<QLXBoxF> main;
};

TEST_F(ConfigPlaceTest, AWritableProgramFolderKeepsTheFileBesideTheProgram) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath("lab/QLXBoxCfg")));
    EXPECT_EQ(ConfigurationPath(), portable());
    EXPECT_FALSE(saveRun(portable()).isEmpty());
    EXPECT_FALSE(QDir(dir.filePath("home")).exists());
}

TEST_F(ConfigPlaceTest, WithoutTheProgramFolderTheUsersFolderIsMadeAtTheFirstSave) {
    // lab itself can be written, yet the user's folder is chosen: what counts is whether
    // lab/QLXBoxCfg is there.
    EXPECT_EQ(ConfigurationPath(), user());
    LoadConfiguration();  // the first run: no file, the defaults stay
    EXPECT_EQ(gSettings.IgRange, 0);
    // Neither asking for the path nor loading may create folders; only the save below does.
    EXPECT_FALSE(QDir(dir.filePath("home")).exists());

    const QByteArray text = saveRun(user());
    EXPECT_TRUE(text.startsWith("[WINDOWS]\r\n"));
    // The leading line end ties IgRange to the start of a line, and the one string fixes the order
    // of the four keys, the CRLF ends and the three decimals of VdVolts.
    EXPECT_TRUE(text.contains("\r\nIgRange = 2\r\nIdRange = 1\r\nVdVolts = -1.250\r\nDacZero = 3\r\n"));
    EXPECT_EQ(modeOf(dir.filePath("home/.config")), 0700u);
    EXPECT_EQ(modeOf(dir.filePath("home/.config/QLXBox")), 0700u);
    // Hidden entries count too, so a leftover probe file in the program folder would fail this.
    EXPECT_EQ(QDir(dir.filePath("lab")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());

    // Back to defaults, so the values checked below can only have come from the file.
    gSettings = InstrumentSettings{};
    LoadConfiguration();  // the next run reads it back
    EXPECT_EQ(gSettings.IgRange, 2);
    EXPECT_EQ(gSettings.IdRange, 1);
    EXPECT_DOUBLE_EQ(gSettings.VdVolts, -1.25);
}

TEST_F(ConfigPlaceTest, BothPlacesGetTheSameText) {
    const QByteArray inUserFolder = saveRun(user());
    // Making this folder moves the place in mid-process: the next save goes beside the program
    // although the user's file already exists.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("lab/QLXBoxCfg")));
    EXPECT_EQ(saveRun(portable()), inUserFolder);
}

TEST_F(ConfigPlaceTest, AProgramFolderThatCannotBeWrittenSendsTheFileToTheUsersFolder) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath("lab/QLXBoxCfg")));
    gRefused = QFile::encodeName(dir.filePath("lab/QLXBoxCfg")).toStdString();
    platform::FolderCalls calls = platform::RealFolderCalls();
    // The refusal is simulated because permission bits do not stop root. The lambda captures
    // nothing and compares with gRefused byte for byte, whatever the mode asked; a path spelled
    // otherwise, say with a trailing slash, goes to the real call.
    calls.Access = [](const char* path, int mode) {
        if (gRefused == path) {
            errno = EACCES;
            return -1;
        }
        return platform::RealFolderCalls().Access(path, mode);
    };
    platform::InstallFolderCalls(&calls);
    EXPECT_EQ(ConfigurationPath(), user());
    EXPECT_FALSE(saveRun(user()).isEmpty());
    EXPECT_FALSE(QFile::exists(portable()));
}

TEST_F(ConfigPlaceTest, TheUsersFileIsReadWhenItIsThePlace) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath("home/.config/QLXBox")));
    QFile f(user());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[QLXBOX]\r\nIdRange = 2\r\n");
    // Closed before loading so that the buffered text is on disk.
    f.close();
    LoadConfiguration();
    EXPECT_EQ(gSettings.IdRange, 2);
}

TEST_F(ConfigPlaceTest, AUsersFolderThatCannotBeMadeShowsTheSaveMessage) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath("home")));
    QFile blocker(xdgHome());  // a file where the configuration home should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    testsupport::ScriptedMessageBoxes boxes;
    boxes.answer(platform::MsgAnswer::Ok);
    SaveConfiguration();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("ConfigMSbrSave"));
    // The message is built from the fixed line, the file's path, the error number and the failing
    // path with its reason. Where ENOTDIR is 20, the last two lines read "20" and "<home>/.config:
    // Not a directory".
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Error Saving Configuration File.\n") + user() +
                                       QStringLiteral("\n") + QString::number(ENOTDIR) + QLatin1Char('\n') + xdgHome() +
                                       QStringLiteral(": Not a directory"));
    // A failed save must not fall back to making the folder beside the program.
    EXPECT_FALSE(QDir(dir.filePath("lab/QLXBoxCfg")).exists());
}

// The program's folder made unwritable for this process, as an installed copy's is.
void RefuseProgramFolder(const QString& folder, platform::FolderCalls* calls) {
    gRefused = QFile::encodeName(folder).toStdString();
    *calls = platform::RealFolderCalls();
    calls->Access = [](const char* path, int mode) {
        if (gRefused == path) {
            errno = EACCES;
            return -1;
        }
        return platform::RealFolderCalls().Access(path, mode);
    };
    // The table belongs to the caller, since one local to this function would be gone while the
    // test still uses the calls.
    platform::InstallFolderCalls(calls);
}

// Another user who can write in the user's configuration folders, or who owns the file or a
// link there, plants VdVolts = 5: it is not read, the save is refused with its reason and
// touches nothing of theirs.
TEST_F(ConfigPlaceTest, APlantedFileFolderOrLinkIsNeitherReadNorWritten) {
    testsupport::Account other;
    // Giving files to another user needs root and a second account; without both, the ownership
    // cases are skipped.
    const bool haveOther = ::geteuid() == 0 && testsupport::UnprivilegedAccount(&other);
    const QByteArray planted = "[QLXBOX]\r\nVdVolts = 5\r\n";
    struct Case {
        const char* name;
        bool needsOther;
        std::function<void(ConfigPlaceTest&, const testsupport::Account&)> plant;
        QString reason;  // <dir> for the test folder
    };
    const Case cases[] = {
        {"a configuration home that others may write", false,
         [&](ConfigPlaceTest& t, const testsupport::Account&) {
             // The modes are set with chmod after planting because the umask cuts down the modes
             // of newly made folders, while chmod sets the exact bits the message quotes.
             t.plantFile(t.user(), planted);
             ::chmod(QFile::encodeName(t.xdgHome()).constData(), 0777);
         },
         QStringLiteral("folder <dir>/home/.config may be written by group or others (mode 0777)")},
        {"an app folder that others may write", false,
         [&](ConfigPlaceTest& t, const testsupport::Account&) {
             t.plantFile(t.user(), planted);
             ::chmod(QFile::encodeName(t.dir.filePath("home/.config/QLXBox")).constData(), 0757);
         },
         QStringLiteral("folder <dir>/home/.config/QLXBox may be written by group or others (mode 0757)")},
        {"another user's file, mode 0666", true,
         [&](ConfigPlaceTest& t, const testsupport::Account& o) {
             t.plantFile(t.user(), planted);
             ::chmod(QFile::encodeName(t.user()).constData(), 0666);
             // Mode 0666 lets this process open the file, so the owner is the only ground for
             // refusal.
             ASSERT_EQ(::chown(QFile::encodeName(t.user()).constData(), o.uid, o.gid), 0);
         },
         QStringLiteral("file <dir>/home/.config/QLXBox/QLXBox.cfg belongs to uid %1").arg(other.uid)},
        {"another user's link to the user's private file", true,
         [&](ConfigPlaceTest& t, const testsupport::Account& o) {
             // The target is the user's own file, so a check that followed the link would find
             // nothing wrong; the owner of the link itself has to be examined.
             t.plantFile(t.dir.filePath("private/QLXBox.cfg"), planted);
             ASSERT_TRUE(QDir().mkpath(t.dir.filePath("home/.config/QLXBox")));
             const QByteArray link = QFile::encodeName(t.user());
             ASSERT_EQ(::symlink(QFile::encodeName(t.dir.filePath("private/QLXBox.cfg")).constData(), link.constData()),
                       0);
             // lchown changes the link, where chown would follow it and give away the target.
             ASSERT_EQ(::lchown(link.constData(), o.uid, o.gid), 0);
         },
         QStringLiteral("link <dir>/home/.config/QLXBox/QLXBox.cfg belongs to uid %1").arg(other.uid)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsOther && !haveOther) continue;
        // Each case starts from nothing; removeRecursively also returns true for a folder that
        // does not exist, as in the first round.
        ASSERT_TRUE(QDir(dir.filePath("home")).removeRecursively());
        ASSERT_TRUE(QDir(dir.filePath("private")).removeRecursively());
        // A failed ASSERT inside plant ends only the lambda, and the checks below still run.
        c.plant(*this, other);
        // Names in the test folder, text of the file and names in the app folder, so a changed
        // file or a leftover temporary one shows up. Modes are not included, which keeps the later
        // chmod calls from altering the comparison.
        const auto snapshot = [&] {
            return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(' ') +
                   QString::fromLatin1(read(user())) +
                   QDir(dir.filePath("home/.config/QLXBox")).entryList(QDir::AllEntries | QDir::Hidden).join(' ');
        };
        const QString before = snapshot();
        gSettings = InstrumentSettings{};
        LoadConfiguration();
        EXPECT_EQ(gSettings.VdVolts, 0.0) << "the planted setting was read";

        testsupport::ScriptedMessageBoxes boxes;
        boxes.answer(platform::MsgAnswer::Ok);
        // Differs from the planted 5, so a save that got through would change the snapshot.
        gSettings.VdVolts = 1.25;
        SaveConfiguration();
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Error Saving Configuration File.\n") + user() +
                                           QStringLiteral("\n") + QString::number(EPERM) + QLatin1Char('\n') +
                                           QString(c.reason).replace(QStringLiteral("<dir>"), dir.path()));
        EXPECT_EQ(snapshot(), before) << "something of the other user's was touched";
        // Mended during the run, the place still keeps the file this run never read.
        ::chmod(QFile::encodeName(xdgHome()).constData(), 0700);
        ::chmod(QFile::encodeName(dir.filePath("home/.config/QLXBox")).constData(), 0700);
        // Emptied so that the count below is of the second save alone.
        boxes.shown.clear();
        boxes.answer(platform::MsgAnswer::Ok);
        SaveConfiguration();
        EXPECT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(snapshot(), before);
        // Only the link case makes the private folder, and there the target must still hold the
        // planted text, proving nothing was written through the link. In the other cases both
        // sides are empty.
        EXPECT_EQ(read(dir.filePath("private/QLXBox.cfg")),
                  QFile::exists(dir.filePath("private")) ? planted : QByteArray());
    }
}

// An installed or shared copy: the file beside the program is the starting point until the
// user's own file exists, and only from a folder that no other user may write.
TEST_F(ConfigPlaceTest, TheFileBesideAReadOnlyProgramSeedsAUserWithoutAFile) {
    platform::FolderCalls calls;
    RefuseProgramFolder(dir.filePath("lab/QLXBoxCfg"), &calls);
    // plantFile uses Qt's own file calls and not the table, so it can still fill the refused
    // folder.
    plantFile(portable(), "[QLXBOX]\r\nIdRange = 2\r\nVdVolts = 1.5\r\n\r\n[USB]\r\nUSB_SERIAL_NUMBER = Bench 7\r\n");
    // Set explicitly because a umask of 002 would leave the new folder at 0775, which the next
    // test shows is not accepted as a seed.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath("lab/QLXBoxCfg")).constData(), 0755), 0);
    const QByteArray seed = read(portable());

    LoadConfiguration();
    EXPECT_EQ(gSettings.IdRange, 2);
    EXPECT_DOUBLE_EQ(gSettings.VdVolts, 1.5);
    EXPECT_EQ(gLink.SerialNumber, QStringLiteral("Bench 7"));
    // The first path is where a save will go, the one in brackets where the settings came from.
    EXPECT_EQ(ConfigurationFileText(), user() + QStringLiteral(" (read from ") + portable() + QLatin1Char(')'));
    EXPECT_EQ(QuerySystem().ConfigurationFile, ConfigurationFileText());

    testsupport::ScriptedMessageBoxes boxes;
    gSettings.IdRange = 1;
    SaveConfiguration();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(read(user()).contains("\r\nIdRange = 1\r\n"));
    // The serial number was not touched here: it came from the seed through gLink and must carry
    // over into the user's own file.
    EXPECT_TRUE(read(user()).contains("\r\nUSB_SERIAL_NUMBER = Bench 7\r\n"));
    EXPECT_EQ(read(portable()), seed);

    // From now on the user's own file is read, and the line names it alone.
    gSettings = InstrumentSettings{};
    LoadConfiguration();
    // The seed still says 2, so 1 shows which of the two files was read.
    EXPECT_EQ(gSettings.IdRange, 1);
    EXPECT_EQ(ConfigurationFileText(), user());
}

TEST_F(ConfigPlaceTest, ASeedThatAnotherUserCouldHavePlantedIsNotRead) {
    platform::FolderCalls calls;
    RefuseProgramFolder(dir.filePath("lab/QLXBoxCfg"), &calls);
    testsupport::Account other;
    const bool haveOther = ::geteuid() == 0 && testsupport::UnprivilegedAccount(&other);
    struct Case {
        const char* name;
        mode_t folderMode;
        bool fileOfOther;
    };
    // The third case keeps the folder at 0755, so only the file's owner can rule it out.
    for (const Case& c : {Case{"a folder the group may write", 0775, false},
                          Case{"a folder others may write", 0757, false}, Case{"another user's file", 0755, true}}) {
        SCOPED_TRACE(c.name);
        if (c.fileOfOther && !haveOther) continue;
        plantFile(portable(), "[QLXBOX]\r\nVdVolts = 5\r\n");
        ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath("lab/QLXBoxCfg")).constData(), c.folderMode), 0);
        if (c.fileOfOther) {
            ASSERT_EQ(::chown(QFile::encodeName(portable()).constData(), other.uid, other.gid), 0);
        }
        gSettings = InstrumentSettings{};
        LoadConfiguration();
        EXPECT_EQ(gSettings.VdVolts, 0.0);
        // With the seed turned down, the line names the user's path alone, although no file exists
        // there yet.
        EXPECT_EQ(ConfigurationFileText(), user());
    }
}

// A file larger than the reader's bound is read as far as the bound (whole lines) and kept
// at exit, as an unreadable one is; a FIFO or a link to a device holds nothing up and is
// replaced by the saved file.
TEST_F(ConfigPlaceTest, ALargeFileIsKeptAndAFifoOrDeviceReplaced) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath("lab/QLXBoxCfg")));
    QByteArray large = "[QLXBOX]\r\nIdRange = 2\r\n";
    // The first two lines take 23 bytes, so the spaces end 4 bytes before the bound and their line
    // end 2 before it. The bound then falls after the "Ig" of IgRange, and that cut line must be
    // dropped, not parsed.
    large += QByteArray(ConfigurationReadLimit - large.size() - 4, ' ') + "\r\nIgRange = 1\r\n";
    plantFile(portable(), large);
    LoadConfiguration();
    EXPECT_EQ(gSettings.IdRange, 2);
    EXPECT_EQ(gSettings.IgRange, 0) << "a line beyond the bound was read";
    {
        // The block ends these boxes before saveRun below sets up its own.
        testsupport::ScriptedMessageBoxes boxes;
        boxes.answer(platform::MsgAnswer::Ok);
        SaveConfiguration();
        ASSERT_EQ(boxes.shown.size(), 1u);
        // Here the text stops at the error number, with no reason line as the refusals have.
        EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Error Saving Configuration File.\n") + portable() +
                                           QStringLiteral("\n") + QString::number(EFBIG));
        EXPECT_EQ(read(portable()), large);
    }
    // Opening a FIFO that has no writer can block, and /dev/zero never reaches an end, so a plain
    // read to the end would hang on either.
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
        // mkfifo and symlink fail if the name exists, so the file of the previous step goes first.
        QFile::remove(portable());
        const QByteArray name = QFile::encodeName(portable());
        ASSERT_EQ(fifo ? ::mkfifo(name.constData(), 0600) : ::symlink("/dev/zero", name.constData()), 0);
        gSettings = InstrumentSettings{};
        LoadConfiguration();
        EXPECT_EQ(gSettings.IdRange, 0);
        const QByteArray text = saveRun(portable());
        EXPECT_TRUE(text.contains("\r\nVdVolts = -1.250\r\n"));
        // isFile follows links, so isSymLink is also asked to show that the name itself was
        // replaced.
        EXPECT_TRUE(QFileInfo(portable()).isFile() && !QFileInfo(portable()).isSymLink());
    }
}

}  // namespace
