// The endpoint beside its floor, in the same run on the same cores: build/bin/QLXBox
// (NoWait, offscreen, virtual instrument, communication log off) and build/bench/line_echo,
// a minimal C line-echo server, take turns round by round. Per request, for each: the
// server's processor time (schedstat of all its threads) and heap allocations (the
// malloc_count.so shim) with one client and one request in flight, then the throughput of
// 32 clients with one request in flight each, then the system calls (strace -c on every
// thread). Prints the rows of the endpoint's table; the details go to stderr. The same
// echo server waiting in poll() instead of epoll, as Qt's event loop waits, runs beside
// them as a second reference: the floor for any server on such a loop.
//   EndpointPairs [--rounds N] [--server-cpus 3] [--client-cpus 4-7] [--no-strace]
// (bench/pairs-endpoint.sh runs it.)
#include "bench/support/ServerProbes.h"
#include "tests/support/EndpointLoad.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Connect;
using bench::CpuNs;
using bench::CpuSet;
using bench::Median;
using bench::Threads;

// Both requests lack the line feed, which Drive appends. The closing '?' of the query matters:
// QLXBox's answer check looks at that last character to decide which answer to expect.
const char* const kCommand = "VdVolts = 1.25";
const char* const kQuery = "VdVolts?";
constexpr int kSequential = 20000;  // requests of one client per measurement
constexpr int kClients = 32;        // connections of the throughput figure
constexpr int kClientThreads = 4;   // each drives kClients / kClientThreads connections
constexpr int kPerClient = 5000;    // requests per connection in the throughput figure
constexpr int kStraced = 3000;      // requests counted under strace

struct Options {
    int rounds = 5;
    std::string serverCpus = "3";
    std::string clientCpus = "4-7";
    bool strace = true;
};

// One server under test: its process, socket and allocation counter.
struct Server {
    // Also the key under which main collects the figures and part of the strace output's file
    // name, so no two servers may share it.
    std::string name;
    qint64 pid = 0;
    QString socket;
    // Points into a shared mapping that stays for the life of this process; null when the counter
    // could not be mapped, and Allocations then reads 0.
    const std::uint64_t* allocations = nullptr;
    // Each answer must be this for a request (line without LF).
    std::function<bool(const std::string& request, const std::string& answer)> answers;
};

// Maps the 8-byte counter file that a server's shim counts into, so that its allocations can be
// read here without asking the server. The file is created if it does not exist yet, so the order
// in which the two sides open it does not matter. Returns null if it cannot be opened, sized or
// mapped.
const std::uint64_t* MapCounter(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT, 0600);
    // Reading a mapped page of an empty file would raise SIGBUS, so the file gets its size first.
    // A new file is filled with zeros; one that already has 8 bytes keeps its count.
    if (fd < 0 || ::ftruncate(fd, sizeof(std::uint64_t)) != 0) return nullptr;
    void* shared = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    // The mapping outlives the descriptor closed above.
    return shared == MAP_FAILED ? nullptr : static_cast<const std::uint64_t*>(shared);
}

std::uint64_t Allocations(const Server& server) {
    // Another process changes the value while it is read, hence the atomic load. Relaxed order is
    // enough, because only the number counts and no other data depends on it.
    return server.allocations ? __atomic_load_n(server.allocations, __ATOMIC_RELAXED) : 0;
}

// Result of one Drive. The seconds run from the start of the client threads to the end of the last
// one, without the time to connect; answered holds the right answers only.
struct Load {
    double seconds = 0;
    long long answered = 0;
    long long wrong = 0;
    bool broken = false;
};

// `connections` clients over `threads` threads pinned to cpus, each sending `perConnection`
// requests with one in flight.
Load Drive(const Server& server, const std::string& request, int connections, int threads, int perConnection,
           const cpu_set_t& cpus) {
    // Shared by all client threads: a failure in one sets broken, and the others leave their loops
    // when they next test it. The descriptors are not shared, as each thread works on its own
    // list.
    std::atomic<long long> answered{0}, wrong{0};
    std::atomic<bool> broken{false};
    const std::string line = request + '\n';
    std::vector<std::vector<int>> fds(static_cast<size_t>(threads));
    for (int c = 0; c < connections; ++c) {
        // All connections are made before the clock starts and dealt out in turn: with 32
        // connections and 4 threads, thread 0 gets numbers 0, 4, 8 and so on to 28, eight in all.
        const int fd = Connect(server.socket);
        if (fd < 0) return {0, 0, 0, true};
        fds[static_cast<size_t>(c % threads)].push_back(fd);
    }
    const auto work = [&](std::vector<int>& mine) {
        // The affinity applies to the calling thread alone, so each worker has to set its own.
        pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus);
        std::vector<pollfd> polls;
        std::vector<std::string> input(mine.size());
        // Answers still due on each connection. perConnection must be at least 1, since the count
        // is lowered before it is compared with 0.
        std::vector<int> left(mine.size(), perConnection);
        for (int fd : mine) {
            polls.push_back({fd, POLLIN, 0});
            // The first request of each connection is sent here, and every later one only when an
            // answer has come, which keeps exactly one in flight. A partly sent line counts as a
            // failure; with lines of 15 bytes or fewer it is not worth resuming.
            if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) broken = true;
        }
        size_t open = mine.size();
        char chunk[4096];
        while (open > 0 && !broken) {
            // Ten seconds without an event on any connection of this thread end the run as broken,
            // so a server that hangs cannot hang the benchmark.
            if (::poll(polls.data(), polls.size(), 10000) <= 0) {
                broken = true;
                break;
            }
            for (size_t i = 0; i < polls.size(); ++i) {
                // A finished connection has its descriptor set to -1, which poll() ignores. The
                // entry stays in place so that polls, input and left keep the same index.
                if (polls[i].fd < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(polls[i].fd, chunk, sizeof chunk, 0);
                // Zero means that the server closed the connection while answers were still due.
                // The break leaves only the inner loop; the outer one stops because broken is set.
                if (n <= 0) {
                    broken = true;
                    break;
                }
                // A stream socket may split a line, so the bytes are gathered until a line feed
                // arrives: "O" followed by "K\n" gives one answer, "OK", at the second read.
                input[i].append(chunk, static_cast<size_t>(n));
                size_t lf;
                while ((lf = input[i].find('\n')) != std::string::npos) {
                    if (server.answers(request, input[i].substr(0, lf))) ++answered;
                    else ++wrong;
                    input[i].erase(0, lf + 1);
                    // Wrong answers use up a request too, so the run still ends. With
                    // perConnection at 3, one request goes out at the start and one after each of
                    // the first two answers; the third answer brings the count to 0 and sends
                    // nothing.
                    if (--left[i] == 0) {
                        polls[i].fd = -1;
                        --open;
                    } else if (::send(polls[i].fd, line.data(), line.size(), MSG_NOSIGNAL) !=
                               static_cast<ssize_t>(line.size())) {
                        broken = true;
                    }
                }
            }
        }
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    // std::thread copies its arguments, while work takes its list by reference, hence std::ref.
    // The outer vector must not change while the workers run.
    for (auto& mine : fds) workers.emplace_back(work, std::ref(mine));
    for (auto& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Closed only after every worker has been joined, because they use these descriptors until
    // they return.
    for (auto& mine : fds)
        for (int fd : mine) ::close(fd);
    return {seconds, answered, wrong, broken};
}

struct PerRequest {
    double cpuUs = 0;
    double allocations = 0;
};

// Takes the server's processor time and allocation count before and after one client's run and
// divides the differences by the number of requests. A rise of 200,000,000 ns is 200,000 µs, which
// over 20,000 requests gives 10 µs each. Whatever else the server does in that time is counted as
// well.
PerRequest Sequential(const Server& server, const std::string& request, const cpu_set_t& clientCpus) {
    const double cpu = CpuNs(server.pid);
    const std::uint64_t allocations = Allocations(server);
    const Load load = Drive(server, request, 1, 1, kSequential, clientCpus);
    if (load.broken || load.wrong != 0)
        std::fprintf(stderr, "%s: %s: wrong answers or a broken connection\n", server.name.c_str(), request.c_str());
    return {(CpuNs(server.pid) - cpu) / 1000.0 / kSequential,
            static_cast<double>(Allocations(server) - allocations) / kSequential};
}

// 32 connections of 5000 requests make 160,000 in all; answered within 2 seconds, they give 80,000
// per second.
double Throughput(const Server& server, const cpu_set_t& clientCpus) {
    const Load load = Drive(server, kCommand, kClients, kClientThreads, kPerClient, clientCpus);
    if (load.broken || load.wrong != 0)
        std::fprintf(stderr, "%s: 32 clients: wrong answers or a broken connection\n", server.name.c_str());
    return static_cast<double>(load.answered) / load.seconds;
}

// System calls per request of one client, counted by strace on every thread of the server,
// and the calls by name.
double SystemCalls(const Server& server, const cpu_set_t& clientCpus, const QString& folder,
                   std::map<std::string, long long>* byName) {
    const QString output = folder + QStringLiteral("/strace-%1.txt").arg(QString::fromStdString(server.name));
    QStringList arguments{QStringLiteral("-c"), QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                          output};
    // strace is attached to each thread that exists now; -f adds those that start later.
    const std::vector<pid_t> tids = Threads(server.pid);
    for (pid_t tid : tids) arguments << QStringLiteral("-p") << QString::number(tid);
    QProcess strace;
    strace.start(QStringLiteral("strace"), arguments);
    if (!strace.waitForStarted(5000)) return -1;
    // Counting starts once every thread is traced.
    for (int wait = 0; wait < 500; ++wait) {
        bool all = true;
        for (pid_t tid : tids) {
            // The kernel shows the tracer's process number here, and 0 while there is none. The 10
            // skips the length of "TracerPid:", and no other process number begins with the digit
            // 0. A thread whose status cannot be read counts as untraced. The wait lasts at most
            // 500 times 10 ms, after which the measurement goes ahead.
            QFile status(QStringLiteral("/proc/%1/task/%2/status").arg(server.pid).arg(tid));
            status.open(QIODevice::ReadOnly);
            const QByteArray text = status.readAll();
            const qsizetype at = text.indexOf("TracerPid:");
            if (at < 0 || text.mid(at + 10, 16).trimmed().startsWith('0')) all = false;
        }
        if (all) break;
        QThread::msleep(10);
    }
    const Load load = Drive(server, kCommand, 1, 1, kStraced, clientCpus);
    // strace writes its summary when it ends, so it must have been stopped and waited for before
    // the file is read.
    strace.terminate();
    strace.waitForFinished(10000);
    if (load.broken) return -1;
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    long long total = 0;
    for (const QByteArray& row : file.readAll().split('\n')) {
        // A row holds the share of time, seconds, microseconds per call, calls, errors and name.
        // The errors column is blank when there were none, so a row has five or six fields: the
        // calls are always the fourth, but the name has to be taken from the end.
        const QList<QByteArray> fields = row.simplified().split(' ');
        if (fields.size() < 5 || fields[0].startsWith('%') || fields[0].startsWith('-')) continue;
        const std::string name = fields.last().toStdString();
        // The closing sum row would count every call a second time.
        if (name == "total") continue;
        const long long calls = fields[3].toLongLong();
        (*byName)[name] += calls;
        total += calls;
    }
    return static_cast<double>(total) / kStraced;
}

// Gives the lowest and highest value as text: 1.10, 1.04 and 1.07 with "%.2f" become "1.04–1.10".
// The list must not be empty, and the format must take exactly one double.
std::string Range(std::vector<double> values, const char* format) {
    std::sort(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, format, values.front());
    std::string range = text;
    std::snprintf(text, sizeof text, format, values.back());
    return range + "–" + text;
}

// sched_setaffinity acts on a single thread, so each one is set in turn. A thread created later
// inherits the mask of the thread that creates it.
void Pin(qint64 pid, const cpu_set_t& cpus) {
    for (pid_t tid : Threads(pid)) sched_setaffinity(tid, sizeof cpus, &cpus);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // atoi gives 0 for text that is no number, and the floor of 1 turns that into one round,
        // so the figures read later are never empty. An option without its value falls through to
        // the usage message.
        if (arg == "--rounds" && i + 1 < argc) options.rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--server-cpus" && i + 1 < argc) options.serverCpus = argv[++i];
        else if (arg == "--client-cpus" && i + 1 < argc) options.clientCpus = argv[++i];
        else if (arg == "--no-strace") options.strace = false;
        else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--server-cpus LIST] [--client-cpus LIST] [--no-strace]\n",
                         argv[0]);
            return 2;
        }
    }
    const cpu_set_t serverCpus = CpuSet(options.serverCpus);
    const cpu_set_t clientCpus = CpuSet(options.clientCpus);
    const QString here = QCoreApplication::applicationDirPath();
    const QString bin = QDir(here + QStringLiteral("/../bin")).absolutePath();
    const QString sim = QDir(here + QStringLiteral("/../sim")).absolutePath();
    const QString shim = here + QStringLiteral("/malloc_count.so");
    // Holds the counters, the echo sockets and the strace output. It is declared before the server
    // processes and so is removed after they are gone.
    QTemporaryDir work;

    // QLXBox takes the shim and its counter from the environment it is started with.
    const QString qlxCounter = work.filePath(QStringLiteral("qlxbox.count"));
    qputenv("LD_PRELOAD", QFile::encodeName(shim));
    qputenv("QLXBENCH_MALLOC_COUNTER", QFile::encodeName(qlxCounter));
    testsupport::SimProgram program(bin, sim);
    // The result is kept until the two variables are cleared, so that they are cleared on failure
    // too. Left set, they would be inherited by strace, which would then load the shim as well.
    const bool started = program.start();
    qunsetenv("LD_PRELOAD");
    qunsetenv("QLXBENCH_MALLOC_COUNTER");
    if (!started) {
        std::fprintf(stderr, "QLXBox: %s\n", qPrintable(program.error()));
        return 1;
    }
    Server qlxbox{"QLXBox", program.pid(), program.socketPath(), MapCounter(qlxCounter),
                  [](const std::string& request, const std::string& answer) {
                      // rfind with position 0 tests for a prefix: a query accepts any value after
                      // "VdVolts = ", whereas a command accepts nothing but "OK".
                      return request.back() == '?' ? answer.rfind("VdVolts = ", 0) == 0 : answer == "OK";
                  }};

    // Declared out here because the processes must outlive startEcho; a QProcess kills its program
    // when it is destroyed, which also covers the early returns below.
    QProcess echoProcess, pollEchoProcess;
    const auto startEcho = [&](QProcess& process, const char* name, QStringList arguments) -> std::optional<Server> {
        const QString counter = work.filePath(QStringLiteral("%1.count").arg(QLatin1String(name)));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), shim);
        env.insert(QStringLiteral("QLXBENCH_MALLOC_COUNTER"), counter);
        process.setProcessEnvironment(env);
        const QString socket = work.filePath(QStringLiteral("%1.sock").arg(QLatin1String(name)));
        process.start(here + QStringLiteral("/line_echo"), arguments << socket);
        if (!process.waitForStarted(5000)) return std::nullopt;
        // Being started does not mean that it is listening yet, so this waits up to 5 seconds for
        // the socket file to appear.
        for (int wait = 0; wait < 500 && !QFile::exists(socket); ++wait) QThread::msleep(10);
        return Server{name, process.processId(), socket, MapCounter(counter),
                      [](const std::string& request, const std::string& answer) { return answer == request; }};
    };
    const std::optional<Server> echoStarted = startEcho(echoProcess, "echo", {});
    const std::optional<Server> pollEchoStarted = startEcho(pollEchoProcess, "poll-echo", {QStringLiteral("--poll")});
    if (!echoStarted || !pollEchoStarted) {
        std::fprintf(stderr, "line_echo does not start\n");
        return 1;
    }
    Server echo = *echoStarted;
    Server pollEcho = *pollEchoStarted;

    // All three servers share the same processors, so they meet the same conditions, and those not
    // being measured merely wait for input.
    Pin(qlxbox.pid, serverCpus);
    Pin(echo.pid, serverCpus);
    Pin(pollEcho.pid, serverCpus);
    // Warm-up: every path has run, every buffer has its size.
    if (!program.warmUp()) std::fprintf(stderr, "QLXBox: the warm-up commands did not reach the instrument\n");
    for (Server* server : {&echo, &pollEcho, &qlxbox}) {
        Drive(*server, kCommand, kClients, kClientThreads, 200, clientCpus);
        Drive(*server, kQuery, 1, 1, 2000, clientCpus);
    }

    // Each list gains one value per round, so back() is the current round's figure and equal
    // positions belong to the same round.
    struct Figures {
        std::vector<double> commandUs, queryUs, perSecond, commandAllocations, queryAllocations;
    };
    std::map<std::string, Figures> figures;
    // Ratios are formed within a round, from runs close together in time, so that a slow spell of
    // the machine that hits both sides largely cancels out.
    std::vector<double> commandRatio, queryRatio, throughputRatio, pollThroughputRatio;
    for (int round = 0; round < options.rounds; ++round) {
        // Which goes first turns round by round, so that none always meets another's aftermath.
        std::vector<Server*> order{&echo, &qlxbox, &pollEcho};
        // Round 0 runs echo, QLXBox, poll-echo; round 1 QLXBox, poll-echo, echo; round 2
        // poll-echo, echo, QLXBox; round 3 starts over.
        std::rotate(order.begin(), order.begin() + round % 3, order.end());
        for (Server* server : order) {
            Figures& f = figures[server->name];
            const PerRequest command = Sequential(*server, kCommand, clientCpus);
            const PerRequest query = Sequential(*server, kQuery, clientCpus);
            f.commandUs.push_back(command.cpuUs);
            f.queryUs.push_back(query.cpuUs);
            f.commandAllocations.push_back(command.allocations);
            f.queryAllocations.push_back(query.allocations);
            f.perSecond.push_back(Throughput(*server, clientCpus));
        }
        const Figures& q = figures["QLXBox"];
        const Figures& e = figures["echo"];
        // QLXBox is the numerator throughout: above 1 it uses more processor time than the echo
        // server, while in the throughput ratios below 1 means that it is slower.
        commandRatio.push_back(q.commandUs.back() / e.commandUs.back());
        queryRatio.push_back(q.queryUs.back() / e.queryUs.back());
        throughputRatio.push_back(q.perSecond.back() / e.perSecond.back());
        pollThroughputRatio.push_back(q.perSecond.back() / figures["poll-echo"].perSecond.back());
        std::fprintf(stderr,
                     "round %d: CPU per command %.2f / %.2f us, per query %.2f / %.2f us, 32 clients %.0f / %.0f "
                     "req/s, allocations per command %.2f / %.2f, per query %.2f / %.2f (QLXBox / echo)\n",
                     round + 1, q.commandUs.back(), e.commandUs.back(), q.queryUs.back(), e.queryUs.back(),
                     q.perSecond.back(), e.perSecond.back(), q.commandAllocations.back(), e.commandAllocations.back(),
                     q.queryAllocations.back(), e.queryAllocations.back());
        const Figures& p = figures["poll-echo"];
        std::fprintf(stderr, "         poll-echo: CPU per command %.2f us, per query %.2f us, 32 clients %.0f req/s\n",
                     p.commandUs.back(), p.queryUs.back(), p.perSecond.back());
    }

    double qlxCalls = -1, echoCalls = -1;
    if (options.strace) {
        std::map<std::string, long long> qlxNames, echoNames;
        // Tracing slows a server heavily, so it comes after the last round, where it cannot touch
        // the timed figures.
        qlxCalls = SystemCalls(qlxbox, clientCpus, work.path(), &qlxNames);
        echoCalls = SystemCalls(echo, clientCpus, work.path(), &echoNames);
        for (const auto& [server, names] : {std::pair{"QLXBox", &qlxNames}, std::pair{"echo", &echoNames}}) {
            std::fprintf(stderr, "system calls of %s over %d commands:", server, kStraced);
            for (const auto& [name, calls] : *names) std::fprintf(stderr, " %s %lld", name.c_str(), calls);
            std::fprintf(stderr, "\n");
        }
    }
    for (QProcess* process : {&echoProcess, &pollEchoProcess}) {
        process->terminate();
        process->waitForFinished(5000);
    }
    program.stop();

    const Figures& q = figures["QLXBox"];
    const Figures& e = figures["echo"];
    const Figures& p = figures["poll-echo"];
    std::fprintf(stderr,
                 "ranges over %d rounds: CPU ratio command %s, query %s; throughput ratio %s (beside poll-echo %s)\n",
                 options.rounds, Range(commandRatio, "%.2f").c_str(), Range(queryRatio, "%.2f").c_str(),
                 Range(throughputRatio, "%.2f").c_str(), Range(pollThroughputRatio, "%.2f").c_str());
    if (options.strace)
        std::printf(
            "| system calls per NoWait command | %.2f | C line-echo server: %.2f | %.2f | equal to the floor's |\n",
            qlxCalls, echoCalls, qlxCalls / echoCalls);
    // The ratio printed is the median of the per-round ratios, not the quotient of the two medians
    // beside it. With 10, 12 and 20 µs against 10, 10 and 20 µs, the medians are 12 and 10, but
    // the ratios 1.0, 1.2 and 1.0 give 1.00. The target in the last column is fixed text; nothing
    // compares the result with it, and the exit status does not depend on it.
    std::printf(
        "| server CPU per request, command / query | %.1f / %.1f µs | echo: %.1f / %.1f µs | %.2f / %.2f | ≤ 1.2 |\n",
        Median(q.commandUs), Median(q.queryUs), Median(e.commandUs), Median(e.queryUs), Median(commandRatio),
        Median(queryRatio));
    std::printf("| 32 clients, throughput | %.1fk req/s | echo: %.1fk | %.2f | ≥ 0.95 |\n", Median(q.perSecond) / 1000,
                Median(e.perSecond) / 1000, Median(throughputRatio));
    std::printf(
        "| 32 clients, throughput, beside the same echo waiting in poll() as Qt's loop does | %.1fk req/s | "
        "poll-echo: %.1fk | %.2f | (reference) |\n",
        Median(q.perSecond) / 1000, Median(p.perSecond) / 1000, Median(pollThroughputRatio));
    std::printf(
        "| heap allocations per request, command / query | %.2f / %.2f | echo: %.2f / %.2f | — | 0 in steady state |\n",
        Median(q.commandAllocations), Median(q.queryAllocations), Median(e.commandAllocations),
        Median(e.queryAllocations));
    return 0;
}
