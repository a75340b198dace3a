// The pump's own path for one frame, as a tick makes it: the encoder, the port's send
// (one write through the frame tap, the status poll of the drain and the final poll)
// and the virtual instrument behind the program's own binding, through either face
// (build/sim/libftd2xx.so, or the libftdi1 backend over build/sim/libftdi1.so.2). The
// send's waits return at once, so what is measured is host CPU per frame; it is given
// beside the 27 us that the frame's 27 bytes take on the link at 1 MB/s. Arguments:
// the face, and the number of variables the environment is padded to (the
// instrument notices a change of its variables by looking at the environment).
#include "bench/support/BenchMain.h"
#include "platform/d2xx/SharedLibrary.h"
#include "platform/desktop/EventWait.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/link/QLXPktM.h"
#include "qlxbox/link/USBPortM.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr double LinkSecondsPerFrame = 27e-6;

std::string SimDirectory() {
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
    return path.substr(0, path.rfind('/')) + "/../sim/";
}

// The program's loader, taking the libraries from build/sim whatever the search path says.
class SimLoader final : public platform::SharedLibraryLoader {
public:
    platform::LoadedLibrary load(const QString& fileName) override {
        return system_.load(QString::fromStdString(SimDirectory()) + fileName);
    }
    void* symbol(void* handle, const char* name) override { return system_.symbol(handle, name); }
    void unload(void* handle) override { system_.unload(handle); }

private:
    platform::SharedLibraryLoader& system_ = platform::SystemLibraryLoader();
};

// The program's clock, but waits that return at once: the waits are sleeps, not work.
class NoSleepWaiter final : public platform::EventWaiter {
public:
    std::int64_t nowMilliseconds() override { return platform::SystemEventWaiter().nowMilliseconds(); }
    void wait(std::int64_t) override {}
};

std::size_t EnvironmentSize() {
    std::size_t n = 0;
    for (char** entry = environ; entry && *entry; ++entry) ++n;
    return n;
}

std::string PadName(int i) { return "QLXBENCH_PAD_" + std::to_string(i); }

// Adds variables of a usual length until the environment holds count of them; returns
// how many it added.
int PadEnvironment(std::size_t count) {
    int added = 0;
    for (; EnvironmentSize() < count; ++added) setenv(PadName(added).c_str(), "/usr/local/share/qlxbench/padding", 1);
    return added;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<double> SinePass() {
    std::vector<double> volts(1000);
    for (std::size_t i = 0; i < volts.size(); ++i)
        volts[i] = 5.0 * std::sin(2.0 * M_PI * static_cast<double>(i) / 1000.0);
    return volts;
}

void BM_PumpFrame(benchmark::State& state) {
    using namespace qlxbox::core;
    using namespace qlxbox::link;
    const bool libftdi = state.range(0) == 1;
    unsetenv("QLXSIM_LOG");
    unsetenv("QLXSIM_CONTROL");
    unsetenv("QLXSIM_FAULT");
    const int padding = PadEnvironment(static_cast<std::size_t>(state.range(1)));

    SimLoader loader;
    NoSleepWaiter waiter;
    platform::SetLibraryLoader(&loader);
    platform::SetEventWaiter(&waiter);
    SetUsbDriver(libftdi ? UsbDriver::Libftdi : UsbDriver::D2xx);
    gLink = {};
    gLink.SerialNumber = QStringLiteral("QLXBox Control");
    gSettings = {};
    gSettings.IgRange = 1;
    gSettings.IdRange = 2;
    std::int32_t status = -1;
    try {
        OpenDeviceLink();
        status = gLink.LastStatus;
    } catch (...) {
    }
    if (status != 0 || !gLink.Handle) {
        state.SkipWithError("the virtual instrument does not open (build/sim)");
    } else {
        const std::vector<double> volts = SinePass();
        std::size_t i = 0;
        const double cpuBefore = ThreadCpuSeconds();
        for (auto _ : state) {
            gSettings.VdVolts = volts[i];
            i = (i + 1) % volts.size();
            EncodeControlFrame();
            status =
                SendControlFrame(gFrame.Buffer.data(), static_cast<std::int16_t>(gFrame.Count - 1), EncodedMeaning());
            if (status != 0) {
                state.SkipWithError("a send failed");
                break;
            }
        }
        const double cpuPerFrame = (ThreadCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
        state.SetItemsProcessed(state.iterations());
        // Host CPU per frame as a share of the frame's time on the link, in percent.
        state.counters["link_pct"] = 100.0 * cpuPerFrame / LinkSecondsPerFrame;
        state.counters["env_vars"] = static_cast<double>(EnvironmentSize());
    }
    CloseDeviceLink();
    gLink = {};
    SetUsbDriver(UsbDriver::Auto);
    platform::SetEventWaiter(nullptr);
    platform::SetLibraryLoader(nullptr);
    for (int i = 0; i < padding; ++i) unsetenv(PadName(i).c_str());
}
// Face 0 is the D2XX library, 1 the libftdi1 backend; then the environment's size.
BENCHMARK(BM_PumpFrame)->ArgNames({"libftdi", "env"})->ArgsProduct({{0, 1}, {44, 104}});

}  // namespace

const qlxbench::BenchProgram qlxbench::kProgram{};
