// The automation endpoint of the parameter window: service "QLXBox", topic "QLXBoxF".
// A query line is answered at once with the value asked for; every other request line
// goes whole to SubmitParameterCommand and is answered when that returns.
#pragma once

#include "platform/endpoint/AnswerText.h"
#include "platform/endpoint/EndpointServer.h"
#include "qlxbox/commands/AdvisorM.h"

#include <QByteArray>
#include <QString>

namespace qlxbox::commands {

// The answer line for a command: "OK", "ERR device: <why>" when a Wait-mode command's
// frame did not reach the box in full, "ERR stopped: command pump aborted" once Abort
// stopped the pump.
void WriteCommandAnswer(const Submission& submission, platform::AnswerText& answer);
QString CommandAnswer(const Submission& submission);

// Requests that take time (a measurement) are answered later: the queries the keyword
// table names AsDeferredQuery (KeywordM.h, DeferredQueryOf). The handler, connected by
// start-up, takes a request line (true) and calls reply once, from the event loop, with
// its answer line; that connection's later lines wait for it. False, cheaply, leaves the
// line to the queries and commands. origin is asked for only when it is taken.
using DeferredReply = platform::EndpointServer::Reply;
using DeferredRequests = bool (*)(const QByteArray& line, CommandOrigin (*origin)(), const DeferredReply& reply);
inline DeferredRequests gDeferredRequests = nullptr;

// An activation request from a second start calls raiseWindow.
void StartDdeEndpoint(void (*raiseWindow)());
void StopDdeEndpoint();
// For a second start: true when this start must end, because a running QLXBox of this
// user raised itself, or something of ours listens there and did not answer in time.
bool AskRunningInstanceToActivate();

}  // namespace qlxbox::commands
