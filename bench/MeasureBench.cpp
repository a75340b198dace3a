// Costs on the virtual bench: a frame written with the box's state published, the
// lock-free read of that state, one reading through the meter seam from qlxsim-meter,
// and a whole measurement (the core's own cost is the difference of the last two).
#include "platform/d2xx/D2xxAbi.h"
#include "platform/meter/Meter.h"
#include "qlxbox/measure/Measurement.h"
#include "sim/BoxState.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

std::string BuildPath(const char* file) {
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
    return path.substr(0, path.rfind('/')) + "/../sim/" + file;
}

std::string StatePath() { return "/tmp/qlxsim-bench-state-" + std::to_string(getpid()); }

void BM_SimFrameStateOn(benchmark::State& state) {
    void* library = dlopen(BuildPath("libftd2xx.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto open = library ? reinterpret_cast<FT_OpenFn>(dlsym(library, "FT_Open")) : nullptr;
    const auto write = library ? reinterpret_cast<FT_WriteFn>(dlsym(library, "FT_Write")) : nullptr;
    const auto close = library ? reinterpret_cast<FT_CloseFn>(dlsym(library, "FT_Close")) : nullptr;
    FT_HANDLE h = nullptr;
    if (!open || !write || !close || open(0, &h) != 0) {
        state.SkipWithError("build/sim/libftd2xx.so not usable");
        return;
    }
    unsetenv("QLXSIM_LOG");
    unsetenv("QLXSIM_CONTROL");
    setenv("QLXSIM_STATE", StatePath().c_str(), 1);
    std::uint8_t frame[27] = {0x1F, 0x3F, 0x2F, 0x6F, 0x0F, 0x4F, 0x0F, 0x4F, 0x2F, 0x6F, 0x2F, 0x6F, 0x2F, 0x6F,
                              0x2F, 0x6F, 0x2F, 0x6F, 0x0F, 0x4F, 0x2F, 0x6F, 0x0F, 0x4F, 0x0F, 0x4F, 0x5F};
    FT_DWORD written = 0;
    for (auto _ : state) {
        write(h, frame, 27, &written);
        benchmark::DoNotOptimize(written);
    }
    close(h);
    unsetenv("QLXSIM_STATE");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimFrameStateOn);

void BM_StateRead(benchmark::State& state) {
    qlxsim::BoxStateReader reader(StatePath());
    if (!reader.Read()) {
        state.SkipWithError("no state file (BM_SimFrameStateOn makes it)");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(reader.Read());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StateRead);

// qlxsim-meter on a port it chooses, reading the state file the frames above made.
class VirtualMeter {
public:
    VirtualMeter() {
        process_.start(QString::fromStdString(BuildPath("qlxsim-meter")),
                       {"--listen", "id", "--device", "resistor:10k", "--state", QString::fromStdString(StatePath())});
        if (process_.waitForReadyRead(5000)) {
            const QString line = QString::fromUtf8(process_.readLine()).trimmed();
            address = line.section(' ', 1).toStdString();
        }
    }
    ~VirtualMeter() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    std::string address;

private:
    QProcess process_;
};

template <typename Ready>
void Spin(Ready ready) {
    while (!ready()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_MeterReading(benchmark::State& state) {
    VirtualMeter bench;
    auto meter = platform::MakeMeter(bench.address);
    for (auto _ : state) {
        std::optional<platform::MeterReading> reading;
        platform::QueryNumber(*meter, "READ?", [&](const platform::MeterReading& r) { reading = r; });
        Spin([&] { return reading.has_value(); });
        if (!reading->ok) {
            state.SkipWithError(reading->error.c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MeterReading)->Unit(benchmark::kMicrosecond);

class IdleRoad final : public qlxbox::MeasureRoad {
public:
    bool Idle() override { return true; }
    int RangeInForce(qlxbox::Amplifier) override { return 1; }
    bool SubmitRange(qlxbox::Amplifier, int) override { return false; }
};

void BM_MeasureId(benchmark::State& state) {
    VirtualMeter bench;
    IdleRoad road;
    qlxbox::Measurement measurement(road);
    qlxbox::MeasureSettings settings;
    settings.settleMs = 0;
    settings.autorange = false;
    measurement.SetSettings(settings);
    measurement.SetMeters(platform::MakeMeter(bench.address), nullptr);
    for (auto _ : state) {
        std::optional<qlxbox::MeasureResult> result;
        measurement.Measure(qlxbox::MeasureWhat::Id, [&](const qlxbox::MeasureResult& r) { result = r; });
        Spin([&] { return result.has_value(); });
        if (!result->ok) {
            state.SkipWithError(result->error.c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MeasureId)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(StatePath().c_str());
    return 0;
}
