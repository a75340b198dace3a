#include "qlxbox/shell/EXITM.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

namespace qlxbox::shell {

namespace {
std::function<void(int)>& EndHandler() {
    static std::function<void(int)> handler;
    return handler;
}
}  // namespace

void SetEndProgramHandler(std::function<void(int)> handler) { EndHandler() = std::move(handler); }

void EndProgram(int exitCode) {
    if (EndHandler()) EndHandler()(exitCode);
    // Leaving through _exit skips destructors of windows whose handlers may still be on
    // the stack below us (a nested wait), which is what "ends at once" has to mean.
    std::fflush(nullptr);
    ::_exit(exitCode);
}

}  // namespace qlxbox::shell
