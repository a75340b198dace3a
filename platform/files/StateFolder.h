// Where a program keeps state that outlives a run but is no setting (logs, history), as
// the XDG base directories define it.
#pragma once

#include <QString>

namespace platform {

// $XDG_STATE_HOME when it holds an absolute path, otherwise $HOME/.local/state; no
// trailing separator. The folder may not exist yet.
QString UserStateFolder();

}  // namespace platform
