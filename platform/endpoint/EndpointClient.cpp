/*
 * Carries a conversation of request and answer lines over a local socket, blocking the caller but
 * not the event loop. request() drains late lines, connects if needed, writes the line and waits;
 * readAnswers() pairs incoming lines with requests purely by counting, since lines carry no
 * identifier. Every outcome becomes a LinkResult. After a plain time-out the connection stays open
 * and unanswered_ remembers what is still owed, so the count and the socket must change together.
 */
#include "platform/endpoint/EndpointClient.h"

#include "platform/endpoint/EndpointPath.h"

#include <unistd.h>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLocalSocket>
#include <QTextStream>
#include <QTimer>
#include <algorithm>

namespace platform {

namespace {

// Sleeps in a local event loop until done() holds or the deadline passes. Any socket
// event ends the nap so done() is checked again; a nested wait inside this one ends its
// own loop first, then ours returns.
template <class Done>
void WaitUntil(QLocalSocket& socket, const QDeadlineTimer& deadline, Done done) {
    for (;;) {
        // Tested before the deadline, so data that arrives just as time runs out is still seen
        // after the last nap.
        if (done()) return;
        if (deadline.hasExpired()) return;
        QEventLoop loop;
        QTimer nap;
        nap.setSingleShot(true);
        nap.setTimerType(Qt::PreciseTimer);
        QObject::connect(&nap, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QLocalSocket::readyRead, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QLocalSocket::stateChanged, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QLocalSocket::errorOccurred, &loop, &QEventLoop::quit);
        nap.start(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
        loop.exec();
    }
}

LinkResult NoResponder() {
    return {linkerror::NoResponder, QStringLiteral("No foreign application responded to a DDE initiate"), {}};
}
LinkResult Refused() {
    return {linkerror::Refused, QStringLiteral("Foreign application won't perform DDE method or operation"), {}};
}
LinkResult Timeout() { return {linkerror::Timeout, QStringLiteral("Timeout while waiting for DDE response"), {}}; }
LinkResult ServerQuit() { return {linkerror::ServerQuit, QStringLiteral("Foreign application quit"), {}}; }

// The text says the connection is closed, so the caller must drop the socket itself.
LinkResult AnswerTooLong() {
    LinkResult result = Refused();
    result.detail = QStringLiteral("the answer was longer than %1 bytes; connection closed").arg(MaxAnswerBytes);
    return result;
}

}  // namespace

EndpointClient::EndpointClient(const QString& service, const QString& topic, int timeoutMs)
    : folder_(EndpointFolder(service)), path_(EndpointPath(service, topic)), timeoutMs_(timeoutMs) {}

// folder_ stays empty here, which is how connect() knows to skip the folder check.
EndpointClient::EndpointClient(const SocketPath& socket, int timeoutMs) : path_(socket.path), timeoutMs_(timeoutMs) {}

EndpointClient::~EndpointClient() = default;

bool EndpointClient::isConnected() const { return socket_ && socket_->state() == QLocalSocket::ConnectedState; }

LinkResult EndpointClient::refuse(const QString& why) {
    if (!quietRefusals_) QTextStream(stderr) << "endpoint " << path_ << " not used: " << why << '\n';
    LinkResult result = NoResponder();
    // accessRefused() looks for exactly this prefix; change both together.
    result.detail = QStringLiteral("access refused: ") + why;
    return result;
}

LinkResult EndpointClient::connect() {
    socket_.reset();
    // A count left from the old connection would make readAnswers() skip the first real answer on
    // the new one.
    unanswered_ = 0;
    QString why;
    // A socket named by path (a forward) lies where its user chose; only its peer is checked.
    switch (folder_.isEmpty() ? FolderCheck::Ours : CheckEndpointFolder(folder_, false, &why)) {
    case FolderCheck::Ours: break;
    case FolderCheck::Refused: return refuse(why);
    case FolderCheck::Error: return NoResponder();  // no folder: nothing runs
    }
    socket_ = std::make_unique<QLocalSocket>();
    // While no complete line is taken, the socket holds no more than this.
    socket_->setReadBufferSize(4 * (MaxAnswerBytes + 1));
    socket_->connectToServer(path_);
    QLocalSocket& socket = *socket_;
    // A connect still pending at the deadline is not connected, so it ends as NoResponder, not
    // Timeout.
    WaitUntil(socket, QDeadlineTimer(timeoutMs_),
              [&socket] { return socket.state() != QLocalSocket::ConnectingState; });
    if (!isConnected()) {
        // Read before the reset, which destroys the object that socket refers to.
        const bool denied = socket.error() == QLocalSocket::SocketAccessError;
        socket_.reset();
        if (denied) return refuse(QStringLiteral("no permission to connect to %1").arg(path_));
        return NoResponder();
    }
    uid_t peer = 0;
    if (!PeerUid(static_cast<int>(socket.socketDescriptor()), &peer) || peer != ::geteuid()) {
        socket_->abort();
        socket_.reset();
        return refuse(QStringLiteral("served by uid %1, not ours (uid %2)").arg(peer).arg(::geteuid()));
    }
    return {};
}

bool EndpointClient::readAnswers(QByteArray* answer) {
    for (;;) {
        // One byte more than the limit: a line of 4096 bytes has its LF at index 4096 and is still
        // found, while 4097 bytes without a LF prove the line too long.
        const QByteArray ahead = socket_->peek(MaxAnswerBytes + 1);
        const qsizetype lf = ahead.indexOf('\n');
        if (lf < 0) return ahead.size() <= MaxAnswerBytes;
        const QByteArray line = socket_->read(lf + 1);
        if (unanswered_ == 0) continue;  // nothing was asked: not an answer
        // Only the line that brings the count to 0 is the current answer. After one time-out the
        // next request makes the count 2: the late line lowers it to 1 and is dropped, the
        // following one reaches 0 and is stored.
        if (--unanswered_ == 0 && answer) *answer = line.chopped(1);
    }
}

LinkResult EndpointClient::execute(const QString& text) {
    QString answer;
    const LinkResult result = request(text, &answer);
    if (result.ok() && answer != QLatin1String("OK")) return Refused();
    return result;
}

LinkResult EndpointClient::request(const QString& text, QString* answerOut) {
    QByteArray answer;
    const LinkResult result = request(text, &answer);
    // Invalid UTF-8 turns into replacement characters here; the overload taking a QByteArray keeps
    // the bytes.
    if (result.ok() && answerOut) *answerOut = QString::fromUtf8(answer);
    return result;
}

LinkResult EndpointClient::request(const QString& text, QByteArray* answerOut) {
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) return Refused();
    // Takes whatever came since the last call, so that old lines are not mistaken for the answer
    // to this request.
    if (socket_ && !readAnswers(nullptr)) socket_.reset();  // a late answer too long
    if (!isConnected()) {
        const LinkResult connected = connect();
        if (!connected.ok()) return connected;
    }
    QLocalSocket& socket = *socket_;
    if (socket.write(text.toUtf8() + '\n') < 0) return ServerQuit();
    socket.flush();
    // Counted only once the write was accepted; a failed write is owed no answer.
    ++unanswered_;

    QByteArray answer;
    bool answered = false;
    bool tooLong = false;
    WaitUntil(socket, QDeadlineTimer(timeoutMs_), [&] {
        // Lines are read before the state is looked at, so an answer taken in the same pass that
        // finds the connection closed still counts as success.
        tooLong = !readAnswers(&answer);
        answered = unanswered_ == 0;
        return answered || tooLong || socket.state() != QLocalSocket::ConnectedState;
    });
    if (tooLong && !answered) {
        socket_->abort();
        socket_.reset();
        return AnswerTooLong();
    }
    if (answered) {
        if (answerOut) *answerOut = answer;
        return {};
    }
    if (socket.state() != QLocalSocket::ConnectedState) return ServerQuit();
    // The socket and the count are kept, so a retry goes out on the same connection and the late
    // answer is skipped.
    return Timeout();
}

}  // namespace platform
