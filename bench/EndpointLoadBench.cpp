// The load test at length: 32 clients x 10,000 NoWait requests against the real QLXBox on
// the virtual instrument (build/bin/QLXBox, build/sim). Once with one request in flight
// per client, as scripts that wait for each OK send them (latency percentiles), once with
// eight in flight (throughput). Reports the time, the rate and the growth of resident memory.
#include "bench/support/BenchMain.h"
#include "tests/support/EndpointLoad.h"

#include <QCoreApplication>
#include <QDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kClients = 32;
constexpr int kRequests = 10000;

QByteArray Command(int c, int j) {
    switch ((c * 7 + j) % 3) {
    case 0: return "VdVolts = " + QByteArray::number(((c * 2003 + j) % 1001 - 500) / 100.0, 'f', 2);
    case 1: return "IgRange = " + QByteArray::number((c + j) % 3);
    default: return "idrange=" + QByteArray::number((c * j) % 3);
    }
}

double Percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())))];
}

void BM_EndpointLoad(benchmark::State& state) {
    const int inFlight = static_cast<int>(state.range(0));
    const QString bin = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")).absolutePath();
    const QString sim = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../sim")).absolutePath();
    testsupport::SimProgram program(bin, sim);
    if (!program.start()) {
        state.SkipWithError(program.error().toUtf8().constData());
        return;
    }
    // The same warm-up as the test's, so that the growth figures compare.
    if (!program.warmUp()) {
        state.SkipWithError("the warm-up commands did not reach the instrument");
        return;
    }
    testsupport::RunClients(program.socketPath(), kClients, 200, inFlight, Command, 120000);
    const long long before = testsupport::ResidentKb(program.pid());
    testsupport::LoadResult result;
    for (auto _ : state) {
        result = testsupport::RunClients(program.socketPath(), kClients, kRequests, inFlight, Command, 600000);
        state.SetIterationTime(result.seconds);
    }
    const long long after = testsupport::ResidentKb(program.pid());
    if (result.answered != result.expected || result.wrongAnswers != 0 || result.failedClients != 0) {
        state.SkipWithError("not every request was answered OK");
        return;
    }
    state.counters["requests"] = static_cast<double>(result.answered);
    state.counters["per_s"] = static_cast<double>(result.answered) / result.seconds;
    state.counters["rss_kB"] = static_cast<double>(after);
    state.counters["rss_growth_kB"] = static_cast<double>(after - before);
    if (!result.latencyUs.empty()) {
        state.counters["median_us"] = Percentile(result.latencyUs, 0.50);
        state.counters["p99_us"] = Percentile(result.latencyUs, 0.99);
        state.counters["max_us"] = Percentile(result.latencyUs, 1.0);
    }
}

BENCHMARK(BM_EndpointLoad)
    ->ArgName("in_flight")
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

const qlxbench::BenchProgram qlxbench::kProgram{qlxbench::Application::Core};
