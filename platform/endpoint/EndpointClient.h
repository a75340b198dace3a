// Client end of the local automation endpoint: sends command lines to a running server and
// waits for each answer while the event loop keeps running.
#pragma once

#include <QString>
#include <memory>

class QLocalSocket;

namespace platform {

// Failure numbers are the classic run-time numbers of DDE link failures, so a user of the
// original link client reads the same numbers in the error dialog.
namespace linkerror {
constexpr int NoResponder = 282;  // nothing listens at the endpoint (the initiate failed)
constexpr int Refused = 285;      // the server answered with anything but "OK"
constexpr int Timeout = 286;      // no answer within the wait bound
constexpr int ServerQuit = 291;   // the server closed the connection before answering
}  // namespace linkerror

// The platform's default link time-out.
constexpr int DefaultLinkTimeoutMs = 5000;

// The longest answer line taken, not counting the LF: the bound the server keeps to.
constexpr qsizetype MaxAnswerBytes = 4096;

struct LinkResult {
    int error = 0;  // 0 success, else one of linkerror
    QString description;
    // What went wrong, for a person at a command line, when the number says too little:
    // "access refused: ..." when the endpoint is not ours to use, or an answer too long.
    QString detail;
    bool ok() const { return error == 0; }
    bool accessRefused() const { return detail.startsWith(QLatin1String("access refused: ")); }
};

// One conversation with the server at EndpointPath(service, topic). The caller makes one
// per command and keeps it across that command's retries: execute() connects when no
// connection is open (the first time, or after the server closed it) and otherwise sends
// again on the open one. Objects are independent, so a handler that runs inside another
// one's wait may use its own conversation.
class EndpointClient {
public:
    EndpointClient(const QString& service, const QString& topic, int timeoutMs = DefaultLinkTimeoutMs);
    // A conversation with the socket at path, such as a forwarded one. Its folder is not
    // checked, the process behind it still must run as our uid.
    struct SocketPath {
        QString path;
    };
    explicit EndpointClient(const SocketPath& socket, int timeoutMs = DefaultLinkTimeoutMs);
    ~EndpointClient();
    EndpointClient(const EndpointClient&) = delete;
    EndpointClient& operator=(const EndpointClient&) = delete;

    // Before anything is sent, the endpoint must be ours as the server makes it: the folder
    // a real directory of our uid with mode 0700 (checked before connecting), the peer a
    // process of our uid. Anything else fails as if nothing listened (NoResponder), with
    // the reason in detail and on stderr.
    //
    // Sends text as one request line and sleeps in a local event loop until the server
    // answers, the connection ends or timeoutMs passes (for the connect, then for the
    // whole answer). Window events keep flowing meanwhile. A text with a line break would
    // be taken as two requests, so it is refused before anything is sent. An answer line
    // longer than MaxAnswerBytes is refused (Refused, with detail) and the connection
    // closed; no more than about that much of it is ever held.
    LinkResult execute(const QString& text);
    // The same, but any answer line counts as success and is given back in *answer
    // (without its LF): for requests that are answered with a value.
    LinkResult request(const QString& text, QString* answer);
    // The answer's bytes as they came, for a caller that checks them itself.
    LinkResult request(const QString& text, QByteArray* answer);

    // The caller reports refusals itself (from detail); nothing goes to stderr.
    void quietRefusals() { quietRefusals_ = true; }

    QString path() const { return path_; }

    bool isConnected() const;
    int timeoutMs() const { return timeoutMs_; }

private:
    LinkResult connect();
    LinkResult refuse(const QString& why);
    // Takes the complete answer lines; false when one is longer than MaxAnswerBytes.
    bool readAnswers(QByteArray* answer);

    QString folder_;
    QString path_;
    int timeoutMs_;
    std::unique_ptr<QLocalSocket> socket_;
    // Requests sent on this connection whose answers have not been read yet: after a
    // time-out the late answer of the earlier request comes first, and is skipped.
    int unanswered_ = 0;
    bool quietRefusals_ = false;
};

}  // namespace platform
