/*
 * Runs the benchmarks of whichever program defines kProgram. The Qt application object is made
 * first, then Before, the benchmarks and After run in that order, and the application is destroyed
 * last, on return.
 */
#include "bench/support/BenchMain.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QCoreApplication>
#include <memory>

int main(int argc, char** argv) {
    const qlxbench::BenchProgram& program = qlxbench::kProgram;
    if (program.DropSimLog) qunsetenv("QLXSIM_LOG");
    std::unique_ptr<QCoreApplication> app;
    switch (program.App) {
    case qlxbench::Application::None: break;
    case qlxbench::Application::Core: app = std::make_unique<QCoreApplication>(argc, argv); break;
    case qlxbench::Application::Widgets:
        // Set before the QApplication is constructed, because that is when Qt picks its platform
        // plugin.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
        break;
    }
    if (program.Before) program.Before();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (program.After) program.After();
    return 0;
}
