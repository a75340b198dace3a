#include "platform/endpoint/EndpointServer.h"

#include "platform/endpoint/EndpointClient.h"
#include "platform/endpoint/EndpointPath.h"
#include "platform/endpoint/EpollSet.h"
#include "platform/endpoint/LineFramer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

namespace {

const QByteArray kActivationText("\0ACTIVATE", 9);
const QByteArray kOk("OK\n");
const QByteArray kTooLong("ERR line too long\n");
constexpr int kAcceptRetryMs = 200;
// Ready connections served per wake-up from the set, before the event loop (timers, the
// pump, windows) runs again; the kernel hands out the rest in turn at the next ones.
constexpr int kSetBatch = 64;

qint64 NowMs() {
    static const QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

bool ConnectionWaiting(int listenFd) {
    pollfd entry{listenFd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN);
}

QString SystemText(const char* what, const QString& path) {
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

bool FillAddress(const QByteArray& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.size() >= static_cast<qsizetype>(sizeof address->sun_path)) return false;
    std::memcpy(address->sun_path, path.constData(), static_cast<size_t>(path.size()));
    return true;
}

enum class Probe { Live, Stale, Error };

// Whether something accepts connections on the socket file at path.
Probe ProbeSocket(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Probe::Error;
    Probe result = Probe::Live;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ECONNREFUSED || errno == ENOENT) result = Probe::Stale;
        else if (errno != EAGAIN && errno != EINPROGRESS) result = Probe::Error;
    }
    ::close(fd);
    return result;
}

// Removes the file at path only when it is still the one identified by id.
void UnlinkIfStill(const QByteArray& path, const EndpointServer::FileId& id) {
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && st.st_dev == id.device && st.st_ino == id.inode)
        ::unlink(path.constData());
}

// The process id of the other end as the kernel saw it at connect time; 0 when unknown.
pid_t PeerPid(int fd) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) return 0;
    return credentials.pid;
}

// The request text as the handlers take it, decoded as QString::fromUtf8 does. A line of
// ASCII, as every command is, goes into the text's own storage, which keeps its capacity.
void DecodeRequest(QByteArrayView line, QString* text) {
    for (const char byte : line) {
        if (static_cast<unsigned char>(byte) >= 0x80) {
            *text = QString::fromUtf8(line);
            return;
        }
    }
    text->resize(line.size());
    QChar* out = text->data();
    for (const char byte : line) *out++ = QLatin1Char(byte);
}

bool IsActivation(QByteArrayView line) {
    return line.size() == kActivationText.size() &&
           std::memcmp(line.data(), kActivationText.constData(), static_cast<size_t>(line.size())) == 0;
}

}  // namespace

QByteArray ActivationRequest() { return kActivationText + '\n'; }

// One accepted client. Lives as a child of the server; deletes itself (deleteLater) when
// the client is done, and is never deleted while its handler is on the stack.
//
// Its buffers (the framer's input, the request text, the answer, the output) keep their
// storage from request to request, so that a connection in steady use allocates nothing.
// Reading stays watched while a handler runs and is switched off only when the socket
// turns readable meanwhile: each switch adds or removes an entry of the event loop's poll
// set (or the epoll set) and wakes the loop, which would double a command's system calls.
//
// It is watched either by its own notifiers or, while the server has many connections, as
// a member of the server's epoll set; watchReading and watchWriting say what it waits for,
// and applyWatch hands that to whichever serves it now.
class EndpointConnection : public QObject {
public:
    EndpointConnection(EndpointServer* server, int fd, quint32 serial)
        : QObject(server), server_(server), fd_(fd), pid_(PeerPid(fd)), serial_(serial) {
        useSet(server->inSet_);
    }
    ~EndpointConnection() override { closeSocket(); }

    int fd() const { return fd_; }
    // What the set reports its events with: the descriptor, and the serial that tells this
    // connection from a later one that is given the same descriptor.
    quint64 setKey() const { return static_cast<quint64>(serial_) << 32 | static_cast<quint32>(fd_); }

    // Moves it into the server's epoll set (true) or onto its own notifiers (false).
    void useSet(bool set) {
        if (fd_ < 0) return;
        if (!set && inSet_) {
            server_->set_->watch(fd_, setEvents_, 0, setKey());
            server_->forgetSetMember(this);
            setEvents_ = 0;
        }
        inSet_ = set;
        if (set) {
            if (reader_) reader_->setEnabled(false);
            if (writer_) writer_->setEnabled(false);
        }
        applyWatch();
    }

    // One event of the set for this connection.
    void serveSetEvent(quint32 events) {
        const bool failed = events & (EPOLLERR | EPOLLHUP);
        if (writing_ && (events & EPOLLOUT || failed)) {
            onWritable();
            if (fd_ < 0 || !inSet_) return;
        }
        if (reading_ && (events & EPOLLIN || failed)) onReadable();
    }

    bool inHandler() const { return inHandler_; }
    // Milliseconds since the client last had a line taken or an answer sent; never idle
    // while its handler runs.
    qint64 idleMs(qint64 now) const { return inHandler_ || awaitingReply_ || fd_ < 0 ? 0 : now - lastActivity_; }
    // Closed by the server to make room, or for having been idle too long.
    void drop() { finish(); }

    // The server is going away: drop the client at once, without telling the server.
    void detach() {
        server_ = nullptr;
        closeSocket();
        if (inHandler_) setParent(nullptr);  // deletes itself once its handler returns
    }

private:
    void closeSocket() {
        if (fd_ < 0) return;
        if (inSet_ && server_) {
            // Removed before the close: a copy of the descriptor in a child process would
            // keep it in the set, reporting a hang-up without end.
            server_->set_->watch(fd_, setEvents_, 0, setKey());
            server_->forgetSetMember(this);
        }
        inSet_ = false;
        setEvents_ = 0;
        if (reader_) reader_->setEnabled(false);
        if (writer_) writer_->setEnabled(false);
        ::close(fd_);
        fd_ = -1;
    }

    void watchReading(bool on) {
        if (reading_ == on) return;
        reading_ = on;
        applyWatch();
    }
    void watchWriting(bool on) {
        if (writing_ == on) return;
        writing_ = on;
        applyWatch();
    }

    void applyWatch() {
        if (fd_ < 0) return;
        if (inSet_) {
            const quint32 events = (reading_ ? EPOLLIN : 0u) | (writing_ ? EPOLLOUT : 0u);
            if (events == setEvents_) return;
            if (!server_->set_->watch(fd_, setEvents_, events, setKey())) {
                // The kernel refused (out of memory, or of the user's epoll watches): every
                // connection goes back to its own notifiers, this one first.
                server_->set_->watch(fd_, setEvents_, 0, setKey());
                server_->forgetSetMember(this);
                setEvents_ = 0;
                inSet_ = false;
                applyWatch();
                server_->refuseSet();
                return;
            }
            if (setEvents_ == 0) server_->rememberSetMember(this);
            if (events == 0) server_->forgetSetMember(this);
            setEvents_ = events;
            return;
        }
        // Each notifier is made when first needed: most clients never wait to write.
        if (reading_ && !reader_) {
            reader_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
            connect(reader_, &QSocketNotifier::activated, this, [this] { onReadable(); });
        }
        if (writing_ && !writer_) {
            writer_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
            connect(writer_, &QSocketNotifier::activated, this, [this] { onWritable(); });
        }
        if (reader_) reader_->setEnabled(reading_);
        if (writer_) writer_->setEnabled(writing_);
    }

    void finish() {
        if (fd_ < 0) return;
        closeSocket();
        if (server_) server_->connectionFinished(this);
        server_ = nullptr;
        if (!inHandler_) deleteLater();
    }

    void onReadable() {
        // The next line waits until the handler is done or the deferred reply has gone;
        // process() switches the reader on again when it needs more.
        if (inHandler_ || awaitingReply_) {
            watchReading(false);
            return;
        }
        // One read per wake-up keeps the buffer near one line; the notifier fires again
        // while more is waiting.
        char chunk[4096];
        ssize_t n;
        do {
            n = ::recv(fd_, chunk, sizeof chunk, 0);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            framer_.append(chunk, n);
        } else if (n == 0) {
            framer_.endInput();
            watchReading(false);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            finish();
            return;
        }
        process();
    }

    void onWritable() {
        if (flush()) process();
    }

    void process() {
        while (fd_ >= 0 && !inHandler_ && !closing_ && !awaitingReply_) {
            if (output_.size() > static_cast<size_t>(EndpointServer::MaxPendingOutput)) {
                watchReading(false);  // the room to write resumes us
                return;
            }
            QByteArrayView line;
            switch (framer_.next(&line)) {
            case LineFramer::Next::Line:
                lastActivity_ = NowMs();
                if (defer(line)) break;
                if (!dispatch(line)) return;
                break;
            case LineFramer::Next::NeedMore: watchReading(true); return;
            case LineFramer::Next::TooLong: refuseLine(); return;
            case LineFramer::Next::Ended: closeWhenFlushed(); return;
            }
        }
    }

    // Runs the handler for one request and queues its answer. False when this connection
    // is finished and must not go on.
    bool dispatch(QByteArrayView line) {
        const bool activation = IsActivation(line);
        if (!activation) DecodeRequest(line, &text_);
        if (!activation && server_->onAnswer_) {
            // The answer writer pumps no events: the server outlives the call.
            answer_.clear();
            const pid_t outer = std::exchange(server_->requestPid_, pid_);
            const bool answered = server_->onAnswer_(text_, answer_);
            server_->requestPid_ = outer;
            if (answered) {
                queue(answer_.wireLine());
                return flush();
            }
        }
        inHandler_ = true;
        std::string_view answer(kOk.constData(), static_cast<size_t>(kOk.size()));
        // Copies: the server may be destroyed while a handler pumps events.
        if (activation) {
            const EndpointServer::ActivateHandler handler = server_->onActivate_;
            if (handler) handler();
        } else {
            const EndpointServer::CommandHandler handler = server_->onCommand_;
            const EndpointServer::CommandAnswerWriter answerWriter = server_->onCommandAnswer_;
            const pid_t outer = std::exchange(server_->requestPid_, pid_);
            if (answerWriter) {
                answer_.clear();
                answerWriter(text_, answer_);
                answer = answer_.wireLine();
            } else if (handler) {
                handler(text_);
            }
            if (server_) server_->requestPid_ = outer;
        }
        inHandler_ = false;
        if (fd_ < 0) {  // the client or the server went away meanwhile
            deleteLater();
            return false;
        }
        queue(answer);
        return flush();
    }

    void queue(std::string_view bytes) { output_.insert(output_.end(), bytes.begin(), bytes.end()); }

    // Hands the line to the deferred handler; true when it took it, and the connection
    // then waits for the reply.
    bool defer(QByteArrayView line) {
        if (!server_->onDeferred_ || IsActivation(line)) return false;
        // The connection's own copy keeps its storage, so that a declined line costs no
        // allocation; a handler that keeps the bytes shares them until the next line.
        lineBytes_.resize(line.size());
        std::memcpy(lineBytes_.data(), line.data(), static_cast<size_t>(line.size()));
        // The number tells a late or repeated reply from the one this request waits for.
        // One reply serves every line, so that a declined line costs no weak reference.
        reply_.request_ = ++deferredRequests_;
        const pid_t outer = std::exchange(server_->requestPid_, pid_);
        awaitingReply_ = server_->onDeferred_(lineBytes_, reply_);
        server_->requestPid_ = outer;
        return awaitingReply_;
    }

public:
    void deferredAnswer(quint64 request, const QString& text) {
        if (!awaitingReply_ || request != deferredRequests_ || fd_ < 0) return;
        awaitingReply_ = false;
        answer_.clear();
        answer_.append(text);
        queue(answer_.wireLine());
        if (flush()) process();
    }

private:
    void refuseLine() {
        queue(std::string_view(kTooLong.constData(), static_cast<size_t>(kTooLong.size())));
        closeWhenFlushed();
    }

    void closeWhenFlushed() {
        closing_ = true;
        watchReading(false);
        flush();
    }

    // Sends what it can; false when the connection is finished.
    bool flush() {
        std::size_t sent = 0;
        while (sent < output_.size()) {
            const ssize_t n = ::send(fd_, output_.data() + sent, output_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                lastActivity_ = NowMs();
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(sent));
                watchWriting(true);
                return true;
            } else {
                finish();
                return false;
            }
        }
        output_.clear();
        watchWriting(false);
        if (closing_) {
            finish();
            return false;
        }
        return true;
    }

    QPointer<EndpointServer> server_;
    int fd_;
    pid_t pid_;
    quint32 serial_;
    QSocketNotifier* reader_ = nullptr;
    QSocketNotifier* writer_ = nullptr;
    bool reading_ = true;  // a new client is read at once
    bool writing_ = false;
    bool inSet_ = false;
    quint32 setEvents_ = 0;  // what the set watches it for; 0 while it is no member
    LineFramer framer_;
    QString text_;
    QByteArray lineBytes_;
    AnswerText answer_;
    std::vector<char> output_;  // keeps its capacity, as the framer's input does
    bool inHandler_ = false;
    bool closing_ = false;
    bool awaitingReply_ = false;
    quint64 deferredRequests_ = 0;
    EndpointServer::Reply reply_{this, 0};
    qint64 lastActivity_ = NowMs();
};

void EndpointServer::Reply::operator()(const QString& answer) const {
    if (connection_) static_cast<EndpointConnection*>(connection_.data())->deferredAnswer(request_, answer);
}

EndpointServer::EndpointServer(CommandHandler onCommand, ActivateHandler onActivate, QObject* parent)
    : QObject(parent),
      onCommand_(std::move(onCommand)),
      onActivate_(std::move(onActivate)),
      allowedUid_(::geteuid()),
      acceptRetry_(new QTimer(this)),
      idleSweep_(new QTimer(this)) {
    acceptRetry_->setSingleShot(true);
    acceptRetry_->setInterval(kAcceptRetryMs);
    connect(acceptRetry_, &QTimer::timeout, this, [this] {
        if (acceptNotifier_) acceptNotifier_->setEnabled(true);
    });
    setIdleTimeoutMs(IdleTimeoutMs);
    connect(idleSweep_, &QTimer::timeout, this, [this] { closeIdleConnections(); });
}

void EndpointServer::setIdleTimeoutMs(int ms) {
    idleTimeoutMs_ = ms;
    // Checked a few times per period, so a connection goes within a quarter of it (at most
    // a second) after its time.
    idleSweep_->setInterval(std::clamp(ms / 4, 1, 1000));
}

EndpointServer::~EndpointServer() { close(); }

QByteArray EndpointServer::answerLine(const QString& answer) {
    AnswerText text;
    text.append(answer);
    const std::string_view line = text.wireLine();
    return QByteArray(line.data(), static_cast<qsizetype>(line.size()));
}

void EndpointServer::setAnswerHandler(AnswerHandler handler) {
    if (!handler) return setAnswerWriter(nullptr);
    setAnswerWriter([handler = std::move(handler)](const QString& text, AnswerText& answer) {
        const std::optional<QString> line = handler(text);
        if (line) answer.append(*line);
        return line.has_value();
    });
}

void EndpointServer::setCommandAnswerHandler(CommandAnswerHandler handler) {
    if (!handler) return setCommandAnswerWriter(nullptr);
    setCommandAnswerWriter(
        [handler = std::move(handler)](const QString& text, AnswerText& answer) { answer.append(handler(text)); });
}

bool EndpointServer::fail(ListenError error, const QString& text) {
    close();
    error_ = error;
    errorString_ = text;
    return false;
}

bool EndpointServer::listen(const QString& service, const QString& topic) {
    close();
    error_ = ListenError::None;
    errorString_.clear();

    const QByteArray folder = QFile::encodeName(EndpointFolder(service));
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return fail(ListenError::SystemError, SystemText("cannot create folder", QFile::decodeName(folder)));
    QString why;
    switch (CheckEndpointFolder(QFile::decodeName(folder), true, &why)) {
    case FolderCheck::Ours: break;
    case FolderCheck::Refused: return fail(ListenError::FolderRefused, why);
    case FolderCheck::Error: return fail(ListenError::SystemError, why);
    }

    const QString path = EndpointPath(service, topic);
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address;
    if (!FillAddress(encoded, &address))
        return fail(ListenError::SystemError, QStringLiteral("socket path too long: %1").arg(path));

    // The lock decides between two servers starting at once; the probe below also spots
    // a live server that holds no lock.
    // A server that ends removes its lock file, so the file locked here must still be the
    // one at the path; otherwise the lock was taken on a removed file, and is taken again.
    const QByteArray lockName = encoded + ".lock";
    for (int attempt = 0; lockPath_.isEmpty(); ++attempt) {
        lockFd_ = ::open(lockName.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lockFd_ < 0) return fail(ListenError::SystemError, SystemText("cannot open", QFile::decodeName(lockName)));
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return fail(ListenError::InUse, QStringLiteral("%1 is served by another instance").arg(path));
            return fail(ListenError::SystemError, SystemText("cannot lock", QFile::decodeName(lockName)));
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(lockFd_, &held) == 0 && ::lstat(lockName.constData(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            lockPath_ = lockName;
            lockId_ = {held.st_dev, held.st_ino};
        } else {
            ::close(lockFd_);
            lockFd_ = -1;
            if (attempt == 20)
                return fail(ListenError::SystemError,
                            QStringLiteral("%1 keeps changing").arg(QFile::decodeName(lockName)));
        }
    }

    struct stat st {};
    if (::lstat(encoded.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return fail(ListenError::SystemError, QStringLiteral("%1 exists and is not a socket").arg(path));
        switch (ProbeSocket(address)) {
        case Probe::Live: return fail(ListenError::InUse, QStringLiteral("%1 is served by another program").arg(path));
        case Probe::Error: return fail(ListenError::SystemError, SystemText("cannot probe", path));
        case Probe::Stale:
            if (::unlink(encoded.constData()) != 0 && errno != ENOENT)
                return fail(ListenError::SystemError, SystemText("cannot remove stale socket", path));
            break;
        }
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(ListenError::SystemError, SystemText("cannot create socket for", path));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const QString text = SystemText("cannot bind", path);
        ::close(fd);
        return fail(ListenError::SystemError, text);
    }
    path_ = path;
    listenFd_ = fd;
    // What is removed at the end: this very file, not whatever has its name by then.
    if (::lstat(encoded.constData(), &st) != 0) return fail(ListenError::SystemError, SystemText("cannot stat", path));
    socketId_ = {st.st_dev, st.st_ino};
    // bind() creates the file by the umask; the folder is 0700 already, so nobody else
    // can reach it before this.
    if (::chmod(encoded.constData(), 0600) != 0)
        return fail(ListenError::SystemError, SystemText("cannot set mode of", path));
    if (::listen(fd, SOMAXCONN) != 0) return fail(ListenError::SystemError, SystemText("cannot listen on", path));

    acceptNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(acceptNotifier_, &QSocketNotifier::activated, this, [this] { acceptPending(); });
    return true;
}

void EndpointServer::close() {
    acceptRetry_->stop();
    if (acceptNotifier_) {
        acceptNotifier_->setEnabled(false);
        delete acceptNotifier_;
        acceptNotifier_ = nullptr;
    }
    if (listenFd_ >= 0) {
        UnlinkIfStill(QFile::encodeName(path_), socketId_);
        ::close(listenFd_);
        listenFd_ = -1;
    }
    if (lockFd_ >= 0) {
        // Removed while still held, so no other server can have locked this file.
        if (!lockPath_.isEmpty()) UnlinkIfStill(lockPath_, lockId_);
        ::close(lockFd_);
        lockFd_ = -1;
    }
    lockPath_.clear();
    path_.clear();
    idleSweep_->stop();
    const QList<EndpointConnection*> connections = std::exchange(live_, {});
    for (EndpointConnection* connection : connections) {
        const bool busy = connection->inHandler();
        connection->detach();
        if (!busy) delete connection;
    }
    inSet_ = false;
    setRefused_ = false;
    setMembers_.clear();
    if (setNotifier_) {
        setNotifier_->setEnabled(false);
        // Not deleted under its own signal, when a handler run from it closes the server.
        if (setDispatchDepth_ > 0) {
            setNotifier_->setParent(nullptr);
            setNotifier_->deleteLater();
        } else {
            delete setNotifier_;
        }
        setNotifier_ = nullptr;
    }
    set_.reset();
}

void EndpointServer::acceptPending() {
    for (;;) {
        if (live_.size() >= MaxConnections) {
            if (!ConnectionWaiting(listenFd_)) return;
            if (!evictIdlest()) {
                // Every connection is busy or was active just now: look again shortly.
                acceptNotifier_->setEnabled(false);
                acceptRetry_->start();
                return;
            }
        }
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // Out of descriptors or memory: a level-triggered notifier would spin, so wait.
            acceptNotifier_->setEnabled(false);
            acceptRetry_->start();
            return;
        }
        if (!PeerHasUid(fd, allowedUid_)) {
            ::close(fd);
            continue;
        }
        live_.append(new EndpointConnection(this, fd, ++nextSerial_));
        if (!idleSweep_->isActive()) idleSweep_->start();
        balanceWatching();
    }
}

void EndpointServer::setSetFromConnections(int connections) {
    setFrom_ = std::max(1, connections);
    balanceWatching();
}

void EndpointServer::balanceWatching() {
    const int count = connectionCount();
    if (!inSet_ && count >= setFrom_ && !setRefused_) enterSet();
    else if (inSet_ && count < setFrom_ / 2) leaveSet();
}

void EndpointServer::enterSet() {
    if (!set_) set_ = std::make_unique<EpollSet>();
    if (!set_->open()) {
        setRefused_ = true;
        return;
    }
    if (!setNotifier_) {
        setNotifier_ = new QSocketNotifier(set_->fd(), QSocketNotifier::Read, this);
        connect(setNotifier_, &QSocketNotifier::activated, this, [this] { serveSet(); });
    }
    setNotifier_->setEnabled(true);
    inSet_ = true;
    const QList<EndpointConnection*> connections = live_;
    for (EndpointConnection* connection : connections) {
        if (!inSet_) return;  // refused on the way: refuseSet() moved them all back
        connection->useSet(true);
    }
}

void EndpointServer::leaveSet() {
    inSet_ = false;
    if (setNotifier_) setNotifier_->setEnabled(false);
    const QList<EndpointConnection*> connections = live_;
    for (EndpointConnection* connection : connections) connection->useSet(false);
}

void EndpointServer::refuseSet() {
    setRefused_ = true;
    if (inSet_) leaveSet();
}

void EndpointServer::serveSet() {
    if (!inSet_) return;
    epoll_event events[kSetBatch];
    const int count = set_->ready(events, kSetBatch);
    const QPointer<EndpointServer> alive(this);
    ++setDispatchDepth_;
    for (int i = 0; i < count && inSet_; ++i) {
        // A handler may pump events, and the connections of later events may be gone by
        // then, or their descriptors given to new ones: the key finds only the same one.
        const quint64 key = events[i].data.u64;
        const auto fd = static_cast<std::size_t>(key & 0xffffffffu);
        EndpointConnection* connection = fd < setMembers_.size() ? setMembers_[fd] : nullptr;
        if (!connection || connection->setKey() != key) continue;
        connection->serveSetEvent(events[i].events);
        if (!alive) return;  // the server was destroyed inside a handler
    }
    --setDispatchDepth_;
}

void EndpointServer::rememberSetMember(EndpointConnection* connection) {
    const auto fd = static_cast<std::size_t>(connection->fd());
    if (fd >= setMembers_.size()) setMembers_.resize(fd + 1, nullptr);
    setMembers_[fd] = connection;
}

void EndpointServer::forgetSetMember(EndpointConnection* connection) {
    const auto fd = static_cast<std::size_t>(connection->fd());
    if (fd < setMembers_.size() && setMembers_[fd] == connection) setMembers_[fd] = nullptr;
}

bool EndpointServer::evictIdlest() {
    const qint64 now = NowMs();
    EndpointConnection* idlest = nullptr;
    for (EndpointConnection* connection : live_)
        if (!idlest || connection->idleMs(now) > idlest->idleMs(now)) idlest = connection;
    if (!idlest || idlest->idleMs(now) < MinIdleToEvictMs) return false;
    idlest->drop();
    return true;
}

void EndpointServer::closeIdleConnections() {
    const qint64 now = NowMs();
    const QList<EndpointConnection*> connections = live_;
    for (EndpointConnection* connection : connections)
        if (live_.contains(connection) && connection->idleMs(now) >= idleTimeoutMs_) connection->drop();
    if (live_.isEmpty()) idleSweep_->stop();
}

void EndpointServer::connectionFinished(EndpointConnection* connection) {
    live_.removeOne(connection);
    if (acceptNotifier_ && !acceptRetry_->isActive()) acceptNotifier_->setEnabled(true);
    balanceWatching();
}

Activation RequestActivation(const QString& service, const QString& topic, int timeoutMs) {
    EndpointClient client(service, topic, timeoutMs);
    const LinkResult result = client.execute(QString::fromLatin1(kActivationText));
    if (result.ok()) return Activation::Activated;
    return result.error == linkerror::NoResponder ? Activation::NoInstance : Activation::NoAnswer;
}

}  // namespace platform
