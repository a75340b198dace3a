/*
 * Measures a server process from outside through /proc, and supplies the core list, client
 * connection and median used with those figures. CpuNs sums over the thread list that Threads
 * reads; no state is kept between calls.
 */
#include "bench/support/ServerProbes.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstring>

namespace bench {

// In "1,4-6" the part "1" has no dash, so first and last are both 1, while "4-6" sets 4, 5 and 6.
// An empty list gives an empty set; a part without a number makes std::stoi throw.
cpu_set_t CpuSet(const std::string& list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string part = list.substr(at, end - at);
        const size_t dash = part.find('-');
        const int first = std::stoi(part.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        for (int cpu = first; cpu <= last; ++cpu) CPU_SET(static_cast<std::size_t>(cpu), &set);
        at = end + 1;
    }
    return set;
}

std::vector<pid_t> Threads(qint64 pid) {
    std::vector<pid_t> tids;
    for (const QString& name :
         QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        tids.push_back(name.toInt());
    return tids;
}

// The first field of schedstat is the time spent running. A thread that ended after the listing
// adds nothing, so the total can fall between calls.
double CpuNs(qint64 pid) {
    double total = 0;
    for (pid_t tid : Threads(pid)) {
        QFile file(QStringLiteral("/proc/%1/task/%2/schedstat").arg(pid).arg(tid));
        if (file.open(QIODevice::ReadOnly)) total += file.readAll().split(' ').value(0).toDouble();
    }
    return total;
}

int Connect(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sorts its own copy: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
