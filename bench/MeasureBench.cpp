// Costs on the virtual bench: a frame written with the box's state published, the
// lock-free read of that state, one reading through the meter seam from qlxsim-meter,
// a whole measurement (the core's own cost is the difference of the last two), and
// Measure? against build/bin/QLXBox beyond the meter's own reading time.
#include "bench/support/BenchMain.h"
#include "platform/d2xx/D2xxAbi.h"
#include "platform/meter/Meter.h"
#include "qlxbox/measure/Measurement.h"
#include "sim/BoxState.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

// Builds the path from the executable's own folder, so the working directory doesn't matter: for
// /w/build/bench/Prog and the file f it gives /w/build/bench/../sim/f. readlink adds no
// terminating zero, so the string is cut by the returned length. If readlink fails, the result is
// just "/../sim/" and the file.
std::string BuildPath(const char* file) {
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
    return path.substr(0, path.rfind('/')) + "/../sim/" + file;
}

// The process id keeps simultaneous runs apart, while every benchmark within one run gets the same
// path and so finds the file written earlier.
std::string StatePath() { return "/tmp/qlxsim-bench-state-" + std::to_string(getpid()); }

void BM_SimFrameStateOn(benchmark::State& state) {
    void* library = dlopen(BuildPath("libftd2xx.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    // A library that didn't load leaves all three pointers null. The test below reads left to
    // right, so open is called only once each pointer is known to be good.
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
    // The library lives in this process and shares its environment; the final 1 replaces a value
    // that is already set.
    setenv("QLXSIM_STATE", StatePath().c_str(), 1);
    // The length 27 is repeated in the write call, so the two must change together.
    std::uint8_t frame[27] = {0x1F, 0x3F, 0x2F, 0x6F, 0x0F, 0x4F, 0x0F, 0x4F, 0x2F, 0x6F, 0x2F, 0x6F, 0x2F, 0x6F,
                              0x2F, 0x6F, 0x2F, 0x6F, 0x0F, 0x4F, 0x2F, 0x6F, 0x0F, 0x4F, 0x0F, 0x4F, 0x5F};
    FT_DWORD written = 0;
    for (auto _ : state) {
        write(h, frame, 27, &written);
        benchmark::DoNotOptimize(written);
    }
    close(h);
    // Taken out again so that processes started by later benchmarks don't inherit it. The file
    // itself must stay, as BM_StateRead and a default VirtualMeter use it.
    unsetenv("QLXSIM_STATE");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimFrameStateOn);

// Needs BM_SimFrameStateOn to have run earlier in the same process, which the registration order
// gives; a filter that picks this benchmark alone ends in the error below.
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
    // The port is known only once the child prints its first line, so the constructor waits up to
    // 5 seconds for it. Everything after the first space is taken: "word HOST:PORT" gives
    // "HOST:PORT". On a timeout the address stays empty, which a caller can test.
    explicit VirtualMeter(const std::string& statePath = StatePath()) {
        process_.start(QString::fromStdString(BuildPath("qlxsim-meter")),
                       {"--listen", "id", "--device", "resistor:10k", "--state", QString::fromStdString(statePath)});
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

// Answers come through callbacks run by this thread's event loop, so a plain blocking wait would
// never see them. The condition is tested first, so an answer already there returns at once;
// otherwise the thread sleeps between events. There is no deadline: some event has to make ready
// true.
template <typename Ready>
void Spin(Ready ready) {
    while (!ready()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_MeterReading(benchmark::State& state) {
    // Process and meter are made once, outside the timed loop. The meter is declared second and is
    // therefore destroyed before the process it talks to is stopped.
    VirtualMeter bench;
    auto meter = platform::MakeMeter(bench.address);
    for (auto _ : state) {
        // Fresh in each iteration, so Spin waits for this answer and not the last one. The
        // callback holds a reference to it, and Spin keeps it alive until the callback has run.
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

// A road without a box behind it: always idle, range 1 in force for whichever amplifier is asked
// about, and false for each range submitted.
class IdleRoad final : public qlxbox::measure::MeasureRoad {
public:
    bool Idle() override { return true; }
    int RangeInForce(qlxbox::measure::Amplifier) override { return 1; }
    bool SubmitRange(qlxbox::measure::Amplifier, int) override { return false; }
};

void BM_MeasureId(benchmark::State& state) {
    VirtualMeter bench;
    IdleRoad road;
    qlxbox::measure::Measurement measurement(road);
    qlxbox::measure::MeasureSettings settings;
    // No settling time and no autoranging, so that the difference from BM_MeterReading isn't
    // swamped by deliberate waits.
    settings.settleMs = 0;
    settings.autorange = false;
    measurement.SetSettings(settings);
    measurement.SetMeters(platform::MakeMeter(bench.address), nullptr);
    for (auto _ : state) {
        std::optional<qlxbox::measure::MeasureResult> result;
        measurement.Measure(qlxbox::measure::MeasureWhat::Id,
                            [&](const qlxbox::measure::MeasureResult& r) { result = r; });
        Spin([&] { return result.has_value(); });
        if (!result->ok) {
            state.SkipWithError(result->error.c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MeasureId)->Unit(benchmark::kMicrosecond);

// A blocking line client of the endpoint: QLXBox is another process.
class LineClient {
public:
    ~LineClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    // May be called again after a failure, as the start-up loop of BM_QLXBoxMeasure does; the
    // previous socket is closed first, or each retry would leak a descriptor. At most 100 bytes
    // are copied into the zeroed address, which leaves the path terminated.
    bool Connect(const QString& path) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        std::memcpy(address.sun_path, encoded.constData(),
                    std::min<std::size_t>(static_cast<std::size_t>(encoded.size()), 100));
        return ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    // Sends one line and reads one back without its newline. Reading byte by byte takes nothing
    // beyond that newline, so the next call starts at its own answer. A failed send gives an empty
    // string, and a connection closed midway gives what had arrived.
    std::string Ask(const std::string& line) {
        const std::string out = line + "\n";
        if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return {};
        std::string answer;
        char c = 0;
        while (::recv(fd_, &c, 1, 0) == 1 && c != '\n') answer += c;
        return answer;
    }

private:
    int fd_ = -1;
};

// Works on a copy, so the caller's order is kept. An even count gives the upper middle value: {1,
// 2, 3, 4} gives 3.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Id? and Measure? round trips against build/bin/QLXBox on the virtual instrument, with
// a settle time of 0 and the Id meter alone; "beyond_reading_us" is the median round
// trip less the median of the same reading asked of qlxsim-meter directly from here.
void BM_QLXBoxMeasure(benchmark::State& state, const char* query) {
    // Declared first and so removed last, after the processes that use these folders are gone, on
    // the early returns too.
    QTemporaryDir folder, runtime;
    // The box program writes this file and the meter reads it, so both must be given the same
    // path.
    const std::string statePath = folder.filePath("box.state").toStdString();
    VirtualMeter meters(statePath);
    const QString program = folder.filePath("QLXBox");
    if (meters.address.empty() || !QFile::copy(QCoreApplication::applicationDirPath() + "/../bin/QLXBox", program)) {
        state.SkipWithError("build/bin/QLXBox or qlxsim-meter not found");
        return;
    }
    QDir(folder.path()).mkdir("QLXBoxCfg");
    QFile config(folder.filePath("QLXBoxCfg/QLXBox.cfg"));
    if (!config.open(QIODevice::WriteOnly)) return state.SkipWithError("cannot write the configuration");
    config.write("[ADVISOR]\r\nDDE_Mode = 1\r\n[METERS]\r\nId_Meter = " + QByteArray::fromStdString(meters.address) +
                 "\r\nSettle_ms = 0\r\n");
    // Closed before the program starts, so that the buffered text is on disk when it is read.
    config.close();
    QProcess qlxbox;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Lets the loader find the virtual libftd2xx.so in build/sim; only the child's environment is
    // changed.
    env.insert("LD_LIBRARY_PATH", QDir(QCoreApplication::applicationDirPath() + "/../sim").absolutePath());
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("XDG_STATE_HOME", folder.filePath("state"));
    env.insert("QLXSIM_STATE", QString::fromStdString(statePath));
    env.remove("QLXSIM_LOG");
    qlxbox.setProcessEnvironment(env);
    qlxbox.start(program, {});
    LineClient client;
    QDeadlineTimer deadline(15000);
    while (!client.Connect(runtime.filePath("QLXBox/QLXBoxF"))) {
        if (deadline.hasExpired()) return state.SkipWithError("QLXBox's endpoint did not come up");
        QThread::msleep(20);
    }
    QThread::msleep(1000);  // start-up's own frames are out
    client.Ask("VdVolts = 0.5");
    // An untimed trial that proves the whole chain works before anything is measured; either query
    // must answer with "Id = ".
    if (client.Ask(query).rfind("Id = ", 0) != 0) return state.SkipWithError("no measurement from QLXBox");

    // The meter's own reading time, from this process, through the same seam.
    auto meter = platform::MakeMeter(meters.address);
    std::vector<double> readings;
    for (int i = 0; i < 2000; ++i) {
        std::optional<platform::MeterReading> reading;
        QElapsedTimer clock;
        clock.start();
        platform::QueryNumber(*meter, "READ?", [&](const platform::MeterReading& r) { reading = r; });
        Spin([&] { return reading.has_value(); });
        // The first 100 readings are warm-up, which leaves 1900 for the median, in microseconds.
        if (i >= 100) readings.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e3);
    }

    std::vector<double> trips;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = client.Ask(query);
        const auto end = std::chrono::steady_clock::now();
        if (answer.rfind("Id = ", 0) != 0) return state.SkipWithError(answer.c_str());
        const double seconds = std::chrono::duration<double>(end - start).count();
        // The registrations use manual time, so only the round trip counts and the check of the
        // answer stays outside it. The benchmark wants seconds; trips keeps microseconds.
        state.SetIterationTime(seconds);
        trips.push_back(seconds * 1e6);
    }
    const double trip = Median(trips);
    const double reading = Median(readings);
    // Median sorted only its copy, and the percentile below needs sorted values: with 3000 trips
    // it takes index 2970.
    std::sort(trips.begin(), trips.end());
    state.counters["median_us"] = trip;
    state.counters["p99_us"] = trips.empty() ? 0 : trips[trips.size() * 99 / 100];
    state.counters["reading_us"] = reading;
    state.counters["beyond_reading_us"] = trip - reading;
    qlxbox.terminate();
    qlxbox.waitForFinished(5000);
}
BENCHMARK_CAPTURE(BM_QLXBoxMeasure, Id, "Id?")->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_QLXBoxMeasure, Measure, "Measure?")
    ->UseManualTime()
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

// If no state file was made, remove merely fails and the result is ignored.
void RemoveStateFile() { std::remove(StatePath().c_str()); }

}  // namespace

const qlxbench::BenchProgram qlxbench::kProgram{qlxbench::Application::Core, false, nullptr, &RemoveStateFile};
