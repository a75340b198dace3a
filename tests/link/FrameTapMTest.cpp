// The road on the wire: what observers are offered for each write, with its origin and
// meaning, the record of what the box was last sent, and that attaching and detaching
// keeps the small table straight.
#include "platform/desktop/EventWait.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FrameTapM.h"
#include "qlxbox/link/QLXPktM.h"
#include "qlxbox/link/USBPortM.h"
#include "tests/support/FakeD2xx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qlxbox::link {

using core::gFrame;
using core::gLink;
using core::gSettings;

namespace {

// One observed write, copied out of the TappedFrame. Count is what was offered to the library,
// written is what it took.
struct Seen {
    std::vector<std::uint8_t> bytes;
    std::uint32_t count, written;
    std::int32_t status, intended;
    FrameOrigin origin;
    double volts;
    std::string by;
};

// Several recorders append to one shared log, so the log also shows the order in which observers
// are called. The log is held by reference and has to outlive them.
class Recorder final : public FrameObserver {
public:
    Recorder(std::string name, std::vector<Seen>& log) : name_(std::move(name)), log_(log) {}
    void FrameWritten(const TappedFrame& f) noexcept override {
        // Copies the bytes, since f.Bytes is only a pointer into the sender's buffer, which the
        // next encoding may overwrite.
        log_.push_back({{f.Bytes, f.Bytes + f.Count},
                        f.Count,
                        f.Written,
                        f.Status,
                        f.Meaning.IntendedCode,
                        f.Origin,
                        f.Meaning.Settings.VdVolts,
                        name_});
    }

private:
    std::string name_;
    std::vector<Seen>& log_;
};

// Sends wait without time passing: the drain is answered at once by the fake.
class NoWaits final : public platform::EventWaiter {
public:
    NoWaits() { platform::SetEventWaiter(this); }
    ~NoWaits() override { platform::SetEventWaiter(nullptr); }
    // The clock stands still at 0, so a timeout measured with it can never run out; a send has to
    // end through the fake's answers.
    std::int64_t nowMilliseconds() override { return 0; }
    void wait(std::int64_t) override {}
};

// The settings, frame, link, sent record and observer table are globals shared by all tests, so
// they are reset both before and after each one.
class FrameTap : public ::testing::Test {
protected:
    void SetUp() override {
        gSettings = {};
        gFrame = {};
        gLink = {};
        // A handle that is not null is what makes the link count as open.
        gLink.Handle = reinterpret_cast<FT_HANDLE>(fake.handle);
        ClearSentRecord();
        ASSERT_EQ(AttachedFrameObservers(), 0);
    }
    void TearDown() override {
        // The recorders are destroyed with the fixture, so they have to leave the table first.
        // Detaching one that was never attached is harmless.
        for (Recorder* r : {&a, &b}) DetachFrameObserver(*r);
        gLink = {};
        gSettings = {};
        gFrame = {};
        ClearSentRecord();
    }
    // Calls WriteFrame directly, with the meaning left by the latest EncodeControlFrame, so a test
    // has to encode before it writes. 27 bytes is the whole frame.
    FrameWrite Write(std::uint32_t count = 27, FrameOrigin origin = FrameOrigin::Pump) {
        return WriteFrame(origin, gFrame.Buffer.data(), count, EncodedMeaning());
    }
    std::vector<std::uint8_t> Frame() const { return {gFrame.Buffer.begin(), gFrame.Buffer.begin() + gFrame.Count}; }

    testsupport::FakeD2xx fake;
    NoWaits waits;
    // Declared before the recorders because they keep a reference to it.
    std::vector<Seen> log;
    Recorder a{"a", log};
    Recorder b{"b", log};
};

TEST_F(FrameTap, WithoutObserversTheWriteIsTheLibrarysAlone) {
    gSettings.VdVolts = 1.25;
    EncodeControlFrame();
    const FrameWrite w = Write();
    EXPECT_TRUE(w.Complete());
    EXPECT_EQ(w.Written, 27u);
    ASSERT_EQ(fake.writes().size(), 1u);
    EXPECT_EQ(fake.writes()[0], Frame());
    EXPECT_TRUE(log.empty());
}

TEST_F(FrameTap, ObserversSeeEachWriteOfTheSendWithItsMeaning) {
    ASSERT_TRUE(AttachFrameObserver(a));
    ASSERT_TRUE(AttachFrameObserver(b));
    ASSERT_TRUE(AttachFrameObserver(a));  // once is enough
    EXPECT_EQ(AttachedFrameObservers(), 2);

    struct Case {
        double volts;
        FT_DWORD shortBy;
        FT_STATUS status;
        std::int32_t intended;
    };
    // The code is 2048 plus 400 per volt, kept to twelve bits: 1.25 V gives 2048 + 500 = 2548, and
    // -5.1225 V gives -1, which goes out as 4095. The short and failed writes keep their intended
    // code, since it tells what was meant and not what arrived.
    const Case cases[] = {
        {1.25, 0, 0, 2548},
        {-5.1225, 0, 0, 4095},  // code -1 goes out as twelve 1 bits
        {5.12, 0, 0, 0},        // code 4096 as twelve 0 bits
        {0.0, 5, 0, 2048},      // the box saw only 22 bytes
        {0.5, 0, d2xx::FT_IO_ERROR, 2248},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volts);
        log.clear();
        fake.shortBy = c.shortBy;
        // The fake keeps this status from one round to the next, so each case sets it, also when
        // it is 0.
        fake.status["Write"] = c.status;
        gSettings.VdVolts = c.volts;
        EncodeControlFrame();
        // The second argument is the index of the last byte, not the count: 26 for 27 bytes.
        SendControlFrame(gFrame.Buffer.data(), static_cast<std::int16_t>(gFrame.Count - 1), EncodedMeaning());
        // One write seen by two observers, in the order they were attached; the repeated attach of
        // the first adds no third entry.
        ASSERT_EQ(log.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(log[i].by, i == 0 ? "a" : "b");
            EXPECT_EQ(log[i].bytes, Frame());
            EXPECT_EQ(log[i].count, 27u);
            // A short write reports the bytes taken, 27 - 5 = 22; a failed one reports 0.
            EXPECT_EQ(log[i].written, c.status == 0 ? 27u - c.shortBy : 0u);
            EXPECT_EQ(log[i].status, static_cast<std::int32_t>(c.status));
            EXPECT_EQ(log[i].intended, c.intended);
            EXPECT_EQ(log[i].origin, FrameOrigin::Pump);
            EXPECT_DOUBLE_EQ(log[i].volts, c.volts);
        }
    }
}

// The meaning travels with the write, not with the buffer's address: a copy of the frame
// (as the pump sends) means what the encoder meant.
TEST_F(FrameTap, ACopyOfTheFrameCarriesItsMeaning) {
    ASSERT_TRUE(AttachFrameObserver(a));
    gSettings.VdVolts = 1.25;
    EncodeControlFrame();
    const std::vector<std::uint8_t> copy = Frame();
    const FrameMeaning meaning = EncodedMeaning();
    // Wipes the encoder's frame after the bytes and meaning were copied, so only the arguments of
    // WriteFrame can supply what the observer sees.
    gFrame = {};
    WriteFrame(FrameOrigin::Pump, copy.data(), static_cast<std::uint32_t>(copy.size()), meaning);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].bytes, copy);
    EXPECT_EQ(log[0].intended, 2548);
    EXPECT_DOUBLE_EQ(log[0].volts, 1.25);
}

// The record of what the box was last sent: every write's status and bytes, the meaning
// only of writes the box took in full, nothing with no device, and none after a clear.
TEST_F(FrameTap, TheRecordKeepsTheLastWriteAndTheLastFrameTakenInFull) {
    struct Case {
        const char* name;
        bool open;
        FT_DWORD shortBy;
        FT_STATUS status;
        double volts;
        FrameOrigin origin;
        // Expected afterwards.
        std::uint64_t writes;
        std::int32_t lastStatus;
        std::uint32_t lastWritten;
        double heldVolts;
        const char* failure;
    };
    // The rows build on each other, since the record is not cleared between them. The short write
    // counts as write 2 with 27 - 17 = 10 bytes, but the held volts stay at 1.25. With no device
    // the count stays at 3 and the status at 4 from the row before. Only the last row, taken in
    // full, moves the held volts to -1.
    const Case cases[] = {
        {"taken", true, 0, 0, 1.25, FrameOrigin::Pump, 1, 0, 27, 1.25, ""},
        {"short", true, 17, 0, -2.5, FrameOrigin::Pump, 2, 0, 10, 1.25, "wrote 10 of 27 bytes"},
        {"failed", true, 0, d2xx::FT_IO_ERROR, 0.7, FrameOrigin::Exerciser, 3, 4, 0, 1.25, "I/O error"},
        {"no device", false, 0, 0, 3.0, FrameOrigin::Pump, 3, 4, 0, 1.25, "not open"},
        {"taken again", true, 0, 0, -1.0, FrameOrigin::Exerciser, 4, 0, 27, -1.0, ""},
    };
    gSettings.VdVolts = 4.0;
    EXPECT_DOUBLE_EQ(LastSentSettings().VdVolts, 4.0) << "before any frame: the settings held";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gLink.Handle = c.open ? reinterpret_cast<FT_HANDLE>(fake.handle) : nullptr;
        fake.shortBy = c.shortBy;
        fake.status["Write"] = c.status;
        gSettings.VdVolts = c.volts;
        EncodeControlFrame();
        const FrameWrite w = Write(27, c.origin);
        EXPECT_EQ(FrameWriteFailure(w), QString::fromLatin1(c.failure));
        EXPECT_EQ(gSent.Writes, c.writes);
        EXPECT_EQ(gSent.Status, c.lastStatus);
        EXPECT_EQ(gSent.Written, c.lastWritten);
        EXPECT_EQ(gSent.Count, 27u);
        EXPECT_DOUBLE_EQ(LastSentSettings().VdVolts, c.heldVolts);
    }
    // Five rows but four library calls: the row with the closed link stops before the library.
    EXPECT_EQ(fake.count("Write"), 4) << "no library call without a device";
    ClearSentRecord();
    EXPECT_EQ(gSent.Writes, 0u);
    EXPECT_FALSE(gSent.AnyTaken);
    // With the record empty, the value comes from gSettings again, which the last row left at -1.
    EXPECT_DOUBLE_EQ(LastSentSettings().VdVolts, -1.0) << "the settings held again";
}

// A sweep sample beyond the box's range is recorded as the volts the box decodes.
TEST_F(FrameTap, TheExerciserMeaningIsTheVoltageTheBoxPutsOut) {
    // Worked back from the code: 8048 - 4096 = 3952, and (3952 - 2048) / 400 = 4.76 V. Code -1
    // becomes 4095, and 2047 / 400 = 5.1175 V, so a sample just below the range comes out at its
    // top.
    const struct {
        double sample;
        double boxVolts;
    } cases[] = {{15.0, 4.76}, {1.25, 1.25}, {-5.1225, 5.1175}};  // codes 8048 and -1 go out modulo 4096
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        gSettings.VdVolts = c.sample;
        EncodeControlFrame();
        WriteFrame(FrameOrigin::Exerciser, gFrame.Buffer.data(), 27, EncodedMeaningInBoxVolts());
        EXPECT_NEAR(LastSentSettings().VdVolts, c.boxVolts, 1e-9);
        EXPECT_GE(LastSentSettings().VdVolts, -5.12);
        EXPECT_LE(LastSentSettings().VdVolts, 5.12);
    }
}

TEST_F(FrameTap, TheTableFillsDetachesInAnyOrderAndStaysBounded) {
    std::vector<Recorder> more;
    // The table refers to the recorders themselves, so they must not move once attached. All of
    // them are therefore built before the first one is attached.
    more.reserve(FrameObserverSlots);
    for (int i = 0; i < FrameObserverSlots; ++i) more.emplace_back(std::to_string(i), log);
    for (int i = 0; i < FrameObserverSlots; ++i) EXPECT_TRUE(AttachFrameObserver(more[static_cast<std::size_t>(i)]));
    EXPECT_FALSE(AttachFrameObserver(a)) << "no slot left";
    EXPECT_EQ(AttachedFrameObservers(), FrameObserverSlots);

    DetachFrameObserver(a);  // never attached: nothing changes
    // Frees a slot in the middle. The recorder attached next is called last, not in the freed
    // place, so the expected order is 0, 2, 3 and so on, then "a".
    DetachFrameObserver(more[1]);
    EXPECT_EQ(AttachedFrameObservers(), FrameObserverSlots - 1);
    EXPECT_TRUE(AttachFrameObserver(a));

    EncodeControlFrame();
    Write();
    std::vector<std::string> order;
    for (const Seen& s : log) order.push_back(s.by);
    std::vector<std::string> expected;
    for (int i = 0; i < FrameObserverSlots; ++i)
        if (i != 1) expected.push_back(std::to_string(i));
    expected.push_back("a");
    EXPECT_EQ(order, expected);

    // These recorders are local, so they have to be detached before the test ends. Number 1 is
    // detached for a second time here, which changes nothing.
    for (Recorder& r : more) DetachFrameObserver(r);
    DetachFrameObserver(a);
    EXPECT_EQ(AttachedFrameObservers(), 0);
    log.clear();
    Write();
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace qlxbox::link
