// Host cost of a parameter command: parsing and storing it (NoWait, the gate released
// between iterations as a pump tick would), also with the communication log on (each
// command one line, written out in 64 KiB buffers, into a private state folder), and the
// processor time that a Wait-mode submitter spends while it sleeps until the 125 ms pump
// has applied its command.
#include "bench/NullD2xx.h"
#include "bench/support/BenchMain.h"
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/CommLogM.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/shell/QLXBoxM.h"
#include "qlxbox/windows/ProgramWindows.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace {

void Submit(benchmark::State& state, const QString& text) {
    qlxbox::core::gGate = {qlxbox::core::False, 0, qlxbox::core::DdeNoWait};
    for (auto _ : state) {
        qlxbox::commands::SubmitParameterCommand(text);
        benchmark::DoNotOptimize(qlxbox::core::gSettings);
        qlxbox::core::gGate.Busy = qlxbox::core::False;
        qlxbox::core::gGate.PendingCode = 0;
    }
}

void BM_SubmitRange(benchmark::State& state) { Submit(state, QStringLiteral("IgRange = 2")); }
void BM_SubmitVolts(benchmark::State& state) { Submit(state, QStringLiteral("VdVolts = -1.25")); }
void BM_SubmitSpacedLowerCase(benchmark::State& state) { Submit(state, QStringLiteral("   vdvolts   =   1.234   ")); }

// A command that arrives while one is pending: parsed, then dropped.
void BM_SubmitWhileBusy(benchmark::State& state) {
    qlxbox::core::gGate = {qlxbox::core::True, -1, qlxbox::core::DdeNoWait};
    const QString text = QStringLiteral("VdVolts = -1.25");
    for (auto _ : state) {
        qlxbox::commands::SubmitParameterCommand(text);
        benchmark::DoNotOptimize(qlxbox::core::gGate);
    }
    qlxbox::core::gGate = {};
}

// The log on for the length of one benchmark.
class LogOn {
public:
    explicit LogOn(benchmark::State& state) {
        qputenv("XDG_STATE_HOME", QFile::encodeName(folder_.path()));
        qlxbox::link::SetCommLog(true);
        if (!qlxbox::core::CommLogOn()) state.SkipWithError("the communication log did not open");
    }
    ~LogOn() { qlxbox::link::SetCommLog(false); }

private:
    QTemporaryDir folder_;
};

void BM_SubmitVoltsLogged(benchmark::State& state) {
    LogOn log(state);
    Submit(state, QStringLiteral("VdVolts = -1.25"));
}

void BM_SubmitWhileBusyLogged(benchmark::State& state) {
    LogOn log(state);
    BM_SubmitWhileBusy(state);
}

// A device that takes every byte at once.
const d2xx::D2xxCalls& NullDevice() {
    static const d2xx::D2xxCalls table = benchsupport::NullD2xxCalls();
    return table;
}

// Real time is the pump's period plus the send's waits; processor time is what the
// sleeping submitter and the tick cost the machine.
void BM_WaitModeSubmit(benchmark::State& state) {
    qlxbox::link::InstallD2xxCalls(&NullDevice());
    static int device = 0;
    qlxbox::core::gLink.Handle = &device;
    qlxbox::core::gLink.SettleDelay = 2;
    qlxbox::shell::ConnectProgram();
    qlxbox::commands::StartCommandPump();
    qlxbox::core::gGate = {qlxbox::core::False, 0, qlxbox::core::DdeWait};
    int step = 0;
    for (auto _ : state) {
        qlxbox::commands::SubmitParameterCommand(QStringLiteral("VdVolts = ") + QString::number(++step % 5));
        if (qlxbox::core::gGate.Busy != qlxbox::core::False) state.SkipWithError("the pump did not release the gate");
    }
    qlxbox::commands::StopCommandPump();
    qlxbox::link::InstallD2xxCalls(nullptr);
    qlxbox::core::gLink = {};
    qlxbox::core::gGate = {};
}

BENCHMARK(BM_SubmitRange);
BENCHMARK(BM_SubmitVolts);
BENCHMARK(BM_SubmitSpacedLowerCase);
BENCHMARK(BM_SubmitWhileBusy);
// Bounded, so that the file moves to .1 about once and the folder stays small.
BENCHMARK(BM_SubmitVoltsLogged)->Iterations(200000);
BENCHMARK(BM_SubmitWhileBusyLogged)->Iterations(200000);
BENCHMARK(BM_WaitModeSubmit)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

const qlxbench::BenchProgram qlxbench::kProgram{qlxbench::Application::Widgets};
