// The real QLXBox on the virtual instrument, and many raw clients of its endpoint at once,
// for the load and abuse tests and their benchmark. Clients are plain sockets driven by
// poll(), so that they can misbehave (never read, half-close, send bytes no client library
// would) and thousands of requests cost little.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <vector>

namespace testsupport {

// A copy of build/bin/QLXBox in a private folder, NoWait mode from its configuration file,
// offscreen, with a private XDG_RUNTIME_DIR and the virtual instrument's log.
class SimProgram {
public:
    SimProgram(const QString& binDir, const QString& simDir);
    ~SimProgram();  // kills it if it still runs

    // Starts it and waits until its endpoint answers. False with error() set when not.
    bool start();
    // SIGTERM, and the exit code (-1 when it did not end normally within 15 s).
    int stop();
    bool running() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return process_.processId(); }
    QString error() const { return error_; }

    QString socketPath() const;
    QString configPath() const;
    // Every latched converter word of the instrument's log, oldest first.
    std::vector<QJsonObject> converterWords() const;
    // Sends one command and waits until the pump has put a new converter word on the wire.
    bool apply(const QByteArray& command, int timeoutMs) const;
    // Applies each kind of command with every range, so that every window and frame path
    // has run once before memory is measured.
    bool warmUp() const;
    // Waits until no new converter word has come for quietMs (at most timeoutMs).
    std::vector<QJsonObject> converterWordsWhenQuiet(int quietMs, int timeoutMs) const;

private:
    QTemporaryDir dir_;
    QString binDir_, simDir_, error_;
    QProcess process_;
};

// Resident memory of a process in kB (VmRSS of /proc/<pid>/status), -1 if unknown.
long long ResidentKb(qint64 pid);

// A connected, non-blocking client socket; -1 when nothing answers at path.
int ConnectLocal(const QString& path);

// Sends the whole text on a non-blocking socket, waiting for room as needed.
bool SendAll(int fd, const QByteArray& bytes, int timeoutMs);
// Reads until the peer closes (or resets) or timeoutMs passes; what came, in order.
QByteArray ReadToEnd(int fd, int timeoutMs, bool* closed = nullptr);
// One request on a new connection, its answer line (LF included), or empty.
QByteArray RequestOnce(const QString& path, const QByteArray& line, int timeoutMs);

struct LoadResult {
    long long expected = 0;
    long long answered = 0;       // "OK" lines
    long long wrongAnswers = 0;   // any other line
    long long failedClients = 0;  // could not connect, or the connection broke
    bool timedOut = false;
    double seconds = 0;
    std::vector<double> latencyUs;  // per request, when each client keeps one in flight
};

// `clients` connections at once, each sending `perClient` lines (line(c, j), LF added)
// with up to `inFlight` requests unanswered, until every answer came or timeoutMs passed.
// Each client hangs up once it has all its answers.
LoadResult RunClients(const QString& path, int clients, int perClient, int inFlight,
                      const std::function<QByteArray(int, int)>& line, int timeoutMs);

}  // namespace testsupport
