// Ending the program at once, from wherever the end is decided (even inside a nested
// wait): no handler runs after it.
#pragma once

#include <functional>

namespace qlxbox::shell {

[[noreturn]] void EndProgram(int exitCode);

// Tests replace the process exit with a handler that must not return (it throws).
void SetEndProgramHandler(std::function<void(int)> handler);

}  // namespace qlxbox::shell
