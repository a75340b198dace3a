// What the endpoint benchmarks measure a server process with: the cores to pin it to,
// its threads' processor time, a client connection to its socket, and the median of runs.
#pragma once

#include <sched.h>
#include <sys/types.h>
#include <QString>
#include <QtGlobal>
#include <string>
#include <vector>

namespace bench {

// A core list as taskset writes it: "3", "4-7", "1,4-6".
cpu_set_t CpuSet(const std::string& list);
std::vector<pid_t> Threads(qint64 pid);
// Processor time of every thread of pid, in nanoseconds (schedstat).
double CpuNs(qint64 pid);
// A connected socket to the Unix socket at path, or -1.
int Connect(const QString& path);
double Median(std::vector<double> values);

}  // namespace bench
