// The USB port and the device report through the program's own loader, against the
// virtual instrument on the library search path: what reaches the box is read back
// from the instrument's log.
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/DevInfoM.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/link/QLXPktM.h"
#include "qlxbox/link/USBPortM.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qlxbox::core::gLink;

// Exercises the port and the report directly, with no windows or command pump, and compares the
// simulator's log with the expected calls, statuses and bytes. Each test opens the link through
// gLink, sets a device list or a fault in the environment where it needs one, and sends single
// frames with SendFrame. Ops() gives the bare order of calls, while Log() gives their details.
// Environment and gLink are shared by the whole process, so SetUp and TearDown both reset them.
class UsbSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Forces a new binding, so a table installed by an earlier test does not stand in for the
        // simulated library.
        qlxbox::link::InstallD2xxCalls(nullptr);
        for (const char* name : {"QLXSIM_DEVICES", "QLXSIM_FAULT", "QLXSIM_CONTROL"}) unsetenv(name);
        setenv("QLXSIM_LOG", LogPath().toLocal8Bit().constData(), 1);
        gLink = qlxbox::core::DeviceLink{};
        gLink.SerialNumber = QStringLiteral("QLXBox Control");
    }
    void TearDown() override {
        // The handle must be closed before gLink is overwritten, or nothing would be left to close
        // it with.
        if (gLink.Handle) qlxbox::link::CloseDeviceLink();
        gLink = qlxbox::core::DeviceLink{};
        for (const char* name : {"QLXSIM_LOG", "QLXSIM_DEVICES", "QLXSIM_FAULT"}) unsetenv(name);
    }

    QString LogPath() const { return dir_.filePath(QStringLiteral("sim.log")); }

    // An empty op, the default, returns all entries in order; otherwise only those of that
    // operation. A missing log file counts as an empty log.
    std::vector<QJsonObject> Log(const QString& op = {}) const {
        std::vector<QJsonObject> out;
        QFile file(LogPath());
        if (!file.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            // A line that is not valid JSON gives an empty object. It is reported here, since a
            // filtered read would simply skip it.
            EXPECT_FALSE(o.isEmpty()) << line.toStdString();
            if (op.isEmpty() || o.value(QStringLiteral("op")).toString() == op) out.push_back(o);
        }
        return out;
    }
    std::vector<std::string> Ops() const {
        std::vector<std::string> out;
        for (const QJsonObject& o : Log()) out.push_back(o.value(QStringLiteral("op")).toString().toStdString());
        return out;
    }
    void ClearLog() const { QFile::remove(LogPath()); }

    // Puts the settings into gSettings, encodes them and sends the result past the pump. Encoding
    // comes first because the buffer and count are then read from gFrame. Returns the send's own
    // status.
    static std::int32_t SendFrame(int ig, int id, double volts) {
        qlxbox::core::gSettings = qlxbox::core::InstrumentSettings{ig, id, volts, 0.0};
        qlxbox::link::EncodeControlFrame();
        return qlxbox::link::SendControlFrame(qlxbox::core::gFrame.Buffer.data(),
                                              static_cast<std::int16_t>(qlxbox::core::gFrame.Count - 1),
                                              qlxbox::link::EncodedMeaning());
    }

    // A key that is absent gives -12345, so it cannot pass for the many expected zeros.
    static int Int(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toInt(-12345); }
    static std::string Text(const QJsonObject& o, const char* key) {
        return o.value(QLatin1String(key)).toString().toStdString();
    }

    QTemporaryDir dir_;
};

// Fixes the exact order of the opening calls and their arguments, then shows that closing uses the
// same handle.
TEST_F(UsbSim, OpeningConfiguresTheDeviceBySerialNumber) {
    qlxbox::link::OpenDeviceLink();
    ASSERT_NE(gLink.Handle, nullptr);
    EXPECT_EQ(gLink.LastStatus, 0);
    // Taken now because CloseDeviceLink() sets gLink.Handle to null, and the close entry is
    // compared with it afterwards.
    const long long handle = static_cast<long long>(reinterpret_cast<std::intptr_t>(gLink.Handle));

    EXPECT_EQ(Ops(), (std::vector<std::string>{"openex", "reset", "latency", "usb", "flow"}));
    const std::vector<QJsonObject> log = Log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(Text(log[0], "serial"), "QLXBox Control");
    // In D2XX, flag 1 makes the open call look the device up by serial number.
    EXPECT_EQ(Int(log[0], "flags"), 1);
    // A handle can need 64 bits, so it is read with toInteger() and not with the int helper.
    EXPECT_EQ(log[0].value(QStringLiteral("handle")).toInteger(), handle);
    EXPECT_EQ(Int(log[2], "ms"), 2);
    EXPECT_EQ(Int(log[3], "in"), 65536);
    EXPECT_EQ(Int(log[3], "out"), 65536);
    EXPECT_EQ(Int(log[4], "flow"), 0);
    EXPECT_EQ(Int(log[4], "xon"), 0);
    EXPECT_EQ(Int(log[4], "xoff"), 0);
    for (const QJsonObject& o : log) EXPECT_EQ(Int(o, "status"), 0);

    ClearLog();
    qlxbox::link::CloseDeviceLink();
    EXPECT_EQ(gLink.Handle, nullptr);
    ASSERT_EQ(Ops(), std::vector<std::string>{"close"});
    EXPECT_EQ(Log()[0].value(QStringLiteral("handle")).toInteger(), handle);
}

// Sends two frames that differ in both ranges and in voltage, and follows them from the bytes to
// the latched values.
TEST_F(UsbSim, TheWorkedExamplesReachTheConverterAndTheRangeLines) {
    qlxbox::link::OpenDeviceLink();
    ASSERT_NE(gLink.Handle, nullptr);
    ClearLog();

    EXPECT_EQ(SendFrame(2, 2, 0.0), 0);
    EXPECT_EQ(SendFrame(0, 0, 1.25), 0);

    const std::vector<QJsonObject> writes = Log(QStringLiteral("write"));
    ASSERT_EQ(writes.size(), 2u);
    // The twelve pairs after 15 35 read 1 and then eleven zeros: 0x800 = 2048, or 0 V. The low
    // digit is 5 with both ranges at 2, and F in the next frame with both at 0.
    EXPECT_EQ(Text(writes[0], "bytes"),
              "15 35 25 65 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 55");
    EXPECT_EQ(Text(writes[1], "bytes"),
              "1F 3F 2F 6F 0F 4F 0F 4F 2F 6F 2F 6F 2F 6F 2F 6F 2F 6F 0F 4F 2F 6F 0F 4F 0F 4F 5F");
    for (const QJsonObject& w : writes) {
        EXPECT_EQ(Int(w, "written"), 27);
        EXPECT_EQ(Int(w, "status"), 0);
    }

    const std::vector<QJsonObject> dac = Log(QStringLiteral("dac"));
    ASSERT_EQ(dac.size(), 2u);
    EXPECT_EQ(Int(dac[0], "code"), 2048);
    // The default of -99 keeps a missing voltage from passing as 0.0.
    EXPECT_EQ(dac[0].value(QStringLiteral("volts")).toDouble(-99), 0.0);
    EXPECT_EQ(Int(dac[0], "ig"), 2);
    EXPECT_EQ(Int(dac[0], "id"), 2);
    EXPECT_EQ(Int(dac[1], "code"), 2548);
    EXPECT_EQ(dac[1].value(QStringLiteral("volts")).toDouble(-99), 1.25);
    EXPECT_EQ(Int(dac[1], "ig"), 0);
    EXPECT_EQ(Int(dac[1], "id"), 0);

    // Each send: the write and its word, the drain's poll that finds the queue empty,
    // then the final poll after the trailing wait.
    const std::vector<std::string> perSend = {"write", "dac", "getstatus", "getstatus"};
    std::vector<std::string> expected = perSend;
    expected.insert(expected.end(), perSend.begin(), perSend.end());
    EXPECT_EQ(Ops(), expected);
}

// The simulated queue loses 10 bytes per poll: 27 bytes read as 17, 7 and then 0. The second 0 is
// the final poll made after the drain has ended.
TEST_F(UsbSim, ASlowQueueIsPolledUntilEmpty) {
    qlxbox::link::OpenDeviceLink();
    ASSERT_NE(gLink.Handle, nullptr);
    ClearLog();
    setenv("QLXSIM_FAULT", "slowdrain=10", 1);
    EXPECT_EQ(SendFrame(2, 2, 0.0), 0);
    std::vector<int> tx;
    for (const QJsonObject& o : Log(QStringLiteral("getstatus"))) tx.push_back(Int(o, "tx"));
    EXPECT_EQ(tx, (std::vector<int>{17, 7, 0, 0}));
}

// The send gives up after at least 2000 ms and returns 18, which is also kept in LastStatus.
TEST_F(UsbSim, AQueueThatNeverDrainsFailsTheSendAfterTheBound) {
    qlxbox::link::OpenDeviceLink();
    ASSERT_NE(gLink.Handle, nullptr);
    setenv("QLXSIM_FAULT", "txstuck", 1);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(SendFrame(2, 2, 0.0), 18);
    EXPECT_EQ(gLink.LastStatus, 18);
    EXPECT_GE(clock.elapsed(), 2000);
    const std::vector<QJsonObject> polls = Log(QStringLiteral("getstatus"));
    ASSERT_FALSE(polls.empty());
    // The last poll itself succeeded and still saw all 27 bytes, so the failure comes from the
    // time limit and not from the status call.
    EXPECT_EQ(Int(polls.back(), "tx"), 27);
    EXPECT_EQ(Int(polls.back(), "status"), 0);
}

// The sequence stops at the first failing step: the usb and flow calls are not made. The handle
// stays open and LastStatus holds that step's status, 4.
TEST_F(UsbSim, AFailingConfigurationStepKeepsTheDeviceOpen) {
    setenv("QLXSIM_FAULT", "fail=latency", 1);
    qlxbox::link::OpenDeviceLink();
    EXPECT_NE(gLink.Handle, nullptr);
    EXPECT_EQ(gLink.LastStatus, 4);
    EXPECT_EQ(Ops(), (std::vector<std::string>{"openex", "reset", "latency"}));
}

// The failed opening leaves status 2, D2XX's "device not found". A later send returns 1, its
// "invalid handle", and nothing is written.
TEST_F(UsbSim, AMissingDeviceLeavesTheLinkClosed) {
    setenv("QLXSIM_DEVICES", "none", 1);
    qlxbox::link::OpenDeviceLink();
    EXPECT_EQ(gLink.Handle, nullptr);
    EXPECT_EQ(gLink.LastStatus, 2);
    EXPECT_EQ(SendFrame(2, 2, 0.0), 1);
    EXPECT_TRUE(Log(QStringLiteral("write")).empty());
}

TEST_F(UsbSim, TheDeviceReportListsTheInstrumentsOfSeveralDevices) {
    // The entries cover an ID with and without the 0x prefix, an omitted or empty ID that falls
    // back to 04036001, a serial of 16 characters printed whole, and a description whose outer
    // blanks are trimmed. The unsupported OTHER1 is left out, yet the numbering keeps its place:
    // Dev #1 is followed by Dev #3.
    setenv("QLXSIM_DEVICES",
           "QLXBox Control;OTHER1|Some FT2232|04036014;Box B|Second box|0x04036010;ABCDEFGHIJKLMNOP|  padded  |", 1);
    EXPECT_EQ(qlxbox::link::DeviceReportText().toStdString(),
              " Number of FTDI devices detected: 4\r\n"
              " Supported devices follow:\r\n"
              "\r\n"
              "  Dev #1\r\n"
              "    Flags        = 0\r\n"
              "    Type         = 5\r\n"
              "    ID           = 0x04036001\r\n"
              "    LocId        = 0x00000101\r\n"
              "    SerialNumber = QLXBox Control\r\n"
              "    Description  = QLXBox Control\r\n"
              "    Handle       = 0\r\n"
              "\r\n"
              "  Dev #3\r\n"
              "    Flags        = 0\r\n"
              "    Type         = 6\r\n"
              "    ID           = 0x04036010\r\n"
              "    LocId        = 0x00000103\r\n"
              "    SerialNumber = Box B\r\n"
              "    Description  = Second box\r\n"
              "    Handle       = 0\r\n"
              "\r\n"
              "  Dev #4\r\n"
              "    Flags        = 0\r\n"
              "    Type         = 5\r\n"
              "    ID           = 0x04036001\r\n"
              "    LocId        = 0x00000104\r\n"
              "    SerialNumber = ABCDEFGHIJKLMNOP\r\n"
              "    Description  = padded\r\n"
              "    Handle       = 0\r\n");
    // Details are read for all four devices, including the one the report then leaves out.
    EXPECT_EQ(Log(QStringLiteral("detail")).size(), 4u);
}

// An open device shows flag 1 and its handle in decimal, where a closed one shows 0 for both.
TEST_F(UsbSim, TheDeviceReportShowsAnOpenDevicesFlagsAndHandle) {
    qlxbox::link::OpenDeviceLink();
    ASSERT_NE(gLink.Handle, nullptr);
    const std::string handle = std::to_string(reinterpret_cast<std::intptr_t>(gLink.Handle));
    const std::string r = qlxbox::link::DeviceReportText().toStdString();
    EXPECT_NE(r.find("    Flags        = 1\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("    Handle       = " + handle + "\r\n"), std::string::npos) << r;
}

// With no devices the report ends after its two header lines, without the blank line that comes
// before a device block.
TEST_F(UsbSim, NoDevicesGivesTheHeaderOnly) {
    setenv("QLXSIM_DEVICES", "none", 1);
    EXPECT_EQ(qlxbox::link::DeviceReportText().toStdString(),
              " Number of FTDI devices detected: 0\r\n Supported devices follow:\r\n");
}

}  // namespace
