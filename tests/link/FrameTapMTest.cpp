// The tap on the wire: what observers are offered for each write, in which order, and
// that attaching and detaching keeps the small table straight.
#include "platform/desktop/EventWait.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FrameTapM.h"
#include "qlxbox/link/QLXPktM.h"
#include "qlxbox/link/USBPortM.h"
#include "tests/support/FakeD2xx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qlxbox {
namespace {

struct Seen {
    std::vector<std::uint8_t> bytes;
    std::uint32_t count, written;
    std::int32_t status, intended;
    std::string by;
};

class Recorder final : public FrameObserver {
public:
    Recorder(std::string name, std::vector<Seen>& log) : name_(std::move(name)), log_(log) {}
    void FrameWritten(const TappedFrame& f) noexcept override {
        log_.push_back({{f.Bytes, f.Bytes + f.Count}, f.Count, f.Written, f.Status, f.IntendedCode, name_});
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
    std::int64_t NowMilliseconds() override { return 0; }
    void Wait(std::int64_t) override {}
};

class FrameTap : public ::testing::Test {
protected:
    void SetUp() override {
        gSettings = {};
        gFrame = {};
        gLink = {};
        gLink.Handle = reinterpret_cast<FT_HANDLE>(fake.handle);
        ASSERT_EQ(AttachedFrameObservers(), 0);
    }
    void TearDown() override {
        for (Recorder* r : {&a, &b}) DetachFrameObserver(*r);
        gLink = {};
        gSettings = {};
        gFrame = {};
    }
    std::vector<std::uint8_t> Frame() const { return {gFrame.Buffer.begin(), gFrame.Buffer.begin() + gFrame.Count}; }

    testsupport::FakeD2xx fake;
    NoWaits waits;
    std::vector<Seen> log;
    Recorder a{"a", log};
    Recorder b{"b", log};
};

TEST_F(FrameTap, WithoutObserversTheWriteIsTheLibrarysAlone) {
    gSettings.VdVolts = 1.25;
    EncodeControlFrame();
    FT_DWORD written = 0;
    EXPECT_EQ(WriteFrameBytes(gLink.Handle, gFrame.Buffer.data(), 27, &written), 0u);
    EXPECT_EQ(written, 27u);
    ASSERT_EQ(fake.writes().size(), 1u);
    EXPECT_EQ(fake.writes()[0], Frame());
    EXPECT_TRUE(log.empty());
}

TEST_F(FrameTap, ObserversSeeEachWriteOfTheSendAndTheExerciserRoad) {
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
        fake.status["Write"] = c.status;
        gSettings.VdVolts = c.volts;
        EncodeControlFrame();
        SendControlFrame(gFrame.Buffer.data(), static_cast<std::int16_t>(gFrame.Count - 1));
        ASSERT_EQ(log.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(log[i].by, i == 0 ? "a" : "b");
            EXPECT_EQ(log[i].bytes, Frame());
            EXPECT_EQ(log[i].count, 27u);
            EXPECT_EQ(log[i].written, c.status == 0 ? 27u - c.shortBy : 0u);
            EXPECT_EQ(log[i].status, static_cast<std::int32_t>(c.status));
            EXPECT_EQ(log[i].intended, c.intended);
        }
    }
}

TEST_F(FrameTap, BytesOtherThanTheEncodedFrameMeanNoCode) {
    ASSERT_TRUE(AttachFrameObserver(a));
    EncodeControlFrame();
    const std::vector<std::uint8_t> copy = Frame();
    FT_DWORD written = 0;
    WriteFrameBytes(gLink.Handle, copy.data(), static_cast<FT_DWORD>(copy.size()), &written);
    // The encoded buffer, but not all of it.
    WriteFrameBytes(gLink.Handle, gFrame.Buffer.data(), 10, &written);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].bytes, copy);
    EXPECT_EQ(log[0].intended, -1);
    EXPECT_EQ(log[1].count, 10u);
    EXPECT_EQ(log[1].intended, -1);
}

TEST_F(FrameTap, TheTableFillsDetachesInAnyOrderAndStaysBounded) {
    std::vector<Recorder> more;
    more.reserve(FrameObserverSlots);
    for (int i = 0; i < FrameObserverSlots; ++i) more.emplace_back(std::to_string(i), log);
    for (int i = 0; i < FrameObserverSlots; ++i) EXPECT_TRUE(AttachFrameObserver(more[static_cast<std::size_t>(i)]));
    EXPECT_FALSE(AttachFrameObserver(a)) << "no slot left";
    EXPECT_EQ(AttachedFrameObservers(), FrameObserverSlots);

    DetachFrameObserver(a);  // never attached: nothing changes
    DetachFrameObserver(more[1]);
    EXPECT_EQ(AttachedFrameObservers(), FrameObserverSlots - 1);
    EXPECT_TRUE(AttachFrameObserver(a));

    EncodeControlFrame();
    FT_DWORD written = 0;
    WriteFrameBytes(gLink.Handle, gFrame.Buffer.data(), 27, &written);
    std::vector<std::string> order;
    for (const Seen& s : log) order.push_back(s.by);
    std::vector<std::string> expected;
    for (int i = 0; i < FrameObserverSlots; ++i)
        if (i != 1) expected.push_back(std::to_string(i));
    expected.push_back("a");
    EXPECT_EQ(order, expected);

    for (Recorder& r : more) DetachFrameObserver(r);
    DetachFrameObserver(a);
    EXPECT_EQ(AttachedFrameObservers(), 0);
    log.clear();
    WriteFrameBytes(gLink.Handle, gFrame.Buffer.data(), 27, &written);
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace qlxbox
