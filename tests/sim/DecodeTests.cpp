// The instrument decodes the written bytes as the box does: range lines, and the
// converter word shifted in on clock edges while select is low.
#include "tests/sim/SimHarness.h"

#include <QJsonValue>

namespace simtest {
namespace {

// A frame laid out line by line from the box's point of view: R on the range lines,
// twelve clock pulses carrying D11..D0 while select is low.
std::vector<std::uint8_t> Frame(int code, std::uint8_t rangeLines) {
    const auto bit = [&](int k) -> std::uint8_t { return ((code >> k) & 1) ? 0x20 : 0; };
    std::vector<std::uint8_t> f;
    f.push_back(rangeLines | 0x10);
    f.push_back(rangeLines | 0x10 | bit(11));
    f.push_back(rangeLines | bit(11));
    for (int k = 10; k >= 0; --k) {
        f.push_back(rangeLines | 0x40 | bit(k + 1));
        f.push_back(rangeLines | bit(k));
    }
    f.push_back(rangeLines | 0x40 | bit(0));
    f.push_back(rangeLines | 0x50 | bit(0));
    return f;
}

struct WorkedFrame {
    const char* bytes;
    int code;
    double volts;
    int ig, id;
};

TEST_F(SimTest, WorkedFramesDecodeToTheirCodeAndRanges) {
    const WorkedFrame frames[] = {
        {"15 35 25 65 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 55", 2048, 0.0, 2, 2},
        {"1F 3F 2F 6F 0F 4F 0F 4F 2F 6F 2F 6F 2F 6F 2F 6F 2F 6F 0F 4F 2F 6F 0F 4F 0F 4F 5F", 2548, 1.25, 0, 0},
    };
    FT_HANDLE h = OpenIndex(0);
    for (const WorkedFrame& frame : frames) {
        SCOPED_TRACE(frame.bytes);
        ClearLog();
        FT_DWORD written = 0;
        ASSERT_EQ(Write(h, Bytes(frame.bytes), &written), 0u);
        EXPECT_EQ(written, 27u);

        const auto writes = Log("write");
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].value("bytes").toString().toStdString(), frame.bytes);
        EXPECT_EQ(writes[0].value("written").toInt(), 27);
        EXPECT_EQ(writes[0].value("status").toInt(), 0);

        const auto dacs = Log("dac");
        ASSERT_EQ(dacs.size(), 1u);
        EXPECT_EQ(dacs[0].value("code").toInt(), frame.code);
        EXPECT_DOUBLE_EQ(dacs[0].value("volts").toDouble(), frame.volts);
        EXPECT_EQ(dacs[0].value("ig").toInt(), frame.ig);
        EXPECT_EQ(dacs[0].value("id").toInt(), frame.id);
    }
}

TEST_F(SimTest, LogLinesOfAFrameReadExactly) {
    FT_HANDLE h = OpenIndex(0);
    const char* hex = "15 35 25 65 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 55";
    ASSERT_EQ(Write(h, Bytes(hex)), 0u);
    const auto lines = RawLog();
    ASSERT_EQ(lines.size(), 3u);  // open, write, dac
    EXPECT_EQ(lines[1], std::string(R"({"op":"write","bytes":")") + hex + R"(","written":27,"status":0})");
    EXPECT_EQ(lines[2], R"({"op":"dac","code":2048,"volts":0.0,"ig":2,"id":2})");
}

TEST_F(SimTest, CodesAndRangePairsComeBackFromTheLines) {
    // Each single bit, both alternating patterns and the ends of the scale catch a
    // dropped, doubled or reversed bit.
    std::vector<int> codes = {0, 1, 2047, 2048, 2049, 0x555, 0xAAA, 4094, 4095};
    for (int k = 0; k < 12; ++k) codes.push_back(1 << k);
    const std::uint8_t fields[] = {3, 2, 1};
    FT_HANDLE h = OpenIndex(0);
    for (int g = 0; g < 3; ++g) {
        for (int d = 0; d < 3; ++d) {
            for (int code : codes) {
                ASSERT_EQ(Write(h, Frame(code, fields[g] | (fields[d] << 2))), 0u);
            }
        }
    }
    const auto dacs = Log("dac");
    ASSERT_EQ(dacs.size(), 9 * codes.size());
    std::size_t n = 0;
    for (int g = 0; g < 3; ++g) {
        for (int d = 0; d < 3; ++d) {
            for (int code : codes) {
                const QJsonObject& o = dacs[n++];
                SCOPED_TRACE(testing::Message() << "code " << code << " ig " << g << " id " << d);
                EXPECT_EQ(o.value("code").toInt(), code);
                EXPECT_EQ(o.value("ig").toInt(), g);
                EXPECT_EQ(o.value("id").toInt(), d);
                EXPECT_NEAR(o.value("volts").toDouble(), (code - 2048) * 0.0025, 1e-9);
                EXPECT_FALSE(o.contains("bits"));
            }
        }
    }
}

TEST_F(SimTest, VoltsAreWrittenExactlyWithAPoint) {
    const std::pair<int, const char*> cases[] = {{2048, "0.0"}, {2548, "1.25"},   {2049, "0.0025"}, {2047, "-0.0025"},
                                                 {0, "-5.12"},  {4095, "5.1175"}, {2448, "1.0"}};
    FT_HANDLE h = OpenIndex(0);
    for (const auto& [code, volts] : cases) {
        ClearLog();
        ASSERT_EQ(Write(h, Frame(code, 0x05)), 0u);
        const auto lines = RawLog();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[1].find(std::string("\"volts\":") + volts + ","), std::string::npos) << lines[1];
    }
}

TEST_F(SimTest, AFrameSplitOverSeveralWritesDecodesTheSame) {
    const std::vector<std::uint8_t> frame = Frame(0x9F4, 0x0F);
    FT_HANDLE h = OpenIndex(0);
    for (std::size_t i = 0; i < frame.size(); i += 5) {
        const std::vector<std::uint8_t> piece(frame.begin() + static_cast<long>(i),
                                              frame.begin() + static_cast<long>(std::min(i + 5, frame.size())));
        ASSERT_EQ(Write(h, piece), 0u);
    }
    const auto dacs = Log("dac");
    ASSERT_EQ(dacs.size(), 1u);
    EXPECT_EQ(dacs[0].value("code").toInt(), 0x9F4);
}

TEST_F(SimTest, DataIsSampledAtTheRisingClockEdge) {
    // Twelve clocks with data 1 at every rising edge, dropped to 0 while the clock is
    // high: a box that sampled late would read zeros.
    std::vector<std::uint8_t> bytes = {0x15, 0x05};
    for (int k = 0; k < 12; ++k) {
        bytes.push_back(0x25);  // data set while the clock is low
        bytes.push_back(0x65);  // rising edge
        bytes.push_back(0x45);  // data changes while the clock is high
        bytes.push_back(0x05);
    }
    bytes.push_back(0x15);
    FT_HANDLE h = OpenIndex(0);
    ASSERT_EQ(Write(h, bytes), 0u);
    const auto dacs = Log("dac");
    ASSERT_EQ(dacs.size(), 1u);
    EXPECT_EQ(dacs[0].value("code").toInt(), 4095);
}

TEST_F(SimTest, ClocksWhileSelectIsHighAreIgnored) {
    std::vector<std::uint8_t> bytes;
    for (int k = 0; k < 5; ++k) {
        bytes.push_back(0x35);  // select high, data 1
        bytes.push_back(0x75);  // clock rises with select high
    }
    std::vector<std::uint8_t> frame = Frame(0x123, 0x05);
    // End the word with a byte that raises select and the clock together: the clock
    // edge no longer counts, as select is already high.
    frame[25] = 0x05 | 0x20;
    frame[26] = 0x05 | 0x70;
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    FT_HANDLE h = OpenIndex(0);
    ASSERT_EQ(Write(h, bytes), 0u);
    const auto aborts = Log("dacabort");
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].value("bits").toInt(), 11);
    EXPECT_TRUE(Log("dac").empty());
}

// Builds a word of n clocks of the given bits, most significant first, ended by select.
std::vector<std::uint8_t> Word(unsigned bits, int n) {
    std::vector<std::uint8_t> bytes = {0x15, 0x05};
    for (int k = n - 1; k >= 0; --k) {
        const std::uint8_t data = ((bits >> k) & 1) ? 0x20 : 0;
        bytes.push_back(0x05 | data);
        bytes.push_back(0x45 | data);
    }
    bytes.push_back(0x55);
    return bytes;
}

TEST_F(SimTest, AWordCutShortIsNotLatchedAndALongOneKeepsItsLastTwelveBits) {
    FT_HANDLE h = OpenIndex(0);
    ASSERT_EQ(Write(h, Word(0x1F, 5)), 0u);
    EXPECT_TRUE(Log("dac").empty());
    const auto aborts = Log("dacabort");
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].value("bits").toInt(), 5);
    EXPECT_EQ(aborts[0].value("ig").toInt(), 2);

    ClearLog();
    ASSERT_EQ(Write(h, Word(0x1ABC, 13)), 0u);
    const auto dacs = Log("dac");
    ASSERT_EQ(dacs.size(), 1u);
    EXPECT_EQ(dacs[0].value("code").toInt(), 0xABC);
    EXPECT_EQ(dacs[0].value("bits").toInt(), 13);
}

TEST_F(SimTest, EachOpenStartsWithIdleLines) {
    // A frame cut after its select fell leaves the converter mid-word; the next open
    // must not carry those bits into its first word.
    FT_HANDLE h = OpenIndex(0);
    const std::vector<std::uint8_t> frame = Frame(0xFFF, 0x05);
    ASSERT_EQ(Write(h, std::vector<std::uint8_t>(frame.begin(), frame.begin() + 20)), 0u);
    ASSERT_EQ(Sim().Close(h), 0u);
    FT_HANDLE again = OpenIndex(0);
    ASSERT_EQ(Write(again, Frame(0x001, 0x05)), 0u);
    const auto dacs = Log("dac");
    ASSERT_EQ(dacs.size(), 1u);
    EXPECT_EQ(dacs[0].value("code").toInt(), 1);
    EXPECT_FALSE(dacs[0].contains("bits"));
}

}  // namespace
}  // namespace simtest
