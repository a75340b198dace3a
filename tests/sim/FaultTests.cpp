// Injected faults, from QLXSIM_FAULT and from the control file, and the transmit queue.
#include "tests/sim/SimHarness.h"

#include <QFile>

namespace simtest {
namespace {

// Drives the virtual instrument through its driver calls while faults are switched on and off,
// then checks the returned statuses, the out-values and the log. A new setenv or WriteControl
// replaces the earlier setting for the calls that follow, with no reload in between. Many
// out-values are preset to 99, so one that a call left alone can be told from one it set. The
// order and number of polls matter, because a poll can also drain the transmit queue.
const std::vector<std::uint8_t> Frame2048 =
    Bytes("15 35 25 65 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 55");

// The open and configuration sequence of the program, returning each step's status.
struct Steps {
    // No case expects 99 from a call, so a field still holding it marks a step that never ran.
    FT_STATUS open = 99, reset = 99, latency = 99, usb = 99, flow = 99;
};

class FaultTest : public SimTest {
protected:
    // Stops only when the open fails, since the other steps need a handle. A later failure does
    // not end the sequence, which lets a case show that one failing step leaves the rest alone.
    // The handle is stored right after the open, so TearDown closes it whatever the later steps
    // return.
    Steps Configure(FT_HANDLE& h) {
        Steps s;
        s.open = Sim().Open(0, &h);
        if (s.open != 0) return s;
        opened_.push_back(h);
        s.reset = Sim().ResetDevice(h);
        s.latency = Sim().SetLatencyTimer(h, 2);
        s.usb = Sim().SetUSBParameters(h, 65536, 65536);
        s.flow = Sim().SetFlowControl(h, 0, 0, 0);
        return s;
    }
};

struct StepCase {
    const char* fault;
    Steps expected;
};

TEST_F(FaultTest, ANamedStepFailsAndTheOthersDoNot) {
    // The number after the colon replaces the default status and may be hexadecimal:
    // fail=usbparameters:0x12 gives 18. Tokens combine with commas, so "fail=flowcontrol,
    // fail=reset:5" yields 4 for flow and 5 for reset. Case and surrounding blanks do not count,
    // and a step can have a short and a long name, such as usb and usbparameters.
    const StepCase cases[] = {
        {"", {0, 0, 0, 0, 0}},
        {"openfail", {3, 99, 99, 99, 99}},
        {"openfail:2", {2, 99, 99, 99, 99}},
        {"fail=open:18", {18, 99, 99, 99, 99}},
        {"fail=reset", {0, 4, 0, 0, 0}},
        {"fail=latency", {0, 0, 4, 0, 0}},
        {"fail=latency:7", {0, 0, 7, 0, 0}},
        {"fail=usb", {0, 0, 0, 4, 0}},
        {"fail=usbparameters:0x12", {0, 0, 0, 18, 0}},
        {"fail=flow", {0, 0, 0, 0, 4}},
        {"fail=flowcontrol, fail=reset:5", {0, 5, 0, 0, 4}},
        {"nodevice", {2, 99, 99, 99, 99}},
        {"  FAIL=Latency ", {0, 0, 4, 0, 0}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.fault);
        setenv("QLXSIM_FAULT", c.fault, 1);
        FT_HANDLE h = nullptr;
        const Steps s = Configure(h);
        EXPECT_EQ(s.open, c.expected.open);
        EXPECT_EQ(s.reset, c.expected.reset);
        EXPECT_EQ(s.latency, c.expected.latency);
        EXPECT_EQ(s.usb, c.expected.usb);
        EXPECT_EQ(s.flow, c.expected.flow);
        // Closing here gives the next case a fresh open. The fault is still set, so this also
        // shows that none of these faults touches the close.
        if (s.open == 0) {
            EXPECT_EQ(Sim().Close(h), 0u);
        }
    }
}

TEST_F(FaultTest, OpenFaultsApplyToOpeningBySerialNumber) {
    char serial[] = "QLXBox Control";
    FT_HANDLE h = nullptr;
    setenv("QLXSIM_FAULT", "openfail", 1);
    EXPECT_EQ(Sim().OpenEx(serial, 1, &h), 3u);
    setenv("QLXSIM_FAULT", "nodevice", 1);
    EXPECT_EQ(Sim().OpenEx(serial, 1, &h), 2u);
    EXPECT_EQ(h, nullptr);
}

TEST_F(FaultTest, NoDeviceEmptiesTheList) {
    setenv("QLXSIM_DEVICES", "A;B", 1);
    setenv("QLXSIM_FAULT", "nodevice", 1);
    FT_DWORD count = 99;
    // The call itself succeeds; the missing device shows only in the count, which hides both
    // entries of the list.
    ASSERT_EQ(Sim().CreateDeviceInfoList(&count), 0u);
    EXPECT_EQ(count, 0u);
}

TEST_F(FaultTest, ListAndDetailFaults) {
    FT_DWORD count = 99;
    setenv("QLXSIM_FAULT", "fail=createlist", 1);
    EXPECT_EQ(Sim().CreateDeviceInfoList(&count), 4u);
    // A failed list call leaves the caller's count as it was.
    EXPECT_EQ(count, 99u);
    setenv("QLXSIM_FAULT", "fail=detail:6", 1);
    FT_DWORD flags, type, id, loc;
    char serial[16], description[64];
    FT_HANDLE h;
    EXPECT_EQ(Sim().GetDeviceInfoDetail(0, &flags, &type, &id, &loc, serial, description, &h), 6u);
}

TEST_F(FaultTest, FailedWritesAcceptNothingAndTheBoxSeesNothing) {
    FT_HANDLE h = OpenIndex(0);
    for (const char* fault : {"writefail", "fail=write"}) {
        setenv("QLXSIM_FAULT", fault, 1);
        FT_DWORD written = 99;
        EXPECT_EQ(Write(h, Frame2048, &written), 4u);
        EXPECT_EQ(written, 0u);
    }
    setenv("QLXSIM_FAULT", "writefail:10", 1);
    EXPECT_EQ(Write(h, Frame2048), 10u);
    EXPECT_TRUE(Log("dac").empty());
    unsetenv("QLXSIM_FAULT");
    EXPECT_EQ(PollTx(h), 0u);
    // Refused writes are logged too, one line for each of the three, with the injected status and
    // zero bytes accepted.
    const auto writes = Log("write");
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[2].value("status").toInt(), 10);
    EXPECT_EQ(writes[2].value("written").toInt(), 0);
}

TEST_F(FaultTest, ShortWritesAcceptOnlyTheirShareAndTheBoxSeesOnlyThat) {
    struct Case {
        const char* fault;
        FT_DWORD accepted;
    };
    // Without a number the fault holds back one byte of the 27, giving 26. A number is the count
    // accepted, capped at the length offered, so 100 gives 27.
    const Case cases[] = {{"shortwrite", 26}, {"shortwrite=5", 5}, {"shortwrite=0", 0}, {"shortwrite=100", 27}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        setenv("QLXSIM_FAULT", c.fault, 1);
        FT_HANDLE h = OpenIndex(0);
        ClearLog();
        FT_DWORD written = 99;
        EXPECT_EQ(Write(h, Frame2048, &written), 0u);
        EXPECT_EQ(written, c.accepted);
        // Only a whole frame raises select at its end.
        EXPECT_EQ(Log("dac").size(), c.accepted == 27 ? 1u : 0u);
        const auto writes = Log("write");
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].value("written").toInt(), static_cast<int>(c.accepted));
        // The log shows all the bytes offered, not just those accepted: 27 pairs of hex digits
        // with 26 separators make 80 characters.
        EXPECT_EQ(writes[0].value("bytes").toString().size(), 27 * 3 - 1);
        // Replaces the short write and stops the drain, so the poll shows what was queued. Without
        // it the poll would find the queue already empty.
        setenv("QLXSIM_FAULT", "txstuck", 1);
        EXPECT_EQ(PollTx(h), c.accepted);
        EXPECT_EQ(Sim().Close(h), 0u);
    }
}

TEST_F(FaultTest, TheTransmitQueueDrainsAtTheChosenRate) {
    FT_HANDLE h = OpenIndex(0);
    ASSERT_EQ(Write(h, Frame2048), 0u);
    EXPECT_EQ(PollTx(h), 0u);

    setenv("QLXSIM_FAULT", "slowdrain=10", 1);
    ASSERT_EQ(Write(h, Frame2048), 0u);
    // A poll drains first and reports afterwards: 27 - 10 = 17, then 7, then 0, where the count
    // stays instead of going below zero.
    EXPECT_EQ(PollTx(h), 17u);
    EXPECT_EQ(PollTx(h), 7u);
    EXPECT_EQ(PollTx(h), 0u);
    EXPECT_EQ(PollTx(h), 0u);

    setenv("QLXSIM_FAULT", "slowdrain", 1);
    ASSERT_EQ(Write(h, Bytes("15 15 15")), 0u);
    // Without a number one byte leaves per poll, so 3 becomes 2. Those 2 bytes stay queued and
    // count in the next step.
    EXPECT_EQ(PollTx(h), 2u);

    setenv("QLXSIM_FAULT", "txstuck", 1);
    ASSERT_EQ(Write(h, Frame2048), 0u);
    // The 2 bytes left over plus a frame of 27 make 29, and repeated polls do not lower it. The
    // second frame brings it to 56.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(PollTx(h), 29u);
    ASSERT_EQ(Write(h, Frame2048), 0u);
    EXPECT_EQ(PollTx(h), 56u);
    // A reset purges what the chip still holds.
    ASSERT_EQ(Sim().ResetDevice(h), 0u);
    EXPECT_EQ(PollTx(h), 0u);

    const auto polls = Log("getstatus");
    ASSERT_FALSE(polls.empty());
    // Index 1 is the second poll of the test, the first one under slowdrain=10, hence 17.
    EXPECT_EQ(polls[1].value("tx").toInt(), 17);
    EXPECT_EQ(polls[1].value("rx").toInt(), 0);
    EXPECT_EQ(polls[1].value("status").toInt(), 0);
}

TEST_F(FaultTest, APollCanFail) {
    FT_HANDLE h = OpenIndex(0);
    setenv("QLXSIM_FAULT", "fail=getstatus", 1);
    FT_DWORD rx, tx, events;
    EXPECT_EQ(Sim().GetStatus(h, &rx, &tx, &events), 4u);
    setenv("QLXSIM_FAULT", "fail=close", 1);
    EXPECT_EQ(Sim().Close(h), 4u);
    unsetenv("QLXSIM_FAULT");
    // The failed close still let go of the handle.
    EXPECT_EQ(Sim().Close(h), 1u);
    // Shows that the failed close has not left the device blocked for a new open.
    FT_HANDLE again = OpenIndex(0);
    EXPECT_NE(again, nullptr);
}

TEST_F(FaultTest, UnpluggedDeviceFailsEveryCallUntilReopened) {
    FT_HANDLE h = OpenIndex(0);
    ASSERT_EQ(Write(h, Frame2048), 0u);
    setenv("QLXSIM_FAULT", "unplugged", 1);
    FT_DWORD n = 99, rx, tx, events, count = 99;
    EXPECT_EQ(Write(h, Frame2048, &n), 4u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(Sim().GetStatus(h, &rx, &tx, &events), 4u);
    EXPECT_EQ(Sim().ResetDevice(h), 4u);
    EXPECT_EQ(Sim().SetLatencyTimer(h, 2), 4u);
    EXPECT_EQ(Sim().SetUSBParameters(h, 65536, 65536), 4u);
    EXPECT_EQ(Sim().SetFlowControl(h, 0, 0, 0), 4u);
    // Listing still succeeds while unplugged and reports no devices, whereas opening fails with 2
    // and calls on the existing handle fail with 4.
    ASSERT_EQ(Sim().CreateDeviceInfoList(&count), 0u);
    EXPECT_EQ(count, 0u);
    FT_HANDLE other = nullptr;
    EXPECT_EQ(Sim().Open(0, &other), 2u);

    // Plugged back in: the old handle stays dead, a new open works.
    unsetenv("QLXSIM_FAULT");
    // The handle keeps the loss as its own state, so clearing the fault does not revive it;
    // callers have to open again.
    EXPECT_EQ(Write(h, Frame2048, &n), 4u);
    ASSERT_EQ(Sim().CreateDeviceInfoList(&count), 0u);
    EXPECT_EQ(count, 1u);
    FT_HANDLE fresh = OpenIndex(0);
    EXPECT_EQ(Write(fresh, Frame2048), 0u);
    // The first close of a dead handle reports 4 but releases it, so the second one gets 1 for a
    // handle no longer known.
    EXPECT_EQ(Sim().Close(h), 4u);
    EXPECT_EQ(Sim().Close(h), 1u);
    // One frame from before the unplugging and one from the fresh handle; the two writes that
    // failed in between add nothing.
    EXPECT_EQ(Log("dac").size(), 2u);
}

TEST_F(FaultTest, UnpluggedCanReportAnotherStatus) {
    FT_HANDLE h = OpenIndex(0);
    setenv("QLXSIM_FAULT", "unplugged:2", 1);
    EXPECT_EQ(Write(h, Frame2048), 2u);
}

TEST_F(FaultTest, BadTokensAreReportedAndTheRestApplies) {
    // Seven of the eight tokens are rejected, for an unknown name or step, a value that is no
    // number, a zero that is out of range, or a value the fault does not take. Only fail=latency
    // is left to act.
    setenv("QLXSIM_FAULT",
           "bogus,fail=sideways,shortwrite=lots,writefail:0,nodevice=1,txstuck:3,slowdrain=0,fail=latency", 1);
    FT_HANDLE h = nullptr;
    const Steps s = Configure(h);
    EXPECT_EQ(s.open, 0u);
    EXPECT_EQ(s.latency, 4u);
    EXPECT_EQ(Write(h, Frame2048), 0u);
    EXPECT_EQ(PollTx(h), 0u);
    const auto warnings = Log("config");
    // One warning per rejected token, in the order of the list. They are not repeated for each
    // call, although several calls ran under this setting.
    ASSERT_EQ(warnings.size(), 7u);
    for (const QJsonObject& w : warnings) EXPECT_EQ(w.value("source").toString(), "QLXSIM_FAULT");
    EXPECT_TRUE(warnings[0].value("warning").toString().contains("bogus"));
    EXPECT_TRUE(warnings[1].value("warning").toString().contains("sideways"));
}

TEST_F(FaultTest, TheControlFileChangesFaultsWhileRunning) {
    setenv("QLXSIM_FAULT", "writefail", 1);
    setenv("QLXSIM_CONTROL", Path("control").toLocal8Bit().constData(), 1);
    FT_HANDLE h = OpenIndex(0);
    // No control file yet: the environment's faults apply.
    EXPECT_EQ(Write(h, Frame2048), 4u);

    WriteControl("");
    // Once the control file exists it takes the place of QLXSIM_FAULT instead of adding to it, so
    // writefail no longer applies.
    EXPECT_EQ(Write(h, Frame2048), 0u);
    EXPECT_EQ(PollTx(h), 0u);
    WriteControl("txstuck\n");
    ASSERT_EQ(Write(h, Frame2048), 0u);
    EXPECT_EQ(PollTx(h), 27u);
    WriteControl("slowdrain=20\n");
    // The frame left in the queue by txstuck now drains under the new setting: 27 - 20 = 7.
    EXPECT_EQ(PollTx(h), 7u);
    WriteControl("shortwrite=3");
    FT_DWORD n = 0;
    ASSERT_EQ(Write(h, Frame2048, &n), 0u);
    EXPECT_EQ(n, 3u);
    // Same length and likely the same modification time: still read anew.
    WriteControl("shortwrite=4");
    ASSERT_EQ(Write(h, Frame2048, &n), 0u);
    EXPECT_EQ(n, 4u);
    WriteControl("unplugged");
    EXPECT_EQ(Write(h, Frame2048), 4u);
    WriteControl("");
    // The fault is gone, but the handle was used while unplugged and stays dead.
    EXPECT_EQ(Write(h, Frame2048), 4u);

    QFile::remove(Path("control"));
    FT_HANDLE fresh = nullptr;
    EXPECT_EQ(Sim().Open(0, &fresh), 0u);
    opened_.push_back(fresh);
    // With the control file removed, writefail from the environment is back. It affects writes
    // only, which is why the open above succeeds.
    EXPECT_EQ(Write(fresh, Frame2048), 4u);
}

TEST_F(FaultTest, ControlFileProblemsNameTheirSource) {
    WriteControl("nonsense");
    FT_DWORD count = 0;
    ASSERT_EQ(Sim().CreateDeviceInfoList(&count), 0u);
    const auto warnings = Log("config");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].value("source").toString(), "QLXSIM_CONTROL");
}

}  // namespace
}  // namespace simtest
