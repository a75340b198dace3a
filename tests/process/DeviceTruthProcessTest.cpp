// The real QLXBox on the virtual instrument tells a script the truth about the box: no
// device, a pulled cable and a short write are answered with the reason in Wait mode and
// shown by Device?, and the read-out carries its red mark until the box takes a frame in
// full again, through a plug-in and Initialize.
#include "tests/process/QLXBoxProcess.h"

#include "tests/support/Xvfb.h"

#include <xcb/xcb.h>
#include <QStandardPaths>
#include <cstdlib>
#include <memory>

namespace {

using processtest::QLXBoxProcess;

const QByteArray NotOpen = "ERR device: not open\n";

TEST_F(QLXBoxProcess, WithNoDeviceDeviceSaysSoAndAWaitModeCommandIsNotOpen) {
    extraEnv_.insert("QLXSIM_DEVICES", "none");
    start();
    ASSERT_FALSE(HasFatalFailure());
    // "QLXBox Interface Not Found" is on the screen; the endpoint serves meanwhile.
    const QByteArray device = request("Device?");
    EXPECT_TRUE(device.startsWith("Device = 0; Driver = ")) << device.toStdString();
    EXPECT_TRUE(device.endsWith("; Serial = QLXBox Control; LastStatus = 0; LastWritten = none; Pump = running\n"))
        << device.toStdString();
    EXPECT_EQ(request("VdVolts = 1.1"), NotOpen);
    // The setting is held, and the queries answer it: Device? tells that no box has it.
    EXPECT_EQ(request("VdVolts?"), "VdVolts = 1.100\n");
    EXPECT_EQ(request("IgRange = 2"), NotOpen);
    EXPECT_EQ(request("State?"), "IgRange = 2; IdRange = 0; VdVolts = 1.100; Busy = 0\n");
    EXPECT_EQ(stop(), 0);
}

TEST_F(QLXBoxProcess, AShortWriteIsAnsweredWithTheBytesTheBoxTook) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(waitForDacWords(5).size(), 5u);
    EXPECT_EQ(request("VdVolts = 0.7"), "OK\n");
    setFaults("shortwrite=10");
    EXPECT_EQ(request("VdVolts = -2.5"), "ERR device: wrote 10 of 27 bytes\n");
    EXPECT_TRUE(request("Device?").endsWith("; LastStatus = 0; LastWritten = 10 of 27; Pump = running\n"));
    // The box holds the last frame it took whole.
    EXPECT_EQ(request("VdVolts?"), "VdVolts = 0.700\n");
    EXPECT_EQ(dacWords().back().value("code").toInt(), 2328);
    setFaults("");
    EXPECT_EQ(request("VdVolts = -2.5"), "OK\n");
    EXPECT_EQ(request("VdVolts?"), "VdVolts = -2.500\n");
}

// The same under a real X server, where the window can be looked at and its menu used.
class QLXBoxOnX : public QLXBoxProcess {
protected:
    void SetUp() override {
        QLXBoxProcess::SetUp();
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/deps.sh installs both)";
        xvfb_ = std::make_unique<testsupport::Xvfb>();
        ASSERT_TRUE(xvfb_->started());
        extraEnv_.insert("QT_QPA_PLATFORM", "xcb");
        extraEnv_.insert("DISPLAY", xvfb_->display());
        x_ = xcb_connect(xvfb_->display().toLocal8Bit().constData(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(x_), 0);
    }
    void TearDown() override {
        QLXBoxProcess::TearDown();
        if (x_) xcb_disconnect(x_);
    }

    QString xdotool(const QStringList& args) {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", xvfb_->display());
        tool.setProcessEnvironment(env);
        tool.start("xdotool", args);
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    QString mainWindow() {
        for (int i = 0; i < 200; ++i) {
            const QString id = xdotool({"search", "--onlyvisible", "--name", "^QLXBox - Set Parameters$"})
                                   .section(QLatin1Char('\n'), 0, 0);
            if (!id.isEmpty()) return id;
            QThread::msleep(50);
        }
        return {};
    }

    // Pixels of the window in the read-out's mark colour (pure red; nothing else in the
    // window has it).
    int markPixels(const QString& window) {
        const auto id = static_cast<xcb_window_t>(window.toULong());
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(x_, xcb_get_geometry(x_, id), nullptr);
        if (!geometry) return -1;
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            x_, xcb_get_image(x_, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, geometry->width, geometry->height, ~0u),
            nullptr);
        std::free(geometry);
        if (!image) return -1;
        const std::uint8_t* data = xcb_get_image_data(image);
        const int length = xcb_get_image_data_length(image);
        int red = 0;
        // 32 bits a pixel at depth 24, blue first.
        for (int i = 0; i + 3 < length; i += 4)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 255) ++red;
        std::free(image);
        return red;
    }

    // Waits until the window has drawn the mark, or has drawn it away.
    bool waitForMark(const QString& window, bool shown) {
        for (int i = 0; i < 100; ++i) {
            if ((markPixels(window) > 0) == shown) return true;
            QThread::msleep(50);
        }
        return false;
    }

    QByteArray waitForDevice(const QByteArray& ending) {
        QByteArray answer;
        for (int i = 0; i < 100 && !(answer = request("Device?")).endsWith(ending); ++i) QThread::msleep(50);
        return answer;
    }

    std::unique_ptr<testsupport::Xvfb> xvfb_;
    xcb_connection_t* x_ = nullptr;
};

TEST_F(QLXBoxOnX, APulledCableMarksTheReadOutUntilTheBoxTakesAFrameAfterInitialize) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(waitForDacWords(5).size(), 5u);
    const QString window = mainWindow();
    ASSERT_FALSE(window.isEmpty());
    EXPECT_EQ(request("VdVolts = 0.05"), "OK\n");
    ASSERT_TRUE(waitForMark(window, false));
    EXPECT_EQ(markPixels(window), 0);

    setFaults("unplugged");
    EXPECT_EQ(request("VdVolts = 1.5"), "ERR device: I/O error\n");
    EXPECT_TRUE(request("Device?").endsWith("; LastStatus = 4; LastWritten = 0 of 27; Pump = running\n"));
    EXPECT_EQ(request("VdVolts?"), "VdVolts = 0.050\n") << "the box holds what it took last";
    EXPECT_TRUE(waitForMark(window, true)) << "the read-out shows that the box did not take 1.50";

    // Plugged in again, then Configuration > Initialize USB Devices from the keyboard.
    setFaults("");
    xdotool({"windowfocus", "--sync", window});
    xdotool({"key", "--clearmodifiers", "alt+c"});
    QThread::msleep(300);
    xdotool({"key", "i"});
    const QByteArray device = waitForDevice("; LastWritten = none; Pump = running\n");
    EXPECT_TRUE(device.startsWith("Device = 1; ")) << device.toStdString();
    EXPECT_TRUE(device.endsWith("; LastStatus = 0; LastWritten = none; Pump = running\n")) << device.toStdString();
    // The re-powered box holds nothing QLXBox sent: the read-out keeps its mark.
    QThread::msleep(300);
    EXPECT_GT(markPixels(window), 0);

    EXPECT_EQ(request("VdVolts = 1.5"), "OK\n");
    EXPECT_TRUE(waitForMark(window, false)) << "a frame taken in full takes the mark away";
    EXPECT_TRUE(request("Device?").endsWith("; LastStatus = 0; LastWritten = 27 of 27; Pump = running\n"));
    EXPECT_EQ(dacWords().back().value("code").toInt(), 2648);
    EXPECT_EQ(stop(), 0);
}

}  // namespace
