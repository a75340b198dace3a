#include "qlxbox/shell/QLXBoxM.h"

#include "platform/desktop/ExecutablePath.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/TerminationSignals.h"
#include "platform/desktop/WindowList.h"
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/commands/DdeEndpoint.h"
#include "qlxbox/config/ConfigM.h"
#include "qlxbox/core/LogSinkM.h"
#include "qlxbox/core/ProtectM.h"
#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/core/StringM.h"
#include "qlxbox/link/CommLogM.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/link/USBPortM.h"
#include "qlxbox/measure/MeasureM.h"
#include "qlxbox/shell/EXITM.h"
#include "qlxbox/windows/DevInfoF.h"
#include "qlxbox/windows/HelpM.h"
#include "qlxbox/windows/IVSweepF.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "qlxbox/windows/QLXTestF.h"

#include <QCoreApplication>
#include <memory>
#include <string>

namespace qlxbox::shell {
using windows::ProgramWindowTable;

using core::CommLogOn;
using core::FindLastOf;
using core::RunTimeError;
namespace commlog = core::commlog;
using commands::ApplyStoredSettings;
using commands::AskRunningInstanceToActivate;
using commands::gDeferredRequests;
using commands::gLoadParameterView;
using commands::gShowDdeMode;
using commands::ParameterViewPointer;
using commands::SetDdeMode;
using commands::StartCommandPump;
using commands::StartDdeEndpoint;
using commands::StopCommandPump;
using commands::StopDdeEndpoint;
using config::gConfigPeers;
using config::LoadConfiguration;
using config::SaveConfiguration;
using config::WindowRow;
using core::gIdentity;
using core::gLink;
using core::gMeterSettings;
using core::gProtection;
using core::gShowCommLog;
using link::CloseCommLog;
using link::CloseDeviceLink;
using link::OpenDeviceLink;
using link::UsbDriver;
using link::UsbDriverChoice;
using measure::Amplifier;
using measure::ApplyMeterSettings;
using measure::gExerciserRunning;
using measure::MeasureSettingsOf;
using measure::ProgramMeter;
using measure::SweepMeters;
using measure::TakeMeasureQuery;
using windows::BuildDeviceReport;
using windows::CloseDocumentation;
using windows::IVSweepF;
using windows::LoadQLXBoxF;
using windows::MainWindowTitle;
using windows::QLXBoxF;
using windows::QLXTestF;
namespace RunStates = windows::RunStates;
using windows::gSweepMeters;
using windows::gUnloadProgram;
using windows::gWindows;
using windows::SetupDocumentation;

namespace {

using commlog::AppendQuoted;
using commlog::BeginLine;
using commlog::Write;

platform::WindowList& DesktopWindows() {
    static const std::unique_ptr<platform::WindowList> list = platform::OpenWindowList();
    return *list;
}

// Set once the configuration has been read: from then on a stop saves what the user set;
// before, a save would write the defaults over a file that has not been read yet.
bool gConfigurationRead = false;

// A logout, a service manager or a terminal stops the program the way its close box does,
// so the configuration is saved. Installed before the endpoint exists, so that a stop at
// any later moment removes the socket and its lock.
void CloseOnTerminationSignals() {
    auto* stopSignals = new platform::TerminationSignals(QCoreApplication::instance());
    QObject::connect(stopSignals, &platform::TerminationSignals::received, [] {
        if (!gConfigurationRead) {
            StopDdeEndpoint();
            EndProgram(0);
        }
        if (gWindows.Main) gWindows.Main->close();
    });
}

const char* AnswerName(platform::MsgAnswer answer) {
    switch (answer) {
    case platform::MsgAnswer::Ok: return "OK";
    case platform::MsgAnswer::Abort: return "Abort";
    case platform::MsgAnswer::Retry: return "Retry";
    case platform::MsgAnswer::Ignore: return "Ignore";
    case platform::MsgAnswer::Start: return "Start";
    case platform::MsgAnswer::Cancel: return "Cancel";
    }
    return "?";
}

void RaiseMainWindow() {
    QLXBoxF* window = gWindows.Main;
    // A window that start-up has not shown yet stays hidden; start-up shows it.
    if (!window || (!window->isVisible() && !window->isMinimized())) return;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

// Every dialog's answer, for the communication log, with the dialog's title and text.
void LogDialogAnswer(const QString& title, const QString& text, const char* answer) {
    if (!CommLogOn()) return;
    std::string& line = BeginLine("dialog ");
    AppendQuoted(line, title);
    line += ' ';
    AppendQuoted(line, text);
    line += " answer=";
    line += answer;
    Write(line);
}

}  // namespace

void ConnectProgram() {
    gLoadParameterView = [] { return ParameterViewPointer(&LoadQLXBoxF()); };
    gShowDdeMode = [](std::int32_t mode) {
        if (gWindows.Main) gWindows.Main->ShowDdeMode(mode);
    };
    gConfigPeers.Windows = ProgramWindowTable();
    gConfigPeers.SetDdeMode = &SetDdeMode;
    gShowCommLog = [](bool on) {
        if (gWindows.Main) gWindows.Main->ShowCommLog(on);
    };
    platform::SetMessageBoxAnswerObserver([](const platform::MessageBoxRequest& box, platform::MsgAnswer answer) {
        LogDialogAnswer(box.title, box.text, AnswerName(answer));
    });
    gDeferredRequests = &TakeMeasureQuery;
    gSweepMeters = [] {
        SweepMeters meters;
        meters.Id = ProgramMeter(Amplifier::Id);
        meters.Ig = ProgramMeter(Amplifier::Ig);
        meters.Settings = MeasureSettingsOf(gMeterSettings);
        return meters;
    };
    gExerciserRunning = [] {
        const auto* exerciser = qobject_cast<QLXTestF*>(gWindows.Test.data());
        return exerciser && exerciser->RunState != RunStates::Idle;
    };
    gUnloadProgram = [] {
        ShutdownProgram();
        EndProgram(0);
    };
}

void StartProgram() {
    ActivateRunningInstance(MainWindowTitle);
    InitializeProgram();
    ApplyStoredSettings();
    LoadQLXBoxF().show();
}

void InitializeProgram() {
    ConnectProgram();
    ResolveAppIdentity();
    // The companion windows are built on first use: when shown, by the menu or by the
    // configuration file, or when something needs them.
    StartCommandPump();
    CloseOnTerminationSignals();
    StartDdeEndpoint(&RaiseMainWindow);
    BuildDeviceReport();
    SetupDocumentation();
    LoadConfiguration();
    ApplyMeterSettings();
    // The scan above ran before the file could name a driver; a file that names one gets
    // a scan through it.
    if (UsbDriverChoice() != UsbDriver::Auto) BuildDeviceReport();
    LoadQLXBoxF().ShowVdLimit(gProtection.VdLimit);
    gConfigurationRead = true;
    ConnectInstrument();
}

void ShutdownProgram() {
    // A run under way ends first: its samples are not the user's setting.
    if (auto* exerciser = qobject_cast<QLXTestF*>(gWindows.Test.data())) exerciser->EndRunNow();
    // So does a sweep, the box put back; points not saved go to a file of their own.
    if (auto* sweep = qobject_cast<IVSweepF*>(gWindows.Sweep.data())) sweep->EndForExit();
    SaveConfiguration();
    CloseDeviceLink();
    for (const WindowRow& row : ProgramWindowTable()) {
        QWidget* window = row.Built();
        if (row.ClosedAtShutDown && window) window->close();
    }
    CloseDocumentation();
    StopCommandPump();
    StopDdeEndpoint();
    CloseCommLog();
}

void ResolveAppIdentityFrom(const QString& executablePath) {
    const std::int32_t p = FindLastOf(executablePath, QStringLiteral("/"));
    gIdentity.AppFolder = executablePath.left(p);
    gIdentity.AppName = executablePath.mid(p);
    const std::int32_t q = FindLastOf(gIdentity.AppName, QStringLiteral("."));
    if (q != 0) gIdentity.AppName = gIdentity.AppName.left(q - 1);
}

void ResolveAppIdentity() { ResolveAppIdentityFrom(platform::ExecutablePath()); }

std::uintptr_t FindWindowByTitle(const QString& title) { return DesktopWindows().findByTitle(title); }

void ActivateRunningInstance(const QString& title) {
    if (DesktopWindows().available()) {
        const std::uintptr_t window = FindWindowByTitle(title);
        if (window != 0) {
            DesktopWindows().activate(window);
            EndProgram(0);
        }
    }
    // A live endpoint of the same user is the running instance: without a window list,
    // and while the first instance is still starting, its window is not listed yet.
    if (AskRunningInstanceToActivate()) EndProgram(0);
}

void ConnectInstrument() {
    if (gLink.SerialNumber.isEmpty()) gLink.SerialNumber = QStringLiteral("QLXBox Control");
    bool opened = false;
    try {
        OpenDeviceLink();
        opened = gLink.Handle != nullptr && gLink.LastStatus == 0;
    } catch (const RunTimeError&) {
        // A missing driver library is one more way for the interface not to be found.
    }
    if (!opened) {
        platform::ShowMessageBox({QStringLiteral("QLXBox Interface Not Found"), QStringLiteral("QLXBox"),
                                  platform::MsgButtons::Ok, platform::MsgIcon::Information, platform::MsgAnswer::Ok});
    }
}

}  // namespace qlxbox::shell
