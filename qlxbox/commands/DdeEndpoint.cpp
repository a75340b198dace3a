#include "qlxbox/commands/DdeEndpoint.h"

#include "platform/endpoint/EndpointClient.h"
#include "platform/endpoint/EndpointServer.h"
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/commands/QueryM.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTextStream>

namespace qlxbox {

namespace {

const QString Service = QStringLiteral("QLXBox");
const QString Topic = QStringLiteral("QLXBoxF");
// Long enough for an instance that pumps its events only now and then (an exerciser
// pass, a nested wait) to answer.
constexpr int ActivationTimeoutMs = platform::DefaultLinkTimeoutMs;

// Owned by the application object, so it goes with it and never outlives the event loop.
QPointer<platform::EndpointServer>& Server() {
    static QPointer<platform::EndpointServer> server;
    return server;
}

std::int64_t RequestPid() { return Server() ? Server()->requestPeerPid() : 0; }

}  // namespace

QString CommandAnswer(const Submission& submission) {
    if (!submission.Stopped.isEmpty()) return QStringLiteral("ERR stopped: ") + submission.Stopped;
    if (!submission.Refused.isEmpty()) return QStringLiteral("ERR refused: ") + submission.Refused;
    if (!submission.DeviceFailure.isEmpty()) return QStringLiteral("ERR device: ") + submission.DeviceFailure;
    return QStringLiteral("OK");
}

void StartDdeEndpoint(void (*raiseWindow)()) {
    delete Server();
    Server() = new platform::EndpointServer(nullptr, raiseWindow, QCoreApplication::instance());
    Server()->setCommandAnswerHandler([](const QString& text) {
        return CommandAnswer(SubmitParameterCommand(text, {CommandSource::Endpoint, RequestPid()}));
    });
    Server()->setAnswerHandler([](const QString& text) {
        std::optional<QString> answer = AnswerQuery(text);
        if (answer) LogQuery({CommandSource::Endpoint, RequestPid()}, text, *answer);
        return answer;
    });
    Server()->setDeferredHandler([](const QByteArray& line, const platform::EndpointServer::Reply& reply) {
        return gDeferredRequests && gDeferredRequests(
                                        line,
                                        [] {
                                            return CommandOrigin{CommandSource::Endpoint, RequestPid()};
                                        },
                                        reply);
    });
    if (!Server()->listen(Service, Topic)) {
        // The program still works from its window; scripts cannot reach it, so say why.
        QTextStream(stderr) << "QLXBox: automation endpoint not available: " << Server()->errorString() << '\n';
    }
}

void StopDdeEndpoint() {
    if (Server()) Server()->close();
}

bool AskRunningInstanceToActivate() {
    switch (platform::RequestActivation(Service, Topic, ActivationTimeoutMs)) {
    case platform::Activation::NoInstance: return false;
    case platform::Activation::Activated: return true;
    case platform::Activation::NoAnswer: break;
    }
    // Two instances would both drive the instrument: when in doubt, this one ends.
    QTextStream(stderr) << "QLXBox: the running instance did not answer; this start ends\n";
    return true;
}

}  // namespace qlxbox
