// Cost of one frame written to the virtual instrument, which the process-level tests
// and the exerciser's runs on it pay per frame: with the log off, with a control file
// read at every call, and with the log on; and the same frame through the program's
// libftdi1 backend to the instrument's libftdi1 face.
#include "bench/support/BenchMain.h"
#include "platform/d2xx/D2xxAbi.h"
#include "platform/d2xx/LibFtdiD2xx.h"
#include "platform/d2xx/SharedLibrary.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// build/bench/SimBench loads build/sim/libftd2xx.so.
struct Sim {
    FT_OpenFn open = nullptr;
    FT_CloseFn close = nullptr;
    FT_WriteFn write = nullptr;
    FT_GetStatusFn getStatus = nullptr;
};

std::string SimPath(const char* file) {
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
    return path.substr(0, path.rfind('/')) + "/../sim/" + file;
}

const Sim& Library() {
    static const Sim sim = [] {
        const std::string path = SimPath("libftd2xx.so");
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        Sim s;
        if (!library) return s;
        s.open = reinterpret_cast<FT_OpenFn>(dlsym(library, "FT_Open"));
        s.close = reinterpret_cast<FT_CloseFn>(dlsym(library, "FT_Close"));
        s.write = reinterpret_cast<FT_WriteFn>(dlsym(library, "FT_Write"));
        s.getStatus = reinterpret_cast<FT_GetStatusFn>(dlsym(library, "FT_GetStatus"));
        return s;
    }();
    return sim;
}

// The backend's D2XX table over build/sim/libftdi1.so.2; null when it does not load.
const d2xx::D2xxCalls* LibFtdiTable() {
    static const d2xx::D2xxCalls* table = []() -> const d2xx::D2xxCalls* {
        platform::SharedLibraryLoader& loader = platform::SystemLibraryLoader();
        const platform::LoadedLibrary library = loader.load(QString::fromStdString(SimPath("libftdi1.so.2")));
        libftdi::Calls calls;
        if (library.Outcome != platform::LoadOutcome::Loaded ||
            !platform::ResolveLibFtdi(loader, library.Handle, calls))
            return nullptr;
        platform::UseLibFtdi(calls);
        return &platform::LibFtdiD2xxCalls();
    }();
    return table;
}

void WriteFramesThrough(benchmark::State& state, const Sim& sim, const char* name) {
    if (!sim.open || !sim.write || !sim.getStatus || !sim.close) {
        state.SkipWithError((std::string(name) + " not found").c_str());
        return;
    }
    FT_HANDLE h = nullptr;
    if (sim.open(0, &h) != 0) {
        state.SkipWithError("FT_Open failed");
        return;
    }
    std::vector<std::uint8_t> frame = {0x1F, 0x3F, 0x2F, 0x6F, 0x0F, 0x4F, 0x0F, 0x4F, 0x2F,
                                       0x6F, 0x2F, 0x6F, 0x2F, 0x6F, 0x2F, 0x6F, 0x2F, 0x6F,
                                       0x0F, 0x4F, 0x2F, 0x6F, 0x0F, 0x4F, 0x0F, 0x4F, 0x5F};
    FT_DWORD written = 0, rx = 0, tx = 0, events = 0;
    for (auto _ : state) {
        sim.write(h, frame.data(), 27, &written);
        sim.getStatus(h, &rx, &tx, &events);
        benchmark::DoNotOptimize(tx);
    }
    sim.close(h);
    state.SetItemsProcessed(state.iterations());
}

void WriteFrames(benchmark::State& state) { WriteFramesThrough(state, Library(), "build/sim/libftd2xx.so"); }

// The frame and its status poll as the port makes them through the libftdi1 backend: the
// backend's handle check and mapping, libftdi1's write and modem-status poll, and the
// instrument behind them.
void BM_LibFtdiFrameLogOff(benchmark::State& state) {
    unsetenv("QLXSIM_LOG");
    unsetenv("QLXSIM_CONTROL");
    Sim sim;
    if (const d2xx::D2xxCalls* t = LibFtdiTable()) sim = {t->Open, t->Close, t->Write, t->GetStatus};
    WriteFramesThrough(state, sim, "build/sim/libftdi1.so.2");
}
BENCHMARK(BM_LibFtdiFrameLogOff);

void BM_SimFrameLogOff(benchmark::State& state) {
    unsetenv("QLXSIM_LOG");
    unsetenv("QLXSIM_CONTROL");
    WriteFrames(state);
}
BENCHMARK(BM_SimFrameLogOff);

void BM_SimFrameControlFile(benchmark::State& state) {
    unsetenv("QLXSIM_LOG");
    char path[] = "/tmp/qlxsim-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    setenv("QLXSIM_CONTROL", path, 1);
    WriteFrames(state);
    unsetenv("QLXSIM_CONTROL");
    std::remove(path);
}
BENCHMARK(BM_SimFrameControlFile);

void BM_SimFrameLogOn(benchmark::State& state) {
    unsetenv("QLXSIM_CONTROL");
    char path[] = "/tmp/qlxsim-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    setenv("QLXSIM_LOG", path, 1);
    WriteFrames(state);
    unsetenv("QLXSIM_LOG");
    std::remove(path);
}
BENCHMARK(BM_SimFrameLogOn);

}  // namespace

const qlxbench::BenchProgram qlxbench::kProgram{};
