#include "qlxbox/commands/DdeEndpoint.h"

#include "platform/endpoint/EndpointServer.h"
#include "qlxbox/commands/AdvisorM.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTextStream>

namespace qlxbox {

namespace {

const QString Service = QStringLiteral("QLXBox");
const QString Topic = QStringLiteral("QLXBoxF");
constexpr int ActivationTimeoutMs = 2000;

// Owned by the application object, so it goes with it and never outlives the event loop.
QPointer<platform::EndpointServer>& Server() {
    static QPointer<platform::EndpointServer> server;
    return server;
}

}  // namespace

void StartDdeEndpoint(void (*raiseWindow)()) {
    delete Server();
    Server() = new platform::EndpointServer(
        [](const QString& text) {
            SubmitParameterCommand(text, {CommandSource::Endpoint, Server() ? Server()->requestPeerPid() : 0});
        },
        raiseWindow, QCoreApplication::instance());
    if (!Server()->listen(Service, Topic)) {
        // The program still works from its window; scripts cannot reach it, so say why.
        QTextStream(stderr) << "QLXBox: automation endpoint not available: " << Server()->errorString() << '\n';
    }
}

void StopDdeEndpoint() {
    if (Server()) Server()->close();
}

bool AskRunningInstanceToActivate() { return platform::RequestActivation(Service, Topic, ActivationTimeoutMs); }

}  // namespace qlxbox
