/*
 * Writes the exerciser's events to the communication log as name=value lines: one for a run event
 * and one for each pass, the pass line being built from the frame counts gathered between the
 * begin and end calls.
 */
#include "qlxbox/windows/ExerciserLogM.h"

#include "qlxbox/core/LogSinkM.h"
#include "qlxbox/link/CommLogM.h"

#include <string>

namespace qlxbox::windows {

using core::CommLogOn;
namespace commlog = core::commlog;
using link::EndFramePass;
using link::FramePassCounts;
using link::StartFramePass;

using commlog::AppendDigits;
using commlog::BeginLine;
using commlog::Write;

void BeginExerciserPass() { StartFramePass(); }

void EndExerciserPass(std::int64_t pass, const QString& table) {
    if (!CommLogOn()) return;
    const FramePassCounts counts = EndFramePass();
    std::string& line = BeginLine("exerciser pass=");
    AppendDigits(line, pass, 1);
    line += " table=";
    line += table.toStdString();
    line += " frames=";
    AppendDigits(line, counts.Frames, 1);
    line += " written=";
    AppendDigits(line, counts.Written, 1);
    // Short and failed counts appear only when they are not zero, so 8 frames all written give
    // just "frames=8 written=8"; the status comes only together with a failed count.
    if (counts.Short != 0) {
        line += " short=";
        AppendDigits(line, counts.Short, 1);
    }
    if (counts.Failed != 0) {
        line += " failed=";
        AppendDigits(line, counts.Failed, 1);
        line += " status=";
        AppendDigits(line, counts.FirstStatus, 1);
    }
    Write(line);
}

void LogExerciserRun(const char* what, const QString& table) {
    if (!CommLogOn()) return;
    std::string& line = BeginLine("exerciser ");
    line += what;
    line += " table=";
    line += table.toStdString();
    Write(line);
}

}  // namespace qlxbox::windows
