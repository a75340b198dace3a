// Time from a command to its frame: a NoWait command submitted at a random moment of the
// 125 ms pump period, measured until the frame's write reaches the D2XX library. Reports
// the median, the 99th percentile and the maximum over all iterations.
#include "bench/NullD2xx.h"
#include "bench/support/BenchMain.h"
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/shell/QLXBoxM.h"
#include "qlxbox/windows/ProgramWindows.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point gLastWrite;
int gWrites = 0;

FT_STATUS TimedWrite(FT_HANDLE, void*, FT_DWORD n, FT_DWORD* written) {
    gLastWrite = Clock::now();
    ++gWrites;
    *written = n;
    return 0;
}
const d2xx::D2xxCalls& TimedDevice() {
    static const d2xx::D2xxCalls table = [] {
        d2xx::D2xxCalls t = benchsupport::NullD2xxCalls();
        t.Write = &TimedWrite;
        return t;
    }();
    return table;
}

// Sleeps in the event loop, so the pump's timer keeps running meanwhile.
void Sleep(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Pumps events until the next frame has been written, or a second has passed.
bool WaitForWrite(int writesBefore) {
    QDeadlineTimer deadline(1000);
    while (gWrites == writesBefore && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return gWrites != writesBefore;
}

void BM_CommandToFrame(benchmark::State& state) {
    qlxbox::link::InstallD2xxCalls(&TimedDevice());
    static int device = 0;
    qlxbox::core::gLink.Handle = &device;
    qlxbox::core::gLink.SettleDelay = 2;
    qlxbox::core::gGate = {qlxbox::core::False, 0, qlxbox::core::DdeNoWait};
    qlxbox::shell::ConnectProgram();
    qlxbox::commands::StartCommandPump();
    std::vector<double> samples;
    int step = 0;
    for (auto _ : state) {
        Sleep(QRandomGenerator::global()->bounded(qlxbox::commands::PumpPeriodMs));
        const int before = gWrites;
        const Clock::time_point submitted = Clock::now();
        qlxbox::commands::SubmitParameterCommand(QStringLiteral("VdVolts = ") + QString::number(++step % 5));
        if (!WaitForWrite(before)) {
            state.SkipWithError("no frame within a second");
            break;
        }
        const std::chrono::duration<double> latency = gLastWrite - submitted;
        state.SetIterationTime(latency.count());
        samples.push_back(latency.count() * 1e3);
    }
    qlxbox::commands::StopCommandPump();
    qlxbox::link::InstallD2xxCalls(nullptr);
    qlxbox::core::gLink = {};
    qlxbox::core::gGate = {};
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    const auto rank = [&](double p) {
        const size_t index = static_cast<size_t>(p * static_cast<double>(samples.size()) + 0.999999) - 1;
        return samples[std::min(index, samples.size() - 1)];
    };
    state.counters["median_ms"] = rank(0.50);
    state.counters["p99_ms"] = rank(0.99);
    state.counters["max_ms"] = samples.back();
}

BENCHMARK(BM_CommandToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

const qlxbench::BenchProgram qlxbench::kProgram{qlxbench::Application::Widgets};
