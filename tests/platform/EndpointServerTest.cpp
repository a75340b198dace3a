// The automation endpoint: wire protocol, ordering under nested handlers, many clients,
// hostile input, and who may own and reach the socket.
#include "platform/endpoint/AnswerText.h"
#include "platform/endpoint/EndpointPath.h"
#include "platform/endpoint/EndpointServer.h"
#include "platform/endpoint/EpollSet.h"
#include "tests/support/Sanitizers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <thread>
#include <vector>

using platform::AnswerText;
using platform::EndpointServer;

// Readable failure messages for texts and lists of texts.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

const QString kService = QStringLiteral("QLXBox");
const QString kTopic = QStringLiteral("QLXBoxF");

sockaddr_un AddressOf(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
    return address;
}

// A non-blocking test client; every wait pumps the server's event loop.
class Client {
public:
    explicit Client(const QString& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_un address = AddressOf(path);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void shutdownSending() { ::shutdown(fd_, SHUT_WR); }

    // Writes what the socket takes now; returns the count of bytes taken.
    qsizetype trySend(const char* data, qsizetype size) {
        const ssize_t n = ::send(fd_, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        return n > 0 ? n : 0;
    }
    void send(const QByteArray& data) {
        qsizetype done = 0;
        QDeadlineTimer deadline(5000);
        while (done < data.size() && !deadline.hasExpired()) {
            done += trySend(data.constData() + done, data.size() - done);
            if (done < data.size()) QTest::qWait(1);
        }
        ASSERT_EQ(done, data.size());
    }

    // Takes what has arrived; true when the server has closed its side.
    bool poll() {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                received_.append(chunk, n);
                continue;
            }
            if (n == 0) eof_ = true;
            else if (errno != EAGAIN && errno != EWOULDBLOCK) eof_ = true;
            return eof_;
        }
    }
    bool waitForEof(int ms = 5000) {
        return QTest::qWaitFor([&] { return poll(); }, ms);
    }
    bool waitForReceived(qsizetype bytes, int ms = 5000) {
        return QTest::qWaitFor(
                   [&] {
                       poll();
                       return received_.size() >= bytes || eof_;
                   },
                   ms) &&
               received_.size() >= bytes;
    }
    const QByteArray& received() const { return received_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    QByteArray received_;
};

class EndpointServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        saved_ = qgetenv("XDG_RUNTIME_DIR");
        hadRuntime_ = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        server_ = std::make_unique<EndpointServer>(
            [this](const QString& text) {
                commands_.append(text);
                if (onCommand_) onCommand_(text);
            },
            [this] { ++activations_; });
        // The second run of these tests serves every connection from the epoll set.
        if (const int from = qEnvironmentVariableIntValue("QLX_TEST_ENDPOINT_SET_FROM"))
            server_->setSetFromConnections(from);
    }
    void TearDown() override {
        server_.reset();
        if (hadRuntime_) qputenv("XDG_RUNTIME_DIR", saved_);
        else qunsetenv("XDG_RUNTIME_DIR");
    }

    QString folder() const { return platform::EndpointFolder(kService); }
    QString path() const { return platform::EndpointPath(kService, kTopic); }
    void listen() { ASSERT_TRUE(server_->listen(kService, kTopic)) << server_->errorString().toStdString(); }

    QTemporaryDir runtime_;
    QByteArray saved_;
    bool hadRuntime_ = false;
    std::unique_ptr<EndpointServer> server_;
    QStringList commands_;
    std::function<void(const QString&)> onCommand_;
    int activations_ = 0;
};

struct WireCase {
    const char* name;
    QByteArray input;
    bool halfClose;  // the client shuts its sending side after the input, as socat does
    QStringList commands;
    int activations;
    QByteArray reply;  // everything the server sends before it closes
};

QByteArray Repeat(char c, int n) { return QByteArray(n, c); }

TEST_F(EndpointServerTest, WireProtocolCases) {
    listen();
    const QString max(EndpointServer::MaxLineBytes, QLatin1Char('x'));
    const QList<WireCase> cases = {
        {"plain LF", "IgRange = 2\n", true, {"IgRange = 2"}, 0, "OK\n"},
        {"CR LF", "IgRange = 2\r\n", true, {"IgRange = 2"}, 0, "OK\n"},
        {"only one CR dropped", "a\r\r\n", true, {"a\r"}, 0, "OK\n"},
        {"CR inside kept", "a\rb\n", true, {"a\rb"}, 0, "OK\n"},
        {"empty line", "\n", true, {""}, 0, "OK\n"},
        {"CR only", "\r\n", true, {""}, 0, "OK\n"},
        {"two lines in one write", "a\nb\n", true, {"a", "b"}, 0, "OK\nOK\n"},
        {"spaces and tabs kept", "  VdVolts\t= 1.25  \n", true, {"  VdVolts\t= 1.25  "}, 0, "OK\n"},
        {"UTF-8 decoded", "VdVolts = 1 \xc2\xb5V\n", true, {QString::fromUtf8("VdVolts = 1 \xc2\xb5V")}, 0, "OK\n"},
        {"4096 bytes", Repeat('x', 4096) + "\n", true, {max}, 0, "OK\n"},
        {"4096 bytes and CR", Repeat('x', 4096) + "\r\n", true, {max}, 0, "OK\n"},
        {"4097 bytes", Repeat('x', 4097) + "\n", false, {}, 0, "ERR line too long\n"},
        {"4096 bytes, two CRs", Repeat('x', 4096) + "\r\r\n", false, {}, 0, "ERR line too long\n"},
        {"4097 bytes, no LF yet", Repeat('x', 4097), false, {}, 0, "ERR line too long\n"},
        {"lines around a long one", "a\n" + Repeat('x', 5000) + "\nb\n", false, {"a"}, 0, "OK\nERR line too long\n"},
        {"activation", QByteArray("\0ACTIVATE\n", 10), true, {}, 1, "OK\n"},
        {"activation with CR", QByteArray("\0ACTIVATE\r\n", 11), true, {}, 1, "OK\n"},
        {"activation then command", QByteArray("\0ACTIVATE\nIgRange = 1\n", 22), true, {"IgRange = 1"}, 1, "OK\nOK\n"},
        {"ACTIVATE without NUL is a command", "ACTIVATE\n", true, {"ACTIVATE"}, 0, "OK\n"},
        {"NUL inside is a command",
         QByteArray("Ig\0Range = 1\n", 13),
         true,
         {QString::fromUtf8("Ig\0Range = 1", 12)},
         0,
         "OK\n"},
        {"NUL-prefixed other text is a command",
         QByteArray("\0ACTIVATEX\n", 11),
         true,
         {QString::fromUtf8("\0ACTIVATEX", 10)},
         0,
         "OK\n"},
        {"activation followed by NUL",
         QByteArray("\0ACTIVATE\0\n", 11),
         true,
         {QString::fromUtf8("\0ACTIVATE\0", 10)},
         0,
         "OK\n"},
        {"unterminated last line not run", "IgRange = 2\nVdVolts = 1.2", true, {"IgRange = 2"}, 0, "OK\n"},
        {"nothing sent", "", true, {}, 0, ""},
    };
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        commands_.clear();
        activations_ = 0;
        Client client(path());
        ASSERT_TRUE(client.connected());
        client.send(c.input);
        if (c.halfClose) client.shutdownSending();
        ASSERT_TRUE(client.waitForEof()) << "the server kept the connection open";
        EXPECT_EQ(client.received(), c.reply);
        EXPECT_EQ(commands_, c.commands);
        EXPECT_EQ(activations_, c.activations);
        EXPECT_TRUE(QTest::qWaitFor([&] { return server_->connectionCount() == 0; }, 2000));
    }
}

// Lines arriving in pieces are put together before they are handled.
TEST_F(EndpointServerTest, LineSplitAcrossWrites) {
    listen();
    Client client(path());
    client.send("IgRa");
    QTest::qWait(20);
    EXPECT_TRUE(commands_.isEmpty());
    client.send("nge = 1\r");
    QTest::qWait(20);
    EXPECT_TRUE(commands_.isEmpty());
    client.send("\nId");
    ASSERT_TRUE(client.waitForReceived(3));
    client.send("Range = 2\n");
    ASSERT_TRUE(client.waitForReceived(6));
    EXPECT_EQ(commands_, QStringList({"IgRange = 1", "IdRange = 2"}));
    EXPECT_EQ(client.received(), "OK\nOK\n");
}

// A handler that pumps events (Wait mode) holds back its own connection's next line and
// answer, while another connection is served inside it.
TEST_F(EndpointServerTest, NestedHandlerKeepsOrderAndServesOthers) {
    listen();
    Client first(path());
    Client second(path());
    QStringList log;
    QEventLoop* holding = nullptr;
    bool secondAnsweredWhileHolding = false;
    QByteArray firstReceivedWhileHolding = "unset";
    onCommand_ = [&](const QString& text) {
        log << text + " begin";
        if (text == "hold") {
            QEventLoop loop;
            holding = &loop;
            QTimer::singleShot(0, [&] { second.send("release\n"); });
            loop.exec();
            holding = nullptr;
            secondAnsweredWhileHolding = second.waitForReceived(3, 2000);
            first.poll();
            firstReceivedWhileHolding = first.received();
        } else if (text == "release") {
            ASSERT_NE(holding, nullptr);
            holding->quit();
        }
        log << text + " end";
    };
    first.send("hold\nafter\n");
    ASSERT_TRUE(first.waitForReceived(6));
    EXPECT_EQ(first.received(), "OK\nOK\n");
    EXPECT_EQ(second.received(), "OK\n");
    EXPECT_TRUE(secondAnsweredWhileHolding);
    EXPECT_EQ(firstReceivedWhileHolding, "");
    EXPECT_EQ(log, QStringList({"hold begin", "release begin", "release end", "hold end", "after begin", "after end"}));
}

// Lines the program answers itself get that answer at once instead of "OK", in order with
// the other lines, never reach the command handler, and are served while another
// connection's handler waits.
TEST_F(EndpointServerTest, AnsweredLinesReplaceOkAndSkipTheCommandHandler) {
    server_->setAnswerHandler([](const QString& text) -> std::optional<QString> {
        if (text.endsWith(QLatin1Char('?'))) return QStringLiteral("answer to ") + text;
        return std::nullopt;
    });
    listen();
    {
        Client client(path());
        client.send(QByteArray("a\nb?\r\nc\n\0ACTIVATE\n", 19));
        client.shutdownSending();
        ASSERT_TRUE(client.waitForEof());
        EXPECT_EQ(client.received(), "OK\nanswer to b?\nOK\nOK\n");
        EXPECT_EQ(commands_, QStringList({"a", "c"}));
        EXPECT_EQ(activations_, 1);
    }

    commands_.clear();
    Client holder(path());
    Client asker(path());
    QByteArray askerReceivedWhileHolding;
    onCommand_ = [&](const QString& text) {
        if (text != "hold") return;
        asker.send("x?\n");
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                asker.poll();
                return asker.received().endsWith('\n');
            },
            2000));
        askerReceivedWhileHolding = asker.received();
    };
    holder.send("hold\n");
    ASSERT_TRUE(holder.waitForReceived(3));
    EXPECT_EQ(askerReceivedWhileHolding, "answer to x?\n");
    EXPECT_EQ(commands_, QStringList({"hold"}));
}

// A command answer handler's line replaces OK; every answer is cut to one line of at
// most MaxLineBytes bytes, whatever the program put in it.
TEST_F(EndpointServerTest, CommandAnswersReplaceOkAndEveryAnswerIsCut) {
    const QString huge(3 * EndpointServer::MaxLineBytes, QLatin1Char('q'));
    server_->setAnswerHandler([&](const QString& text) -> std::optional<QString> {
        if (text == QLatin1String("huge?")) return huge;
        return std::nullopt;
    });
    server_->setCommandAnswerHandler([&](const QString& text) {
        commands_.append(text);
        return text == QLatin1String("fine") ? QStringLiteral("OK") : QStringLiteral("ERR device: ") + huge;
    });
    listen();
    Client client(path());
    client.send("fine\nbroken\nhuge?\n");
    client.shutdownSending();
    ASSERT_TRUE(client.waitForEof());
    const QByteArray longest = "ERR device: " + QByteArray(EndpointServer::MaxLineBytes - 12, 'q');
    EXPECT_EQ(client.received(), "OK\n" + longest + '\n' + QByteArray(EndpointServer::MaxLineBytes, 'q') + '\n');
    EXPECT_EQ(commands_, QStringList({"fine", "broken"})) << "the plain command handler is not called";
}

// A deferred line is answered when the program replies: that connection's later lines wait
// for it, in order, while other connections are served; a reply given twice, or for a
// connection that is gone, sends nothing.
TEST_F(EndpointServerTest, DeferredLinesHoldTheirConnectionUntilTheReply) {
    std::vector<EndpointServer::Reply> replies;
    QStringList deferred;
    server_->setAnswerHandler([](const QString& text) -> std::optional<QString> {
        if (text == QLatin1String("now?")) return QStringLiteral("now");
        return std::nullopt;
    });
    server_->setDeferredHandler([&](const QByteArray& line, const EndpointServer::Reply& reply) {
        if (!line.startsWith("slow")) return false;
        deferred << QString::fromUtf8(line);
        replies.push_back(reply);
        return true;
    });
    listen();
    Client slow(path());
    Client other(path());
    slow.send("a\nslow 1\nnow?\nslow 2\nb\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 1; }, 5000));
    other.send("c\nnow?\n");
    ASSERT_TRUE(other.waitForReceived(7));
    EXPECT_EQ(other.received(), "OK\nnow\n") << "another connection is served meanwhile";
    QTest::qWait(50);
    slow.poll();
    EXPECT_EQ(slow.received(), "OK\n") << "nothing after the deferred line is answered before it";
    EXPECT_EQ(commands_, QStringList({"a", "c"}));
    EXPECT_EQ(server_->requestPeerPid(), 0);

    replies[0](QStringLiteral("one\nfake"));
    replies[0](QStringLiteral("again"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 2; }, 5000));
    slow.poll();
    EXPECT_EQ(slow.received(), "OK\none\nnow\n") << "the answer is cut to one line, and a second reply sends nothing";
    replies[1](QStringLiteral("two"));
    ASSERT_TRUE(slow.waitForReceived(17));
    EXPECT_EQ(slow.received(), "OK\none\nnow\ntwo\nOK\n");
    EXPECT_EQ(commands_, QStringList({"a", "c", "b"}));
    EXPECT_EQ(deferred, QStringList({"slow 1", "slow 2"}));
    replies[0](QStringLiteral("stale"));
    QTest::qWait(20);
    slow.poll();
    EXPECT_EQ(slow.received(), "OK\none\nnow\ntwo\nOK\n") << "an old reply does not answer a later line";

    // A waiting connection is not idle; once its client and then the server are gone,
    // its reply is harmless.
    server_->setIdleTimeoutMs(50);
    Client waiting(path());
    waiting.send("slow 3\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 3; }, 5000));
    QTest::qWait(200);
    EXPECT_FALSE(waiting.poll()) << "closed while waiting for its reply";
    waiting.close();
    server_.reset();
    replies[2](QStringLiteral("late"));
}

TEST(EndpointAnswerLine, CutToOneLineOfAtMostMaxLineBytes) {
    const int max = EndpointServer::MaxLineBytes;
    const QString euro = QString::fromUtf8("\xE2\x82\xAC");  // three bytes in UTF-8
    struct Case {
        const char* name;
        QString answer;
        QByteArray line;
    };
    const Case cases[] = {
        {"short", QStringLiteral("OK"), "OK\n"},
        {"empty", QString(), "\n"},
        {"exactly the limit", QString(max, QLatin1Char('a')), QByteArray(max, 'a') + '\n'},
        {"one byte over", QString(max + 1, QLatin1Char('a')), QByteArray(max, 'a') + '\n'},
        {"a character across the limit", QString(max - 1, QLatin1Char('a')) + euro, QByteArray(max - 1, 'a') + '\n'},
        {"a character that ends at the limit", QString(max - 3, QLatin1Char('a')) + euro + QLatin1Char('b'),
         QByteArray(max - 3, 'a') + euro.toUtf8() + '\n'},
        {"a LF inside", QStringLiteral("ERR x\nOK"), "ERR x\n"},
        {"a CR inside", QStringLiteral("ERR y\rOK\n"), "ERR y\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EndpointServer::answerLine(c.answer), c.line);
    }
}

// An answer written in pieces, as the queries write theirs, is cut as the whole would be:
// the LF, the CR and the limit count across the pieces.
TEST(EndpointAnswerText, PiecesAreCutAsTheWhole) {
    const int max = EndpointServer::MaxLineBytes;
    const QByteArray euro("\xE2\x82\xAC");
    struct Case {
        const char* name;
        std::vector<QString> pieces;
        QByteArray line;
    };
    const Case cases[] = {
        {"numbers and text", {QStringLiteral("IgRange = "), QStringLiteral("2")}, "IgRange = 2\n"},
        {"a LF in a later piece", {QStringLiteral("ERR "), QStringLiteral("x\ny"), QStringLiteral("z")}, "ERR x\n"},
        {"a CR ends it for good", {QStringLiteral("a\r"), QStringLiteral("b")}, "a\n"},
        {"the limit across pieces",
         {QString(max - 2, QLatin1Char('a')), QStringLiteral("bcd")},
         QByteArray(max - 2, 'a') + "bc\n"},
        {"a character across the limit, in the second piece",
         {QString(max - 1, QLatin1Char('a')), QString::fromUtf8(euro) + QLatin1Char('b')},
         QByteArray(max - 1, 'a') + '\n'},
        {"beyond ASCII, then ASCII", {QString::fromUtf8("B\xC3\xA4nk "), QStringLiteral("3")}, "B\xC3\xA4nk 3\n"},
        {"a lone surrogate, as toUtf8 writes it",
         {QString(QChar(0xD800)) + QLatin1Char('x')},
         QString(QChar(0xD800)).toUtf8() + "x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerText text;
        QString whole;
        for (const QString& piece : c.pieces) {
            text.append(piece);
            whole += piece;
        }
        const std::string_view line = text.wireLine();
        EXPECT_EQ(QByteArray(line.data(), static_cast<qsizetype>(line.size())), c.line);
        EXPECT_EQ(EndpointServer::answerLine(whole), c.line);
    }
    AnswerText number;
    number.append("LastStatus = ").appendNumber(-18).append(std::string_view("; x\0y", 6));
    EXPECT_EQ(number.text(), std::string_view("LastStatus = -18; x\0y", 22));
}

// While a handler runs, its client's further bytes stay in the kernel, not in our memory.
TEST_F(EndpointServerTest, NothingIsReadWhileTheHandlerRuns) {
    listen();
    Client client(path());
    const QByteArray flood(8 << 20, 'x');
    qsizetype sent = 0;
    onCommand_ = [&](const QString& text) {
        if (text != "hold") return;
        for (int round = 0; round < 50; ++round) {
            sent += client.trySend(flood.constData() + sent, flood.size() - sent);
            QTest::qWait(2);
        }
    };
    client.send("hold\n");
    ASSERT_TRUE(client.waitForReceived(3));
    EXPECT_LT(sent, flood.size());
    ASSERT_TRUE(client.waitForEof());
    EXPECT_EQ(client.received(), "OK\nERR line too long\n");
}

// Answers still queued for a slow reader go out while a later handler of the same
// connection runs, and that does not start the next line early.
TEST_F(EndpointServerTest, QueuedAnswersFlushDuringAHandlerWithoutRunningTheNextLine) {
    listen();
    constexpr int kQueued = 15000;  // more answers than the kernel holds, fewer than our cap
    Client client(path());
    QStringList log;
    qsizetype readyAtHold = -1;
    bool flushedDuringHold = false;
    onCommand_ = [&](const QString& text) {
        if (text == "a") return;
        log << text;
        if (text != "hold") return;
        client.poll();
        readyAtHold = client.received().size();
        flushedDuringHold = client.waitForReceived(3 * kQueued);
        QTest::qWait(20);
        log << "hold end";
    };
    client.send(QByteArray("a\n").repeated(kQueued) + "hold\nafter\n");
    ASSERT_TRUE(client.waitForReceived(3 * (kQueued + 2), 20000));
    EXPECT_LT(readyAtHold, 3 * kQueued) << "nothing was left queued; the case did not arise";
    EXPECT_TRUE(flushedDuringHold);
    EXPECT_EQ(log, QStringList({"hold", "hold end", "after"}));
}

// Many clients at once, their lines cut into pieces and interleaved: every client gets
// every answer, and each client's lines are handled in its own order.
TEST_F(EndpointServerTest, ManyConcurrentClients) {
    listen();
    constexpr int kClients = 20;
    constexpr int kLines = 5;
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<QByteArray> scripts;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Client>(path()));
        ASSERT_TRUE(clients.back()->connected());
        QByteArray script;
        for (int j = 0; j < kLines; ++j)
            script += QByteArray("VdVolts = ") + QByteArray::number(i) + "." + QByteArray::number(j) + "\n";
        scripts.push_back(script);
    }
    for (qsizetype offset = 0;; offset += 3) {
        bool any = false;
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            if (offset >= scripts[i].size()) continue;
            any = true;
            clients[i]->send(scripts[i].mid(offset, 3));
        }
        if (!any) break;
        QCoreApplication::processEvents();
    }
    for (auto& client : clients) {
        ASSERT_TRUE(client->waitForReceived(3 * kLines));
        EXPECT_EQ(client->received(), QByteArray("OK\n").repeated(kLines));
    }
    ASSERT_EQ(commands_.size(), kClients * kLines);
    for (int i = 0; i < kClients; ++i) {
        QStringList own;
        for (const QString& c : commands_)
            if (c.section(QLatin1Char(' '), 2).section(QLatin1Char('.'), 0, 0) == QString::number(i)) own << c;
        QStringList expected;
        for (int j = 0; j < kLines; ++j) expected << QStringLiteral("VdVolts = %1.%2").arg(i).arg(j);
        EXPECT_EQ(own, expected) << "client " << i;
    }
}

// More clients than the server serves at once: the rest wait and are all served.
TEST_F(EndpointServerTest, ClientsBeyondTheCapWaitTheirTurn) {
    listen();
    const int count = EndpointServer::MaxConnections + 36;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<Client>(path()));
        ASSERT_TRUE(clients.back()->connected());
        clients.back()->send("IgRange = 1\n");
        clients.back()->shutdownSending();
    }
    for (auto& client : clients) {
        ASSERT_TRUE(client->waitForEof());
        EXPECT_EQ(client->received(), "OK\n");
    }
    EXPECT_EQ(commands_.size(), count);
}

TEST_F(EndpointServerTest, ClientGoneBeforeItsAnswer) {
    listen();
    auto client = std::make_unique<Client>(path());
    onCommand_ = [&](const QString& text) {
        if (text != "hold") return;
        client.reset();
        QTest::qWait(50);  // the server's loop runs with the client gone
    };
    client->send("hold\nnever\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !commands_.isEmpty() && server_->connectionCount() == 0; }, 5000));
    EXPECT_EQ(commands_, QStringList({"hold"}));

    Client next(path());
    next.send("IdRange = 2\n");
    ASSERT_TRUE(next.waitForReceived(3));
    EXPECT_EQ(next.received(), "OK\n");
}

// The program may end (and drop its server) from inside a handler that pumps events.
TEST_F(EndpointServerTest, ServerDestroyedInsideAHandler) {
    listen();
    Client client(path());
    Client other(path());
    other.send("IgRange");  // half a line, pending on another connection
    onCommand_ = [&](const QString& text) {
        if (text != "shutdown") return;
        server_.reset();
        QTest::qWait(20);
    };
    client.send("shutdown\nmore\n");
    ASSERT_TRUE(client.waitForEof());
    EXPECT_EQ(client.received(), "");
    ASSERT_TRUE(other.waitForEof());
    EXPECT_EQ(commands_, QStringList({"shutdown"}));
    EXPECT_FALSE(QFile::exists(path()));
}

// A client that floods and never reads: the server stops reading it once its answers
// pile up, loses nothing, and goes on when the client reads again.
TEST_F(EndpointServerTest, FloodFromAClientThatDoesNotRead) {
    listen();
    constexpr int kLines = 200000;
    QByteArray flood;
    for (int i = 0; i < kLines; ++i) flood += QByteArray::number(i) + '\n';
    int expected = 0;
    bool inOrder = true;
    onCommand_ = [&](const QString& text) {
        if (text != QString::number(expected)) inOrder = false;
        ++expected;
    };
    Client client(path());
    qsizetype sent = 0;
    int handledBefore = -1;
    // Write without reading until neither side moves any more.
    for (int stalledRounds = 0; stalledRounds < 10 && sent < flood.size();) {
        const qsizetype n = client.trySend(flood.constData() + sent, flood.size() - sent);
        sent += n;
        QTest::qWait(5);
        stalledRounds = (n == 0 && commands_.size() == handledBefore) ? stalledRounds + 1 : 0;
        handledBefore = static_cast<int>(commands_.size());
    }
    ASSERT_LT(sent, flood.size()) << "the server kept reading a client that reads no answers";
    const qsizetype stalledAt = commands_.size();
    QTest::qWait(100);
    EXPECT_EQ(commands_.size(), stalledAt);

    QDeadlineTimer deadline(60000);
    while ((sent < flood.size() || client.received().size() < 3 * kLines) && !deadline.hasExpired()) {
        sent += client.trySend(flood.constData() + sent, flood.size() - sent);
        client.poll();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(commands_.size(), kLines);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(client.received().size(), 3 * kLines);
    EXPECT_EQ(client.received().count("OK\n"), kLines);
}

// Random bytes with NULs, CRs and LFs in them: each piece between LFs reaches the handler
// exactly, nothing else does, and the server survives.
TEST_F(EndpointServerTest, BinaryGarbage) {
    listen();
    QRandomGenerator random(20261221);
    QByteArray input;
    QStringList expected;
    for (int line = 0; line < 300; ++line) {
        QByteArray text;
        const int length = static_cast<int>(random.bounded(200));
        for (int i = 0; i < length; ++i) {
            char c = static_cast<char>(random.bounded(256));
            if (c == '\n') c = '\0';
            text += c;
        }
        if (text.endsWith('\r')) text += 'z';
        if (text == QByteArray("\0ACTIVATE", 9)) text += 'z';
        input += text + '\n';
        expected << QString::fromUtf8(text);
    }
    Client client(path());
    client.send(input);
    client.shutdownSending();
    ASSERT_TRUE(client.waitForEof());
    EXPECT_EQ(commands_, expected);
    EXPECT_EQ(client.received(), QByteArray("OK\n").repeated(300));
    EXPECT_EQ(activations_, 0);
}

TEST_F(EndpointServerTest, FolderAndSocketModes) {
    const mode_t previous = ::umask(0);  // the most open umask there is
    const bool listening = server_->listen(kService, kTopic);
    ::umask(previous);
    ASSERT_TRUE(listening) << server_->errorString().toStdString();
    EXPECT_EQ(server_->socketPath(), path());
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder()).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    ASSERT_EQ(::lstat(QFile::encodeName(path()).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    server_->close();
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(EndpointServerTest, ExistingFolderOfOursGetsMode0700) {
    ASSERT_EQ(::mkdir(QFile::encodeName(folder()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    listen();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(EndpointServerTest, RefusedFolders) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QByteArray encoded = QFile::encodeName(folder());
    struct Case {
        const char* name;
        std::function<bool()> make;  // false: cannot be set up here
    };
    const QList<Case> cases = {
        {"symlink to a folder of ours",
         [&] { return ::symlink(QFile::encodeName(elsewhere.path()).constData(), encoded.constData()) == 0; }},
        {"regular file", [&] { return QFile(folder()).open(QIODevice::WriteOnly); }},
        {"folder of another user",
         [&] {
             return ::mkdir(encoded.constData(), 0700) == 0 &&
                    ::chown(encoded.constData(), ::geteuid() + 1, ::getegid()) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(encoded.constData());
        ::rmdir(encoded.constData());
        if (!c.make()) {
            if (errno == EPERM) continue;  // only root can give a folder away
            ADD_FAILURE() << "cannot set up: " << std::strerror(errno);
            continue;
        }
        EXPECT_FALSE(server_->listen(kService, kTopic));
        EXPECT_EQ(server_->error(), EndpointServer::ListenError::FolderRefused);
        EXPECT_FALSE(server_->isListening());
        EXPECT_FALSE(QFile::exists(elsewhere.filePath(kTopic)));
        EXPECT_EQ(platform::RequestActivation(kService, kTopic, 200), platform::Activation::NoInstance);
    }
}

TEST_F(EndpointServerTest, StaleSocketIsReplaced) {
    ASSERT_EQ(::mkdir(QFile::encodeName(folder()).constData(), 0700), 0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = AddressOf(path());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // as a crashed run leaves it: the file without a listener
    ASSERT_TRUE(QFile::exists(path()));
    listen();
    Client client(path());
    client.send("IgRange = 1\n");
    ASSERT_TRUE(client.waitForReceived(3));
    EXPECT_EQ(client.received(), "OK\n");
}

TEST_F(EndpointServerTest, LiveServerIsNotStolen) {
    listen();
    EndpointServer second([](const QString&) { ADD_FAILURE() << "second server got a command"; }, [] {});
    EXPECT_FALSE(second.listen(kService, kTopic));
    EXPECT_EQ(second.error(), EndpointServer::ListenError::InUse);
    second.close();
    Client client(path());
    client.send("IgRange = 1\n");
    ASSERT_TRUE(client.waitForReceived(3));
    EXPECT_EQ(commands_, QStringList({"IgRange = 1"}));
}

// A listener that is none of ours (it holds no lock) is left alone as well.
TEST_F(EndpointServerTest, ForeignListenerIsNotStolen) {
    ASSERT_EQ(::mkdir(QFile::encodeName(folder()).constData(), 0700), 0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = AddressOf(path());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(QFile::encodeName(path()).constData(), &before), 0);
    EXPECT_FALSE(server_->listen(kService, kTopic));
    EXPECT_EQ(server_->error(), EndpointServer::ListenError::InUse);
    struct stat after {};
    ASSERT_EQ(::lstat(QFile::encodeName(path()).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    ::close(fd);
}

TEST(EndpointPeer, PeerUidComparison) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_TRUE(platform::PeerHasUid(pair[0], ::geteuid()));
    EXPECT_FALSE(platform::PeerHasUid(pair[0], ::geteuid() + 1));
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_FALSE(platform::PeerHasUid(-1, ::geteuid()));
}

TEST_F(EndpointServerTest, ClientOfAnotherUidIsClosedUnread) {
    server_->setAllowedPeerUid(::geteuid() + 1);
    listen();
    Client client(path());
    client.send(QByteArray("IgRange = 2\n") + platform::ActivationRequest());
    ASSERT_TRUE(client.waitForEof());
    EXPECT_EQ(client.received(), "");
    EXPECT_TRUE(commands_.isEmpty());
    EXPECT_EQ(activations_, 0);
    EXPECT_EQ(server_->connectionCount(), 0);
}

TEST_F(EndpointServerTest, RequestActivationReachesALiveServer) {
    EXPECT_EQ(platform::RequestActivation(kService, kTopic, 500), platform::Activation::NoInstance) << "no server yet";
    listen();
    EXPECT_EQ(platform::RequestActivation(kService, kTopic, 2000), platform::Activation::Activated);
    EXPECT_EQ(activations_, 1);
    EXPECT_TRUE(commands_.isEmpty());
    server_->close();
    EXPECT_EQ(platform::RequestActivation(kService, kTopic, 500), platform::Activation::NoInstance);
    EXPECT_EQ(activations_, 1);
}

// A listener of ours that never answers does not hold a second instance up for long, and
// is no proof that nothing runs.
TEST_F(EndpointServerTest, RequestActivationGivesUpOnASilentListener) {
    ASSERT_EQ(::mkdir(QFile::encodeName(folder()).constData(), 0700), 0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = AddressOf(path());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    QDeadlineTimer limit(5000);
    EXPECT_EQ(platform::RequestActivation(kService, kTopic, 300), platform::Activation::NoAnswer);
    EXPECT_FALSE(limit.hasExpired());
    ::close(fd);
}

// A server of ours that hangs up without answering was not activated, and cannot be told
// from a running instance either.
TEST_F(EndpointServerTest, RequestActivationNeedsAnAnswer) {
    server_->setAllowedPeerUid(::geteuid() + 1);  // closes the connection unanswered
    listen();
    EXPECT_EQ(platform::RequestActivation(kService, kTopic, 2000), platform::Activation::NoAnswer);
    EXPECT_EQ(activations_, 0);
}

// XDG_RUNTIME_DIR is used only when it is ours and nobody else may write in it; otherwise
// another user could rename our folder and plant a socket there.
TEST_F(EndpointServerTest, RuntimeFolderIsUsedOnlyWhenItIsOursAlone) {
    const QByteArray runtime = QFile::encodeName(runtime_.path());
    const QString fallback = QStringLiteral("/tmp/QLXBox-") + QString::number(::getuid());
    struct Case {
        const char* name;
        std::function<bool()> make;  // false: not possible as this user
        bool used;
    };
    const Case cases[] = {
        {"mode 0700", [&] { return ::chmod(runtime.constData(), 0700) == 0; }, true},
        {"mode 0755", [&] { return ::chmod(runtime.constData(), 0755) == 0; }, true},
        {"world-writable", [&] { return ::chmod(runtime.constData(), 0777) == 0; }, false},
        {"world-writable, sticky", [&] { return ::chmod(runtime.constData(), 01777) == 0; }, false},
        {"group-writable", [&] { return ::chmod(runtime.constData(), 0770) == 0; }, false},
        {"another user's",
         [&] {
             return ::geteuid() == 0 && ::chmod(runtime.constData(), 0700) == 0 &&
                    ::chown(runtime.constData(), ::geteuid() + 1, ::getegid()) == 0;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.make()) continue;
        EXPECT_EQ(folder().toStdString(),
                  (c.used ? runtime_.path() + QStringLiteral("/QLXBox") : fallback).toStdString());
        EXPECT_EQ(path().toStdString(), (folder() + QStringLiteral("/QLXBoxF")).toStdString());
    }
    ASSERT_EQ(::chown(runtime.constData(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chmod(runtime.constData(), 0700), 0);
    qputenv("XDG_RUNTIME_DIR", "relative/run");
    EXPECT_EQ(folder().toStdString(), fallback.toStdString()) << "a relative XDG_RUNTIME_DIR is not used";
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.filePath("missing")));
    EXPECT_EQ(folder().toStdString(), fallback.toStdString());
}

// At the end only the socket and the lock that this server made are removed: a socket
// that someone put at the path meanwhile stays.
TEST_F(EndpointServerTest, CloseRemovesOnlyTheSocketAndLockItMade) {
    listen();
    const QString lock = path() + QStringLiteral(".lock");
    ASSERT_TRUE(QFile::exists(lock));
    server_->close();
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_FALSE(QFile::exists(lock));

    listen();
    ASSERT_TRUE(QFile::rename(folder(), folder() + QStringLiteral(".moved")));
    ASSERT_EQ(::mkdir(QFile::encodeName(folder()).constData(), 0700), 0);
    const int planted = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = AddressOf(path());
    ASSERT_EQ(::bind(planted, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    QFile plantedLock(lock);
    ASSERT_TRUE(plantedLock.open(QIODevice::WriteOnly));
    plantedLock.close();
    server_->close();
    EXPECT_TRUE(QFile::exists(path())) << "a socket this server did not make was removed";
    EXPECT_TRUE(QFile::exists(lock)) << "a lock this server did not make was removed";
    ::close(planted);
}

// Connections that hold their slot and say nothing (or half a line) at the cap: a new
// client is still taken in and answered, and the one idle longest makes room for it.
TEST_F(EndpointServerTest, IdleConnectionsAtTheCapDoNotShutOutANewClient) {
    listen();
    std::vector<std::unique_ptr<Client>> holders;
    const auto hold = [&](int i) {
        holders.push_back(std::make_unique<Client>(path()));
        ASSERT_TRUE(holders.back()->connected());
        if (i % 2) holders.back()->send("VdVolts = ");  // half a line, never ended
    };
    hold(0);
    QTest::qWait(50);  // the first is idle longest
    for (int i = 1; i < EndpointServer::MaxConnections; ++i) {
        hold(i);
        if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_->connectionCount() == EndpointServer::MaxConnections; }, 5000));
    QTest::qWait(EndpointServer::MinIdleToEvictMs + 50);

    Client newcomer(path());
    ASSERT_TRUE(newcomer.connected());
    newcomer.send("IgRange = 1\n");
    ASSERT_TRUE(newcomer.waitForReceived(3, 3000)) << "a new client was shut out";
    EXPECT_EQ(newcomer.received(), "OK\n");
    EXPECT_EQ(commands_, QStringList({"IgRange = 1"}));
    EXPECT_LE(server_->connectionCount(), EndpointServer::MaxConnections);
    EXPECT_TRUE(holders[0]->waitForEof(1000)) << "the connection idle longest stays";
    EXPECT_FALSE(holders[1]->poll()) << "a connection other than the idlest was closed";
}

// At the cap, connections that have just been opened are not closed for newcomers: those
// wait their turn instead.
TEST_F(EndpointServerTest, FreshConnectionsAtTheCapAreNotEvicted) {
    listen();
    std::vector<std::unique_ptr<Client>> holders;
    for (int i = 0; i < EndpointServer::MaxConnections; ++i) {
        holders.push_back(std::make_unique<Client>(path()));
        ASSERT_TRUE(holders.back()->connected());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_->connectionCount() == EndpointServer::MaxConnections; }, 5000));
    // Each holder has a line taken now, so none has been idle for long, however slow the
    // set-up was.
    QElapsedTimer sinceActive;
    sinceActive.start();
    for (auto& holder : holders) holder->send("IdRange = 0\n");
    for (auto& holder : holders) ASSERT_TRUE(holder->waitForReceived(3));
    Client newcomer(path());
    ASSERT_TRUE(newcomer.connected());
    newcomer.send("IgRange = 1\n");
    QTest::qWait(static_cast<int>(std::max<qint64>(0, EndpointServer::MinIdleToEvictMs / 2 - sinceActive.elapsed())));
    EXPECT_FALSE(newcomer.poll());
    EXPECT_TRUE(newcomer.received().isEmpty()) << "served before any connection was idle";
    for (auto& holder : holders) EXPECT_FALSE(holder->poll());
    ASSERT_TRUE(newcomer.waitForReceived(3, 3000));
    EXPECT_EQ(newcomer.received(), "OK\n");
}

// A connection that sends no complete line is closed after the idle time; one that keeps
// sending commands stays open however long it runs.
TEST_F(EndpointServerTest, ConnectionsWithoutACompleteLineAreClosedAfterTheIdleTime) {
    EXPECT_EQ(EndpointServer::IdleTimeoutMs, 60000);
    server_->setIdleTimeoutMs(300);
    listen();
    Client silent(path());
    Client halfLine(path());
    Client busy(path());
    halfLine.send("VdVolts = 1");
    QElapsedTimer clock;
    clock.start();
    int sent = 0;
    while (clock.elapsed() < 1200) {
        busy.send("IgRange = 1\n");
        ++sent;
        halfLine.trySend(" ", 1);  // bytes, but never a whole line
        QTest::qWait(100);
    }
    EXPECT_TRUE(silent.poll()) << "a silent connection held its slot";
    EXPECT_TRUE(halfLine.poll()) << "a connection holding half a line held its slot";
    EXPECT_TRUE(busy.waitForReceived(3 * sent));
    EXPECT_FALSE(busy.poll()) << "a connection that keeps sending was closed";
    EXPECT_EQ(busy.received(), QByteArray("OK\n").repeated(sent));
    EXPECT_EQ(server_->connectionCount(), 1);
}

// Out of file descriptors, the server neither spins nor drops the waiting client: it
// tries again a little later and serves it once descriptors are free.
TEST_F(EndpointServerTest, OutOfDescriptorsTheClientWaitsAndIsServedLater) {
    if (testsupport::kSanitized) GTEST_SKIP() << testsupport::kNeedsDescriptorsReason;
    listen();
    Client waiting(path());
    ASSERT_TRUE(waiting.connected());
    waiting.send("IdRange = 2\n");

    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // A low soft limit keeps the number of descriptors to fill small.
    std::vector<int> fillers;
    int probe = ::dup(0);
    ASSERT_GE(probe, 0);
    ::close(probe);
    rlimit low = original;
    low.rlim_cur = static_cast<rlim_t>(probe) + 8;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
    const int fillError = errno;

    QTest::qWait(500);  // accept fails with EMFILE meanwhile
    const bool answeredWhileFull = waiting.poll() || !waiting.received().isEmpty();
    for (const int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &original);
    EXPECT_EQ(fillError, EMFILE);
    EXPECT_FALSE(answeredWhileFull) << "the case did not arise: the server had descriptors";
    EXPECT_TRUE(commands_.isEmpty());

    ASSERT_TRUE(waiting.waitForReceived(3, 3000)) << "the waiting client was never served";
    EXPECT_EQ(waiting.received(), "OK\n");
    EXPECT_EQ(commands_, QStringList({"IdRange = 2"}));
}

// ---- Many connections: one epoll set behind one notifier ----

// Opens count clients and pumps events until the server has taken them all in.
std::vector<std::unique_ptr<Client>> OpenClients(const QString& path, const EndpointServer& server, int count) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < count; ++i) clients.push_back(std::make_unique<Client>(path));
    const int expected = server.connectionCount() + count;
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.connectionCount() >= expected; }, 5000));
    return clients;
}

QByteArray Numbered(int client, int line) { return QByteArray::number(client) + "." + QByteArray::number(line) + "\n"; }

// Every client's lines are handled in its order and each gets all its answers, whether
// the connections are on their own notifiers or in the set, and while some of them come
// and go between the two.
TEST_F(EndpointServerTest, SetServesManyClientsInOrder) {
    struct Case {
        const char* name;
        int setFrom;
        int clients;
        bool inSet;
    };
    const Case cases[] = {
        {"own notifiers", EndpointServer::MaxConnections + 1, 24, false},
        {"set from the first", 1, 24, true},
        {"set from the default", EndpointServer::SetFromConnections, 3 * EndpointServer::SetFromConnections, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_ = std::make_unique<EndpointServer>([this](const QString& text) { commands_.append(text); }, [] {});
        server_->setSetFromConnections(c.setFrom);
        commands_.clear();
        listen();
        constexpr int kLines = 20;
        auto clients = OpenClients(path(), *server_, c.clients);
        ASSERT_EQ(server_->connectionCount(), c.clients);
        EXPECT_EQ(server_->servesFromOneSet(), c.inSet);
        // All clients write before the server runs, so that one wake-up finds many ready.
        for (int j = 0; j < kLines; ++j)
            for (int i = 0; i < c.clients; ++i) clients[std::size_t(i)]->send(Numbered(i, j));
        for (auto& client : clients) ASSERT_TRUE(client->waitForReceived(3 * kLines));
        for (auto& client : clients) EXPECT_EQ(client->received(), QByteArray("OK\n").repeated(kLines));
        ASSERT_EQ(commands_.size(), c.clients * kLines);
        std::vector<int> next(std::size_t(c.clients), 0);
        for (const QString& command : commands_) {
            const int i = command.section(QLatin1Char('.'), 0, 0).toInt();
            EXPECT_EQ(command.section(QLatin1Char('.'), 1).toInt(), next[std::size_t(i)]++) << "client " << i;
        }
        server_.reset();
    }
}

// Clients hang up while their events wait in the batch of a wake-up whose handler pumps
// events: their connections end (and are deleted) inside it, a new client may get one of
// their descriptors, and the rest of the batch must neither reach a deleted connection
// nor serve the newcomer with another's event.
TEST_F(EndpointServerTest, SetClientClosingWhileOthersAreReady) {
    server_->setSetFromConnections(1);
    listen();
    constexpr int kClients = 16;
    auto clients = OpenClients(path(), *server_, kClients);
    ASSERT_TRUE(server_->servesFromOneSet());
    std::unique_ptr<Client> newcomer;
    onCommand_ = [&](const QString& text) {
        if (text != QLatin1String("hold")) return;
        for (int i = 1; i < kClients; i += 2) clients[std::size_t(i)]->close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return server_->connectionCount() <= kClients - kClients / 2; }, 5000));
        newcomer = std::make_unique<Client>(path());
        newcomer->send("new\n");
        newcomer->waitForReceived(3);
    };
    for (int i = kClients - 1; i >= 1; --i) clients[std::size_t(i)]->send(Numbered(i, 0));
    clients[0]->send("hold\nafter\n");
    ASSERT_TRUE(clients[0]->waitForReceived(6));
    EXPECT_EQ(clients[0]->received(), "OK\nOK\n");
    ASSERT_NE(newcomer, nullptr);
    EXPECT_EQ(newcomer->received(), "OK\n");
    for (int i = 2; i < kClients; i += 2) {
        ASSERT_TRUE(clients[std::size_t(i)]->waitForReceived(3));
        EXPECT_EQ(clients[std::size_t(i)]->received(), "OK\n") << "client " << i;
    }
    EXPECT_EQ(commands_.count(QStringLiteral("new")), 1);
    EXPECT_EQ(commands_.count(QStringLiteral("after")), 1);
    EXPECT_EQ(server_->connectionCount(), kClients - kClients / 2 + 1);
}

// A Wait-mode command in the set: its handler pumps events until a tick of the pump's
// timer, other clients are served meanwhile, and its connection's next line waits.
TEST_F(EndpointServerTest, SetWaitCommandWhileOthersSend) {
    server_->setSetFromConnections(1);
    listen();
    constexpr int kOthers = 10;
    Client waiting(path());
    auto others = OpenClients(path(), *server_, kOthers);
    ASSERT_TRUE(server_->servesFromOneSet());
    QStringList log;
    bool othersAnsweredInside = false;
    QByteArray waitingReceivedInside = "unset";
    QTimer pump;
    pump.setSingleShot(true);
    onCommand_ = [&](const QString& text) {
        log << text;
        if (text != QLatin1String("wait")) return;
        for (int i = 0; i < kOthers; ++i) others[std::size_t(i)]->send("other\nother\n");
        othersAnsweredInside =
            std::all_of(others.begin(), others.end(), [](auto& other) { return other->waitForReceived(6); });
        pump.start(20);
        QEventLoop loop;
        QObject::connect(&pump, &QTimer::timeout, &loop, &QEventLoop::quit);
        loop.exec();
        waiting.poll();
        waitingReceivedInside = waiting.received();
        log << QStringLiteral("tick");
    };
    waiting.send("wait\nafter\n");
    ASSERT_TRUE(waiting.waitForReceived(6));
    EXPECT_EQ(waiting.received(), "OK\nOK\n");
    EXPECT_TRUE(othersAnsweredInside);
    EXPECT_EQ(waitingReceivedInside, "") << "the waiting connection was answered or re-entered early";
    EXPECT_EQ(log.first(), "wait");
    EXPECT_EQ(log.count(QStringLiteral("other")), 2 * kOthers);
    EXPECT_EQ(log.mid(log.size() - 2), QStringList({"tick", "after"}));
}

// Below half the threshold the connections go back to their own notifiers and past it
// into the set again; a half line, and a client whose answers pile up unread (its
// connection waiting for room to write, not reading), come through each move.
TEST_F(EndpointServerTest, SetSwitchesBackBelowTheThreshold) {
    server_->setSetFromConnections(8);
    listen();
    auto clients = OpenClients(path(), *server_, 10);
    ASSERT_TRUE(server_->servesFromOneSet());
    Client& half = *clients[0];
    Client& reader = *clients[1];
    const QByteArray flood = QByteArray("f\n").repeated(400000);
    qsizetype sent = 0;
    // Writes without reading until neither side moves any more.
    const auto stall = [&] {
        sent = 0;
        qsizetype handledBefore = -1;
        for (int stalledRounds = 0; stalledRounds < 10 && sent < flood.size();) {
            const qsizetype n = reader.trySend(flood.constData() + sent, flood.size() - sent);
            sent += n;
            QTest::qWait(5);
            stalledRounds = (n == 0 && commands_.size() == handledBefore) ? stalledRounds + 1 : 0;
            handledBefore = commands_.size();
        }
        return sent < flood.size();
    };
    const auto drain = [&](qsizetype answers) {
        QDeadlineTimer deadline(60000);
        while ((sent < flood.size() || reader.received().size() < answers) && !deadline.hasExpired()) {
            sent += reader.trySend(flood.constData() + sent, flood.size() - sent);
            reader.poll();
            QCoreApplication::processEvents();
        }
        return reader.received().size() == answers;
    };

    half.send("VdVolts");
    ASSERT_TRUE(stall()) << "the server kept reading a client that reads no answers";
    for (std::size_t i = 3; i < clients.size(); ++i) clients[i]->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_->connectionCount() == 3; }, 5000));
    EXPECT_FALSE(server_->servesFromOneSet());
    half.send(" = 1\n");
    ASSERT_TRUE(half.waitForReceived(3));
    EXPECT_TRUE(drain(3 * 400000));

    ASSERT_TRUE(stall());
    auto more = OpenClients(path(), *server_, 6);
    EXPECT_TRUE(server_->servesFromOneSet());
    half.send("c\n");
    for (auto& client : more) client->send("d\n");
    EXPECT_TRUE(drain(2 * 3 * 400000));
    ASSERT_TRUE(half.waitForReceived(6));
    for (auto& client : more) ASSERT_TRUE(client->waitForReceived(3));
    EXPECT_EQ(half.received(), "OK\nOK\n");
    EXPECT_EQ(reader.received().count("OK\n"), 2 * 400000);
    EXPECT_EQ(commands_.count(QStringLiteral("VdVolts = 1")), 1);
    EXPECT_EQ(commands_.count(QStringLiteral("f")), 2 * 400000);
    EXPECT_EQ(commands_.count(QStringLiteral("d")), 6);
}

// A client that floods, from a thread of its own that reads its answers as fast as it
// writes, does not starve a lone query or the timers: both come through while the flood
// goes on (a server that drained it first would answer them only once it ends).
TEST_F(EndpointServerTest, SetFloodDoesNotStarveALoneQueryOrTheTimers) {
    for (const int setFrom : {1, EndpointServer::MaxConnections + 1}) {
        SCOPED_TRACE(setFrom == 1 ? "set" : "own notifiers");
        server_ = std::make_unique<EndpointServer>([this](const QString& text) { commands_.append(text); }, [] {});
        server_->setSetFromConnections(setFrom);
        commands_.clear();
        listen();
        const int flood = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_un address = AddressOf(path());
        ASSERT_EQ(::connect(flood, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        Client lone(path());
        auto idle = OpenClients(path(), *server_, 6);
        ASSERT_EQ(server_->servesFromOneSet(), setFrom == 1);
        std::atomic<bool> stop{false};
        std::atomic<long long> floodAnswered{0};
        std::atomic<bool> floodEnded{false};
        std::thread flooder([&] {
            const QByteArray lines = QByteArray("IgRange = 1\n").repeated(4096);
            qsizetype offset = 0;
            long long left = 32 << 20;
            char chunk[65536];
            while (!stop) {
                pollfd entry{flood, POLLIN | POLLOUT, 0};
                if (::poll(&entry, 1, 100) <= 0) continue;
                if (entry.revents & POLLIN)
                    for (ssize_t n; (n = ::recv(flood, chunk, sizeof chunk, 0)) > 0;) floodAnswered += n;
                if (entry.revents & POLLOUT) {
                    const ssize_t n = ::send(flood, lines.constData() + offset,
                                             static_cast<size_t>(lines.size() - offset), MSG_NOSIGNAL);
                    if (n > 0) offset = (offset + n) % lines.size();
                    if (n > 0 && (left -= n) <= 0) {
                        floodEnded = true;
                        return;
                    }
                }
                if (entry.revents & (POLLERR | POLLHUP)) break;
            }
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return floodAnswered > 0; }, 5000));
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(1);
        lone.send("lone?\n");
        const long long floodBefore = floodAnswered;
        const bool served = QTest::qWaitFor(
            [&] {
                lone.poll();
                return lone.received().size() >= 3 && ticks >= 3;
            },
            10000);
        const bool floodWentOn = floodAnswered > floodBefore && !floodEnded;
        stop = true;
        flooder.join();
        ::close(flood);
        EXPECT_TRUE(served) << "lone answered: " << lone.received().size() << " bytes; timer ticks " << ticks;
        EXPECT_EQ(lone.received(), "OK\n");
        EXPECT_TRUE(floodWentOn);
        server_.reset();
    }
}

// The kernel refusing the set (its creation, or a watch part-way through moving the
// connections in, or a watch later) leaves every connection on its own notifier, and
// every client is answered.
TEST_F(EndpointServerTest, SetRefusedByTheKernelFallsBackToNotifiers) {
    struct Case {
        const char* name;
        bool createFails;
        int watchesBeforeFailure;  // -1: none fails
    };
    // The set is made at the fourth connection and takes the four in; later ones join it.
    const Case cases[] = {{"epoll_create1 fails", true, -1},
                          {"the first watch fails", false, 0},
                          {"a watch part-way fails", false, 2},
                          {"a later watch fails", false, 7}};
    static int watchesLeft;
    static bool createFails;
    static const platform::EpollCalls failing{[](int flags) {
                                                  if (createFails) {
                                                      errno = EMFILE;
                                                      return -1;
                                                  }
                                                  return ::epoll_create1(flags);
                                              },
                                              [](int set, int operation, int fd, epoll_event* event) {
                                                  if (watchesLeft == 0) {
                                                      errno = ENOSPC;
                                                      return -1;
                                                  }
                                                  if (watchesLeft > 0) --watchesLeft;
                                                  return ::epoll_ctl(set, operation, fd, event);
                                              },
                                              [](int set, epoll_event* events, int maxEvents, int timeoutMs) {
                                                  return ::epoll_wait(set, events, maxEvents, timeoutMs);
                                              }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        createFails = c.createFails;
        watchesLeft = c.watchesBeforeFailure;
        platform::setEpollCallsForTests(&failing);
        server_ = std::make_unique<EndpointServer>([this](const QString& text) { commands_.append(text); }, [] {});
        server_->setSetFromConnections(4);
        commands_.clear();
        listen();
        auto clients = OpenClients(path(), *server_, 12);
        for (int round = 0; round < 4; ++round)
            for (std::size_t i = 0; i < clients.size(); ++i) clients[i]->send(Numbered(int(i), round));
        for (auto& client : clients) {
            ASSERT_TRUE(client->waitForReceived(12));
            EXPECT_EQ(client->received(), QByteArray("OK\n").repeated(4));
        }
        EXPECT_FALSE(server_->servesFromOneSet());
        EXPECT_EQ(commands_.size(), 48);
        server_.reset();
        platform::setEpollCallsForTests(nullptr);
    }
}

}  // namespace
