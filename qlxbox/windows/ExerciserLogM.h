// The communication log's exerciser events: a run's start and end, and one line per pass.
#pragma once

#include <QString>
#include <cstdint>

namespace qlxbox::windows {

// An exerciser pass is one line: its frames are counted between these two calls, not
// written one by one.
void BeginExerciserPass();
void EndExerciserPass(std::int64_t pass, const QString& table);
void LogExerciserRun(const char* what, const QString& table);

}  // namespace qlxbox::windows
