// The runs that drive the box by themselves, the exerciser's and a sweep's. They never
// run together: each asks here before it starts. While a sweep runs it also holds the
// command gate (Busy set, nothing pending), so that every command from elsewhere is
// dropped as a busy gate drops it and Busy? answers 1; queries are still answered.
#pragma once

namespace qlxbox::commands {

struct BoxRuns {
    bool Exerciser = false;
    bool Sweep = false;
};
inline BoxRuns gRuns;

// A reading from elsewhere while a sweep holds the gate reads on the sweep's ranges: it
// waits for no gate, changes no range and does not auto-range.
inline bool SweepHoldsBox() { return gRuns.Sweep; }

}  // namespace qlxbox::commands
