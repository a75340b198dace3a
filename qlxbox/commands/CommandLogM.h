// The communication log's command events: where a command or query came from, what
// became of it, and the query's answer.
#pragma once

#include <QString>
#include <cstdint>

namespace qlxbox::commands {

// Measure: a range change that auto-ranging makes. Echo: the parameter window's own
// control, moved by the pump while it applied a setting, submitting that setting again.
enum class CommandSource { Window, Endpoint, Exerciser, Measure, Echo, Sweep };

struct CommandOrigin {
    CommandSource Source = CommandSource::Window;
    std::int64_t Pid = 0;  // the endpoint's client process; 0 when unknown
};

enum class CommandOutcome {
    Taken,             // stored and handed to the pump
    DroppedBusy,       // well formed, but a command was pending
    DroppedMalformed,  // the language does not admit it
    Applied,           // applied at once, past the gate (the exerciser's restore)
    DroppedStopped,    // the pump was aborted: nothing is applied any more
};

// An echo that the busy gate drops is left out: the user did nothing, and nothing
// happened. An echo that is taken (the start-up's applying meets no pending command) is
// logged, as "echo".
void LogCommand(const CommandOrigin& origin, const QString& text, CommandOutcome outcome);
// A query and the answer it got (a value line or an ERR line).
void LogQuery(const CommandOrigin& origin, const QString& text, const QString& answer);

}  // namespace qlxbox::commands
