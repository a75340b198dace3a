// Host cost of parsing and storing one parameter command (NoWait, so no event pumping);
// the gate is released between iterations as a pump tick would.
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/shell/SharedTypes.h"

#include <QString>
#include <benchmark/benchmark.h>

namespace {

void Submit(benchmark::State& state, const QString& text) {
    qlxbox::gGate = {qlxbox::False, 0, qlxbox::DdeNoWait};
    for (auto _ : state) {
        qlxbox::SubmitParameterCommand(text);
        benchmark::DoNotOptimize(qlxbox::gSettings);
        qlxbox::gGate.Busy = qlxbox::False;
        qlxbox::gGate.PendingCode = 0;
    }
}

void BM_SubmitRange(benchmark::State& state) { Submit(state, QStringLiteral("IgRange = 2")); }
void BM_SubmitVolts(benchmark::State& state) { Submit(state, QStringLiteral("VdVolts = -1.25")); }
void BM_SubmitSpacedLowerCase(benchmark::State& state) { Submit(state, QStringLiteral("   vdvolts   =   1.234   ")); }

// A command that arrives while one is pending: parsed, then dropped.
void BM_SubmitWhileBusy(benchmark::State& state) {
    qlxbox::gGate = {qlxbox::True, -1, qlxbox::DdeNoWait};
    const QString text = QStringLiteral("VdVolts = -1.25");
    for (auto _ : state) {
        qlxbox::SubmitParameterCommand(text);
        benchmark::DoNotOptimize(qlxbox::gGate);
    }
    qlxbox::gGate = {};
}

BENCHMARK(BM_SubmitRange);
BENCHMARK(BM_SubmitVolts);
BENCHMARK(BM_SubmitSpacedLowerCase);
BENCHMARK(BM_SubmitWhileBusy);

}  // namespace

BENCHMARK_MAIN();
