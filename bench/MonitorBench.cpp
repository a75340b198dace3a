// The monitor's own cost, without the instrument: one frame recorded by the model
// (decoding its 27 bytes as the box does, the ring bucket, the last frame), the tap's
// write with and without an observer, and the plot's columns for the longest span.
#include "bench/support/BenchMain.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FrameTapM.h"
#include "qlxbox/link/QLXPktM.h"
#include "qlxbox/windows/MonitorM.h"

#include "bench/NullD2xx.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// The 1000 frames of a full-scale sine pass, encoded once.
std::vector<qlxbox::core::ControlFrame> SineFrames() {
    std::vector<qlxbox::core::ControlFrame> frames;
    for (int i = 0; i < 1000; ++i) {
        qlxbox::core::gSettings.VdVolts = 5.0 * std::sin(2.0 * M_PI * i / 1000.0);
        qlxbox::link::EncodeControlFrame();
        frames.push_back(qlxbox::core::gFrame);
    }
    qlxbox::core::gSettings = {};
    return frames;
}

void BM_ModelRecordsAFrame(benchmark::State& state) {
    const std::vector<qlxbox::core::ControlFrame> frames = SineFrames();
    auto model = std::make_unique<qlxbox::windows::MonitorModel>();
    qlxbox::link::TappedFrame f;
    f.Count = f.Written = 27;
    std::int64_t ms = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        f.Bytes = frames[i].Buffer.data();
        f.Meaning.IntendedCode = 2048;
        // A pass every 0.3 ms, as the exerciser streams them.
        model->Record(f, ms);
        if (++i == frames.size()) i = 0;
        if ((i & 255) == 0) ++ms;
    }
    benchmark::DoNotOptimize(model->Code());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ModelRecordsAFrame);

// monitor:0 is the write as every frame goes out with the monitor closed; monitor:1 with
// it open, clock reads included.
void BM_TapWrite(benchmark::State& state) {
    const d2xx::D2xxCalls calls = benchsupport::NullD2xxCalls();
    qlxbox::link::InstallD2xxCalls(&calls);
    auto model = std::make_unique<qlxbox::windows::MonitorModel>();
    if (state.range(0)) qlxbox::link::AttachFrameObserver(*model);
    model->Refresh(0);
    qlxbox::link::EncodeControlFrame();
    const qlxbox::link::FrameMeaning meaning = qlxbox::link::EncodedMeaning();
    qlxbox::core::gLink.Handle = reinterpret_cast<FT_HANDLE>(1);
    qlxbox::link::FrameWrite written;
    std::int64_t n = 0;
    for (auto _ : state) {
        written =
            qlxbox::link::WriteFrame(qlxbox::link::FrameOrigin::Pump, qlxbox::core::gFrame.Buffer.data(), 27, meaning);
        // The window refreshes every 50 ms, that is every few thousand frames.
        if ((++n & 4095) == 0) model->Refresh(n / 4096);
    }
    benchmark::DoNotOptimize(written);
    qlxbox::link::DetachFrameObserver(*model);
    qlxbox::core::gLink.Handle = nullptr;
    qlxbox::link::InstallD2xxCalls(nullptr);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TapWrite)->Arg(0)->Arg(1)->ArgName("monitor");

void BM_PlotColumnsOfTheLongestSpan(benchmark::State& state) {
    const std::vector<qlxbox::core::ControlFrame> frames = SineFrames();
    auto model = std::make_unique<qlxbox::windows::MonitorModel>();
    qlxbox::link::TappedFrame f;
    f.Count = f.Written = 27;
    for (std::int64_t ms = 0; ms < qlxbox::windows::MonitorModel::LongestSpanMilliseconds; ++ms) {
        f.Bytes = frames[static_cast<std::size_t>(ms % 1000)].Buffer.data();
        model->Record(f, ms);
    }
    std::vector<qlxbox::windows::MonitorColumn> columns(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        model->Columns(qlxbox::windows::MonitorModel::LongestSpanMilliseconds - 1,
                       qlxbox::windows::MonitorModel::LongestSpanMilliseconds, columns);
        benchmark::DoNotOptimize(columns.data());
    }
}
BENCHMARK(BM_PlotColumnsOfTheLongestSpan)->Arg(600)->ArgName("columns")->Unit(benchmark::kMicrosecond);

}  // namespace

const qlxbench::BenchProgram qlxbench::kProgram{};
