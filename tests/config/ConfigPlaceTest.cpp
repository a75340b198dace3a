// Where the configuration file is read and saved: beside the program while its folder
// may be written, otherwise in the user's configuration folder, made private at the
// first save; the file's text is the same in both places.
#include "qlxbox/config/ConfigM.h"
#include "qlxbox/config/ConfigPlace.h"

#include "platform/files/UserFolders.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "tests/support/ScriptedMessageBoxes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <memory>
#include <string>

using namespace qlxbox;

namespace {

// The folder the calls table refuses to let this process write in.
std::string gRefused;

class ConfigPlaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(dir.filePath("lab")));
        gIdentity.AppFolder = dir.filePath("lab") + QLatin1Char('/');
        gIdentity.AppName = QStringLiteral("QLXBox");
        savedXdg = qgetenv("XDG_CONFIG_HOME");
        hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdgHome()));
        gSettings = InstrumentSettings{};
        gLink = DeviceLink{};
        gGate = CommandGate{};
        main = std::make_unique<QLXBoxF>();
        gWindows.Main = main.get();
    }
    void TearDown() override {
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
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static mode_t modeOf(const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    // Saves the settings of one run and returns the text written.
    QByteArray saveRun(const QString& expectedPath) {
        gSettings = InstrumentSettings{2, 1, -1.25, 3};
        gLink.SerialNumber = QStringLiteral("QLXBox Control");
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
    EXPECT_EQ(ConfigurationPath(), user());
    LoadConfiguration();  // the first run: no file, the defaults stay
    EXPECT_EQ(gSettings.IgRange, 0);
    EXPECT_FALSE(QDir(dir.filePath("home")).exists());

    const QByteArray text = saveRun(user());
    EXPECT_TRUE(text.startsWith("[WINDOWS]\r\n"));
    EXPECT_TRUE(text.contains("\r\nIgRange = 2\r\nIdRange = 1\r\nVdVolts = -1.250\r\nDacZero = 3\r\n"));
    EXPECT_EQ(modeOf(dir.filePath("home/.config")), 0700u);
    EXPECT_EQ(modeOf(dir.filePath("home/.config/QLXBox")), 0700u);
    EXPECT_EQ(QDir(dir.filePath("lab")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());

    gSettings = InstrumentSettings{};
    LoadConfiguration();  // the next run reads it back
    EXPECT_EQ(gSettings.IgRange, 2);
    EXPECT_EQ(gSettings.IdRange, 1);
    EXPECT_DOUBLE_EQ(gSettings.VdVolts, -1.25);
}

TEST_F(ConfigPlaceTest, BothPlacesGetTheSameText) {
    const QByteArray inUserFolder = saveRun(user());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("lab/QLXBoxCfg")));
    EXPECT_EQ(saveRun(portable()), inUserFolder);
}

TEST_F(ConfigPlaceTest, AProgramFolderThatCannotBeWrittenSendsTheFileToTheUsersFolder) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath("lab/QLXBoxCfg")));
    gRefused = QFile::encodeName(dir.filePath("lab/QLXBoxCfg")).toStdString();
    platform::FolderCalls calls = platform::RealFolderCalls();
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
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Error Saving Configuration File.\n") + user() +
                                       QStringLiteral("\n") + QString::number(ENOTDIR) + QLatin1Char('\n') + xdgHome() +
                                       QStringLiteral(": Not a directory"));
    EXPECT_FALSE(QDir(dir.filePath("lab/QLXBoxCfg")).exists());
}

}  // namespace
