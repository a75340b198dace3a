/*
 * Runs the real program in a private folder against a simulated instrument library, and drives its
 * local socket with plain clients. SimProgram lays out the folder, starts the process and polls
 * the endpoint until it says OK; after that its methods send commands over the socket and judge
 * their effect by counting converter words in the simulator's log. The socket helpers share one
 * pattern: try the call first, and wait in poll() against a deadline when it would block.
 * RunClients keeps its own poll loop instead, so that one thread can serve many connections at
 * once.
 */
#include "tests/support/EndpointLoad.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

namespace testsupport {

namespace {

// Clamped at 0, because poll() takes a negative timeout as a wait without end.
int Remaining(const QDeadlineTimer& deadline) {
    return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
}

// After a signal the wait resumes with the time left, so signals cannot stretch it past the
// deadline. True can also mean an error or hang-up, which the caller's next send or recv then
// reports.
bool WaitFor(int fd, short events, const QDeadlineTimer& deadline) {
    pollfd p{fd, events, 0};
    int n;
    do {
        n = ::poll(&p, 1, Remaining(deadline));
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

}  // namespace

SimProgram::SimProgram(const QString& binDir, const QString& simDir) : binDir_(binDir), simDir_(simDir) {}

SimProgram::~SimProgram() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
}

QString SimProgram::socketPath() const { return dir_.filePath(QStringLiteral("run/QLXBox/QLXBoxF")); }
QString SimProgram::configPath() const { return dir_.filePath(QStringLiteral("lab/QLXBoxCfg/QLXBox.cfg")); }

bool SimProgram::start() {
    const QString lab = dir_.filePath(QStringLiteral("lab"));
    const QString run = dir_.filePath(QStringLiteral("run"));
    // The runtime folder is made private to its owner, as the XDG rules ask of XDG_RUNTIME_DIR.
    // QFile::copy never overwrites, so a second start() on the same object fails here.
    if (!dir_.isValid() || !QDir().mkpath(lab + QStringLiteral("/QLXBoxCfg")) || !QDir().mkpath(run) ||
        !QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
        !QFile::copy(binDir_ + QStringLiteral("/QLXBox"), lab + QStringLiteral("/QLXBox"))) {
        error_ = QStringLiteral("cannot lay out the program folder (is build/bin/QLXBox built?)");
        return false;
    }
    QFile config(configPath());
    if (!config.open(QIODevice::WriteOnly) || config.write("[ADVISOR]\r\nDDE_Mode = 1\r\n\r\n") < 0) {
        error_ = QStringLiteral("cannot write the configuration file");
        return false;
    }
    config.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), simDir_);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
    env.insert(QStringLiteral("QLXSIM_LOG"), dir_.filePath(QStringLiteral("sim.log")));
    env.remove(QStringLiteral("QLXSIM_CONTROL"));
    env.remove(QStringLiteral("QLXSIM_FAULT"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(lab + QStringLiteral("/QLXBox"), {});
    if (!process_.waitForStarted(10000)) {
        error_ = QStringLiteral("QLXBox did not start");
        return false;
    }
    QDeadlineTimer deadline(30000);
    while (RequestOnce(socketPath(), "IgRange = 0", 2000) != "OK\n") {
        if (deadline.hasExpired() || !running()) {
            error_ = QStringLiteral("QLXBox's endpoint never answered");
            return false;
        }
        QThread::msleep(20);
    }
    // The endpoint serves from early in start-up, which then still applies the stored
    // settings; start-up is over once its frames have stopped coming.
    converterWordsWhenQuiet(300, 10000);
    return true;
}

int SimProgram::stop() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    // An end by an uncaught signal is a CrashExit, so the program has to handle SIGTERM and exit
    // by itself for its code to be returned.
    if (!process_.waitForFinished(15000) || process_.exitStatus() != QProcess::NormalExit) return -1;
    return process_.exitCode();
}

// Reads the whole log afresh on each call; a log that does not exist yet counts as no words.
std::vector<QJsonObject> SimProgram::converterWords() const {
    std::vector<QJsonObject> words;
    QFile log(dir_.filePath(QStringLiteral("sim.log")));
    if (!log.open(QIODevice::ReadOnly)) return words;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (!line.contains("\"op\":\"dac\"")) continue;
        words.push_back(QJsonDocument::fromJson(line).object());
    }
    return words;
}

bool SimProgram::apply(const QByteArray& command, int timeoutMs) const {
    // NoWait drops a command that meets the gate still busy with the one before (its frame
    // may be logged before the gate opens): send it again until it is on the wire.
    const std::size_t before = converterWords().size();
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (RequestOnce(socketPath(), command, timeoutMs) != "OK\n") return false;
        // Each send gets 300 ms to show up in the log before the command goes out again. With 9
        // words before, a tenth ends the wait; a repeated command may add more than one.
        QDeadlineTimer tick(300);
        while (!tick.hasExpired()) {
            if (converterWords().size() > before) return true;
            QThread::msleep(10);
        }
    }
    return false;
}

bool SimProgram::warmUp() const {
    for (const char* command : {"IgRange = 1", "IgRange = 2", "IgRange = 0", "IdRange = 1", "IdRange = 2",
                                "IdRange = 0", "VdVolts = 1.25", "VdVolts = -4.5", "VdVolts = 0"})
        if (!apply(command, 10000)) return false;
    return true;
}

// Compares counts taken quietMs apart: with 4, 6 and 6 words the third reading ends the wait. If
// the time runs out first, the last reading is returned all the same, so a result alone does not
// prove quiet.
std::vector<QJsonObject> SimProgram::converterWordsWhenQuiet(int quietMs, int timeoutMs) const {
    QDeadlineTimer deadline(timeoutMs);
    std::vector<QJsonObject> words = converterWords();
    while (!deadline.hasExpired()) {
        QThread::msleep(static_cast<unsigned long>(quietMs));
        std::vector<QJsonObject> now = converterWords();
        if (now.size() == words.size()) return now;
        words = std::move(now);
    }
    return words;
}

long long ResidentKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // For a line such as "VmRSS:   5120 kB" the part after the colon is trimmed and split at
    // spaces, giving 5120.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

int ConnectLocal(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the closing NUL, which the zeroed address supplies.
    if (encoded.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return -1;
    std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Connects while the socket still blocks, so a full backlog makes it wait rather than fail
    // with EAGAIN.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

bool SendAll(int fd, const QByteArray& bytes, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    qsizetype at = 0;
    while (at < bytes.size()) {
        // The kernel may take only part of the bytes, so the position moves on by what was
        // accepted. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE
        // that could end the test program.
        const ssize_t n = ::send(fd, bytes.constData() + at, static_cast<size_t>(bytes.size() - at), MSG_NOSIGNAL);
        if (n > 0) {
            at += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

QByteArray ReadToEnd(int fd, int timeoutMs, bool* closed) {
    QDeadlineTimer deadline(timeoutMs);
    QByteArray out;
    if (closed) *closed = false;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            out.append(chunk, n);
        } else if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            // A reset counts as closed too; on a timeout or another error the flag stays false,
            // which lets a caller tell the cases apart.
            if (closed) *closed = true;
            return out;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLIN, deadline)) return out;
        } else {
            return out;
        }
    }
}

QByteArray RequestOnce(const QString& path, const QByteArray& line, int timeoutMs) {
    const int fd = ConnectLocal(path);
    if (fd < 0) return {};
    QByteArray answer;
    if (SendAll(fd, line + '\n', timeoutMs)) {
        QDeadlineTimer deadline(timeoutMs);
        char chunk[256];
        // A close or timeout midway leaves a partial answer without its LF, so callers compare
        // with the whole line, LF included. Sending and reading each get the full timeoutMs.
        while (!answer.endsWith('\n')) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) answer.append(chunk, n);
            else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!WaitFor(fd, POLLIN, deadline)) break;
            } else break;
        }
    }
    ::close(fd);
    return answer;
}

LoadResult RunClients(const QString& path, int clients, int perClient, int inFlight,
                      const std::function<QByteArray(int, int)>& line, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    struct Client {
        int fd = -1;
        int sent = 0;
        int answered = 0;
        QByteArray out, in;
        std::vector<Clock::time_point> sentAt;
    };
    LoadResult result;
    result.expected = static_cast<long long>(clients) * perClient;
    std::vector<Client> all(static_cast<size_t>(clients));
    for (Client& c : all) {
        c.fd = ConnectLocal(path);
        if (c.fd < 0) ++result.failedClients;
        // Send times are kept only with one request in flight, where an answer plainly belongs to
        // the last line sent.
        if (inFlight == 1) c.sentAt.reserve(static_cast<size_t>(perClient));
    }
    if (inFlight == 1) result.latencyUs.reserve(static_cast<size_t>(result.expected));

    const Clock::time_point begin = Clock::now();
    QDeadlineTimer deadline(timeoutMs);
    std::vector<pollfd> polls;
    std::vector<Client*> polled;
    for (;;) {
        polls.clear();
        polled.clear();
        for (size_t i = 0; i < all.size(); ++i) {
            Client& c = all[i];
            if (c.fd < 0) continue;
            while (c.sent < perClient && c.sent - c.answered < inFlight) {
                c.out += line(static_cast<int>(i), c.sent++) + '\n';
                if (inFlight == 1) c.sentAt.push_back(Clock::now());
            }
            // POLLOUT is asked for only with bytes waiting; an idle socket is nearly always
            // writable and would make the loop spin.
            polls.push_back({c.fd, static_cast<short>(POLLIN | (c.out.isEmpty() ? 0 : POLLOUT)), 0});
            polled.push_back(&c);
        }
        if (polls.empty()) break;
        if (deadline.hasExpired()) {
            result.timedOut = true;
            break;
        }
        const int n = ::poll(polls.data(), polls.size(), Remaining(deadline));
        // After an interrupted poll the revents are still 0, so the pass below does nothing and
        // the loop starts over.
        if (n < 0 && errno != EINTR) break;
        for (size_t k = 0; k < polls.size(); ++k) {
            Client& c = *polled[k];
            // A hang-up is not treated as broken here, because answers may still wait to be read;
            // the recv below finds the end.
            bool broken = (polls[k].revents & (POLLERR | POLLNVAL)) != 0;
            if (!broken && (polls[k].revents & POLLOUT)) {
                const ssize_t sent = ::send(c.fd, c.out.constData(), static_cast<size_t>(c.out.size()), MSG_NOSIGNAL);
                if (sent > 0) c.out.remove(0, sent);
                else if (sent < 0 && errno != EAGAIN && errno != EINTR) broken = true;
            }
            if (!broken && (polls[k].revents & (POLLIN | POLLHUP))) {
                char chunk[16384];
                const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
                if (got > 0) c.in.append(chunk, got);
                else if (got == 0 || (errno != EAGAIN && errno != EINTR)) broken = true;
                qsizetype lf;
                // One read may hold several answers or part of one; an unfinished line stays in
                // the buffer for the next read.
                while ((lf = c.in.indexOf('\n')) >= 0) {
                    if (c.in.left(lf) == "OK") ++result.answered;
                    else ++result.wrongAnswers;
                    if (inFlight == 1 && static_cast<size_t>(c.answered) < c.sentAt.size()) {
                        const std::chrono::duration<double, std::micro> took =
                            Clock::now() - c.sentAt[static_cast<size_t>(c.answered)];
                        result.latencyUs.push_back(took.count());
                    }
                    ++c.answered;
                    c.in.remove(0, lf + 1);
                }
            }
            if (broken) ++result.failedClients;
            // A client that has all its answers hangs up.
            if (broken || c.answered >= perClient) {
                ::close(c.fd);
                c.fd = -1;
            }
        }
    }
    for (Client& c : all)
        if (c.fd >= 0) ::close(c.fd);
    result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return result;
}

}  // namespace testsupport
