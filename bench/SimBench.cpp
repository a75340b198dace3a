// Cost of one frame written to the virtual instrument, which the process-level tests
// and the exerciser's runs on it pay per frame: with the log off, with a control file
// read at every call, and with the log on.
#include "platform/d2xx/D2xxAbi.h"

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

const Sim& Library() {
    static const Sim sim = [] {
        char exe[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        std::string path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
        path = path.substr(0, path.rfind('/')) + "/../sim/libftd2xx.so";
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

void WriteFrames(benchmark::State& state) {
    const Sim& sim = Library();
    if (!sim.open || !sim.write || !sim.getStatus || !sim.close) {
        state.SkipWithError("build/sim/libftd2xx.so not found");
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

BENCHMARK_MAIN();
