// The automation endpoint of the parameter window: service "QLXBox", topic "QLXBoxF".
// A query line is answered at once with the value asked for; every other request line
// goes whole to SubmitParameterCommand and is acknowledged when that returns.
#pragma once

namespace qlxbox {

// An activation request from a second start calls raiseWindow.
void StartDdeEndpoint(void (*raiseWindow)());
void StopDdeEndpoint();
// For a second start: true when this start must end, because a running QLXBox of this
// user raised itself, or something of ours listens there and did not answer in time.
bool AskRunningInstanceToActivate();

}  // namespace qlxbox
