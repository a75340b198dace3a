#include "platform/endpoint/EndpointServer.h"

#include "platform/endpoint/EndpointPath.h"

#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <utility>
#include <unistd.h>

namespace platform {

namespace {

const QByteArray kActivationText("\0ACTIVATE", 9);
const QByteArray kOk("OK\n");
const QByteArray kTooLong("ERR line too long\n");
constexpr int kAcceptRetryMs = 200;

QString SystemText(const char* what, const QString& path) {
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

enum class FolderCheck { Ours, Refused, Error };

// The folder must be a real directory (not a symlink) owned by our effective uid. With
// fixMode its mode is set to 0700 when it is ours.
FolderCheck CheckFolder(const QByteArray& folder, bool fixMode, QString* why) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const bool refused = errno == ELOOP || errno == ENOTDIR;
        if (why) *why = SystemText(refused ? "refusing folder" : "cannot open folder", QFile::decodeName(folder));
        return refused ? FolderCheck::Refused : FolderCheck::Error;
    }
    FolderCheck result = FolderCheck::Ours;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        if (why) *why = SystemText("cannot stat folder", QFile::decodeName(folder));
        result = FolderCheck::Error;
    } else if (st.st_uid != ::geteuid()) {
        if (why) *why = QStringLiteral("refusing folder %1: owned by uid %2").arg(QFile::decodeName(folder)).arg(st.st_uid);
        result = FolderCheck::Refused;
    } else if (fixMode && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        if (why) *why = SystemText("cannot set mode of folder", QFile::decodeName(folder));
        result = FolderCheck::Error;
    }
    ::close(fd);
    return result;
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
        if (errno == ECONNREFUSED || errno == ENOENT)
            result = Probe::Stale;
        else if (errno != EAGAIN && errno != EINPROGRESS)
            result = Probe::Error;
    }
    ::close(fd);
    return result;
}

}  // namespace

bool PeerHasUid(int fd, uid_t uid) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return size == sizeof credentials && credentials.uid == uid;
}

pid_t PeerPid(int fd) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) return 0;
    return credentials.pid;
}

QByteArray ActivationRequest() { return kActivationText + '\n'; }

// One accepted client. Lives as a child of the server; deletes itself (deleteLater) when
// the client is done, and is never deleted while its handler is on the stack.
class EndpointConnection : public QObject {
public:
    EndpointConnection(EndpointServer* server, int fd)
        : QObject(server), server_(server), fd_(fd), pid_(PeerPid(fd)),
          reader_(new QSocketNotifier(fd, QSocketNotifier::Read, this)),
          writer_(new QSocketNotifier(fd, QSocketNotifier::Write, this)) {
        writer_->setEnabled(false);
        connect(reader_, &QSocketNotifier::activated, this, [this] { onReadable(); });
        connect(writer_, &QSocketNotifier::activated, this, [this] { onWritable(); });
    }
    ~EndpointConnection() override { closeSocket(); }

    bool inHandler() const { return inHandler_; }

    // The server is going away: drop the client at once, without telling the server.
    void detach() {
        server_ = nullptr;
        closeSocket();
        if (inHandler_) setParent(nullptr);  // deletes itself once its handler returns
    }

private:
    void closeSocket() {
        if (fd_ < 0) return;
        reader_->setEnabled(false);
        writer_->setEnabled(false);
        ::close(fd_);
        fd_ = -1;
    }

    void finish() {
        if (fd_ < 0) return;
        closeSocket();
        if (server_) server_->connectionFinished(this);
        server_ = nullptr;
        if (!inHandler_) deleteLater();
    }

    void onReadable() {
        // One read per wake-up keeps the buffer near one line; the notifier fires again
        // while more is waiting.
        char chunk[4096];
        ssize_t n;
        do {
            n = ::recv(fd_, chunk, sizeof chunk, 0);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            input_.append(chunk, n);
        } else if (n == 0) {
            inputEnded_ = true;
            reader_->setEnabled(false);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            finish();
            return;
        }
        process();
    }

    void onWritable() {
        if (flush()) process();
    }

    static bool TooLongWithoutLf(const QByteArray& pending) {
        const qsizetype max = EndpointServer::MaxLineBytes;
        return pending.size() > max + 1 || (pending.size() == max + 1 && !pending.endsWith('\r'));
    }

    void process() {
        while (fd_ >= 0 && !inHandler_ && !closing_) {
            if (output_.size() > EndpointServer::MaxPendingOutput) {
                reader_->setEnabled(false);  // the writer notifier resumes us
                return;
            }
            const qsizetype lf = input_.indexOf('\n');
            if (lf < 0) {
                if (TooLongWithoutLf(input_)) {
                    refuseLine();
                } else if (inputEnded_) {
                    input_.clear();  // an unterminated last line may be cut short: not run
                    closeWhenFlushed();
                } else {
                    reader_->setEnabled(true);
                }
                return;
            }
            QByteArray line = input_.left(lf);
            input_.remove(0, lf + 1);
            if (line.endsWith('\r')) line.chop(1);
            if (line.size() > EndpointServer::MaxLineBytes) {
                refuseLine();
                return;
            }
            if (!dispatch(line)) return;
        }
    }

    // Runs the handler for one request and queues its answer. False when this connection
    // is finished and must not go on.
    bool dispatch(const QByteArray& line) {
        inHandler_ = true;
        reader_->setEnabled(false);
        // Copies: the server may be destroyed while a handler pumps events.
        if (line == kActivationText) {
            const EndpointServer::ActivateHandler handler = server_->onActivate_;
            if (handler) handler();
        } else {
            const EndpointServer::CommandHandler handler = server_->onCommand_;
            const pid_t outer = std::exchange(server_->requestPid_, pid_);
            if (handler) handler(QString::fromUtf8(line));
            if (server_) server_->requestPid_ = outer;
        }
        inHandler_ = false;
        if (fd_ < 0) {  // the client or the server went away meanwhile
            deleteLater();
            return false;
        }
        output_ += kOk;
        return flush();
    }

    void refuseLine() {
        input_.clear();
        output_ += kTooLong;
        closeWhenFlushed();
    }

    void closeWhenFlushed() {
        closing_ = true;
        reader_->setEnabled(false);
        flush();
    }

    // Sends what it can; false when the connection is finished.
    bool flush() {
        while (!output_.isEmpty()) {
            const ssize_t n = ::send(fd_, output_.constData(), static_cast<size_t>(output_.size()),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                output_.remove(0, n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                writer_->setEnabled(true);
                return true;
            } else {
                finish();
                return false;
            }
        }
        writer_->setEnabled(false);
        if (closing_) {
            finish();
            return false;
        }
        return true;
    }

    QPointer<EndpointServer> server_;
    int fd_;
    pid_t pid_;
    QSocketNotifier* reader_;
    QSocketNotifier* writer_;
    QByteArray input_;
    QByteArray output_;
    bool inHandler_ = false;
    bool inputEnded_ = false;
    bool closing_ = false;
};

EndpointServer::EndpointServer(CommandHandler onCommand, ActivateHandler onActivate, QObject* parent)
    : QObject(parent), onCommand_(std::move(onCommand)), onActivate_(std::move(onActivate)),
      allowedUid_(::geteuid()), acceptRetry_(new QTimer(this)) {
    acceptRetry_->setSingleShot(true);
    acceptRetry_->setInterval(kAcceptRetryMs);
    connect(acceptRetry_, &QTimer::timeout, this, [this] {
        if (acceptNotifier_) acceptNotifier_->setEnabled(true);
    });
}

EndpointServer::~EndpointServer() { close(); }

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
    switch (CheckFolder(folder, true, &why)) {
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
    const QByteArray lockName = encoded + ".lock";
    lockFd_ = ::open(lockName.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd_ < 0) return fail(ListenError::SystemError, SystemText("cannot open", QFile::decodeName(lockName)));
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return fail(ListenError::InUse, QStringLiteral("%1 is served by another instance").arg(path));
        return fail(ListenError::SystemError, SystemText("cannot lock", QFile::decodeName(lockName)));
    }

    struct stat st {};
    if (::lstat(encoded.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return fail(ListenError::SystemError, QStringLiteral("%1 exists and is not a socket").arg(path));
        switch (ProbeSocket(address)) {
        case Probe::Live:
            return fail(ListenError::InUse, QStringLiteral("%1 is served by another program").arg(path));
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
    // bind() creates the file by the umask; the folder is 0700 already, so nobody else
    // can reach it before this.
    if (::chmod(encoded.constData(), 0600) != 0) return fail(ListenError::SystemError, SystemText("cannot set mode of", path));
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
        ::unlink(QFile::encodeName(path_).constData());
        ::close(listenFd_);
        listenFd_ = -1;
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
    path_.clear();
    const QList<EndpointConnection*> connections = std::exchange(live_, {});
    for (EndpointConnection* connection : connections) {
        const bool busy = connection->inHandler();
        connection->detach();
        if (!busy) delete connection;
    }
}

void EndpointServer::acceptPending() {
    while (live_.size() < MaxConnections) {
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
        live_.append(new EndpointConnection(this, fd));
    }
    acceptNotifier_->setEnabled(false);  // connectionFinished() takes up accepting again
}

void EndpointServer::connectionFinished(EndpointConnection* connection) {
    live_.removeOne(connection);
    if (acceptNotifier_ && !acceptRetry_->isActive()) acceptNotifier_->setEnabled(true);
}

bool RequestActivation(const QString& service, const QString& topic, int timeoutMs) {
    if (CheckFolder(QFile::encodeName(EndpointFolder(service)), false, nullptr) != FolderCheck::Ours) return false;

    QLocalSocket socket;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool done = false;
    bool answered = false;
    QByteArray reply;
    const auto stop = [&] {
        done = true;
        loop.quit();
    };
    QObject::connect(&socket, &QLocalSocket::connected, &loop, [&] {
        if (!PeerHasUid(static_cast<int>(socket.socketDescriptor()), ::geteuid())) {
            stop();
            return;
        }
        socket.write(ActivationRequest());
    });
    QObject::connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
        reply += socket.read(64);
        const qsizetype lf = reply.indexOf('\n');
        if (lf >= 0 || reply.size() > 16) {
            answered = reply.left(lf + 1) == kOk;
            stop();
        }
    });
    QObject::connect(&socket, &QLocalSocket::disconnected, &loop, stop);
    QObject::connect(&socket, &QLocalSocket::errorOccurred, &loop, stop);
    QObject::connect(&deadline, &QTimer::timeout, &loop, stop);
    deadline.start(timeoutMs);
    socket.connectToServer(EndpointPath(service, topic));
    if (!done && socket.state() != QLocalSocket::UnconnectedState) loop.exec();
    socket.abort();
    return answered;
}

}  // namespace platform
