#include "qlxbox/commands/DdeEndpoint.h"

#include "platform/endpoint/EndpointClient.h"
#include "platform/endpoint/EndpointServer.h"
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/commands/QueryM.h"
#include "qlxbox/link/CommLogM.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTextStream>

namespace qlxbox::commands {

using core::CommLogOn;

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

void WriteCommandAnswer(const Submission& submission, platform::AnswerText& answer) {
    if (!submission.Stopped.isEmpty()) answer.append("ERR stopped: ").append(submission.Stopped);
    else if (!submission.Refused.isEmpty()) answer.append("ERR refused: ").append(submission.Refused);
    else if (!submission.DeviceFailure.isEmpty()) answer.append("ERR device: ").append(submission.DeviceFailure);
    else answer.append("OK");
}

QString CommandAnswer(const Submission& submission) {
    platform::AnswerText answer;
    WriteCommandAnswer(submission, answer);
    const std::string_view line = answer.text();
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

void StartDdeEndpoint(void (*raiseWindow)()) {
    delete Server();
    Server() = new platform::EndpointServer(nullptr, raiseWindow, QCoreApplication::instance());
    // Both write into the connection's fixed storage and capture nothing, so that a
    // request costs no allocation.
    Server()->setCommandAnswerWriter([](const QString& text, platform::AnswerText& answer) {
        WriteCommandAnswer(SubmitParameterCommand(text, {CommandSource::Endpoint, RequestPid()}), answer);
    });
    Server()->setAnswerWriter([](const QString& text, platform::AnswerText& answer) {
        if (!WriteQueryAnswer(text, answer)) return false;
        if (CommLogOn()) {
            const std::string_view line = answer.text();
            LogQuery({CommandSource::Endpoint, RequestPid()}, text,
                     QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
        }
        return true;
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

}  // namespace qlxbox::commands
