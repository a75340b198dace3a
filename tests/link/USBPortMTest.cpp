// The USB device port against the recording fake: open and configuration order, close,
// the send's write/drain/trailing-wait sequence and its statuses, and the event waits.
#include "platform/desktop/EventWait.h"
#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/USBPortM.h"
#include "tests/link/FakeLoader.h"
#include "tests/support/FakeD2xx.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QTimer>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

using qlxbox::core::gLink;
using testsupport::FakeD2xx;

// The fake hands out this handle unless a test sets another one, so it shows which open a later
// call belongs to.
constexpr std::int64_t kHandle = 0x5A5A;

// Scripted time: each wait is logged among the fake's calls as "Wait" with its
// milliseconds, advances the clock by that much and runs what a handler would do.
class ScriptedWaiter final : public platform::EventWaiter {
public:
    // The waiter installs itself for the whole process and must be removed again, since the tests
    // at the end of the file need the real one.
    explicit ScriptedWaiter(FakeD2xx& fake) : fake_(fake) { platform::SetEventWaiter(this); }
    ~ScriptedWaiter() override { platform::SetEventWaiter(nullptr); }

    std::int64_t nowMilliseconds() override { return now; }
    // Nothing sleeps here. The clock and the count move before the callback runs, so a handler
    // sees the time after the wait, and its effects are in place when the code under test resumes.
    void wait(std::int64_t ms) override {
        fake_.calls.push_back(testsupport::FakeCall{"Wait", {ms}, {}, {}, 0});
        now += ms;
        ++waits;
        if (duringWait) duringWait(waits);
    }

    std::int64_t now = 1000;
    int waits = 0;
    std::function<void(int)> duringWait;  // gets the 1-based number of the wait

private:
    FakeD2xx& fake_;
};

std::string Describe(const FakeD2xx& fake) {
    std::string out;
    for (const testsupport::FakeCall& c : fake.calls) {
        out += c.op;
        // The last argument is the milliseconds of a wait and the byte count of a write. Each
        // entry ends in a space, so expected strings do too.
        if (c.op == "Wait" || c.op == "Write") out += ":" + std::to_string(c.args.back());
        out += " ";
    }
    return out;
}

// The send tests depend only on the length of 27 and on the bytes arriving unchanged.
const std::vector<std::uint8_t> kFrame = {0x15, 0x35, 0x25, 0x35, 0x25, 0x35, 0x25, 0x35, 0x25,
                                          0x35, 0x25, 0x35, 0x25, 0x35, 0x25, 0x35, 0x25, 0x35,
                                          0x25, 0x35, 0x25, 0x35, 0x25, 0x35, 0x25, 0x35, 0x5D};

// The link is a global, so it is reset on both sides of each test. The waiter refers to the fake
// and is declared after it, so it is destroyed first.
class USBPort : public ::testing::Test {
protected:
    USBPort() { gLink = qlxbox::core::DeviceLink{}; }
    ~USBPort() override { gLink = qlxbox::core::DeviceLink{}; }

    // A link as OpenDeviceLink leaves it, with the fake's log cleared.
    void OpenLink() {
        // The ASSERTs below return only from this helper, not from the test that called it. When a
        // link is already open, opening again closes it first; clearing the log hides both.
        gLink.SerialNumber = QStringLiteral("QLXBox Control");
        qlxbox::link::OpenDeviceLink();
        ASSERT_EQ(gLink.LastStatus, 0);
        ASSERT_NE(gLink.Handle, nullptr);
        fake.clearCalls();
    }
    // The send takes the index of the last byte, not a length: 26 for these 27 bytes.
    std::int32_t Send() {
        return qlxbox::link::SendControlFrame(kFrame.data(), static_cast<std::int16_t>(kFrame.size() - 1), {});
    }
    // This fits calls whose first argument is the handle, which excludes the two open calls. A
    // missing call makes at() throw instead of reading out of bounds.
    std::int64_t HandleArg(std::size_t call) const { return fake.calls.at(call).args.at(0); }

    FakeD2xx fake;
    ScriptedWaiter waiter{fake};
};

// The 1 is only returned: LastStatus keeps its 7. Closing without a device differs, as it stores
// the 1 too.
TEST_F(USBPort, SendWithNoDeviceReturnsOneAndTouchesNothing) {
    gLink.LastStatus = 7;
    EXPECT_EQ(Send(), 1);
    EXPECT_EQ(gLink.LastStatus, 7);
    EXPECT_TRUE(fake.calls.empty()) << Describe(fake);
}

TEST_F(USBPort, CloseWithNoDeviceSetsOne) {
    gLink.LastStatus = 0;
    EXPECT_EQ(qlxbox::link::ClosePort(), 1);
    EXPECT_EQ(gLink.LastStatus, 1);
    EXPECT_TRUE(fake.calls.empty());
}

// The handle is dropped whatever the library answers, so a failed close is not tried again on the
// same handle.
TEST_F(USBPort, CloseClearsTheHandleEvenWhenTheLibraryFails) {
    OpenLink();
    fake.status["Close"] = d2xx::FT_IO_ERROR;
    EXPECT_EQ(qlxbox::link::ClosePort(), 4);
    EXPECT_EQ(gLink.LastStatus, 4);
    EXPECT_EQ(gLink.Handle, nullptr);
    ASSERT_EQ(fake.ops(), std::vector<std::string>{"Close"});
    EXPECT_EQ(HandleArg(0), kHandle);
}

TEST_F(USBPort, CloseDeviceLinkClosesTheOpenDevice) {
    OpenLink();
    qlxbox::link::CloseDeviceLink();
    EXPECT_EQ(fake.ops(), std::vector<std::string>{"Close"});
    EXPECT_EQ(gLink.Handle, nullptr);
    EXPECT_EQ(gLink.LastStatus, 0);
}

TEST_F(USBPort, PortZeroOpensBySerialNumberAndConfiguresInOrder) {
    gLink.PortNumber = 0;
    gLink.SerialNumber = QStringLiteral("QLXBox Control");
    EXPECT_EQ(qlxbox::link::OpenPort(), 0);
    EXPECT_EQ(fake.ops(), (std::vector<std::string>{"OpenEx", "ResetDevice", "SetLatencyTimer", "SetUSBParameters",
                                                    "SetFlowControl"}));
    EXPECT_EQ(fake.calls[0].text, "QLXBox Control");
    // The 1 asks the library to open by serial number. Of the later values, 2 is the latency in
    // milliseconds, 65536 the size of both transfer directions, and the first 0 of the last call
    // turns flow control off.
    EXPECT_EQ(fake.calls[0].args, std::vector<std::int64_t>{1});
    EXPECT_EQ(fake.calls[1].args, std::vector<std::int64_t>{kHandle});
    EXPECT_EQ(fake.calls[2].args, (std::vector<std::int64_t>{kHandle, 2}));
    EXPECT_EQ(fake.calls[3].args, (std::vector<std::int64_t>{kHandle, 65536, 65536}));
    EXPECT_EQ(fake.calls[4].args, (std::vector<std::int64_t>{kHandle, 0, 0, 0}));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(gLink.Handle), static_cast<std::uintptr_t>(kHandle));
    EXPECT_EQ(gLink.LastStatus, 0);
}

// Only 0 selects opening by serial number. Port 1 stays index 1 and is not lowered to a zero-based
// 0, and a negative number is passed on as it is.
TEST_F(USBPort, ANonZeroPortNumberIsTheDeviceIndexUnchanged) {
    for (const std::int16_t port : {std::int16_t{2}, std::int16_t{1}, std::int16_t{-3}}) {
        SCOPED_TRACE(port);
        gLink = qlxbox::core::DeviceLink{};
        fake.clearCalls();
        gLink.PortNumber = port;
        gLink.SerialNumber = QStringLiteral("ignored");
        EXPECT_EQ(qlxbox::link::OpenPort(), 0);
        ASSERT_EQ(fake.ops().at(0), "Open");
        EXPECT_EQ(fake.calls[0].args, std::vector<std::int64_t>{port});
        EXPECT_EQ(fake.count("OpenEx"), 0);
        EXPECT_EQ(fake.count("SetFlowControl"), 1);
    }
}

TEST_F(USBPort, TheSerialNumberReachesTheLibraryAsItsEightBitBytes) {
    // Each character becomes one byte. A conversion to UTF-8 would turn E9 into C3 A9, and would
    // double the last sample's C3 A9, which counts as two characters here, into four bytes.
    const std::string serials[] = {"QLXBox Control", "Bo\xE9te 7", "\xA0\xFF\x80", "caf\xC3\xA9"};
    for (const std::string& bytes : serials) {
        SCOPED_TRACE(bytes);
        gLink = qlxbox::core::DeviceLink{};
        fake.clearCalls();
        gLink.SerialNumber = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
        EXPECT_EQ(qlxbox::link::OpenPort(), 0);
        ASSERT_EQ(fake.ops().at(0), "OpenEx");
        EXPECT_EQ(fake.calls[0].text, bytes);
    }
}

// The open stops at the first status that is not 0. A failed open call leaves no handle, but a
// failed configuration step keeps the device open, so the caller still has something to close.
// SetLatencyTimer, for example, is call 3, and its failure leaves the handle set.
TEST_F(USBPort, TheFirstFailingStepEndsTheOpenAndIsItsResult) {
    struct Case {
        std::int16_t port;
        std::string failing;
        std::size_t callsMade;
        bool staysOpen;
    };
    const std::vector<Case> cases = {
        {0, "OpenEx", 1, false},          {3, "Open", 1, false},
        {0, "ResetDevice", 2, true},      {0, "SetLatencyTimer", 3, true},
        {0, "SetUSBParameters", 4, true}, {3, "SetFlowControl", 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        gLink = qlxbox::core::DeviceLink{};
        fake.clearCalls();
        fake.status.clear();
        fake.status[c.failing] = d2xx::FT_DEVICE_NOT_FOUND;
        gLink.PortNumber = c.port;
        EXPECT_EQ(qlxbox::link::OpenPort(), 2);
        EXPECT_EQ(gLink.LastStatus, 2);
        EXPECT_EQ(fake.calls.size(), c.callsMade) << Describe(fake);
        EXPECT_EQ(fake.calls.back().op, c.failing);
        EXPECT_EQ(gLink.Handle != nullptr, c.staysOpen);
    }
}

// Three opens in a row: from nothing, over an open link whose close fails, and with an open call
// that fails. In the second, the close error 4 neither stops the open nor remains in LastStatus.
// In the third, the old handle is already gone, so the link ends up closed with status 2.
TEST_F(USBPort, OpenDeviceLinkClosesFirstSetsTheSettleDelayAndIgnoresResults) {
    gLink.SerialNumber = QStringLiteral("QLXBox Control");
    qlxbox::link::OpenDeviceLink();  // nothing open yet: the close's 1 is overwritten by the open
    EXPECT_EQ(gLink.SettleDelay, 2);
    EXPECT_EQ(gLink.LastStatus, 0);
    EXPECT_EQ(fake.ops().front(), "OpenEx");

    fake.clearCalls();
    fake.handle = 0x7777;
    fake.status["Close"] = d2xx::FT_IO_ERROR;
    qlxbox::link::OpenDeviceLink();
    ASSERT_GE(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].op, "Close");
    EXPECT_EQ(HandleArg(0), kHandle);
    EXPECT_EQ(fake.calls[1].op, "OpenEx");
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(gLink.Handle), 0x7777u);
    EXPECT_EQ(gLink.LastStatus, 0);

    fake.clearCalls();
    fake.status.clear();
    fake.status["OpenEx"] = d2xx::FT_DEVICE_NOT_FOUND;
    qlxbox::link::OpenDeviceLink();
    EXPECT_EQ(gLink.Handle, nullptr);
    EXPECT_EQ(gLink.LastStatus, 2);
}

// Each poll takes the next queue length. After 27, 5 and even the final 0 comes a settle wait of
// SettleDelay times 10 ms, so the drain costs three waits. A fixed 20 ms wait and one last poll
// follow, and that poll gives the result.
TEST_F(USBPort, ASendDrainsWithSettleWaitsThenWaitsAndPollsOnceMore) {
    OpenLink();
    fake.txQueue = {27, 5, 0};
    EXPECT_EQ(Send(), 0);
    EXPECT_EQ(Describe(fake), "Write:27 GetStatus Wait:20 GetStatus Wait:20 GetStatus Wait:20 Wait:20 GetStatus ");
    ASSERT_EQ(fake.writes().size(), 1u);
    EXPECT_EQ(fake.writes()[0], kFrame);
    for (const testsupport::FakeCall& c : fake.calls) {
        if (c.op != "Wait") {
            EXPECT_EQ(c.args.at(0), kHandle) << c.op;
        }
    }
}

TEST_F(USBPort, AnEmptyQueueAtOnceStillCostsTwoWaits) {
    OpenLink();
    EXPECT_EQ(Send(), 0);
    EXPECT_EQ(Describe(fake), "Write:27 GetStatus Wait:20 Wait:20 GetStatus ");
}

// With a delay of 7 the settle waits become 70 ms, while the trailing wait stays at 20.
TEST_F(USBPort, SettleWaitsFollowTheSettleDelayAndTheTrailingWaitDoesNot) {
    OpenLink();
    gLink.SettleDelay = 7;
    fake.txQueue = {1, 0};
    EXPECT_EQ(Send(), 0);
    EXPECT_EQ(Describe(fake), "Write:27 GetStatus Wait:70 GetStatus Wait:70 Wait:20 GetStatus ");
}

// When the write fails or takes fewer bytes than asked, no drain poll is made, but the trailing
// wait and the final poll still happen. That poll's status replaces the write's, so a write that
// failed with 4 returns 0 if the poll succeeds.
TEST_F(USBPort, AShortOrFailedWriteSkipsTheDrainAndTheFinalPollDecides) {
    struct Case {
        const char* name;
        FT_DWORD shortBy;
        FT_STATUS writeStatus;
        FT_STATUS finalStatus;
    };
    const std::vector<Case> cases = {
        {"short write, final poll fine", 1, 0, 0},
        {"short write, final poll fails", 26, 0, d2xx::FT_DEVICE_NOT_OPENED},
        {"failed write, final poll fine", 0, d2xx::FT_IO_ERROR, 0},
        {"failed write, final poll fails", 0, d2xx::FT_IO_ERROR, d2xx::FT_OTHER_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenLink();
        fake.shortBy = c.shortBy;
        fake.status["Write"] = c.writeStatus;
        fake.status["GetStatus"] = c.finalStatus;
        // A queue that stays filled would show up as extra polls and settle waits if the drain
        // ran. Here the final poll's status alone counts, not the bytes it still reports.
        fake.txQueue = {9, 9, 9};
        EXPECT_EQ(Send(), static_cast<std::int32_t>(c.finalStatus));
        EXPECT_EQ(gLink.LastStatus, static_cast<std::int32_t>(c.finalStatus));
        EXPECT_EQ(Describe(fake), "Write:27 Wait:20 GetStatus ");
        fake.status.clear();
        fake.shortBy = 0;
    }
}

// The second poll fails and gets no settle wait, so the next 20 ms is the trailing one. The final
// poll succeeds, and its 0 hides the earlier error.
TEST_F(USBPort, AFailingDrainPollLeavesTheDrainAndTheFinalPollReplacesIt) {
    OpenLink();
    fake.statusQueue["GetStatus"] = {0, d2xx::FT_IO_ERROR, 0};
    fake.txQueue = {5, 5, 5, 5};
    EXPECT_EQ(Send(), 0);
    EXPECT_EQ(Describe(fake), "Write:27 GetStatus Wait:20 GetStatus Wait:20 GetStatus ");
}

// A wait can run event handlers, so LastStatus is looked at again after it. The value set here
// ends the drain after one poll, and the final poll then overwrites it.
TEST_F(USBPort, AStatusSetByAHandlerDuringASettleWaitLeavesTheDrain) {
    OpenLink();
    fake.txQueue = {5, 5, 5, 5};
    waiter.duringWait = [](int wait) {
        if (wait == 1) gLink.LastStatus = d2xx::FT_FAILED_TO_WRITE_DEVICE;
    };
    EXPECT_EQ(Send(), 0);
    EXPECT_EQ(Describe(fake), "Write:27 GetStatus Wait:20 Wait:20 GetStatus ");
}

// Once the handle is gone, neither the trailing wait nor the final poll is made: the send returns
// 1 without storing it.
TEST_F(USBPort, ALinkClosedByAHandlerDuringAWaitEndsTheSendAsNoDevice) {
    OpenLink();
    fake.txQueue = {5, 5, 5};
    waiter.duringWait = [](int wait) {
        if (wait == 1) qlxbox::link::CloseDeviceLink();
    };
    EXPECT_EQ(Send(), 1);
    EXPECT_EQ(Describe(fake), "Write:27 GetStatus Wait:20 Close ");
    EXPECT_EQ(gLink.LastStatus, 0);  // what the close left
}

// The send has to read the handle from the link again after each wait, because a copy taken at the
// start would name a closed device.
TEST_F(USBPort, ALinkReopenedDuringAWaitIsPolledThroughItsNewHandle) {
    OpenLink();
    fake.txQueue = {5, 0};
    // Set after the first open, so only the reopen inside the wait gets this handle.
    fake.handle = 0x7777;
    waiter.duringWait = [](int wait) {
        if (wait == 1) qlxbox::link::OpenDeviceLink();
    };
    EXPECT_EQ(Send(), 0);
    ASSERT_EQ(fake.calls.back().op, "GetStatus");
    EXPECT_EQ(fake.calls.back().args.at(0), 0x7777);
    EXPECT_EQ(fake.count("Close"), 1);
    EXPECT_EQ(fake.count("OpenEx"), 1);
}

TEST_F(USBPort, AnEmptyFrameWritesZeroBytesAndStillWaits) {
    OpenLink();
    EXPECT_EQ(qlxbox::link::SendControlFrame(kFrame.data(), -1, {}), 0);
    EXPECT_EQ(Describe(fake), "Write:0 GetStatus Wait:20 Wait:20 GetStatus ");
    EXPECT_TRUE(fake.writes().at(0).empty());
}

// The byte count is the index plus one but not below 0; -32768 would otherwise give -32767.
TEST_F(USBPort, AnIndexBelowMinusOneIsSentAsTheEmptyFrame) {
    OpenLink();
    EXPECT_EQ(qlxbox::link::SendControlFrame(kFrame.data(), -32768, {}), 0);
    EXPECT_EQ(Describe(fake), "Write:0 GetStatus Wait:20 Wait:20 GetStatus ");
}

// At 20 ms per round, the drain gives up after 100 rounds, or 2000 ms. The trailing wait brings
// the total to 2020 ms, inside the bounds below. The last poll still finds bytes queued, and that
// turns its good status into FT_OTHER_ERROR.
TEST_F(USBPort, AQueueThatNeverEmptiesIsGivenUpAfterTwoSeconds) {
    OpenLink();
    fake.txQueue.assign(1000, 5);
    const std::int64_t start = waiter.now;
    EXPECT_EQ(Send(), d2xx::FT_OTHER_ERROR);
    EXPECT_EQ(gLink.LastStatus, d2xx::FT_OTHER_ERROR);
    EXPECT_GE(waiter.now - start, 2000);
    EXPECT_LE(waiter.now - start, 2100);
    EXPECT_EQ(fake.calls.back().op, "GetStatus");
    EXPECT_EQ(fake.calls[fake.calls.size() - 2].op, "Wait");
}

// Poll 101 is the final one. In the first half it finds the queue empty, so giving up leaves no
// error. In the second half it fails itself, and its own status is returned instead of
// FT_OTHER_ERROR.
TEST_F(USBPort, AfterGivingUpTheFinalPollStillDecidesWhenTheQueueEmptiedOrThePollFailed) {
    OpenLink();
    fake.txQueue.assign(100, 5);  // the drain's polls; the final poll finds it empty
    EXPECT_EQ(Send(), 0);
    EXPECT_EQ(fake.count("GetStatus"), 101);

    OpenLink();
    fake.txQueue.assign(1000, 5);
    fake.statusQueue["GetStatus"] = std::deque<FT_STATUS>(100, 0);
    fake.statusQueue["GetStatus"].push_back(d2xx::FT_IO_ERROR);
    EXPECT_EQ(Send(), d2xx::FT_IO_ERROR);
}

// Zero and negative counts return before the waiter is reached, so not even a wait of 0 ms is
// logged.
TEST_F(USBPort, WaitHundredthsAsksForTenMillisecondsEachAndNothingForZeroOrLess) {
    qlxbox::link::WaitHundredths(3);
    qlxbox::link::WaitHundredths(0);
    qlxbox::link::WaitHundredths(-4);
    EXPECT_EQ(Describe(fake), "Wait:30 ");
}

// The check for an open device comes before any use of the library, so sending and closing answer
// 1 without it. The open stores the settle delay first, so it is set even though error 53 follows.
TEST(USBPortLibrary, AMissingLibraryIsRaisedByTheOpenButNotByTheNoDeviceAnswers) {
    gLink = qlxbox::core::DeviceLink{};
    testsupport::FakeLoader loader;
    loader.outcome = platform::LoadOutcome::NotFound;
    EXPECT_EQ(qlxbox::link::SendControlFrame(kFrame.data(), 26, {}), 1);
    EXPECT_EQ(qlxbox::link::ClosePort(), 1);
    try {
        qlxbox::link::OpenDeviceLink();
        ADD_FAILURE() << "no error raised";
    } catch (const qlxbox::core::RunTimeError& e) {
        EXPECT_EQ(e.Number, 53);
    }
    EXPECT_EQ(gLink.SettleDelay, 2);
    EXPECT_EQ(gLink.Handle, nullptr);
    gLink = qlxbox::core::DeviceLink{};
}

// The real waiter: it sleeps in the event loop on a monotonic clock.
double ProcessCpuSeconds() {
    timespec t{};
    // This clock counts the processor time of the whole process and stands still while it sleeps.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST(WaitHundredths, ZeroAndLessReturnWithoutProcessingEvents) {
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    qlxbox::link::WaitHundredths(0);
    qlxbox::link::WaitHundredths(-1);
    EXPECT_FALSE(ran);
    // The timer must fire before the test returns, since its lambda refers to a local variable. It
    // also proves that the timer was pending all along.
    qlxbox::link::WaitHundredths(1);
    EXPECT_TRUE(ran);
}

TEST(WaitHundredths, HandlesEventsAndTimersWhileWaitingAtLeastTheTime) {
    bool posted = false;
    bool timer = false;
    QTimer::singleShot(0, [&] { posted = true; });
    QTimer::singleShot(30, [&] { timer = true; });
    QElapsedTimer clock;
    clock.start();
    qlxbox::link::WaitHundredths(8);
    EXPECT_GE(clock.elapsed(), 80);
    EXPECT_TRUE(posted);
    EXPECT_TRUE(timer);
}

// The inner wait starts at about 5 ms and lasts 30, so the outer 20 ms run out while it is still
// on the stack. The outer wait can return only after the handler does, and must then notice that
// its time is over.
TEST(WaitHundredths, ANestedWaitInsideAHandlerReturnsAndSoDoesTheOuter) {
    bool innerDone = false;
    QTimer::singleShot(5, [&] {
        qlxbox::link::WaitHundredths(3);
        innerDone = true;
    });
    QElapsedTimer clock;
    clock.start();
    qlxbox::link::WaitHundredths(2);
    EXPECT_TRUE(innerDone);
    EXPECT_GE(clock.elapsed(), 20);
}

TEST(WaitHundredths, SleepsInsteadOfSpinning) {
    const double cpuBefore = ProcessCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    qlxbox::link::WaitHundredths(30);
    const double wall = static_cast<double>(clock.elapsed()) / 1000.0;
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    EXPECT_GE(wall, 0.3);
    // A busy loop would use about as much processor time as wall time; half leaves room for a slow
    // or loaded machine.
    EXPECT_LT(cpu, wall / 2) << "cpu " << cpu << " s over " << wall << " s";
}

}  // namespace
