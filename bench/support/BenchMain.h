// The one main of the benchmark programs (bench/support/BenchMain.cpp). Each program says
// what it needs by defining qlxbench::kProgram.
#pragma once

namespace qlxbench {

enum class Application {
    None,     // no Qt application object
    Core,     // a QCoreApplication
    Widgets,  // a QApplication, offscreen unless QT_QPA_PLATFORM says otherwise
};

struct BenchProgram {
    Application App = Application::None;
    // The virtual instrument's log would measure the disk, not the link.
    bool DropSimLog = false;
    // Before the benchmarks run (the application exists) and after they ran.
    void (*Before)() = nullptr;
    void (*After)() = nullptr;
};

extern const BenchProgram kProgram;

}  // namespace qlxbench
