// The endpoint client against the real endpoint server, in one process: what the server's
// handler receives and how its answers and refusals come back as link results.
#include "platform/endpoint/EndpointClient.h"
#include "platform/endpoint/EndpointServer.h"
#include "tests/qlxlnk/FakeLinkServer.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QEventLoop>
#include <QTimer>

namespace {

// The members are built in declaration order and destroyed in reverse, so XDG_RUNTIME_DIR already
// points at the private folder when a test listens, and it is restored after the server is gone.
class EndpointRoundTrip : public ::testing::Test {
protected:
    platform::EndpointClient Client(int timeoutMs = 2000) {
        return platform::EndpointClient(QStringLiteral("QLXBox"), QStringLiteral("QLXBoxF"), timeoutMs);
    }

    lnktest::PrivateRuntimeDir runtime;
    QStringList received;
    std::function<void(const QString&)> handle = [this](const QString& text) { received.append(text); };
    // The callback looks `handle` up on each call, so a test can replace it after the server has
    // been built.
    platform::EndpointServer server{[this](const QString& text) { handle(text); }, [] {}};
};

TEST_F(EndpointRoundTrip, HandlerGetsTheTextWholeAndItsReturnIsTheAnswer) {
    ASSERT_TRUE(server.listen(QStringLiteral("QLXBox"), QStringLiteral("QLXBoxF")))
        << server.errorString().toStdString();
    bool handlerDone = false;
    handle = [&](const QString& text) {
        received.append(text);
        // Like a Wait-mode submit: the handler pumps events until the command is applied.
        QEventLoop applied;
        // The nested loop holds the handler for about 100 ms, well inside the client's default
        // bound of 2000 ms.
        QTimer::singleShot(100, &applied, &QEventLoop::quit);
        applied.exec();
        handlerDone = true;
    };
    auto client = Client();
    EXPECT_TRUE(client.execute(QStringLiteral("VdVolts = -1.25")).ok());
    // Fails if the answer is sent on receipt of the line instead of after the handler returns.
    EXPECT_TRUE(handlerDone);
    EXPECT_EQ(received, QStringList{QStringLiteral("VdVolts = -1.25")});
}

TEST_F(EndpointRoundTrip, OverlongTextIsRefused) {
    ASSERT_TRUE(server.listen(QStringLiteral("QLXBox"), QStringLiteral("QLXBoxF")));
    auto client = Client();
    // An x takes one byte in UTF-8, so this text is exactly at the limit and one more x passes it.
    const QString longest(platform::EndpointServer::MaxLineBytes, QLatin1Char('x'));
    EXPECT_TRUE(client.execute(longest).ok());
    EXPECT_EQ(client.execute(longest + QLatin1Char('x')).error, platform::linkerror::Refused);
    EXPECT_EQ(received.size(), 1);
}

TEST_F(EndpointRoundTrip, ConnectionOfAnotherUserIsClosedAsServerQuit) {
    // One above the test's own effective uid, so the client's connection cannot match it.
    server.setAllowedPeerUid(::geteuid() + 1);
    ASSERT_TRUE(server.listen(QStringLiteral("QLXBox"), QStringLiteral("QLXBoxF")));
    auto client = Client();
    // The connection itself is accepted and then closed, hence ServerQuit and not NoResponder.
    EXPECT_EQ(client.execute(QStringLiteral("IgRange = 0")).error, platform::linkerror::ServerQuit);
    EXPECT_TRUE(received.isEmpty());
}

TEST_F(EndpointRoundTrip, ServerStoppedMeansNothingListens) {
    ASSERT_TRUE(server.listen(QStringLiteral("QLXBox"), QStringLiteral("QLXBoxF")));
    server.close();
    auto client = Client(300);
    EXPECT_EQ(client.execute(QStringLiteral("IgRange = 0")).error, platform::linkerror::NoResponder);
}

}  // namespace
