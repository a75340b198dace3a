// Takes a PNG of each named window of QLXBox (and of QLXLnk) on a private X server, for a person to look
// at: <window>.png is the window itself, <window>-screen.png the whole screen with it.
//   qlxbox_screenshots OUTDIR [WINDOW...]   (no WINDOW: every window listed below)
// The windows are those of the program's table (ProgramWindowTable()); a window that needs a
// scene to show anything gets one in Windows().
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FrameTapM.h"
#include "qlxbox/link/QLXPktM.h"
#include "qlxbox/link/USBPortM.h"
#include "qlxbox/shell/QLXBoxM.h"
#include "qlxbox/windows/DevInfoF.h"
#include "qlxbox/windows/HelpM.h"
#include "qlxbox/windows/IVSweepF.h"
#include "qlxbox/windows/MonitorF.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/ProtectF.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "qlxbox/windows/QLXTestF.h"
#include "qlxlnk/QLXLnkF.h"
#include "tests/support/Xvfb.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

using Loader = std::function<QWidget&()>;

// The documentation window on the start page that the build installed in build/bin.
QWidget& DocumentationOfThisBuild() {
    qlxbox::core::gIdentity.AppFolder = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/");
    qlxbox::core::gIdentity.AppName = QStringLiteral("QLXBox");
    qlxbox::windows::SetupDocumentation();
    return qlxbox::windows::LoadHelpF();
}

// The monitor after what a user would send on the virtual instrument: a slow scripted
// sine with range changes (one frame altered between encoder and wire, for the red
// mark), then a short exerciser run of the Square wave.
QWidget& MonitorAfterASweep() {
    using namespace qlxbox::core;
    using namespace qlxbox::link;
    using namespace qlxbox::commands;
    using namespace qlxbox::measure;
    using namespace qlxbox::windows;
    gLink.SerialNumber = QStringLiteral("QLXBox Control");
    try {
        OpenDeviceLink();
    } catch (const RunTimeError&) {
    }
    QLXBoxF& main = LoadQLXBoxF();
    gPump.PumpWindow = &main;
    gGate.DdeMode = DdeNoWait;
    auto& monitor = static_cast<MonitorF&>(LoadMonitorF());
    monitor.show();
    if (!QTest::qWaitForWindowExposed(&monitor) || !gLink.Handle) return monitor;
    for (int i = 0; i < 150; ++i) {
        gSettings.IgRange = i / 50;
        gSettings.IdRange = 2 - i / 75;
        gSettings.VdVolts = 4.0 * std::sin(i * 6.28318 / 75);
        EncodeControlFrame();
        if (i == 100) gFrame.Buffer[7] ^= 0x20;
        WriteFrame(FrameOrigin::Pump, gFrame.Buffer.data(), static_cast<std::uint32_t>(gFrame.Count), EncodedMeaning());
        QTest::qWait(30);
    }
    auto& exerciser = static_cast<QLXTestF&>(LoadQLXTestF());
    exerciser.TstOpt[0]->click();
    int pumps = 0;
    QTimer stop;
    stop.setInterval(0);
    QObject::connect(&stop, &QTimer::timeout, [&] {
        if (++pumps == 1500) exerciser.StopBtn->click();
    });
    stop.start();
    exerciser.StartBtn->click();
    QTest::qWait(600);
    return monitor;
}

// The sweep window after a family of three transistor curves on the virtual bench: the
// virtual instrument publishes the box's state, qlxsim-meter reads it as the Id meter
// and takes the gate voltages as the supply.
QWidget& SweepAfterAFamily() {
    using namespace qlxbox::core;
    using namespace qlxbox::link;
    using namespace qlxbox::commands;
    using namespace qlxbox::measure;
    using namespace qlxbox::windows;
    static QProcess meters;
    const QString state = QDir::temp().filePath(QStringLiteral("qlxbox-screenshot-%1.state").arg(getpid()));
    qputenv("QLXSIM_STATE", QFile::encodeName(state));
    meters.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/../sim/qlxsim-meter"));
    meters.setArguments({QStringLiteral("--device"), QStringLiteral("nmos:vth=1.0,k=2e-4,lambda=0.02"),
                         QStringLiteral("--state"), state, QStringLiteral("--listen"), QStringLiteral("id"),
                         QStringLiteral("--listen"), QStringLiteral("gate")});
    meters.start();
    std::map<QString, QString> addresses;
    QElapsedTimer clock;
    clock.start();
    while (addresses.size() < 2 && clock.elapsed() < 10000) {
        if (!meters.canReadLine()) meters.waitForReadyRead(100);
        while (meters.canReadLine()) {
            const QStringList parts = QString::fromUtf8(meters.readLine()).trimmed().split(QLatin1Char(' '));
            if (parts.size() == 2) addresses[parts[0]] = parts[1];
        }
    }
    gLink.SerialNumber = QStringLiteral("QLXBox Control");
    try {
        OpenDeviceLink();
    } catch (const RunTimeError&) {
    }
    QLXBoxF& main = LoadQLXBoxF();
    gPump.PumpWindow = &main;
    gSettings = {1, 1, 0.0, 0.0};
    const auto idMeter =
        std::shared_ptr<platform::Meter>(platform::MakeMeter(addresses[QStringLiteral("id")].toStdString()));
    gSweepMeters = [idMeter] {
        SweepMeters m;
        m.Id = idMeter;
        return m;
    };
    gSweepSetup.VdStart = 0;
    gSweepSetup.VdStop = 3;
    gSweepSetup.VdStep = 0.1;
    gSweepSetup.SettleMs = 0;
    gSweepSetup.OuterAddress = addresses[QStringLiteral("gate")].toStdString();
    gSweepSetup.OuterCommand = "VOLT {value}";
    gSweepSetup.OuterValues = {2, 2.5, 3};
    gSweepSetup.OuterEndCommands = {"VOLT 0"};
    auto& sweep = static_cast<IVSweepF&>(LoadIVSweepF());
    sweep.show();
    sweep.StartBtn->click();
    clock.restart();
    while (sweep.Engine().Running() && clock.elapsed() < 60000) QTest::qWait(20);
    meters.terminate();
    meters.waitForFinished(5000);
    QFile::remove(state);
    return sweep;
}

// Every window of the program's table, by its row's name; the windows that need a scene to
// show anything get it here, the others are shown as built.
const std::map<QString, Loader>& Windows() {
    static const std::map<std::string, Loader> scenes = {
        {"DevInfoF",
         []() -> QWidget& {
             qlxbox::windows::BuildDeviceReport();
             return qlxbox::windows::LoadDevInfoF();
         }},
        {"HelpF", []() -> QWidget& { return DocumentationOfThisBuild(); }},
        {"MonitorF", []() -> QWidget& { return MonitorAfterASweep(); }},
        {"IVSweepF", []() -> QWidget& { return SweepAfterAFamily(); }},
        {"QLXLnkF",
         []() -> QWidget& {
             static auto* window = new qlxlnk::QLXLnkF;
             return *window;
         }},
    };
    static const std::map<QString, Loader> windows = [] {
        std::map<QString, Loader> all;
        for (const qlxbox::config::WindowRow& row : qlxbox::windows::ProgramWindowTable())
            all[QString::fromLatin1(row.Name)] = row.Load;
        for (const auto& [name, scene] : scenes) all[QString::fromStdString(name)] = scene;
        return all;
    }();
    return windows;
}

bool Shoot(const QString& name, QWidget& window, const QDir& out) {
    window.show();
    window.raise();
    if (!QTest::qWaitForWindowExposed(&window, 5000)) return false;
    QTest::qWait(300);  // let the first paints and any re-centring settle
    const bool own = window.grab().save(out.filePath(name + QStringLiteral(".png")));
    const bool screen = window.screen()->grabWindow(0).save(out.filePath(name + QStringLiteral("-screen.png")));
    window.hide();
    return own && screen;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [WINDOW...]\n", argv[0]);
        return 2;
    }
    testsupport::Xvfb xvfb;
    if (!xvfb.started()) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    xvfb.useForThisProcess();
    QApplication app(argc, argv);
    // The pictures show the program's own name and files, not this tool's.
    qlxbox::shell::ResolveAppIdentityFrom(
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/QLXBox")));

    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) return 1;
    QStringList names;
    for (int i = 2; i < argc; ++i) names << QString::fromLocal8Bit(argv[i]);
    if (names.isEmpty())
        for (const auto& entry : Windows()) names << entry.first;

    int failures = 0;
    QTextStream err(stderr);
    for (const QString& name : names) {
        const auto found = Windows().find(name);
        if (found == Windows().end()) {
            err << "unknown window " << name << '\n';
            ++failures;
            continue;
        }
        if (Shoot(name, found->second(), out)) err << out.filePath(name + QStringLiteral(".png")) << '\n';
        else ++failures, err << "could not take " << name << '\n';
    }
    return failures == 0 ? 0 : 1;
}
