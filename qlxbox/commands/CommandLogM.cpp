/*
 * Turns command and query events into single lines of the communication log. Both entry points
 * return early when the log is off, then begin a line, append the origin and the quoted text, add
 * the outcome or the answer, and hand the line to the sink.
 */
#include "qlxbox/commands/CommandLogM.h"

#include "qlxbox/core/LogSinkM.h"

#include <string>

namespace qlxbox::commands {

using core::CommLogOn;
namespace commlog = core::commlog;

namespace {

using commlog::AppendDigits;
using commlog::AppendQuoted;
using commlog::BeginLine;
using commlog::Write;

const char* SourceName(CommandSource source) {
    switch (source) {
    case CommandSource::Window: return "window";
    case CommandSource::Endpoint: return "endpoint";
    case CommandSource::Exerciser: return "exerciser";
    case CommandSource::Measure: return "measure";
    case CommandSource::Echo: return "echo";
    case CommandSource::Sweep: return "sweep";
    }
    // Reached only by a value outside the enumeration, as the switch names each source.
    return "?";
}

const char* OutcomeName(CommandOutcome outcome) {
    switch (outcome) {
    case CommandOutcome::Taken: return "taken";
    case CommandOutcome::DroppedBusy: return "dropped busy";
    case CommandOutcome::DroppedMalformed: return "dropped malformed";
    case CommandOutcome::Applied: return "applied";
    case CommandOutcome::DroppedStopped: return "dropped stopped";
    }
    return "?";
}

// Ends with a space so the quoted text can follow directly: an endpoint origin with Pid 412 adds
// "endpoint pid=412 ", a window one just "window ".
void AppendOrigin(std::string& line, const CommandOrigin& origin) {
    line += SourceName(origin.Source);
    if (origin.Source == CommandSource::Endpoint) {
        line += " pid=";
        AppendDigits(line, origin.Pid, 1);
    }
    line += ' ';
}

}  // namespace

void LogCommand(const CommandOrigin& origin, const QString& text, CommandOutcome outcome) {
    // Tested before any text is built, so a disabled log costs no formatting.
    if (!CommLogOn() || (origin.Source == CommandSource::Echo && outcome == CommandOutcome::DroppedBusy)) return;
    // A reference, not a copy: the appends below go into the string BeginLine returned, which
    // Write then receives.
    std::string& line = BeginLine("command ");
    AppendOrigin(line, origin);
    AppendQuoted(line, text);
    line += ' ';
    line += OutcomeName(outcome);
    Write(line);
}

void LogQuery(const CommandOrigin& origin, const QString& text, const QString& answer) {
    if (!CommLogOn()) return;
    std::string& line = BeginLine("query ");
    AppendOrigin(line, origin);
    AppendQuoted(line, text);
    line += " answer=";
    AppendQuoted(line, answer);
    Write(line);
}

}  // namespace qlxbox::commands
