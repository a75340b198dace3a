// Termination signals arrive as a Qt signal on the event loop, not inside the handler.
#include "platform/desktop/TerminationSignals.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(TerminationSignals, EachSignalArrivesOnTheEventLoop) {
    platform::TerminationSignals watcher;
    ASSERT_TRUE(watcher.installed());
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        QSignalSpy spy(&watcher, &platform::TerminationSignals::received);
        ASSERT_EQ(std::raise(number), 0);  // the process lives on: the default action is gone
        EXPECT_EQ(spy.count(), 0) << "delivered inside the signal handler";
        ASSERT_TRUE(spy.wait(2000));
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toInt(), number);
    }
}

// A flood of signals never blocks the handler (the pipe fills up) and still gets through.
TEST(TerminationSignals, FloodDoesNotBlock) {
    platform::TerminationSignals watcher;
    QSignalSpy spy(&watcher, &platform::TerminationSignals::received);
    for (int i = 0; i < 70000; ++i) std::raise(SIGHUP);  // more than a pipe holds
    ASSERT_TRUE(spy.wait(2000));
    EXPECT_GT(spy.count(), 0);
    EXPECT_LE(spy.count(), 70000);
}

int gCustomHits = 0;
extern "C" void CustomHandler(int) { ++gCustomHits; }

TEST(TerminationSignals, PreviousHandlingRestored) {
    struct sigaction custom {};
    custom.sa_handler = CustomHandler;
    sigemptyset(&custom.sa_mask);
    struct sigaction original {};
    ASSERT_EQ(::sigaction(SIGTERM, &custom, &original), 0);
    {
        platform::TerminationSignals watcher;
        platform::TerminationSignals second;  // one at a time: it stays out of the way
        EXPECT_FALSE(second.installed());
        QSignalSpy spy(&watcher, &platform::TerminationSignals::received);
        std::raise(SIGTERM);
        EXPECT_TRUE(spy.wait(2000));
        EXPECT_EQ(gCustomHits, 0);
    }
    std::raise(SIGTERM);
    EXPECT_EQ(gCustomHits, 1);
    ::sigaction(SIGTERM, &original, nullptr);

    platform::TerminationSignals again;  // and a later instance can install itself anew
    EXPECT_TRUE(again.installed());
}

// Under nohup, or started in the background by a shell, a signal ignored at start stays
// ignored; the ones that were not are caught as usual.
TEST(TerminationSignals, SignalsIgnoredBeforehandStayIgnored) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction original {};
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &original), 0);
    {
        platform::TerminationSignals watcher;
        ASSERT_TRUE(watcher.installed());
        struct sigaction now {};
        ASSERT_EQ(::sigaction(SIGHUP, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
        QSignalSpy spy(&watcher, &platform::TerminationSignals::received);
        ASSERT_EQ(std::raise(SIGHUP), 0);
        EXPECT_FALSE(spy.wait(300)) << "an ignored signal was delivered";
        ASSERT_EQ(std::raise(SIGTERM), 0);
        ASSERT_TRUE(spy.wait(2000));
        EXPECT_EQ(spy.at(0).at(0).toInt(), SIGTERM);
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    ::sigaction(SIGHUP, &original, nullptr);
}

// SIGXFSZ (a file-size limit) and SIGPIPE (a reader that went away): a write fails
// instead of ending the program with its settings unsaved.
TEST(IgnoredSignals, AreIgnoredSoThatWritesFailInstead) {
    struct Case {
        int number;
        void (*ignore)();
    };
    for (const Case& c :
         {Case{SIGXFSZ, platform::IgnoreFileSizeLimitSignal}, Case{SIGPIPE, platform::IgnoreBrokenPipeSignal}}) {
        SCOPED_TRACE(c.number);
        struct sigaction original {};
        ASSERT_EQ(::sigaction(c.number, nullptr, &original), 0);
        ::signal(c.number, SIG_DFL);
        c.ignore();
        struct sigaction now {};
        ASSERT_EQ(::sigaction(c.number, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
        ::sigaction(c.number, &original, nullptr);
    }
}

}  // namespace
