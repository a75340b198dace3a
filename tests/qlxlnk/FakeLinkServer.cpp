/*
 * Plays the box's end of the local socket, taking newline-ended requests and writing one answer
 * line for those that get one. State, limit and slew queries are answered from preset fields,
 * while other lines are recorded and put to the test's `decide`. That callback may run nested
 * events, so sockets are held through QPointer and checked again afterwards. A PrivateRuntimeDir
 * has to exist before Listen(), because the socket path depends on XDG_RUNTIME_DIR.
 */
#include "tests/qlxlnk/FakeLinkServer.h"

#include "platform/endpoint/EndpointPath.h"

#include <QDir>
#include <QFile>

namespace lnktest {

FakeLinkServer::FakeLinkServer() {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        // One signal may find several connections waiting; the loop takes them until null comes
        // back.
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            ++connections;
            open_.emplace_back(socket);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Serve(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

FakeLinkServer::~FakeLinkServer() { Stop(); }

bool FakeLinkServer::Listen() {
    const QString folder = platform::EndpointFolder(QStringLiteral("QLXBox"));
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString path = platform::EndpointPath(QStringLiteral("QLXBox"), QStringLiteral("QLXBoxF"));
    // A socket file left by an earlier run would make listen() fail with the address in use.
    QLocalServer::removeServer(path);
    return server_.listen(path);
}

void FakeLinkServer::Stop() {
    server_.close();
    // abort() leads to deleteLater(), which acts later in the event loop, so the sockets outlive
    // this pass.
    for (const QPointer<QLocalSocket>& socket : open_)
        if (socket) socket->abort();
    open_.clear();
    held_.clear();
}

void FakeLinkServer::AnswerHeld() {
    // The list is emptied first, so a request held while these answers go out waits for the next
    // call.
    auto held = std::move(held_);
    held_.clear();
    for (const QPointer<QLocalSocket>& socket : held) {
        if (!socket) continue;
        socket->write("OK\n");
        socket->flush();
    }
}

void FakeLinkServer::Serve(QLocalSocket* socket) {
    const QPointer<QLocalSocket> guard(socket);
    while (guard && guard->canReadLine()) {
        const QString line = QString::fromUtf8(guard->readLine()).chopped(1);
        // With an empty stateAnswer "State?" falls through to `decide` and is recorded in lines.
        if (!stateAnswer.isEmpty() && line == QLatin1String("State?")) {
            queries.append(line);
            guard->write(stateAnswer + '\n');
            guard->flush();
            continue;
        }
        if (line == QLatin1String("VdLimit?") || line == QLatin1String("VdSlew?")) {
            protectionQueries.append(line);
            guard->write((line == QLatin1String("VdLimit?") ? limitAnswer : slewAnswer) + '\n');
            guard->flush();
            continue;
        }
        lines.append(line);
        const Reply reply = decide ? decide(line) : Reply::Ok;
        if (!guard) return;
        switch (reply) {
        case Reply::Ok:
            guard->write("OK\n");
            guard->flush();
            break;
        case Reply::Error:
            guard->write("ERR line too long\n");
            guard->disconnectFromServer();
            return;
        case Reply::Hangup: guard->abort(); return;
        case Reply::Other:
            guard->write("BUSY\n");
            guard->flush();
            break;
        case Reply::Held: held_.push_back(guard); break;
        case Reply::Answer:
            guard->write(answer + '\n');
            guard->flush();
            break;
        }
    }
}

PrivateRuntimeDir::PrivateRuntimeDir()
    : previous_(qgetenv("XDG_RUNTIME_DIR")), hadPrevious_(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
    // The initializers have already read the old value. Whether it was set is kept apart, since
    // unset and empty look alike in the byte array.
    qputenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit());
}

PrivateRuntimeDir::~PrivateRuntimeDir() {
    if (hadPrevious_) qputenv("XDG_RUNTIME_DIR", previous_);
    else qunsetenv("XDG_RUNTIME_DIR");
}

}  // namespace lnktest
