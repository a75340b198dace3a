// The monitor's model fed recorded frames: what it decodes, the red mark, the min/max
// decimation, the ring, the write rate and how often it reads the clock.
#include "platform/desktop/EventWait.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/QLXPktM.h"
#include "qlxbox/windows/MonitorM.h"
#include "qlxbox/windows/QLXTestF.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qlxbox::windows {

using core::gFrame;
using core::gSettings;
using link::EncodeControlFrame;
using link::LastEncodedCode;
using link::TappedFrame;

namespace {

std::vector<std::uint8_t> Hex(const char* text) {
    std::vector<std::uint8_t> out;
    std::istringstream in(text);
    unsigned v = 0;
    while (in >> std::hex >> v) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// A frame as the encoder builds it for these settings, with the code it meant.
struct Recorded {
    std::vector<std::uint8_t> bytes;
    std::int32_t intended;
};

Recorded Encoded(std::int32_t ig, std::int32_t id, double volts) {
    gSettings.IgRange = ig;
    gSettings.IdRange = id;
    gSettings.VdVolts = volts;
    gSettings.DacZero = 0;
    EncodeControlFrame();
    return {{gFrame.Buffer.begin(), gFrame.Buffer.begin() + gFrame.Count}, LastEncodedCode() & 0xFFF};
}

TappedFrame Written(const std::vector<std::uint8_t>& bytes, std::int32_t intended, std::uint32_t written,
                    std::int32_t status = 0) {
    TappedFrame f;
    f.Bytes = bytes.data();
    f.Count = static_cast<std::uint32_t>(bytes.size());
    f.Written = written;
    f.Status = status;
    f.Meaning.IntendedCode = intended;
    return f;
}

TappedFrame Written(const Recorded& r) {
    return Written(r.bytes, r.intended, static_cast<std::uint32_t>(r.bytes.size()));
}

class Monitor : public ::testing::Test {
protected:
    void TearDown() override {
        gSettings = {};
        gFrame = {};
    }
    std::unique_ptr<MonitorModel> model = std::make_unique<MonitorModel>();
};

TEST_F(Monitor, DecodesTheWorkedFramesAsTheBoxDoes) {
    struct Case {
        const char* bytes;
        int code, ig, id;
        const char *igText, *idText;
    };
    const Case cases[] = {
        {"15 35 25 65 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 55", 2048, 2, 2,
         "Ig 100 \xC2\xB5"
         "A/V",
         "Id 1000 \xC2\xB5"
         "A/V"},
        {"1F 3F 2F 6F 0F 4F 0F 4F 2F 6F 2F 6F 2F 6F 2F 6F 2F 6F 0F 4F 2F 6F 0F 4F 0F 4F 5F", 2548, 0, 0,
         "Ig 1 \xC2\xB5"
         "A/V",
         "Id 10 \xC2\xB5"
         "A/V"},
        {"1E 3E 2E 6E 2E 6E 2E 6E 2E 6E 2E 6E 2E 6E 2E 6E 2E 6E 2E 6E 2E 6E 2E 6E 2E 6E 7E", 4095, 1, 0,
         "Ig 10 \xC2\xB5"
         "A/V",
         "Id 10 \xC2\xB5"
         "A/V"},
        {"1B 1B 0B 4B 0B 4B 0B 4B 0B 4B 0B 4B 0B 4B 0B 4B 0B 4B 0B 4B 0B 4B 0B 4B 0B 4B 5B", 0, 0, 1,
         "Ig 1 \xC2\xB5"
         "A/V",
         "Id 100 \xC2\xB5"
         "A/V"},
    };
    EXPECT_EQ(model->Code(), -1) << "nothing latched yet";
    std::int64_t ms = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::vector<std::uint8_t> bytes = Hex(c.bytes);
        model->Record(Written(bytes, c.code, 27), ++ms);
        EXPECT_EQ(model->Code(), c.code);
        EXPECT_EQ(model->Ig(), c.ig);
        EXPECT_EQ(model->Id(), c.id);
        EXPECT_STREQ(IgRangeText(model->Ig()), c.igText);
        EXPECT_STREQ(IdRangeText(model->Id()), c.idText);
        EXPECT_EQ(model->LastCount(), 27);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), model->LastBytes().begin()));
        EXPECT_EQ(model->LastWritten(), 27u);
        EXPECT_EQ(model->LastStatus(), 0);
        EXPECT_EQ(model->LastFrameMilliseconds(), ms);
        EXPECT_FALSE(model->LastMismatch());
    }
    EXPECT_EQ(model->Frames(), 4u);
    EXPECT_EQ(model->Mismatches(), 0u);
    EXPECT_DOUBLE_EQ(qlxwire::CodeVolts(2548), 1.25);
    EXPECT_STREQ(IgRangeText(-1), "Ig -");
    EXPECT_STREQ(IdRangeText(-1), "Id -");
}

TEST_F(Monitor, MarksFramesThatLeaveTheBoxOnAnotherCode) {
    const Recorded mid = Encoded(2, 2, 0.0);     // 2048
    const Recorded high = Encoded(2, 2, 1.25);   // 2548
    const Recorded other = Encoded(2, 2, -1.0);  // 1648
    struct Step {
        const char* what;
        TappedFrame frame;
        int code;
        bool mismatch;
    };
    const Step steps[] = {
        {"a good frame", Written(mid), 2048, false},
        {"bytes that latch another code than meant", Written(high.bytes, 2050, 27), 2548, true},
        {"a good frame again", Written(other), 1648, false},
        {"a write cut short keeps the old code", Written(high.bytes, high.intended, 20), 1648, true},
        {"a failed write", Written(mid.bytes, mid.intended, 0, d2xx::FT_IO_ERROR), 1648, true},
        {"bytes no encoder meant are not judged", Written(mid.bytes, -1, 27), 2048, false},
    };
    std::int64_t ms = 10;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        model->Record(s.frame, ms += 5);
        EXPECT_EQ(model->Code(), s.code);
        EXPECT_EQ(model->LastMismatch(), s.mismatch);
    }
    EXPECT_EQ(model->Mismatches(), 3u);
    EXPECT_EQ(model->MismatchCode(), 1648);
    EXPECT_EQ(model->MismatchIntended(), 2048);
    EXPECT_EQ(model->LastStatus(), 0);

    // One column per 5 ms step: the red mark sits on exactly the marked frames.
    std::vector<MonitorColumn> columns(6);
    model->Columns(ms, 30, columns);
    std::vector<bool> marks;
    for (const MonitorColumn& c : columns) marks.push_back(c.Mismatch);
    EXPECT_EQ(marks, (std::vector<bool>{false, true, false, true, true, false}));
}

// Frames of the exerciser's tables, as a run writes them, one pass after another.
struct Pass {
    int minCode = 4096, maxCode = -1, lastCode = -1;
};

TEST_F(Monitor, DecimationKeepsEveryPassesMinimumAndMaximum) {
    // 100 passes, each 1000 frames over 10 ms; each pass at its own amplitude so that no
    // pass's extremes can stand in for another's.
    const SweepTable sine = BuildSweepTable(1);
    std::vector<Pass> passes(100);
    for (int p = 0; p < 100; ++p) {
        const double scale = 0.2 + 0.8 * ((p * 37) % 100) / 100.0;
        for (int k = 0; k < SweepLength; ++k) {
            const Recorded r = Encoded(p % 3, (p / 3) % 3, sine[static_cast<std::size_t>(k)] * scale);
            passes[static_cast<std::size_t>(p)].minCode =
                std::min(passes[static_cast<std::size_t>(p)].minCode, r.intended);
            passes[static_cast<std::size_t>(p)].maxCode =
                std::max(passes[static_cast<std::size_t>(p)].maxCode, r.intended);
            passes[static_cast<std::size_t>(p)].lastCode = r.intended;
            model->Record(Written(r), 1000 + p * 10 + k / 100);
        }
    }
    const std::int64_t now = 1999;
    // One column per pass: each column is its pass, extremes and ranges exactly.
    std::vector<MonitorColumn> columns(100);
    model->Columns(now, 1000, columns);
    for (int p = 0; p < 100; ++p) {
        SCOPED_TRACE(p);
        const MonitorColumn& c = columns[static_cast<std::size_t>(p)];
        EXPECT_EQ(c.Frames, 1000u);
        ASSERT_TRUE(c.HasCode);
        EXPECT_EQ(c.MinCode, passes[static_cast<std::size_t>(p)].minCode);
        EXPECT_EQ(c.MaxCode, passes[static_cast<std::size_t>(p)].maxCode);
        EXPECT_EQ(c.MinIg, p % 3);
        EXPECT_EQ(c.MaxIg, p % 3);
        EXPECT_EQ(c.MinId, (p / 3) % 3);
        // What the box holds after the pass, until the next frame.
        EXPECT_EQ(c.LastCode, passes[static_cast<std::size_t>(p)].lastCode);
        EXPECT_EQ(c.LastIg, p % 3);
        EXPECT_EQ(c.LastId, (p / 3) % 3);
        EXPECT_FALSE(c.Mismatch);
    }
    // Fewer columns than passes (a narrow window, a long span): a column holds the
    // extremes of every pass it covers.
    for (const std::size_t width : {7u, 33u, 64u}) {
        SCOPED_TRACE(width);
        columns.assign(width, {});
        model->Columns(now, 1000, columns);
        Pass whole;
        for (const MonitorColumn& c : columns) {
            ASSERT_TRUE(c.HasCode);
            whole.minCode = std::min(whole.minCode, c.MinCode);
            whole.maxCode = std::max(whole.maxCode, c.MaxCode);
        }
        // Pass p fills buckets 10p..10p+9 of the 1000; a column boundary may split it.
        for (int p = 0; p < 100; ++p) {
            const std::size_t first = static_cast<std::size_t>(p) * 10 * width / 1000;
            const std::size_t last = (static_cast<std::size_t>(p) * 10 + 9) * width / 1000;
            int low = 4096, high = -1, lowIg = 3, highIg = -1;
            for (std::size_t i = first; i <= last; ++i) {
                low = std::min(low, columns[i].MinCode);
                high = std::max(high, columns[i].MaxCode);
                lowIg = std::min(lowIg, columns[i].MinIg);
                highIg = std::max(highIg, columns[i].MaxIg);
            }
            EXPECT_LE(low, passes[static_cast<std::size_t>(p)].minCode) << p;
            EXPECT_GE(high, passes[static_cast<std::size_t>(p)].maxCode) << p;
            EXPECT_LE(lowIg, p % 3);
            EXPECT_GE(highIg, p % 3);
        }
        const auto lowest =
            std::min_element(passes.begin(), passes.end(), [](auto& a, auto& b) { return a.minCode < b.minCode; });
        const auto highest =
            std::max_element(passes.begin(), passes.end(), [](auto& a, auto& b) { return a.maxCode < b.maxCode; });
        EXPECT_EQ(whole.minCode, lowest->minCode);
        EXPECT_EQ(whole.maxCode, highest->maxCode);
    }
    // More columns than buckets: every bucket lands in a column of its own, none twice.
    columns.assign(2500, {});
    model->Columns(now, 1000, columns);
    std::uint64_t frames = 0;
    for (const MonitorColumn& c : columns) frames += c.Frames;
    EXPECT_EQ(frames, 100000u);
}

TEST_F(Monitor, TheRingHoldsTheLastMinuteAndNoMore) {
    const Recorded old = Encoded(0, 0, -4.0);
    const Recorded fresh = Encoded(2, 2, 4.0);
    // 70 s at one frame per 10 ms: the first 10 s are older than the ring.
    for (std::int64_t ms = 0; ms < 70000; ms += 10) model->Record(Written(ms < 10000 ? old : fresh), ms);
    std::vector<MonitorColumn> columns(60);
    model->Columns(69999, MonitorModel::LongestSpanMilliseconds, columns);
    for (const MonitorColumn& c : columns) {
        ASSERT_EQ(c.Frames, 100u);
        EXPECT_EQ(c.MinCode, fresh.intended);
        EXPECT_EQ(c.MaxCode, fresh.intended);
        EXPECT_EQ(c.MinIg, 2);
    }
    // A span longer than the ring is cut to it: the same minute, wider columns.
    columns.assign(30, {});
    model->Columns(69999, 5 * MonitorModel::LongestSpanMilliseconds, columns);
    for (const MonitorColumn& c : columns) EXPECT_EQ(c.Frames, 200u);

    // The slot of a minute ago is taken by the newest frame, which is counted once.
    model->Record(Written(old), 70000);
    columns.assign(1, {});
    model->Columns(70000, 1, columns);
    EXPECT_EQ(columns[0].Frames, 1u);
    EXPECT_EQ(columns[0].MinCode, old.intended);
    columns.assign(60000, {});
    model->Columns(70000, MonitorModel::LongestSpanMilliseconds, columns);
    std::uint64_t frames = 0;
    for (const MonitorColumn& c : columns) frames += c.Frames;
    EXPECT_EQ(frames, 6000u);  // 10001..69999 in 10 ms steps, and 70000
    EXPECT_EQ(columns.back().MinCode, old.intended);
    EXPECT_EQ(columns.front().Frames, 0u);
}

TEST_F(Monitor, QuietTimeCountsNoFramesAndARateIsMeasured) {
    const Recorded r = Encoded(2, 2, 0.0);
    model->Refresh(0);
    for (int i = 0; i < 1000; ++i) model->Record(Written(r), i / 2);
    model->Refresh(499);
    EXPECT_EQ(model->FramesPerSecond(), 0) << "under half a second is not yet measured";
    model->Refresh(500);
    EXPECT_DOUBLE_EQ(model->FramesPerSecond(), 2000);
    model->Refresh(1500);
    EXPECT_DOUBLE_EQ(model->FramesPerSecond(), 0);

    std::vector<MonitorColumn> columns(10);
    model->Columns(20000, 10000, columns);
    for (const MonitorColumn& c : columns) EXPECT_EQ(c.Frames, 0u);
}

// The box keeps what the last frame set, however long ago: the plot holds it to "now".
TEST_F(Monitor, ColumnsBeforeTheSpansFirstFrameHoldWhatTheBoxHeld) {
    const Recorded low = Encoded(0, 1, -2.5);
    const Recorded high = Encoded(2, 0, 3.0);
    struct Held {
        bool held;
        int code, ig, id;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<const Recorded*, std::int64_t>> frames;
        std::int64_t now, span;
        Held leading;     // the first column
        int writtenFrom;  // the first column with a frame; -1 none
    };
    const Held none{false, -1, 0, 0};
    const Held atLow{true, low.intended, 0, 1};
    const Held atHigh{true, high.intended, 2, 0};
    const Case cases[] = {
        {"nothing written yet", {}, 20000, 10000, none, -1},
        {"the last frame longer ago than the span", {{&low, 1000}}, 20000, 10000, atLow, -1},
        {"the last frame longer ago than the ring", {{&low, 1000}, {&high, 2000}}, 200000, 60000, atHigh, -1},
        {"the first frame ever inside the span", {{&high, 15001}}, 20000, 10000, none, 5},
        {"a frame inside the span after one long before", {{&low, 1000}, {&high, 15001}}, 20000, 10000, atLow, 5},
        {"the frame before it also inside the ring", {{&low, 5000}, {&high, 15001}}, 20000, 10000, atLow, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model = std::make_unique<MonitorModel>();
        for (const auto& [frame, ms] : c.frames) model->Record(Written(*frame), ms);
        std::vector<MonitorColumn> columns(10);
        model->Columns(c.now, c.span, columns);
        const std::size_t end = c.writtenFrom < 0 ? columns.size() : static_cast<std::size_t>(c.writtenFrom);
        for (std::size_t i = 0; i < end; ++i) {
            SCOPED_TRACE(i);
            const MonitorColumn& col = columns[i];
            EXPECT_EQ(col.Frames, 0u);
            EXPECT_EQ(col.Held, c.leading.held);
            if (!c.leading.held) continue;
            EXPECT_EQ(col.LastCode, c.leading.code);
            EXPECT_EQ(col.LastIg, c.leading.ig);
            EXPECT_EQ(col.LastId, c.leading.id);
        }
        if (c.writtenFrom >= 0) {
            const MonitorColumn& written = columns[end];
            EXPECT_EQ(written.Frames, 1u);
            EXPECT_FALSE(written.Held);
            EXPECT_EQ(written.LastCode, high.intended);
            // After the frame the plot carries the column's own state; none is marked held.
            for (std::size_t i = end + 1; i < columns.size(); ++i) EXPECT_FALSE(columns[i].Held);
        }
    }
}

// Counts clock reads and hands out a time the test moves.
class CountingClock final : public platform::EventWaiter {
public:
    CountingClock() { platform::SetEventWaiter(this); }
    ~CountingClock() override { platform::SetEventWaiter(nullptr); }
    std::int64_t nowMilliseconds() override {
        ++reads;
        return now;
    }
    void wait(std::int64_t ms) override { now += ms; }
    std::int64_t now = 5000;
    int reads = 0;
};

TEST_F(Monitor, ReadsTheClockSparinglyOnlyWhileFramesPour) {
    CountingClock clock;
    const Recorded r = Encoded(2, 2, 0.0);
    const TappedFrame f = Written(r);
    model->Refresh(clock.now);
    // Slow: every frame gets its own time.
    for (int i = 0; i < 10; ++i) {
        clock.now += 100;
        model->FrameWritten(f);
        EXPECT_EQ(model->LastFrameMilliseconds(), clock.now);
    }
    EXPECT_EQ(clock.reads, 10);
    model->Refresh(clock.now += 1);

    // A pass's worth of frames within a millisecond: the rate is fast from here on.
    for (int i = 0; i < 1000; ++i) model->FrameWritten(f);
    model->Refresh(clock.now += 1);
    clock.reads = 0;
    for (int i = 0; i < 64000; ++i) model->FrameWritten(f);
    EXPECT_EQ(clock.reads, 64000 / MonitorModel::ClockStride);

    // Quiet again: the next refresh brings back one read per frame.
    model->Refresh(clock.now += 1000);
    clock.reads = 0;
    clock.now += 300;
    model->FrameWritten(f);
    EXPECT_EQ(clock.reads, 1);
    EXPECT_EQ(model->LastFrameMilliseconds(), clock.now);
}

}  // namespace
}  // namespace qlxbox::windows
