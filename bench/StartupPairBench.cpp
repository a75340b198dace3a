// Start-up beside its floor, in the same run: from the exec of build/bin/QLXBox to its
// first call into the device library (the virtual instrument's first log line, read
// from a FIFO as it is written), and from the exec of a Qt hello-world (bench/hello) to
// the first paint of its window. Each iteration starts both, taking turns at going
// first; the medians, the fastest runs and the ratio of the medians are reported.
// Both run on the display of the environment (DISPLAY, or QT_QPA_PLATFORM; offscreen
// when neither is set). QLXBox runs as a private copy with its own configuration and
// runtime folders, and is killed at its first device call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "bench/support/BenchMain.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int TimeoutMilliseconds = 20000;

std::string BenchDirectory() {
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
    return path.substr(0, path.rfind('/'));
}

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool Copy(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return in && out && ::chmod(to.c_str(), 0755) == 0;
}

// The environment of this process with some variables set and some removed.
class Environment {
public:
    Environment() {
        for (char** entry = environ; entry && *entry; ++entry) entries_.emplace_back(*entry);
    }
    void Set(const std::string& name, const std::string& value) {
        Unset(name);
        entries_.push_back(name + "=" + value);
    }
    void Unset(const std::string& name) {
        const std::string prefix = name + "=";
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; }),
                       entries_.end());
    }
    bool Has(const std::string& name) const {
        const std::string prefix = name + "=";
        return std::any_of(entries_.begin(), entries_.end(), [&](const std::string& e) {
            return e.compare(0, prefix.size(), prefix) == 0 && e.size() > prefix.size();
        });
    }
    std::vector<char*> Pointers() {
        std::vector<char*> out;
        for (std::string& e : entries_) out.push_back(e.data());
        out.push_back(nullptr);
        return out;
    }

private:
    std::vector<std::string> entries_;
};

// Waits until fd is readable; false on a timeout or when it ends first.
bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, TimeoutMilliseconds);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 && (p.revents & POLLIN);
    }
}

void Reap(pid_t pid, bool kill) {
    if (kill) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

class Pair {
public:
    bool Prepare(std::string& error) {
        char pattern[] = "/tmp/qlxstartup-XXXXXX";
        if (!mkdtemp(pattern)) return Fail(error, "no scratch folder");
        dir_ = pattern;
        const std::string bench = BenchDirectory();
        qlxbox_ = dir_ + "/lab/QLXBox";
        hello_ = bench + "/HelloWindow";
        fifo_ = dir_ + "/sim.fifo";
        if (::mkdir((dir_ + "/lab").c_str(), 0755) != 0 || ::mkdir((dir_ + "/lab/QLXBoxCfg").c_str(), 0755) != 0 ||
            ::mkdir((dir_ + "/run").c_str(), 0700) != 0 || ::mkfifo(fifo_.c_str(), 0600) != 0)
            return Fail(error, "scratch folder not made");
        if (!Copy(bench + "/../bin/QLXBox", qlxbox_)) return Fail(error, "build/bin/QLXBox not found");
        if (::access(hello_.c_str(), X_OK) != 0) return Fail(error, "build/bench/HelloWindow not found");

        if (!environment_.Has("DISPLAY") && !environment_.Has("WAYLAND_DISPLAY") &&
            !environment_.Has("QT_QPA_PLATFORM"))
            environment_.Set("QT_QPA_PLATFORM", "offscreen");
        // The same library path for both, so that neither searches more than the other.
        environment_.Set("LD_LIBRARY_PATH", bench + "/../sim");
        environment_.Set("XDG_RUNTIME_DIR", dir_ + "/run");
        environment_.Set("XDG_STATE_HOME", dir_ + "/state");
        environment_.Set("XDG_CONFIG_HOME", dir_ + "/config");
        for (const char* name : {"QLXSIM_CONTROL", "QLXSIM_FAULT", "QLXSIM_DEVICES"}) environment_.Unset(name);
        environment_.Set("QLXSIM_LOG", fifo_);
        return true;
    }

    ~Pair() {
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }

    // Seconds from exec to the first device call; negative on a failure.
    double QLXBox() {
        const int fifo = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fifo < 0) return -1;
        std::vector<char*> env = environment_.Pointers();
        char* argv[] = {qlxbox_.data(), nullptr};
        pid_t pid = 0;
        const double start = Now();
        if (posix_spawn(&pid, qlxbox_.c_str(), nullptr, nullptr, argv, env.data()) != 0) {
            ::close(fifo);
            return -1;
        }
        const bool called = WaitReadable(fifo);
        const double end = Now();
        Reap(pid, true);
        ::close(fifo);
        return called ? end - start : -1;
    }

    // Seconds from exec to the hello-world's first paint; negative on a failure.
    double Hello() {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> env = environment_.Pointers();
        char* argv[] = {hello_.data(), nullptr};
        pid_t pid = 0;
        const double start = Now();
        const int spawned = posix_spawn(&pid, hello_.c_str(), &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            return -1;
        }
        const bool shown = WaitReadable(out[0]);
        const double end = Now();
        Reap(pid, !shown);
        ::close(out[0]);
        return shown ? end - start : -1;
    }

    std::string Platform() const {
        if (const char* p = std::getenv("QT_QPA_PLATFORM"); p && *p) return p;
        return std::getenv("DISPLAY") ? "xcb" : "offscreen";
    }

private:
    static bool Fail(std::string& error, const char* why) {
        error = why;
        return false;
    }

    std::string dir_, qlxbox_, hello_, fifo_;
    Environment environment_;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_StartupPair(benchmark::State& state) {
    Pair pair;
    std::string error;
    if (!pair.Prepare(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // One of each first, so that both find their files in the page cache.
    if (pair.QLXBox() < 0 || pair.Hello() < 0) {
        state.SkipWithError("a start did not come to its device call or window");
        return;
    }
    std::vector<double> qlxbox, hello;
    bool helloFirst = false;
    for (auto _ : state) {
        double h = 0, q = 0;
        if (helloFirst) {
            h = pair.Hello();
            q = pair.QLXBox();
        } else {
            q = pair.QLXBox();
            h = pair.Hello();
        }
        helloFirst = !helloFirst;
        if (q < 0 || h < 0) {
            state.SkipWithError("a start did not come to its device call or window");
            return;
        }
        qlxbox.push_back(q * 1e3);
        hello.push_back(h * 1e3);
        state.SetIterationTime(q);
    }
    state.SetLabel(pair.Platform());
    state.counters["qlxbox_median_ms"] = Median(qlxbox);
    state.counters["qlxbox_fastest_ms"] = *std::min_element(qlxbox.begin(), qlxbox.end());
    state.counters["hello_median_ms"] = Median(hello);
    state.counters["hello_fastest_ms"] = *std::min_element(hello.begin(), hello.end());
    state.counters["ratio"] = Median(qlxbox) / Median(hello);
}
BENCHMARK(BM_StartupPair)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

const qlxbench::BenchProgram qlxbench::kProgram{};
