// The endpoint client against a scripted server: what it sends, how each failure is
// numbered, and how a retried request finds its own answer.
#include "platform/endpoint/EndpointClient.h"
#include "platform/endpoint/EndpointPath.h"
#include "tests/qlxlnk/FakeLinkServer.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <csignal>
#include <cstring>
#include <functional>

using lnktest::FakeLinkServer;
using lnktest::Reply;
using platform::EndpointClient;
namespace linkerror = platform::linkerror;

namespace {

// Plays the client against a scripted server object living in the test itself: decide picks the
// reply for each received line, while lines and connections record what really arrived. A test
// sets the script, sends requests and compares the error number with those records, so a command
// that was sent but should not have been is noticed too. Replies can be held and released later,
// which is how timeouts and late answers are staged. The later tests change the owner, mode or
// kind of the endpoint folder, or let a forked process under another account do the listening, and
// expect that no command gets through.
class EndpointClientTest : public ::testing::Test {
protected:
    EndpointClient Client(int timeoutMs = 2000) {
        return EndpointClient(QStringLiteral("QLXBox"), QStringLiteral("QLXBoxF"), timeoutMs);
    }

    // Declared before the server, so it is constructed first and destroyed last.
    lnktest::PrivateRuntimeDir runtime;
    FakeLinkServer server;
};

TEST_F(EndpointClientTest, DefaultTimeoutIsThePlatformsFiveSeconds) {
    EXPECT_EQ(platform::DefaultLinkTimeoutMs, 5000);
    EXPECT_EQ(EndpointClient(QStringLiteral("QLXBox"), QStringLiteral("QLXBoxF")).timeoutMs(), 5000);
}

TEST_F(EndpointClientTest, SendsTheTextAsOneLineAndSucceedsOnOk) {
    ASSERT_TRUE(server.Listen());
    EndpointClient client(QStringLiteral("QLXBox"), QStringLiteral("QLXBoxF"), 2000);
    const platform::LinkResult result = client.execute(QStringLiteral("VdVolts = -1.25"));
    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(server.lines, QStringList{QStringLiteral("VdVolts = -1.25")});
    // The conversation stays open for further requests of the same command.
    EXPECT_TRUE(client.execute(QStringLiteral("IgRange = 1")).ok());
    // Two requests over one connection: a successful execute leaves the socket open for the next.
    EXPECT_EQ(server.connections, 1);
}

// One kind of failure. With listening false the server is never started, so reply plays no part in
// that row.
struct FailureCase {
    const char* name;
    bool listening;
    Reply reply;
    // Written as plain numbers in the table, unlike the linkerror names used elsewhere, so a
    // change to the numbers themselves fails here.
    int error;
    const char* description;
};

class EndpointClientFailure : public EndpointClientTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EndpointClientFailure, NumbersAndDescribesEachKindOfFailure) {
    const FailureCase& c = GetParam();
    if (c.listening) {
        ASSERT_TRUE(server.Listen());
    }
    server.decide = [&c](const QString&) { return c.reply; };
    // The held reply runs the full timeout, so a short one keeps that case quick.
    EndpointClient client(QStringLiteral("QLXBox"), QStringLiteral("QLXBoxF"), 150);
    const platform::LinkResult result = client.execute(QStringLiteral("IdRange = 0"));
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.description.toStdString(), c.description);
    EXPECT_FALSE(result.ok());
}

// The last argument turns each row's name into the test's suffix; gtest wants these unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EndpointClientFailure,
    ::testing::Values(FailureCase{"NothingListens", false, Reply::Ok, 282,
                                  "No foreign application responded to a DDE initiate"},
                      FailureCase{"ServerAnswersError", true, Reply::Error, 285,
                                  "Foreign application won't perform DDE method or operation"},
                      FailureCase{"NoAnswerInTime", true, Reply::Held, 286, "Timeout while waiting for DDE response"},
                      FailureCase{"ServerGoesAway", true, Reply::Hangup, 291, "Foreign application quit"}),
    [](const ::testing::TestParamInfo<FailureCase>& testCase) { return std::string(testCase.param.name); });

TEST_F(EndpointClientTest, StaleSocketFileWithoutServerCountsAsNothingListening) {
    // What a crashed server leaves behind: a bound socket file that nobody listens on.
    ASSERT_TRUE(QDir().mkpath(platform::EndpointFolder(QStringLiteral("QLXBox"))));
    // mkpath leaves the mode to the umask. A folder open to others is refused with the same
    // NoResponder number, so without the owner-only mode the test could pass without the stale
    // socket ever being tried.
    ASSERT_TRUE(QFile::setPermissions(platform::EndpointFolder(QStringLiteral("QLXBox")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = platform::EndpointPath(QStringLiteral("QLXBox"), QStringLiteral("QLXBoxF")).toLocal8Bit();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly smaller, so that the zeroed structure keeps a terminating null after the copied
    // path.
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    // bind creates the socket file, and closing the descriptor does not remove it. As listen is
    // never called, a connect to the file is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(QString::fromLocal8Bit(path)));

    auto client = Client(150);
    EXPECT_EQ(client.execute(QStringLiteral("IgRange = 0")).error, linkerror::NoResponder);
}

TEST_F(EndpointClientTest, AnswerOtherThanOkIsARefusal) {
    ASSERT_TRUE(server.Listen());
    server.decide = [](const QString&) { return Reply::Other; };
    auto client = Client();
    // execute accepts nothing but OK; request, tested below, hands the same kind of line back as a
    // success.
    EXPECT_EQ(client.execute(QStringLiteral("IgRange = 1")).error, linkerror::Refused);
    // The connection is still good: the next request is answered normally.
    server.decide = nullptr;
    EXPECT_TRUE(client.execute(QStringLiteral("IgRange = 1")).ok());
    EXPECT_EQ(server.connections, 1);
}

// request() gives back whatever line came, for requests answered with a value; a client
// made with a socket path talks to that socket.
TEST_F(EndpointClientTest, RequestGivesBackTheAnswerLine) {
    ASSERT_TRUE(server.Listen());
    server.decide = [](const QString& line) { return line == QLatin1String("ask?") ? Reply::Other : Reply::Ok; };
    EndpointClient client(
        EndpointClient::SocketPath{platform::EndpointPath(QStringLiteral("QLXBox"), QStringLiteral("QLXBoxF"))}, 2000);
    QString answer;
    ASSERT_TRUE(client.request(QStringLiteral("ask?"), &answer).ok());
    // BUSY is the line the fake server sends for Reply::Other.
    EXPECT_EQ(answer, QStringLiteral("BUSY"));
    ASSERT_TRUE(client.request(QStringLiteral("IgRange = 1"), &answer).ok());
    EXPECT_EQ(answer, QStringLiteral("OK"));
    EXPECT_EQ(server.connections, 1);

    EndpointClient nowhere(EndpointClient::SocketPath{runtime.path() + QStringLiteral("/missing.sock")}, 200);
    answer = QStringLiteral("untouched");
    EXPECT_EQ(nowhere.request(QStringLiteral("State?"), &answer).error, linkerror::NoResponder);
    // A failed connection leaves the caller's variable as it was.
    EXPECT_EQ(answer, QStringLiteral("untouched"));
}

TEST_F(EndpointClientTest, AnswerLongerThanTheBoundIsRefusedAndTheConnectionClosed) {
    ASSERT_TRUE(server.Listen());
    server.decide = [](const QString&) { return Reply::Answer; };
    // One byte over the limit: the error text gives the bound as 4096, so 4097 bytes are refused
    // here and 4096 are accepted below.
    server.answer = QByteArray(platform::MaxAnswerBytes + 1, 'x');
    auto client = Client();
    QByteArray answer;
    const platform::LinkResult result = client.request(QStringLiteral("State?"), &answer);
    EXPECT_EQ(result.error, linkerror::Refused);
    EXPECT_NE(result.detail.indexOf(QStringLiteral("longer than 4096 bytes")), -1) << result.detail.toStdString();
    // The rest of an overlong line would otherwise still be in the stream ahead of the next
    // answer, so the connection is given up, and the next request makes a second one.
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(answer.isEmpty());
    // An answer of exactly the bound is taken, on a new connection.
    server.answer = QByteArray(platform::MaxAnswerBytes, 'y');
    ASSERT_TRUE(client.request(QStringLiteral("State?"), &answer).ok());
    EXPECT_EQ(answer, server.answer);
    EXPECT_EQ(server.connections, 2);
}

TEST_F(EndpointClientTest, ConnectsAgainAfterTheServerWentAway) {
    ASSERT_TRUE(server.Listen());
    int calls = 0;
    // Only the first request is hung up on; the count goes on across the reconnection.
    server.decide = [&calls](const QString&) { return ++calls == 1 ? Reply::Hangup : Reply::Ok; };
    auto client = Client();
    EXPECT_EQ(client.execute(QStringLiteral("IgRange = 0")).error, linkerror::ServerQuit);
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(client.execute(QStringLiteral("IgRange = 0")).ok());
    EXPECT_EQ(server.connections, 2);
    // One line for each execute call: the client reports the loss and does not resend the command
    // by itself. The repeat comes from the caller.
    EXPECT_EQ(server.lines, (QStringList{QStringLiteral("IgRange = 0"), QStringLiteral("IgRange = 0")}));
}

TEST_F(EndpointClientTest, ConnectsOnceTheServerAppears) {
    auto client = Client();
    // A failed connect must not spoil the client; the same object succeeds once the server
    // listens.
    EXPECT_EQ(client.execute(QStringLiteral("IdRange = 2")).error, linkerror::NoResponder);
    ASSERT_TRUE(server.Listen());
    EXPECT_TRUE(client.execute(QStringLiteral("IdRange = 2")).ok());
    EXPECT_EQ(server.lines, QStringList{QStringLiteral("IdRange = 2")});
}

TEST_F(EndpointClientTest, RetryAfterTimeoutWaitsForItsOwnAnswerNotTheLateOne) {
    ASSERT_TRUE(server.Listen());
    int calls = 0;
    // The first request is held and times out. When the second arrives, the first one's answer is
    // released and the second is held in turn. The client thus sees one OK during its second wait,
    // which belongs to the first request, and has to time out again instead of taking it.
    server.decide = [&](const QString&) {
        // The late answer to the first request arrives together with the second request.
        if (++calls == 2) server.AnswerHeld();
        return Reply::Held;
    };
    auto client = Client(150);
    EXPECT_EQ(client.execute(QStringLiteral("VdVolts = 1.00")).error, linkerror::Timeout);
    // The connection survives a timeout, so answers still owed can arrive on it and have to be
    // told apart from the current one by their order.
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(client.execute(QStringLiteral("VdVolts = 1.00")).error, linkerror::Timeout);
    server.decide = nullptr;
    // Releases the second request's answer ahead of the third request. The third must skip it and
    // take the OK that the server, without a script, gives to its own line.
    server.AnswerHeld();
    EXPECT_TRUE(client.execute(QStringLiteral("VdVolts = 1.00")).ok());
    EXPECT_EQ(server.connections, 1);
    EXPECT_EQ(server.lines.size(), 3);
}

TEST_F(EndpointClientTest, TimeoutComesNoEarlierThanTheBound) {
    ASSERT_TRUE(server.Listen());
    server.decide = [](const QString&) { return Reply::Held; };
    auto client = Client(200);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(client.execute(QStringLiteral("IgRange = 0")).error, linkerror::Timeout);
    // The clock starts before the call, so a wait cut short would show as less than 200 ms. No
    // upper limit is checked, since a loaded machine may take longer.
    EXPECT_GE(clock.elapsed(), 200);
}

TEST_F(EndpointClientTest, LateAnswerBeforeTheBoundIsASuccess) {
    ASSERT_TRUE(server.Listen());
    server.decide = [this](const QString&) {
        // The reply is held first and released 100 ms later by a timer, which can only fire if the
        // client's wait keeps processing events.
        QTimer::singleShot(100, &server, [this] { server.AnswerHeld(); });
        return Reply::Held;
    };
    auto client = Client(2000);
    EXPECT_TRUE(client.execute(QStringLiteral("IgRange = 0")).ok());
}

TEST_F(EndpointClientTest, EventsKeepFlowingAndAnInnerConversationMayRunInsideTheWait) {
    ASSERT_TRUE(server.Listen());
    bool innerOk = false;
    server.decide = [&](const QString& line) {
        if (line == QLatin1String("IgRange = 0")) {
            // The outer request is held; a window event then starts another command,
            // during whose wait the outer answer arrives.
            QTimer::singleShot(0, &server, [&] {
                // Runs from the event loop inside the outer client's wait. The inner client has
                // its own connection, and its wait is nested in the outer one.
                auto inner = Client(2000);
                innerOk = inner.execute(QStringLiteral("IdRange = 1")).ok();
            });
            return Reply::Held;
        }
        // Reached by the inner request: the outer answer is released first, then the inner one
        // gets its OK. The outer reply therefore arrives while the inner wait is still on the
        // stack.
        server.AnswerHeld();
        return Reply::Ok;
    };
    auto outer = Client(2000);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(outer.execute(QStringLiteral("IgRange = 0")).ok());
    EXPECT_TRUE(innerOk);
    // Shows that the outer wait noticed an answer that came in during the nested one, rather than
    // sitting out its 2000 ms.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(server.lines, (QStringList{QStringLiteral("IgRange = 0"), QStringLiteral("IdRange = 1")}));
}

TEST_F(EndpointClientTest, TextWithALineBreakIsRefusedUnsent) {
    ASSERT_TRUE(server.Listen());
    auto client = Client();
    // Each request is one line, so this text would reach the server as two commands, IgRange = 0
    // and IdRange = 0.
    EXPECT_EQ(client.execute(QStringLiteral("IgRange = 0\nIdRange = 0")).error, linkerror::Refused);
    EXPECT_EQ(client.execute(QStringLiteral("IgRange = 0\r")).error, linkerror::Refused);
    EXPECT_TRUE(server.lines.isEmpty());
    // The text is checked before connecting, so not even an empty connection is made.
    EXPECT_EQ(server.connections, 0);
}

}  // namespace

namespace {

// The endpoint folder, with a live listener in it, turned into what another local user
// could leave for us to find.
struct PlantedFolderCase {
    const char* name;
    std::function<bool(const QString& folder)> plant;  // false: not possible as this user
};

class EndpointClientPlantedFolder : public EndpointClientTest,
                                    public ::testing::WithParamInterface<PlantedFolderCase> {};

// Whatever listens there is not ours, so nothing may be sent: it fails as if nothing
// listened, and says why on stderr.
TEST_P(EndpointClientPlantedFolder, SendsNothingAndFailsAsIfNothingListened) {
    const QString folder = platform::EndpointFolder(QStringLiteral("QLXBox"));
    // Listening comes before the folder is altered, so a live server is behind the path and would
    // record a command sent by mistake.
    ASSERT_TRUE(server.Listen());
    if (!GetParam().plant(folder)) GTEST_SKIP() << "needs root to give a folder to another user";
    ::testing::internal::CaptureStderr();
    auto client = Client(500);
    const platform::LinkResult result = client.execute(QStringLiteral("VdVolts = 5"));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.error, linkerror::NoResponder);
    // The error number is the same as when nothing listens; this flag is what tells a refusal
    // apart.
    EXPECT_TRUE(result.accessRefused()) << result.detail.toStdString();
    EXPECT_TRUE(server.lines.isEmpty()) << "the command reached a listener that is not ours";
    EXPECT_EQ(server.connections, 0) << "the folder is checked before connecting";
    EXPECT_NE(said.find("QLXBox"), std::string::npos) << said;
}

// Fails if the folder already exists. mkdir's mode is cut down by the umask, so chmod then sets
// the exact one.
bool MakeFolder(const QString& folder, mode_t mode) {
    const QByteArray name = QFile::encodeName(folder);
    return ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), mode) == 0;
}

bool SetMode(const QString& folder, mode_t mode) { return ::chmod(QFile::encodeName(folder).constData(), mode) == 0; }

INSTANTIATE_TEST_SUITE_P(
    Folders, EndpointClientPlantedFolder,
    ::testing::Values(PlantedFolderCase{"OpenToEveryone", [](const QString& f) { return SetMode(f, 0777); }},
                      PlantedFolderCase{"GroupMayEnter", [](const QString& f) { return SetMode(f, 0750); }},
                      PlantedFolderCase{"SymlinkToAFolderOfOurs",
                                        [](const QString& f) {
                                            // The listening socket moves along with the renamed
                                            // folder and stays reachable through the link. Owner
                                            // and mode behind the link are still right, so the
                                            // link itself has to be the reason for the refusal.
                                            return QFile::rename(f, f + QStringLiteral(".real")) &&
                                                   QFile::link(f + QStringLiteral(".real"), f);
                                        }},
                      PlantedFolderCase{"AnotherUsersFolder",
                                        [](const QString& f) {
                                            testsupport::Account other;
                                            // Only root can give a folder away; otherwise false
                                            // makes the test skip. Root could still enter the
                                            // folder afterwards, so permissions alone would not
                                            // keep the client out.
                                            if (::geteuid() != 0 || !testsupport::UnprivilegedAccount(&other))
                                                return false;
                                            return ::chown(QFile::encodeName(f).constData(), other.uid, other.gid) == 0;
                                        }}),
    [](const ::testing::TestParamInfo<PlantedFolderCase>& testCase) { return std::string(testCase.param.name); });

// A listener in our own folder that another user runs: a child process that drops to the
// other account before it listens, so the kernel reports that account as the peer.
class ForeignListener {
public:
    // The parent binds, because the other account could not create a socket in a folder with mode
    // 0700. The child calls listen after dropping its rights, since the credentials a connecting
    // client sees for its peer are those in effect at listen.
    bool Start(const QByteArray& path, const testsupport::Account& user) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        // Carries one byte from the child once it listens, so the caller cannot connect too early.
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(heard_) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            // _exit ends the child without running the exit handlers and stream flushes it
            // inherited from the test program.
            if (!testsupport::BecomeAccount(user) || ::listen(fd, 8) != 0) ::_exit(1);
            [[maybe_unused]] ssize_t n = ::write(ready[1], "L", 1);
            for (;;) {
                const int client = ::accept(fd, nullptr, nullptr);
                if (client < 0) continue;
                char bytes[256];
                while (::read(client, bytes, sizeof bytes) > 0) {
                    // Noted before the answer goes out, so a client that got its OK has certainly
                    // left a mark in the pipe.
                    n = ::write(heard_[1], "R", 1);
                    n = ::write(client, "OK\n", 3);
                }
                ::close(client);
            }
        }
        ::close(fd);
        ::close(ready[1]);
        ::close(heard_[1]);
        char byte = 0;
        // If the child fails before listening, its exit closes the last write end, the parent's
        // copy being closed above. The read then returns 0 and Start reports false instead of
        // hanging.
        const bool listening = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        return listening;
    }
    // Stops the child; true when any request bytes reached it.
    bool StopAndTellIfHeard() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            // Tells the destructor that the child is gone and the pipe already used up.
            pid_ = -1;
        }
        char byte = 0;
        // The child must be dead before this read: with the last write end closed, an empty pipe
        // gives end of file, where a living child would leave the read blocked.
        const bool heard = ::read(heard_[0], &byte, 1) == 1;
        ::close(heard_[0]);
        return heard;
    }
    ~ForeignListener() {
        // Covers a test that ends early, and a child that was forked but never listened. After an
        // explicit stop pid_ is -1, so the pipe is not read a second time.
        if (pid_ > 0) StopAndTellIfHeard();
    }

private:
    pid_t pid_ = -1;
    int heard_[2] = {-1, -1};
};

TEST_F(EndpointClientTest, ListenerOfAnotherUserInOurFolderGetsNothing) {
    testsupport::Account other;
    if (::geteuid() != 0 || !testsupport::UnprivilegedAccount(&other))
        GTEST_SKIP() << "needs root to run a listener as another user";
    const QString folder = platform::EndpointFolder(QStringLiteral("QLXBox"));
    // The folder is ours and has the right mode, so only the identity of the listening process can
    // cause the refusal.
    ASSERT_TRUE(MakeFolder(folder, 0700));
    ForeignListener listener;
    ASSERT_TRUE(listener.Start(
        QFile::encodeName(platform::EndpointPath(QStringLiteral("QLXBox"), QStringLiteral("QLXBoxF"))), other));
    ::testing::internal::CaptureStderr();
    auto client = Client(500);
    const platform::LinkResult result = client.execute(QStringLiteral("VdVolts = 5"));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.error, linkerror::NoResponder);
    EXPECT_TRUE(result.accessRefused()) << result.detail.toStdString();
    // Unlike in the folder cases, a connection may be made here, as the peer's account is known
    // only once connected. What counts is that no request byte follows.
    EXPECT_FALSE(listener.StopAndTellIfHeard()) << "the command reached another user's program";
    EXPECT_NE(said.find("uid"), std::string::npos) << said;
}

}  // namespace
