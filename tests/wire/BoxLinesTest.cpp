// The box-side decoder: whole runs of bytes decode exactly as the same bytes fed one at a
// time, over streams that hit every corner of the line protocol.
#include "wire/BoxLines.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using qlxwire::BoxLines;
using qlxwire::ConverterWord;

struct Decoded {
    std::vector<ConverterWord> words;
    std::vector<std::uint8_t> lines;  // after each chunk
};

void ExpectSame(const Decoded& a, const Decoded& b) {
    ASSERT_EQ(a.words.size(), b.words.size());
    for (std::size_t i = 0; i < a.words.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.words[i].code, b.words[i].code);
        EXPECT_EQ(a.words[i].bits, b.words[i].bits);
        EXPECT_EQ(a.words[i].latched, b.words[i].latched);
        EXPECT_EQ(a.words[i].ig, b.words[i].ig);
        EXPECT_EQ(a.words[i].id, b.words[i].id);
    }
    EXPECT_EQ(a.lines, b.lines);
}

// Feeds the stream in chunks of the given sizes (cycled), one way and the other.
Decoded ByBytes(const std::vector<std::uint8_t>& stream, const std::vector<std::size_t>& chunks) {
    Decoded out;
    BoxLines box;
    std::size_t at = 0, c = 0;
    while (at < stream.size()) {
        const std::size_t n = std::min(chunks[c++ % chunks.size()], stream.size() - at);
        for (std::size_t i = 0; i < n; ++i)
            if (const auto w = box.Feed(stream[at + i])) out.words.push_back(*w);
        at += n;
        out.lines.push_back(box.lines());
    }
    return out;
}

Decoded ByRuns(const std::vector<std::uint8_t>& stream, const std::vector<std::size_t>& chunks) {
    Decoded out;
    BoxLines box;
    std::size_t at = 0, c = 0;
    while (at < stream.size()) {
        const std::size_t n = std::min(chunks[c++ % chunks.size()], stream.size() - at);
        box.FeedBytes(stream.data() + at, n, [&](const ConverterWord& w) { out.words.push_back(w); });
        at += n;
        out.lines.push_back(box.lines());
    }
    return out;
}

TEST(BoxLines, RunsDecodeAsSingleBytesDo) {
    std::mt19937 random(20261221);
    // How often each line changes: from a clean protocol to noise.
    const double toggles[] = {0.02, 0.1, 0.5};
    const std::vector<std::vector<std::size_t>> chunkings = {{1}, {27}, {32}, {31, 33, 5}, {64, 1, 100}, {1000}};
    for (const double selectToggle : toggles) {
        for (const double clockToggle : toggles) {
            SCOPED_TRACE(testing::Message() << selectToggle << " " << clockToggle);
            std::bernoulli_distribution flipSelect(selectToggle), flipClock(clockToggle), coin(0.5);
            std::uniform_int_distribution<int> ranges(0, 15);
            std::vector<std::uint8_t> stream;
            std::uint8_t lines = BoxLines::Select;
            for (int i = 0; i < 5000; ++i) {
                if (flipSelect(random)) lines ^= BoxLines::Select;
                if (flipClock(random)) lines ^= BoxLines::Clock;
                lines = static_cast<std::uint8_t>((lines & ~BoxLines::Data) | (coin(random) ? BoxLines::Data : 0));
                if (i % 97 == 0) lines = static_cast<std::uint8_t>((lines & 0xF0) | ranges(random));
                stream.push_back(lines);
            }
            const Decoded reference = ByBytes(stream, {1});
            for (const auto& chunks : chunkings) {
                SCOPED_TRACE(chunks.front());
                ExpectSame(ByRuns(stream, chunks), ByBytes(stream, chunks));
                EXPECT_EQ(ByRuns(stream, chunks).words.size(), reference.words.size());
            }
        }
    }
}

TEST(BoxLines, WordsOfEveryLengthAndTheirEdgesAtRunBoundaries) {
    // One word of k clocks, select falling and the first clock rising in the same byte,
    // cut into runs at every place.
    for (int k = 0; k <= 40; ++k) {
        std::vector<std::uint8_t> stream = {0x55};  // idle, clock high
        stream.push_back(0x05);                     // select low, clock low
        for (int i = 0; i < k; ++i) {
            stream.push_back(static_cast<std::uint8_t>(0x45 | ((i % 3 == 0) ? 0x20 : 0)));
            stream.push_back(0x05);
        }
        stream.push_back(0x1A);  // select high: the word ends, other ranges
        stream.push_back(0x6A);  // select low and clock rising together: a word of one edge
        stream.push_back(0x1A);
        for (std::size_t cut = 1; cut <= stream.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << k << " cut " << cut);
            const Decoded a = ByRuns(stream, {cut});
            ExpectSame(a, ByBytes(stream, {cut}));
            ASSERT_EQ(a.words.size(), k > 0 ? 2u : 1u);
            const ConverterWord& last = a.words.back();
            EXPECT_EQ(last.bits, 1);
            EXPECT_EQ(last.code, 1);
            EXPECT_FALSE(last.latched);
            if (k > 0) {
                EXPECT_EQ(a.words[0].bits, k);
                EXPECT_EQ(a.words[0].latched, k >= 12);
                EXPECT_EQ(a.words[0].ig, 1);
                EXPECT_EQ(a.words[0].id, 1);
            }
        }
    }
}

// The 27 bytes QLXBox writes for a code and ranges, as its encoder lays them out.
std::vector<std::uint8_t> EncodedFrame(unsigned code, std::uint8_t ranges) {
    std::vector<std::uint8_t> f;
    std::uint8_t lines = static_cast<std::uint8_t>(ranges | BoxLines::Select);
    const auto data = [&](int k) {
        lines = static_cast<std::uint8_t>((lines & ~BoxLines::Data) | (((code >> k) & 1u) ? BoxLines::Data : 0));
    };
    f.push_back(lines);
    data(11);
    f.push_back(lines);
    lines &= static_cast<std::uint8_t>(~BoxLines::Select);
    f.push_back(lines);
    for (int k = 10; k >= 0; --k) {
        f.push_back(lines | BoxLines::Clock);
        data(k);
        f.push_back(lines);
    }
    f.push_back(lines | BoxLines::Clock);
    f.push_back(lines | BoxLines::Clock | BoxLines::Select);
    return f;
}

TEST(BoxLines, WholeFramesDecodeAsSingleBytesDoAfterAnyLineState) {
    // Written frames come as whole 27-byte runs; each follows a line state of its own
    // (idle, a word cut short, select low with the clock up), and each is also bent one
    // line in one byte at a time, so that nearly-frames meet the same decoder.
    const std::vector<std::vector<std::uint8_t>> befores = {
        {}, {0x5F}, {0x0A, 0x4A, 0x0A}, {0x05, 0x45, 0x25, 0x65, 0x15}, {0x40}, {0x1A, 0x00, 0x40}};
    std::mt19937 random(27);
    std::uniform_int_distribution<unsigned> codes(0, 4095);
    std::uniform_int_distribution<int> ranges(0, 15), high(0, 1);
    for (int round = 0; round < 24; ++round) {
        const unsigned code = round == 0 ? 0 : round == 1 ? 4095 : codes(random);
        std::vector<std::uint8_t> frame = EncodedFrame(code, static_cast<std::uint8_t>(ranges(random)));
        if (high(random))
            for (auto& b : frame) b |= 0x80;  // a line the box does not read
        const std::uint8_t lineBits[] = {BoxLines::Select, BoxLines::Clock, BoxLines::Data};
        std::vector<std::vector<std::uint8_t>> frames = {frame};
        for (std::size_t at = 0; at < frame.size(); ++at)
            for (const std::uint8_t line : lineBits) {
                frames.push_back(frame);
                frames.back()[at] ^= line;
            }
        for (const auto& before : befores) {
            for (std::size_t f = 0; f < frames.size(); ++f) {
                SCOPED_TRACE(testing::Message() << "code " << code << " before " << before.size() << " bent " << f);
                std::vector<std::uint8_t> stream = before;
                stream.insert(stream.end(), frames[f].begin(), frames[f].end());
                stream.insert(stream.end(), frame.begin(), frame.end());  // and a sound one after it
                const std::vector<std::size_t> chunks = {before.empty() ? 27 : before.size(), 27, 27};
                const Decoded a = ByRuns(stream, chunks);
                ExpectSame(a, ByBytes(stream, chunks));
                ASSERT_FALSE(a.words.empty());
                EXPECT_EQ(a.words.back().code, static_cast<int>(code));
                EXPECT_TRUE(a.words.back().latched);
            }
        }
    }
}

}  // namespace
