// The whole road on the virtual instrument: command texts in, the exact bytes and the
// latched converter words out, read back from the instrument's log.
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/link/USBPortM.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <vector>

namespace {

using namespace qlxbox::core;
using namespace qlxbox::link;
using namespace qlxbox::commands;
using namespace qlxbox::windows;

// Sends four command texts through the running pump to a simulated box and compares the logged
// frames, the latched words and the main window's voltage text with known values. LogOf reads the
// simulator's JSON log back, one operation at a time and in logged order. The log path and the
// program's globals must be set before the link opens, and the pump must be running before
// commands are submitted.
std::vector<QJsonObject> LogOf(const QString& path, const char* op) {
    std::vector<QJsonObject> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return out;
    // An empty piece, such as the one after the last newline, parses to an empty object with no
    // operation name and so is not picked.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value(QStringLiteral("op")).toString() == QLatin1String(op)) out.push_back(o);
    }
    return out;
}

TEST(CommandToBox, CommandTextsReachTheBoxAsTheirFrames) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("sim.log"));
    for (const char* name : {"QLXSIM_DEVICES", "QLXSIM_FAULT", "QLXSIM_CONTROL"}) unsetenv(name);
    setenv("QLXSIM_LOG", log.toLocal8Bit().constData(), 1);
    // Drops a table left by earlier code, so the driver is bound anew with the environment set
    // above.
    InstallD2xxCalls(nullptr);
    gSettings = {2, 2, 0.0, 0.0};
    gGate = {False, 0, DdeWait};
    gLink = {};
    gLink.SerialNumber = QStringLiteral("QLXBox Control");
    gPump = {};
    StartCommandPump();
    OpenDeviceLink();
    ASSERT_NE(gLink.Handle, nullptr);

    // Wait mode with the real timer: each submit returns once its frame has gone out.
    SubmitParameterCommand(QStringLiteral("IgRange = 0"));
    SubmitParameterCommand(QStringLiteral("IdRange = 0"));
    SubmitParameterCommand(QStringLiteral("VdVolts = 1.25"));
    SubmitParameterCommand(QStringLiteral("  vdvolts = -7  "));
    // The window shows the limited value with two decimals, so what the user reads agrees with the
    // -5.0 V that reaches the box.
    EXPECT_EQ(gWindows.Main->VdVolts->text(), QStringLiteral("-5.00"));

    const std::vector<QJsonObject> writes = LogOf(log, "write");
    ASSERT_EQ(writes.size(), 4u);
    // The low digit F is the same in all 27 bytes and goes with both ranges at 0; the high digits
    // carry the voltage code.
    EXPECT_EQ(writes[2].value(QStringLiteral("bytes")).toString(),
              QStringLiteral("1F 3F 2F 6F 0F 4F 0F 4F 2F 6F 2F 6F 2F 6F 2F 6F 2F 6F 0F 4F 2F 6F 0F 4F 0F 4F 5F"));
    const std::vector<QJsonObject> dac = LogOf(log, "dac");
    ASSERT_EQ(dac.size(), 4u);
    // From 0.0025 V per step around 2048: 0 V gives 2048, 1.25 V gives 2548 and -5 V gives 48.
    const int codes[] = {2048, 2048, 2548, 48};
    const int igs[] = {0, 0, 0, 0};
    const int ids[] = {2, 0, 0, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(dac[i].value(QStringLiteral("code")).toInt(), codes[i]) << i;
        EXPECT_EQ(dac[i].value(QStringLiteral("ig")).toInt(), igs[i]) << i;
        EXPECT_EQ(dac[i].value(QStringLiteral("id")).toInt(), ids[i]) << i;
    }
    EXPECT_EQ(dac[3].value(QStringLiteral("volts")).toDouble(), -5.0);

    // The link and the pump are shut down before the window is deleted, and the gate goes back to
    // its defaults for whatever runs next.
    CloseDeviceLink();
    StopCommandPump();
    delete gWindows.Main.data();
    gGate = {};
    unsetenv("QLXSIM_LOG");
}

}  // namespace
