// A scripted stand-in for QLXBox's endpoint: listens where the link client connects,
// records every request line and answers it as the test decides.
#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <vector>

namespace lnktest {

enum class Reply {
    Ok,      // "OK" at once
    Error,   // "ERR line too long", then the connection is closed
    Hangup,  // the connection is closed without an answer
    Held,    // no answer until AnswerHeld()
    Other,   // an answer line that is not "OK"; the connection stays open
    Answer,  // the line in `answer`; the connection stays open
};

class FakeLinkServer final : public QObject {
public:
    FakeLinkServer();
    ~FakeLinkServer() override;

    bool Listen();      // at EndpointPath("QLXBox", "QLXBoxF") of the current XDG_RUNTIME_DIR
    void Stop();        // stops listening and drops every connection
    void AnswerHeld();  // answers every held request with "OK", oldest first

    // Decides the answer to each line; it may run window code first (a nested handler).
    std::function<Reply(const QString& line)> decide;
    QByteArray answer;  // for Reply::Answer, without its LF
    // When set, "State?" is answered with it and recorded in queries, not in lines.
    QByteArray stateAnswer;
    // "VdLimit?" and "VdSlew?" are answered with these, as a QLXBox without the limits
    // answers unless a test sets them, and recorded in protectionQueries.
    QByteArray limitAnswer = "ERR unknown query";
    QByteArray slewAnswer = "ERR unknown query";
    QStringList protectionQueries;

    QStringList lines;
    QStringList queries;
    int connections = 0;

private:
    void Serve(QLocalSocket* socket);

    QLocalServer server_;
    std::vector<QPointer<QLocalSocket>> held_;
    std::vector<QPointer<QLocalSocket>> open_;
};

// Points XDG_RUNTIME_DIR at a private folder for the object's lifetime.
class PrivateRuntimeDir {
public:
    PrivateRuntimeDir();
    ~PrivateRuntimeDir();
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray previous_;
    bool hadPrevious_;
};

}  // namespace lnktest
