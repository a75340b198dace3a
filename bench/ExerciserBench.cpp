// The exerciser's own run loop against the virtual instrument (build/sim/libftd2xx.so,
// its log off): how many whole passes of 1000 frames it streams per second, and how much
// host CPU, over the whole process, each frame costs; with the monitor window closed
// (monitor:0) and open (monitor:1), decoding every frame and drawing as a user sees it,
// and the two paired within one run (monitor:2); likewise with the communication log off
// (log:0), on (log:1, into a private state folder) and paired (log:2).
#include "bench/support/BenchMain.h"
#include "platform/desktop/MessageBox.h"
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/CommLogM.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/windows/MonitorF.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "qlxbox/windows/QLXTestF.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QFile>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <dlfcn.h>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <type_traits>

namespace {

// A box during a run means the run broke; it is counted and answered, never waited on.
class NoBoxes final : public platform::MessageBoxService {
public:
    NoBoxes() { platform::SetMessageBoxService(this); }
    ~NoBoxes() override { platform::SetMessageBoxService(nullptr); }
    platform::MsgAnswer show(const platform::MessageBoxRequest& request) override {
        if (first.empty()) first = (request.title + QStringLiteral(": ") + request.text).toStdString();
        return request.buttons == platform::MsgButtons::Ok ? platform::MsgAnswer::Ok : platform::MsgAnswer::Abort;
    }
    std::string first;
};

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The virtual instrument's entry points, bound straight from the library file.
bool BindVirtualInstrument(d2xx::D2xxCalls& calls, QString& error) {
    const QByteArray path =
        (QCoreApplication::applicationDirPath() + QStringLiteral("/../sim/libftd2xx.so")).toLocal8Bit();
    void* lib = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        error = QString::fromLocal8Bit(dlerror());
        return false;
    }
    const auto bind = [lib](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(lib, name));
        return slot != nullptr;
    };
    const bool all = bind(calls.Open, "FT_Open") && bind(calls.OpenEx, "FT_OpenEx") && bind(calls.Close, "FT_Close") &&
                     bind(calls.ResetDevice, "FT_ResetDevice") && bind(calls.SetLatencyTimer, "FT_SetLatencyTimer") &&
                     bind(calls.SetUSBParameters, "FT_SetUSBParameters") &&
                     bind(calls.SetFlowControl, "FT_SetFlowControl") && bind(calls.Write, "FT_Write") &&
                     bind(calls.GetStatus, "FT_GetStatus") &&
                     bind(calls.CreateDeviceInfoList, "FT_CreateDeviceInfoList") &&
                     bind(calls.GetDeviceInfoDetail, "FT_GetDeviceInfoDetail");
    if (!all) error = QStringLiteral("a D2XX entry point is missing from ") + QString::fromLocal8Bit(path);
    return all;
}

void BM_ExerciserPassVirtualInstrument(benchmark::State& state) {
    using namespace qlxbox::core;
    using namespace qlxbox::link;
    using namespace qlxbox::commands;
    using namespace qlxbox::windows;
    d2xx::D2xxCalls calls;
    QString error;
    if (!BindVirtualInstrument(calls, error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    InstallD2xxCalls(&calls);
    QByteArray serial("QLXBox Control");
    FT_HANDLE handle = nullptr;
    if (calls.OpenEx(serial.data(), d2xx::FT_OPEN_BY_SERIAL_NUMBER, &handle) != d2xx::FT_OK) {
        state.SkipWithError("the virtual instrument did not open");
        InstallD2xxCalls(nullptr);
        return;
    }
    NoBoxes boxes;
    QTemporaryDir stateFolder;
    const std::int64_t log = state.range(2);
    if (log) {
        qputenv("XDG_STATE_HOME", QFile::encodeName(stateFolder.path()));
        SetCommLog(true);
        if (!CommLogOn()) state.SkipWithError("the communication log did not open");
    }
    gSettings = InstrumentSettings{};
    gLink.Handle = handle;
    gGate.DdeMode = DdeNoWait;

    auto main = std::make_unique<QLXBoxF>();
    gWindows.Main = main.get();
    gPump.PumpWindow = main.get();  // the restore at the end of the run shows the voltage there
    QLXTestF window;
    window.TstOpt[static_cast<std::size_t>(state.range(0))]->click();
    std::unique_ptr<MonitorF> monitor;
    if (state.range(1)) {
        monitor = std::make_unique<MonitorF>();
        monitor->show();
    }

    // monitor:2 pairs the two on a shared machine: the monitor stays shown and watches
    // every other pass, so both kinds of pass meet the same load. log:2 switches the log
    // on and off between passes the same way, outside the time measured.
    const bool pairedLog = log == 2;
    const bool paired = state.range(1) == 2 || pairedLog;
    double pairedCpu[2] = {0, 0};
    std::int64_t pairedPasses[2] = {0, 0};
    double lastPump = 0;
    bool watching = true;

    // Each event pump of the run ends one pass: one benchmark iteration per pass. The
    // pass before the first pump warms up and is not counted.
    double cpuStart = 0;
    double cpuEnd = 0;
    std::int64_t passes = 0;
    QTimer pump;
    pump.setInterval(0);
    QObject::connect(&pump, &QTimer::timeout, [&] {
        const double now = ProcessCpuSeconds();
        if (passes == 0) cpuStart = now;
        if (paired) {
            if (passes > 0) {
                pairedCpu[watching] += now - lastPump;
                ++pairedPasses[watching];
            }
            watching = !watching;
            if (pairedLog) SetCommLog(watching);
            else if (watching) AttachFrameObserver(monitor->Model());
            else DetachFrameObserver(monitor->Model());
            lastPump = ProcessCpuSeconds();
        }
        if (state.KeepRunning()) {
            ++passes;
        } else {
            // The restore after the run pumps events too; the count is complete here.
            cpuEnd = ProcessCpuSeconds();
            pump.stop();
            window.StopBtn_Click();
        }
    });
    pump.start();
    window.StartBtn_Click();
    const double cpu = cpuEnd - cpuStart;

    const double frames = static_cast<double>(passes) * SweepLength;
    state.counters["passes_per_s"] = benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kIsRate);
    state.counters["cpu_ns_per_frame"] = frames > 0 ? cpu / frames * 1e9 : 0;
    if (paired && pairedPasses[0] > 0 && pairedPasses[1] > 0) {
        const double off = pairedCpu[0] / static_cast<double>(pairedPasses[0]) / SweepLength * 1e9;
        const double on = pairedCpu[1] / static_cast<double>(pairedPasses[1]) / SweepLength * 1e9;
        state.counters[pairedLog ? "cpu_ns_per_frame_log_off" : "cpu_ns_per_frame_unwatched"] = off;
        state.counters[pairedLog ? "cpu_ns_per_frame_log_on" : "cpu_ns_per_frame_watched"] = on;
        state.counters[pairedLog ? "log_cost_pct" : "monitor_cost_pct"] = (on / off - 1) * 100;
    } else if (monitor && monitor->Model().Frames() < static_cast<std::uint64_t>(frames)) {
        state.SkipWithError("the monitor missed frames");
    }
    if (!boxes.first.empty()) state.SkipWithError(boxes.first.c_str());
    else if (gLink.LastStatus != 0) state.SkipWithError("a write to the virtual instrument failed");

    monitor.reset();
    SetCommLog(false);
    calls.Close(handle);
    gLink = DeviceLink{};
    gWindows = ProgramWindows{};
    gPump = PumpState{};
    InstallD2xxCalls(nullptr);
}
BENCHMARK(BM_ExerciserPassVirtualInstrument)
    ->ArgsProduct({{0, 1, 3}, {0, 1, 2}, {0}})
    ->ArgNames({"table", "monitor", "log"})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExerciserPassVirtualInstrument)
    ->ArgsProduct({{1, 3}, {0}, {1, 2}})
    ->ArgNames({"table", "monitor", "log"})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

const qlxbench::BenchProgram qlxbench::kProgram{qlxbench::Application::Widgets, true};
