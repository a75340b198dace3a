// Round trip through the automation endpoint, from writing a command line to reading its
// "OK": against a real QLXBox on the virtual instrument, and against an endpoint server in
// this process whose handler returns at once (NoWait) or after the next 125 ms tick
// (Wait); and a query's round trip to its value line against the real QLXBox in both
// modes. Reports the median and the 99th percentile of single round trips. The real
// QLXBox runs with its communication log off, and on (Log) into a private state folder.
#include "bench/support/BenchMain.h"
#include "platform/endpoint/EndpointPath.h"
#include "platform/endpoint/EndpointServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const QString kService = QStringLiteral("QLXBox");
const QString kTopic = QStringLiteral("QLXBoxF");
constexpr int kTickMs = 125;

// A blocking client; one connection for the whole run, as a script would hold it.
class Client {
public:
    bool connect(const QString& path) {
        close();
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        std::memcpy(address.sun_path, encoded.constData(),
                    std::min(static_cast<size_t>(encoded.size()), sizeof address.sun_path - 1));
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
        close();
        return false;
    }
    ~Client() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Sends one line and waits for its answer line; false on any failure.
    bool roundTrip(const QByteArray& line, QByteArray* answer) {
        if (::send(fd_, line.constData(), static_cast<size_t>(line.size()), MSG_NOSIGNAL) != line.size()) return false;
        answer->clear();
        char c;
        while (::recv(fd_, &c, 1, 0) == 1) {
            if (c == '\n') return true;
            answer->append(c);
        }
        return false;
    }

private:
    int fd_ = -1;
};

struct Percentiles {
    double median;
    double p99;
};

Percentiles Summarize(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto rank = [&](double p) {
        const size_t index = static_cast<size_t>(p * static_cast<double>(samples.size()) + 0.999999) - 1;
        return samples[std::min(index, samples.size() - 1)];
    };
    return {rank(0.50), rank(0.99)};
}

// Times each iteration's round trip with its own clock, and reports the percentiles.
enum class Line { Command, Query };

void MeasureRoundTrips(benchmark::State& state, Client& client, Line kind = Line::Command) {
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(state.max_iterations));
    int i = 0;
    QByteArray answer;
    for (auto _ : state) {
        const QByteArray line = kind == Line::Query ? "VdVolts?\n"
                                : (i++ % 2)         ? "VdVolts = 1.25\n"
                                                    : "VdVolts = -1.25\n";
        const auto start = std::chrono::steady_clock::now();
        const bool ok = client.roundTrip(line, &answer);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (!ok || (kind == Line::Command ? answer != "OK" : !answer.startsWith("VdVolts = "))) {
            state.SkipWithError("no answer from the endpoint");
            return;
        }
        state.SetIterationTime(elapsed.count());
        samples.push_back(elapsed.count() * 1e6);
    }
    const Percentiles p = Summarize(samples);
    state.counters["median_us"] = p.median;
    state.counters["p99_us"] = p.p99;
}

// An endpoint server on its own thread with a free-running 125 ms tick, standing in for
// the program's command pump.
class InProcessServer {
public:
    InProcessServer() {
        thread_.reset(QThread::create([this] { run(); }));
        thread_->start();
        while (!ready_.load()) QThread::msleep(1);
    }
    ~InProcessServer() {
        QMetaObject::invokeMethod(loop_, "quit", Qt::QueuedConnection);
        thread_->wait();
    }
    bool listening() const { return listening_.load(); }
    void setWait(bool wait) { wait_.store(wait); }

private:
    void run() {
        QEventLoop loop;
        QTimer tick;
        tick.start(kTickMs);
        platform::EndpointServer server(
            [&](const QString&) {
                if (!wait_.load()) return;
                QEventLoop applied;
                QObject::connect(&tick, &QTimer::timeout, &applied, &QEventLoop::quit);
                applied.exec();
            },
            [] {});
        listening_.store(server.listen(kService, kTopic));
        loop_ = &loop;
        ready_.store(true);
        loop.exec();
    }

    std::unique_ptr<QThread> thread_;
    QEventLoop* loop_ = nullptr;
    std::atomic<bool> ready_{false};
    std::atomic<bool> listening_{false};
    std::atomic<bool> wait_{false};
};

void BM_InProcess(benchmark::State& state, bool wait) {
    InProcessServer server;
    server.setWait(wait);
    Client client;
    if (!server.listening() || !client.connect(platform::EndpointPath(kService, kTopic))) {
        state.SkipWithError("in-process endpoint not reachable");
        return;
    }
    MeasureRoundTrips(state, client);
}

// A copy of build/bin/QLXBox in a private folder (its configuration folder beside it),
// on the offscreen platform with the virtual instrument.
class RealProgram {
public:
    RealProgram(bool noWait, bool logged) {
        const QString binDir = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
        const QString simDir = QCoreApplication::applicationDirPath() + QStringLiteral("/../sim");
        const QString program = folder_.filePath(QStringLiteral("QLXBox"));
        if (!folder_.isValid() || !QFile::copy(binDir + QStringLiteral("/QLXBox"), program)) {
            error_ = "build/bin/QLXBox not found: build the program first";
            return;
        }
        QDir(folder_.path()).mkdir(QStringLiteral("QLXBoxCfg"));
        const QByteArray advisor = QByteArray("[ADVISOR]\r\nDDE_Mode = ") + (noWait ? "1" : "0") +
                                   "\r\nCommunication_Log = " + (logged ? "1" : "0") + "\r\n\r\n";
        QFile config(folder_.filePath(QStringLiteral("QLXBoxCfg/QLXBox.cfg")));
        if (!config.open(QIODevice::WriteOnly) || config.write(advisor) < 0) {
            error_ = "cannot write the configuration file";
            return;
        }
        config.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), QDir(simDir).absolutePath());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), state_.path());
        env.remove(QStringLiteral("QLXSIM_LOG"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, {});
        if (!process_.waitForStarted(5000)) {
            error_ = "QLXBox did not start";
            return;
        }
        const QString path = runtime_.filePath(kService + QLatin1Char('/') + kTopic);
        QDeadlineTimer deadline(15000);
        while (!client_.connect(path)) {
            if (deadline.hasExpired() || process_.state() != QProcess::Running) {
                error_ = "QLXBox's endpoint did not come up";
                return;
            }
            QThread::msleep(20);
        }
        // The endpoint serves from early in start-up, where the window's own first change
        // holds the gate and commands are dropped; measure the program once it runs.
        QThread::msleep(1000);
        QByteArray answer;
        if (!client_.roundTrip("VdVolts = 0.00\n", &answer) || answer != "OK") error_ = "no OK from QLXBox";
    }
    ~RealProgram() {
        client_.close();
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }
    const char* error() const { return error_; }
    Client& client() { return client_; }
    qint64 pid() const { return process_.processId(); }

private:
    QTemporaryDir folder_;
    QTemporaryDir runtime_;
    QTemporaryDir state_;
    QProcess process_;
    Client client_;
    const char* error_ = nullptr;
};

// Processor time of a process's main thread in milliseconds, to the nanosecond
// (se.sum_exec_runtime of /proc/<pid>/sched); -1 when the kernel does not say.
double MainThreadCpuMs(qint64 pid) {
    QFile sched(QStringLiteral("/proc/%1/sched").arg(pid));
    if (!sched.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : sched.readAll().split('\n')) {
        if (!line.startsWith("se.sum_exec_runtime")) continue;
        bool ok = false;
        const double ms = line.mid(line.indexOf(':') + 1).trimmed().toDouble(&ok);
        return ok ? ms : -1;
    }
    return -1;
}

// Besides the round trip, QLXBox's own processor time per trip: far less shaken by a
// busy machine than the wall-clock figures.
void BM_QLXBox(benchmark::State& state, bool noWait, bool logged) {
    RealProgram program(noWait, logged);
    if (program.error()) {
        state.SkipWithError(program.error());
        return;
    }
    const double before = MainThreadCpuMs(program.pid());
    MeasureRoundTrips(state, program.client());
    const double after = MainThreadCpuMs(program.pid());
    if (before >= 0 && after >= 0 && state.iterations() > 0)
        state.counters["qlxbox_cpu_us"] = (after - before) * 1000.0 / static_cast<double>(state.iterations());
}

// Two QLXBox side by side, the log off in one and on in the other, each with its own
// endpoint, taking turns in batches of commands: on a shared machine both meet the same
// load, so their difference is the log's.
void BM_QLXBoxLogPaired(benchmark::State& state) {
    constexpr int Batch = 250;
    RealProgram off(true, false);
    RealProgram on(true, true);
    for (const RealProgram* program : {&off, &on}) {
        if (program->error()) {
            state.SkipWithError(program->error());
            return;
        }
    }
    std::vector<double> samples[2];
    double cpuMs[2] = {0, 0};
    RealProgram* programs[2] = {&off, &on};
    int i = 0;
    int turn = 0;
    double turnStart = MainThreadCpuMs(off.pid());
    QByteArray answer;
    for (auto _ : state) {
        if (i > 0 && i % Batch == 0) {
            cpuMs[turn] += MainThreadCpuMs(programs[turn]->pid()) - turnStart;
            turn = 1 - turn;
            turnStart = MainThreadCpuMs(programs[turn]->pid());
        }
        const QByteArray line = (i++ % 2) ? "VdVolts = 1.25\n" : "VdVolts = -1.25\n";
        const auto start = std::chrono::steady_clock::now();
        const bool ok = programs[turn]->client().roundTrip(line, &answer);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (!ok || answer != "OK") {
            state.SkipWithError("no answer from the endpoint");
            return;
        }
        state.SetIterationTime(elapsed.count());
        samples[turn].push_back(elapsed.count() * 1e6);
    }
    cpuMs[turn] += MainThreadCpuMs(programs[turn]->pid()) - turnStart;
    if (samples[0].empty() || samples[1].empty()) return;
    const Percentiles offTrip = Summarize(samples[0]);
    const Percentiles onTrip = Summarize(samples[1]);
    state.counters["median_us_log_off"] = offTrip.median;
    state.counters["median_us_log_on"] = onTrip.median;
    state.counters["p99_us_log_off"] = offTrip.p99;
    state.counters["p99_us_log_on"] = onTrip.p99;
    state.counters["log_cost_pct"] = (onTrip.median / offTrip.median - 1) * 100;
    const double cpuOff = cpuMs[0] * 1000.0 / static_cast<double>(samples[0].size());
    const double cpuOn = cpuMs[1] * 1000.0 / static_cast<double>(samples[1].size());
    state.counters["qlxbox_cpu_us_log_off"] = cpuOff;
    state.counters["qlxbox_cpu_us_log_on"] = cpuOn;
    state.counters["log_cpu_cost_pct"] = (cpuOn / cpuOff - 1) * 100;
}

void BM_QLXBoxQuery(benchmark::State& state, bool noWait) {
    RealProgram program(noWait, false);
    if (program.error()) {
        state.SkipWithError(program.error());
        return;
    }
    MeasureRoundTrips(state, program.client(), Line::Query);
}

// Wait-mode trips last about one tick each; a few dozen give a stable median.
BENCHMARK_CAPTURE(BM_InProcess, NoWait, false)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_InProcess, Wait, true)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QLXBox, NoWait, true, false)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_QLXBox, NoWaitLog, true, true)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_QLXBox, Wait, false, false)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QLXBox, WaitLog, false, true)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QLXBoxLogPaired)->UseManualTime()->Iterations(10000)->Unit(benchmark::kMicrosecond);
// A query is answered at once in both modes.
BENCHMARK_CAPTURE(BM_QLXBoxQuery, NoWait, true)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_QLXBoxQuery, Wait, false)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

// The in-process server's private endpoint folder, for the whole run.
void UsePrivateRuntimeFolder() {
    static QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
}

}  // namespace

const qlxbench::BenchProgram qlxbench::kProgram{qlxbench::Application::Core, false, &UsePrivateRuntimeFolder};
