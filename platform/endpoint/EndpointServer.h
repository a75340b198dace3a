// The local automation endpoint: a per-user Unix socket that takes one command text per
// line, hands it to the program, and answers "OK" when the program is done with it.
//
// Wire protocol (bytes, not characters):
// - A request is the bytes up to a LF; one CR right before the LF is dropped. What remains
//   is the request text, at most MaxLineBytes (4096) bytes; the LF and that CR do not count.
//   It reaches the command handler whole, decoded as UTF-8, and "OK\n" follows when the
//   handler returns (with a command answer handler, its answer and a LF instead). A line
//   that the answer handler answers gets that answer and a LF instead, at once, and never
//   reaches the command handler.
// - Every answer line is cut before any LF or CR in it and to at most MaxLineBytes bytes
//   (at a character boundary), so no answer can break or fake a line.
// - A longer request text gets "ERR line too long\n" and the connection is closed; the
//   requests before it stand, nothing after it is read.
// - The request "\0ACTIVATE" (a NUL byte, then ACTIVATE) calls the activate handler instead.
//   No command text can begin with NUL, so no command can fake it. Every other line, NUL
//   bytes elsewhere included, is a command.
// - Requests of one connection are handled and answered in order, one at a time; the next
//   line is not read while a handler runs (it may pump events for long). Other connections
//   are served meanwhile.
// - A line that the deferred handler takes is answered when the program calls its reply,
//   later, from the event loop; until then that connection reads nothing more (its lines
//   keep their order) and is never idle. Other connections are served meanwhile.
// - A client may shut down its sending side and still read its answers. Bytes after the
//   last LF at end of input are not a request and are discarded.
#pragma once

#include "platform/endpoint/AnswerText.h"
#include "platform/endpoint/EndpointPath.h"
#include "platform/endpoint/LineFramer.h"

#include <sys/types.h>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace platform {

class EndpointConnection;
class EpollSet;

// The activation request as sent on the wire, LF included.
QByteArray ActivationRequest();

class EndpointServer : public QObject {
    Q_OBJECT
public:
    using CommandHandler = std::function<void(const QString& text)>;
    using ActivateHandler = std::function<void()>;
    // An answer line (without LF) for a request the program answers itself, or nothing to
    // pass the request to the command handler. It must not pump events.
    using AnswerHandler = std::function<std::optional<QString>(const QString& text)>;
    // Instead of the command handler: takes a command (it may pump events, as the command
    // handler may) and gives its answer line (without LF) in place of "OK".
    using CommandAnswerHandler = std::function<QString(const QString& text)>;
    // The same two, writing the answer into the connection's fixed storage instead, so
    // that a request costs no allocation. The answer writer gives false for a request it
    // does not answer. Copied for each command, so a writer that captures nothing keeps
    // it free of allocation too.
    using AnswerWriter = std::function<bool(const QString& text, AnswerText& answer)>;
    using CommandAnswerWriter = std::function<void(const QString& text, AnswerText& answer)>;
    // Sends the answer line (without LF) of a deferred request, from the event loop. Cheap
    // to copy; does nothing once the connection or the server is gone, or after the first
    // call.
    class Reply {
    public:
        void operator()(const QString& answer) const;

    private:
        friend class EndpointConnection;
        Reply(QObject* connection, quint64 request) : connection_(connection), request_(request) {}
        QPointer<QObject> connection_;
        quint64 request_;
    };
    // Takes a request line (its bytes, as the command handler would get them decoded) that
    // is answered later (true), or leaves it to the handlers above (false). Runs before
    // them on every line, so it should decline cheaply; it must not pump events, and
    // calls reply from the event loop, never from inside this call. It keeps a copy of
    // reply, never the reference: that one serves the connection's next line.
    using DeferredHandler = std::function<bool(const QByteArray& line, const Reply& reply)>;

    enum class ListenError {
        None,
        FolderRefused,  // the folder is a symlink, not a directory, or not ours
        InUse,          // another live server holds the socket; it is left alone
        SystemError,    // a system call failed; see errorString()
    };

    static constexpr int MaxLineBytes = static_cast<int>(LineFramer::MaxLineBytes);
    // Far more than one user's scripts open at once. At the cap a new client is still taken
    // in: the connection idle longest (at least MinIdleToEvictMs) is closed for it; while
    // every connection is busy, new clients wait in the kernel's backlog.
    static constexpr int MaxConnections = 256;
    static constexpr int MinIdleToEvictMs = 1000;
    // A connection that sends no complete line (and reads no answer) for this long is
    // closed; one that keeps sending commands never is.
    static constexpr int IdleTimeoutMs = 60000;
    static constexpr qsizetype MaxPendingOutput = 65536;  // stop reading a client that does not read
    // With this many connections they are watched as one epoll set behind one notifier,
    // and each wake-up serves every ready one (a bounded batch); below half of it each has
    // its own notifier again. The event loop polls every notifier at each wake-up and
    // serves one per dispatch, which many busy clients pay for; the set costs one more
    // system call per wake-up (epoll_wait), which a lone client would pay for.
    static constexpr int SetFromConnections = 8;

    EndpointServer(CommandHandler onCommand, ActivateHandler onActivate, QObject* parent = nullptr);
    ~EndpointServer() override;

    // Serves service/topic (EndpointPath) from now on. False with error() set when it
    // cannot; a live server elsewhere is never taken over.
    bool listen(const QString& service, const QString& topic);
    // Stops serving, drops every connection and removes the socket file and the lock file,
    // each only if it is still the one this server made.
    void close();

    bool isListening() const { return listenFd_ >= 0; }
    ListenError error() const { return error_; }
    QString errorString() const { return errorString_; }
    QString socketPath() const { return path_; }
    int connectionCount() const { return static_cast<int>(live_.size()); }

    void setAnswerHandler(AnswerHandler handler);
    void setCommandAnswerHandler(CommandAnswerHandler handler);
    void setAnswerWriter(AnswerWriter writer) { onAnswer_ = std::move(writer); }
    void setCommandAnswerWriter(CommandAnswerWriter writer) { onCommandAnswer_ = std::move(writer); }
    void setDeferredHandler(DeferredHandler handler) { onDeferred_ = std::move(handler); }

    // The bytes sent for an answer, LF included: cut as the wire protocol says.
    static QByteArray answerLine(const QString& answer);

    struct FileId {
        dev_t device = 0;
        ino_t inode = 0;
    };

    // Connections from any other uid are closed unread. Our effective uid by default.
    void setAllowedPeerUid(uid_t uid) { allowedUid_ = uid; }
    // The client process of the request whose handler runs now (the innermost one when
    // handlers run inside each other's event pumping); 0 outside a handler.
    pid_t requestPeerPid() const { return requestPid_; }
    // IdleTimeoutMs unless set (tests).
    void setIdleTimeoutMs(int ms);
    // SetFromConnections unless set (tests, benchmarks): 1 always uses the set, a number
    // beyond MaxConnections never does.
    void setSetFromConnections(int connections);
    // Whether the connections are served from the epoll set now.
    bool servesFromOneSet() const { return inSet_; }

private:
    friend class EndpointConnection;

    bool fail(ListenError error, const QString& text);
    void acceptPending();
    bool evictIdlest();
    void closeIdleConnections();
    void connectionFinished(EndpointConnection* connection);
    void balanceWatching();
    void enterSet();
    void leaveSet();
    void refuseSet();
    void serveSet();
    void rememberSetMember(EndpointConnection* connection);
    void forgetSetMember(EndpointConnection* connection);

    CommandHandler onCommand_;
    ActivateHandler onActivate_;
    AnswerWriter onAnswer_;
    CommandAnswerWriter onCommandAnswer_;
    DeferredHandler onDeferred_;
    uid_t allowedUid_;
    int listenFd_ = -1;
    int lockFd_ = -1;
    QByteArray lockPath_;  // set while the lock is held
    FileId lockId_;
    FileId socketId_;
    QSocketNotifier* acceptNotifier_ = nullptr;
    QTimer* acceptRetry_ = nullptr;
    QTimer* idleSweep_ = nullptr;
    int idleTimeoutMs_ = IdleTimeoutMs;
    QList<EndpointConnection*> live_;
    std::unique_ptr<EpollSet> set_;
    QSocketNotifier* setNotifier_ = nullptr;
    bool inSet_ = false;
    bool setRefused_ = false;  // the kernel refused the set once; notifiers until close()
    int setFrom_ = SetFromConnections;
    int setDispatchDepth_ = 0;                     // serveSet() calls on the stack (handlers nest them)
    std::vector<EndpointConnection*> setMembers_;  // by descriptor
    quint32 nextSerial_ = 0;
    pid_t requestPid_ = 0;
    QString path_;
    ListenError error_ = ListenError::None;
    QString errorString_;
};

enum class Activation {
    NoInstance,  // nothing of ours listens there
    Activated,   // a live server of our own uid answered "OK"
    NoAnswer,    // something of ours listens but gave no "OK" within the time: cannot tell
};

// For a second instance: asks the server at service/topic to raise its window, waiting
// up to timeoutMs in a local event loop. Folder and peer are checked as by every client.
Activation RequestActivation(const QString& service, const QString& topic, int timeoutMs);

}  // namespace platform
