// Windows that a run never showed keep the places they had across a save under a window
// manager: the place the file gave them, or their designed place and size.
#include "platform/desktop/Twips.h"
#include "qlxbox/config/ConfigM.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/windows/HelpF.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "qlxbox/windows/QLXTestF.h"

#include <gtest/gtest.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace qlxbox::core;
using namespace qlxbox::config;
using namespace qlxbox::windows;

namespace {

class NeverShownPlaces : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        gIdentity.AppFolder = dir.path() + QLatin1Char('/');
        gIdentity.AppName = QStringLiteral("QLXBox");
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("QLXBoxCfg")));
    }
    void TearDown() override {
        gWindows = ProgramWindows{};
        gIdentity = AppIdentity{};
    }

    QString path() const { return dir.path() + QStringLiteral("/QLXBoxCfg/QLXBox.cfg"); }
    QByteArray readFile() const {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeFile(const QByteArray& bytes) const {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    // One run as start-up and shut-down make it: fresh windows, the file read, only the
    // main window shown (and framed), the file written. Gives the documentation window's
    // client height after the read.
    int run() {
        auto main = std::make_unique<QLXBoxF>();
        auto test = std::make_unique<QLXTestF>();
        auto help = std::make_unique<HelpF>();
        gWindows.Main = main.get();
        gWindows.Test = test.get();
        gWindows.Help = help.get();
        test->hide();
        help->hide();
        LoadConfiguration();
        main->show();
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && main->frameGeometry() == main->geometry()) QTest::qWait(20);
        EXPECT_NE(main->frameGeometry(), main->geometry()) << "no window manager draws frames";
        EXPECT_FALSE(test->isVisible());
        EXPECT_FALSE(help->isVisible());
        const int helpHeight = help->height();
        SaveConfiguration();
        gWindows = ProgramWindows{};
        return helpHeight;
    }

    QTemporaryDir dir;
};

TEST_F(NeverShownPlaces, WithoutPlacesInTheFileTheDesignedPlacesAreKept) {
    const int designedHeight = HelpF().height();
    EXPECT_EQ(run(), designedHeight);
    const QByteArray first = readFile();
    EXPECT_TRUE(first.contains("\r\nQLXTestF = 0\r\nHelpF = 0\r\n")) << first.toStdString();
    // The next runs read that and keep the design: no zero place, no shrinking height.
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(run(), designedHeight);
        const QByteArray text = readFile();
        EXPECT_TRUE(text.contains("\r\nQLXTestF = 0\r\nHelpF = 0\r\n")) << text.toStdString();
    }
}

TEST_F(NeverShownPlaces, PlacesFromTheFileAreWrittenBackAsTheyWere) {
    const QByteArray windows =
        "[WINDOWS]\r\n"
        "|------| = Visible, Top, Left [, Height, Width]\r\n"
        "QLXBoxF = 1, 1875, 1050\r\n"
        "QLXTestF = 0, 390, 45\r\n"
        "HelpF = 0, 810, 165, 4470, 9330\r\n"
        "\r\n";
    const QByteArray partial =
        "[WINDOWS]\r\n"
        "QLXTestF = 0, 390\r\n"
        "HelpF = 0, 810, 165\r\n";
    writeFile(windows);
    for (int again = 0; again < 3; ++again) {
        run();
        const QByteArray text = readFile();
        EXPECT_TRUE(text.contains("\r\nQLXTestF = 0, 390, 45\r\nHelpF = 0, 810, 165, 4470, 9330\r\n"))
            << text.toStdString();
    }
    writeFile(partial);
    run();
    const QByteArray text = readFile();
    EXPECT_TRUE(text.contains("\r\nQLXTestF = 0, 390\r\nHelpF = 0, 810, 165\r\n")) << text.toStdString();
}

}  // namespace
