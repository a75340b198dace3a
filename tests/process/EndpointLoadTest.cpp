// The real QLXBox on the virtual instrument under load and abuse: many clients at once,
// clients that send what no client should, clients that never read, and a process that
// runs out of descriptors. Nobody's answer is lost and normal clients stay served.
#include "tests/support/EndpointLoad.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <functional>
#include <random>

namespace {

using testsupport::ConnectLocal;
using testsupport::LoadResult;
using testsupport::ReadToEnd;
using testsupport::RequestOnce;
using testsupport::RunClients;
using testsupport::SendAll;
using testsupport::SimProgram;

class EndpointLoad : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(program_.start()) << program_.error().toStdString(); }

    QString path() const { return program_.socketPath(); }

    // A well-behaved client on a connection of its own still gets its answer.
    void expectNormalClientServed(const char* after) {
        EXPECT_TRUE(program_.running()) << "after " << after;
        EXPECT_EQ(RequestOnce(path(), "VdVolts = 0.5", 10000), "OK\n") << "after " << after;
    }

    // Client c's request j: every kind of command, volts on a grid across the whole span.
    static QByteArray Command(int c, int j) {
        switch ((c * 7 + j) % 3) {
        case 0: return "VdVolts = " + QByteArray::number(((c * 2003 + j) % 1001 - 500) / 100.0, 'f', 2);
        case 1: return "IgRange = " + QByteArray::number((c + j) % 3);
        default: return "idrange=" + QByteArray::number((c * j) % 3);
        }
    }

    static void ExpectAllAnswered(const LoadResult& result) {
        EXPECT_EQ(result.answered, result.expected);
        EXPECT_EQ(result.wrongAnswers, 0);
        EXPECT_EQ(result.failedClients, 0);
        EXPECT_FALSE(result.timedOut);
    }

    SimProgram program_{QStringLiteral(QLX_BIN_DIR), QStringLiteral(QLX_SIM_DIR)};
};

double SavedNumber(const QByteArray& config, const char* key) {
    const QRegularExpression pattern(QStringLiteral("^%1 *= *(\\S+)\\r$").arg(QLatin1String(key)),
                                     QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(config));
    EXPECT_TRUE(match.hasMatch()) << key << " not saved";
    return match.captured(1).toDouble();
}

TEST_F(EndpointLoad, ManyClientsAreAllAnsweredAndTheLastCommandIsOnTheWire) {
    // Every path once, then a first round, bring buffers, caches and allocator pools to
    // their working size.
    ASSERT_TRUE(program_.warmUp());
    const std::size_t wordsAtStart = program_.converterWords().size();
    ExpectAllAnswered(RunClients(path(), 32, 200, 8, Command, 120000));
    const long long residentBefore = testsupport::ResidentKb(program_.pid());
    ASSERT_GT(residentBefore, 0);

    const LoadResult load = RunClients(path(), 32, 2000, 8, Command, 300000);
    ExpectAllAnswered(load);
#ifndef __SANITIZE_ADDRESS__
    // (Under AddressSanitizer freed memory waits in its quarantine, so resident size says nothing.)
    EXPECT_LT(testsupport::ResidentKb(program_.pid()) - residentBefore, 1024) << "kB, from " << residentBefore;
#endif

    // Once the pump has applied what it took, the last word on the wire is the setting
    // that QLXBox keeps, and saves.
    const std::vector<QJsonObject> words = program_.converterWordsWhenQuiet(400, 20000);
    ASSERT_GT(words.size(), wordsAtStart);
    ASSERT_EQ(program_.stop(), 0);
    QFile config(program_.configPath());
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QByteArray saved = config.readAll();
    const QJsonObject& last = words.back();
    EXPECT_NEAR(last.value("volts").toDouble(), SavedNumber(saved, "VdVolts"), 0.00125);
    EXPECT_EQ(last.value("ig").toInt(), SavedNumber(saved, "IgRange"));
    EXPECT_EQ(last.value("id").toInt(), SavedNumber(saved, "IdRange"));
}

// Sends, then shuts down the sending side and reads every answer up to the server's close.
QByteArray SendAndHalfClose(const QString& path, const QByteArray& bytes) {
    const int fd = ConnectLocal(path);
    if (fd < 0) return "no connection";
    QByteArray answer;
    bool closed = false;
    if (SendAll(fd, bytes, 20000) && ::shutdown(fd, SHUT_WR) == 0) answer = ReadToEnd(fd, 20000, &closed);
    ::close(fd);
    return closed ? answer : "not closed: " + answer;
}

QByteArray Answers(int count) { return QByteArray("OK\n").repeated(count); }

TEST_F(EndpointLoad, BadClientsLeaveNormalClientsServed) {
    struct Abuse {
        const char* name;
        std::function<void(const QString&)> run;
    };
    const Abuse abuses[] = {
        {"a 1 MiB line",
         [](const QString& path) {
             const int fd = ConnectLocal(path);
             ASSERT_GE(fd, 0);
             SendAll(fd, QByteArray(1 << 20, 'A') + '\n', 20000);  // the server stops reading early
             EXPECT_EQ(ReadToEnd(fd, 20000), "ERR line too long\n");
             ::close(fd);
         }},
        {"junk bytes",
         [](const QString& path) {
             std::mt19937 random(20261221);
             QByteArray junk;
             for (int line = 0; line < 300; ++line) {
                 const int length = static_cast<int>(random() % 400);
                 for (int i = 0; i < length; ++i) {
                     const char c = static_cast<char>(random() % 256);
                     junk.append(c == '\n' ? '\x7f' : c);
                 }
                 junk.append('\n');
             }
             // One answer per line: junk with no "=" that ends in "?" is an unknown query.
             QList<QByteArray> answers = SendAndHalfClose(path, junk).split('\n');
             EXPECT_EQ(answers.takeLast(), "");
             EXPECT_EQ(answers.size(), 300);
             for (const QByteArray& answer : answers)
                 EXPECT_TRUE(answer == "OK" || answer == "ERR unknown query") << answer.toStdString();
         }},
        {"NUL bytes",
         [](const QString& path) {
             static const char text[] = "\0\n\0\0\0\0\nVdVolts\0 = 1\n\0ACTIVATE\0\n";
             const QByteArray lines = QByteArray(text, sizeof text - 1) + QByteArray(4096, '\0') + "\r\n";
             EXPECT_EQ(SendAndHalfClose(path, lines), Answers(5));
         }},
        {"a client that half-closes after its lines",
         [](const QString& path) {
             EXPECT_EQ(SendAndHalfClose(path, "IgRange = 1\nIdRange = 2\r\nVdVolts = -1\n"), Answers(3));
         }},
        {"a client that half-closes in mid-line",
         [](const QString& path) { EXPECT_EQ(SendAndHalfClose(path, "VdVolts = 1"), ""); }},
        {"a client that half-closes at once", [](const QString& path) { EXPECT_EQ(SendAndHalfClose(path, ""), ""); }},
        {"a client that leaves without reading",
         [](const QString& path) {
             const int fd = ConnectLocal(path);
             ASSERT_GE(fd, 0);
             EXPECT_TRUE(SendAll(fd, QByteArray("VdVolts = 2\n").repeated(1000), 20000));
             ::close(fd);
         }},
    };
    for (const Abuse& abuse : abuses) {
        SCOPED_TRACE(abuse.name);
        abuse.run(path());
        expectNormalClientServed(abuse.name);
    }
}

TEST_F(EndpointLoad, SlowReaderDoesNotHoldUpOthers) {
    // It sends as long as the server takes its lines, and reads nothing.
    const int slow = ConnectLocal(path());
    ASSERT_GE(slow, 0);
    const QByteArray block = QByteArray("IgRange = 2\n").repeated(1024);
    long long linesSent = 0;
    for (;;) {
        pollfd p{slow, POLLOUT, 0};
        if (::poll(&p, 1, 500) <= 0) break;  // the server has stopped reading it
        const ssize_t n = ::send(slow, block.constData(), static_cast<size_t>(block.size()), MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << errno;
        linesSent += block.left(n).count('\n');
        if (n % 12 != 0) {  // the rest of the line it was in the middle of
            ASSERT_TRUE(SendAll(slow, block.mid(n, 12 - n % 12), 1000));
            ++linesSent;
        }
    }
    ASSERT_GT(linesSent, 10000);

    ExpectAllAnswered(RunClients(path(), 4, 500, 1, Command, 60000));
    expectNormalClientServed("others, with a reader that does not read");

    ASSERT_EQ(::shutdown(slow, SHUT_WR), 0);
    bool closed = false;
    const QByteArray answers = ReadToEnd(slow, 60000, &closed);
    ::close(slow);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answers.count("OK\n"), linesSent);
    EXPECT_EQ(answers.size(), 3 * linesSent);
}

TEST_F(EndpointLoad, RunningOutOfDescriptorsDelaysClientsButLosesNone) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "out of descriptors, the sanitizer runtime itself can die (UBSan's vptr check opens a pipe)";
#endif
    const QString fds = QStringLiteral("/proc/%1/fd").arg(program_.pid());
    const int open =
        static_cast<int>(QDir(fds).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
    ASSERT_GT(open, 0);
    rlimit limit{};
    ASSERT_EQ(::prlimit(static_cast<pid_t>(program_.pid()), RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = static_cast<rlim_t>(open + 8);
    ASSERT_EQ(::prlimit(static_cast<pid_t>(program_.pid()), RLIMIT_NOFILE, &limit, nullptr), 0);

    // Five times more clients than it has descriptors left: each waits its turn.
    ExpectAllAnswered(RunClients(path(), 40, 3, 1, Command, 60000));
    expectNormalClientServed("running out of descriptors");
    EXPECT_EQ(program_.stop(), 0);
}

}  // namespace
