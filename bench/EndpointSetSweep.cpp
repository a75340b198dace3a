// Where the endpoint should switch from a notifier per connection to one epoll set: an
// EndpointServer alone (answering "OK" to every line, no command behind it) in a process
// of its own, pinned to one core, driven by 1 to 32 clients with one request in flight
// each, once with every connection on its own notifier and once with all in the set, the
// two taking turns round by round. Prints requests per second and the server's processor
// time per request for each client count.
//   EndpointSetSweep [--rounds N] [--server-cpus 14] [--client-cpus 10-13]
// (EndpointSetSweep --serve FOLDER SETFROM is the server it starts.)
#include "bench/support/ServerProbes.h"
#include "platform/endpoint/EndpointServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Connect;
using bench::CpuNs;
using bench::CpuSet;
using bench::Median;

constexpr int kRequests = 80000;  // per measurement, spread over the clients
const int kClientCounts[] = {1, 2, 3, 4, 6, 8, 12, 16, 32};

// Requests per second of `connections` clients with one request in flight each, over up
// to four threads; -1 when a connection broke or an answer was not "OK".
double Drive(const QString& socket, int connections, const cpu_set_t& cpus) {
    const int threads = std::min(connections, 4);
    const int perConnection = std::max(1, kRequests / connections);
    std::vector<std::vector<int>> fds(static_cast<size_t>(threads));
    for (int c = 0; c < connections; ++c) {
        const int fd = Connect(socket);
        if (fd < 0) return -1;
        fds[static_cast<size_t>(c % threads)].push_back(fd);
    }
    std::atomic<bool> broken{false};
    const auto work = [&](std::vector<int>& mine) {
        pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus);
        std::vector<pollfd> polls;
        std::vector<int> left(mine.size(), perConnection);
        for (int fd : mine) {
            polls.push_back({fd, POLLIN, 0});
            if (::send(fd, "x\n", 2, MSG_NOSIGNAL) != 2) broken = true;
        }
        size_t open = mine.size();
        char chunk[64];
        while (open > 0 && !broken) {
            if (::poll(polls.data(), polls.size(), 10000) <= 0) {
                broken = true;
                break;
            }
            for (size_t i = 0; i < polls.size(); ++i) {
                if (polls[i].fd < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                if (::recv(polls[i].fd, chunk, sizeof chunk, 0) != 3 || std::memcmp(chunk, "OK\n", 3) != 0) {
                    broken = true;
                    break;
                }
                if (--left[i] == 0) {
                    polls[i].fd = -1;
                    --open;
                } else if (::send(polls[i].fd, "x\n", 2, MSG_NOSIGNAL) != 2) {
                    broken = true;
                }
            }
        }
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (auto& mine : fds) workers.emplace_back(work, std::ref(mine));
    for (auto& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& mine : fds)
        for (int fd : mine) ::close(fd);
    return broken ? -1 : static_cast<double>(perConnection) * connections / seconds;
}

int Serve(const QString& folder, int setFrom) {
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
    platform::EndpointServer server([](const QString&) {}, [] {});
    server.setSetFromConnections(setFrom);
    if (!server.listen(QStringLiteral("SetSweep"), QStringLiteral("Server"))) return 1;
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--serve")
        return Serve(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    int rounds = 3;
    std::string serverCpus = "14", clientCpus = "10-13";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--server-cpus" && i + 1 < argc) serverCpus = argv[++i];
        else if (arg == "--client-cpus" && i + 1 < argc) clientCpus = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--server-cpus LIST] [--client-cpus LIST]\n", argv[0]);
            return 2;
        }
    }
    const cpu_set_t serverSet = CpuSet(serverCpus);
    const cpu_set_t clientSet = CpuSet(clientCpus);
    struct Mode {
        const char* name = "";
        int setFrom = 1;
        QTemporaryDir folder;
        QProcess process;
        QString socket;
    };
    Mode modes[2];
    modes[0].name = "notifiers";
    modes[0].setFrom = platform::EndpointServer::MaxConnections + 1;
    modes[1].name = "set";
    modes[1].setFrom = 1;
    for (Mode& mode : modes) {
        mode.process.start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--serve"), mode.folder.path(), QString::number(mode.setFrom)});
        if (!mode.process.waitForStarted(5000)) return 1;
        mode.socket = mode.folder.filePath(QStringLiteral("SetSweep/Server"));
        for (int wait = 0; wait < 500 && !QFile::exists(mode.socket); ++wait) QThread::msleep(10);
        sched_setaffinity(static_cast<pid_t>(mode.process.processId()), sizeof serverSet, &serverSet);
        Drive(mode.socket, 32, clientSet);  // warm-up
    }
    std::printf("| clients | notifiers: req/s | set: req/s | set / notifiers | CPU per request, notifiers / set |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const int clients : kClientCounts) {
        std::vector<double> rate[2], cpu[2];
        for (int round = 0; round < rounds; ++round) {
            for (int m = 0; m < 2; ++m) {
                const double before = CpuNs(modes[m].process.processId());
                const double perSecond = Drive(modes[m].socket, clients, clientSet);
                const double requests = static_cast<double>(std::max(1, kRequests / clients) * clients);
                rate[m].push_back(perSecond);
                cpu[m].push_back((CpuNs(modes[m].process.processId()) - before) / 1000.0 / requests);
            }
        }
        std::printf("| %d | %.1fk | %.1fk | %.2f | %.2f / %.2f µs |\n", clients, Median(rate[0]) / 1000,
                    Median(rate[1]) / 1000, Median(rate[1]) / Median(rate[0]), Median(cpu[0]), Median(cpu[1]));
        std::fflush(stdout);
    }
    for (Mode& mode : modes) {
        mode.process.terminate();
        mode.process.waitForFinished(5000);
    }
    return 0;
}
