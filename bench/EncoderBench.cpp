// Host cost of building and writing control frames: the encoder alone, and one
// exerciser-sized pass of 1000 encodes and 1000 writes through a D2XX table that does
// nothing, so what is measured is our side of the link.
#include "bench/support/BenchMain.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/link/QLXPktM.h"

#include "bench/NullD2xx.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// One pass of a sine sweep over the full scale, as the exerciser's table holds it.
std::vector<double> SinePass() {
    std::vector<double> volts(1000);
    for (std::size_t i = 0; i < volts.size(); ++i)
        volts[i] = 5.0 * std::sin(2.0 * M_PI * static_cast<double>(i) / 1000.0);
    return volts;
}

void SetPerFrameCounters(benchmark::State& state, std::int64_t framesPerIteration) {
    const auto frames = static_cast<double>(state.iterations() * framesPerIteration);
    state.SetItemsProcessed(state.iterations() * framesPerIteration);
    state.counters["frame_time"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EncodeControlFrame(benchmark::State& state) {
    using namespace qlxbox::core;
    using namespace qlxbox::link;
    const std::vector<double> volts = SinePass();
    gSettings = {};
    gSettings.IgRange = 1;
    gSettings.IdRange = 2;
    std::size_t i = 0;
    for (auto _ : state) {
        gSettings.VdVolts = volts[i];
        i = (i + 1) % volts.size();
        EncodeControlFrame();
        benchmark::DoNotOptimize(gFrame.Buffer.data());
        benchmark::ClobberMemory();
    }
    SetPerFrameCounters(state, 1);
}
BENCHMARK(BM_EncodeControlFrame);

void BM_ExerciserPassNullDevice(benchmark::State& state) {
    using namespace qlxbox::core;
    using namespace qlxbox::link;
    const d2xx::D2xxCalls calls = benchsupport::NullD2xxCalls();
    InstallD2xxCalls(&calls);
    const std::vector<double> volts = SinePass();
    gSettings = {};
    FT_HANDLE handle = reinterpret_cast<FT_HANDLE>(static_cast<std::uintptr_t>(0x5A5A));
    FT_DWORD written = 0;
    for (auto _ : state) {
        for (const double v : volts) {
            gSettings.VdVolts = v;
            EncodeControlFrame();
            const FT_STATUS status =
                D2xx().Write(handle, gFrame.Buffer.data(), static_cast<FT_DWORD>(gFrame.Count), &written);
            benchmark::DoNotOptimize(status);
            benchmark::DoNotOptimize(written);
        }
    }
    SetPerFrameCounters(state, static_cast<std::int64_t>(volts.size()));
    InstallD2xxCalls(nullptr);
}
BENCHMARK(BM_ExerciserPassNullDevice)->Unit(benchmark::kMicrosecond);

}  // namespace

const qlxbench::BenchProgram qlxbench::kProgram{};
