/*
 * Replays the frames sent to the box through a decoder and keeps a history compact enough to plot.
 * FrameWritten stamps each frame and hands it to Record, which updates the current state and folds
 * it into a time bucket in a fixed ring. Refresh, called periodically, derives the frame rate and
 * decides how often FrameWritten reads the clock. Columns then merges the buckets of a span into
 * as many columns as the caller's vector holds. A code of -1 means none latched throughout.
 */
#include "qlxbox/windows/MonitorM.h"

#include "platform/desktop/EventWait.h"
#include "qlxbox/measure/Ranges.h"
#include "wire/BoxLines.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace qlxbox::windows {

using link::TappedFrame;
using measure::Amplifier;
using measure::AmplifierName;
using measure::MicroampsPerVolt;
using measure::RangeOptions;

namespace {

constexpr std::int64_t RateWindowMilliseconds = 500;

// The second modulo keeps the index in range even for a negative time, where % alone gives a
// negative result: a quotient of -1 maps to the last slot.
std::size_t Slot(std::int64_t ms) {
    const std::int64_t n = MonitorModel::RingBuckets;
    return static_cast<std::size_t>(((ms / MonitorModel::BucketMilliseconds) % n + n) % n);
}

// The last frame's bytes, kept for the read-out: a frame is 27 bytes, and two
// overlapping fixed-size copies cost less than a call.
void CopyLast(const std::uint8_t* from, int n, std::uint8_t* to) {
    const auto size = static_cast<std::size_t>(n);
    // The last copy is aligned to the end and may overlap the ones before. For 27 bytes the copies
    // cover 0-15 and 11-26; for 40 they cover 0-15, 16-31 and 24-39. This reaches up to 64 bytes,
    // so ShownBytes must not exceed that.
    if (n >= 16) {
        std::memcpy(to, from, 16);
        if (n > 32) std::memcpy(to + 16, from + 16, 16);
        if (n > 48) std::memcpy(to + 32, from + 32, 16);
        std::memcpy(to + size - 16, from + size - 16, 16);
    } else {
        for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
    }
}

}  // namespace

MonitorModel::MonitorModel() : ring_(RingBuckets) {}

void MonitorModel::FrameWritten(const TappedFrame& frame) noexcept {
    // At millions of frames a second a clock read per frame would cost more than the
    // decoding; a stamp shared by 64 frames is still inside one bucket.
    if (--untilClock_ <= 0) {
        clockMs_ = platform::CurrentEventWaiter().nowMilliseconds();
        // With a stride of 1 the countdown expires on every frame, so each one gets its own clock
        // reading.
        untilClock_ = stride_;
    }
    Record(frame, clockMs_);
}

void MonitorModel::Record(const TappedFrame& frame, std::int64_t nowMs) noexcept {
    // The state is captured before this frame changes it. If the frame opens a bucket, these
    // values tell Columns what the box held beforehand.
    const bool entryKnown = frames_ > 0;
    const auto entryCode = static_cast<std::int16_t>(code_);
    const auto entryIg = static_cast<std::int8_t>(ig_);
    const auto entryId = static_cast<std::int8_t>(id_);
    // Feeds the bytes actually written, not the full Count, so a frame cut short leaves the
    // decoder where the box would be. If several words latch, the last one stands.
    box_.FeedBytes(frame.Bytes, frame.Written, [this](const qlxwire::ConverterWord& word) {
        if (word.latched) code_ = word.code;
    });
    const std::uint8_t lines = box_.lines();
    ig_ = qlxwire::IgOption(lines);
    id_ = qlxwire::IdOption(lines);
    intended_ = frame.Meaning.IntendedCode;
    // A negative intended code means there is nothing to compare. Otherwise a frame that latched
    // nothing is also caught, because code_ still holds the older value or -1.
    lastMismatch_ = intended_ >= 0 && code_ != intended_;
    if (lastMismatch_) {
        ++mismatches_;
        mismatchCode_ = code_;
        mismatchIntended_ = intended_;
    }

    lastCount_ = static_cast<int>(std::min<std::uint32_t>(frame.Count, ShownBytes));
    CopyLast(frame.Bytes, lastCount_, lastBytes_.data());
    lastWritten_ = frame.Written;
    lastStatus_ = frame.Status;
    lastFrameMs_ = nowMs;
    ++frames_;

    const auto code = static_cast<std::int16_t>(code_);
    const auto ig = static_cast<std::int8_t>(ig_);
    const auto id = static_cast<std::int8_t>(id_);
    const std::int64_t ms = nowMs - nowMs % BucketMilliseconds;
    // Thousands of frames fall into one bucket: its slot is looked up once.
    if (ms != currentMs_) {
        // current_ points into ring_, which is sized once in the constructor; resizing it later
        // would leave this pointer dangling.
        currentMs_ = ms;
        current_ = &ring_[Slot(ms)];
    }
    Bucket& b = *current_;
    b.LastCode = code;
    b.LastIg = ig;
    b.LastId = id;
    // A slot is reused each time the ring wraps, and its stamp shows whether the contents belong
    // to this period. The first frame of a new period overwrites the old values instead of merging
    // with them.
    if (b.Ms != ms) {
        b.Ms = ms;
        b.Frames = 1;
        b.MinCode = b.MaxCode = code;
        b.MinIg = b.MaxIg = ig;
        b.MinId = b.MaxId = id;
        b.Mismatch = lastMismatch_;
        b.EntryKnown = entryKnown;
        b.EntryCode = entryCode;
        b.EntryIg = entryIg;
        b.EntryId = entryId;
        return;
    }
    ++b.Frames;
    // Codes only grow from "none": once latched the converter always holds one.
    if (b.MinCode < 0 || code < b.MinCode) b.MinCode = code;
    // No test for "none" is needed here, since any real code is greater than -1. For the ranges, a
    // negative option takes part in the minimum like any other.
    if (code > b.MaxCode) b.MaxCode = code;
    b.MinIg = std::min(b.MinIg, ig);
    b.MaxIg = std::max(b.MaxIg, ig);
    b.MinId = std::min(b.MinId, id);
    b.MaxId = std::max(b.MaxId, id);
    b.Mismatch = b.Mismatch || lastMismatch_;
}

void MonitorModel::Refresh(std::int64_t nowMs) {
    // Requiring time to have passed avoids dividing by zero when two calls fall in the same
    // millisecond.
    if (refreshMs_ >= 0 && nowMs > refreshMs_) {
        const auto perMs = static_cast<std::int64_t>(frames_ - refreshFrames_) / (nowMs - refreshMs_);
        stride_ = perMs >= FastFramesPerMillisecond ? ClockStride : 1;
        // Makes a return to the slow stride take effect at once. With 40 frames still to count
        // down, a slow stream would otherwise give all of them an old stamp.
        untilClock_ = std::min(untilClock_, stride_);
    }
    if (refreshMs_ < 0 || nowMs > refreshMs_) {
        refreshMs_ = nowMs;
        refreshFrames_ = frames_;
    }

    if (rateMs_ < 0) {
        rateMs_ = nowMs;
        rateFrames_ = frames_;
    } else if (nowMs - rateMs_ >= RateWindowMilliseconds) {
        // Averages over the time really elapsed, which is at least the window: 600 frames in 500
        // ms give 1200 per second. The first call merely sets the starting point.
        framesPerSecond_ = static_cast<double>(frames_ - rateFrames_) * 1000.0 / static_cast<double>(nowMs - rateMs_);
        rateMs_ = nowMs;
        rateFrames_ = frames_;
    }
}

void MonitorModel::Columns(std::int64_t nowMs, std::int64_t spanMs, std::vector<MonitorColumn>& out) const {
    std::fill(out.begin(), out.end(), MonitorColumn{});
    if (out.empty() || spanMs <= 0) return;
    spanMs = std::min(spanMs, LongestSpanMilliseconds);
    const std::int64_t last = nowMs - nowMs % BucketMilliseconds;
    const std::int64_t buckets = spanMs / BucketMilliseconds;
    const auto columns = static_cast<std::int64_t>(out.size());
    // Slot and column advance step by step: no division per bucket.
    const std::int64_t first = last - (buckets - 1) * BucketMilliseconds;
    std::size_t slot = Slot(first);
    std::int64_t column = 0, carry = 0;
    const Bucket* firstWritten = nullptr;
    // Bucket i lands in column i * columns / buckets, rounded down. With 10 buckets and 4 columns,
    // buckets 0-2 go to column 0, 3-4 to 1, 5-7 to 2 and 8-9 to 3. With fewer buckets than columns
    // the inner loop can step several times, and the skipped columns stay empty.
    for (std::int64_t i = 0; i < buckets; ++i, carry += columns) {
        while (carry >= buckets) {
            carry -= buckets;
            ++column;
        }
        const std::int64_t ms = last - (buckets - 1 - i) * BucketMilliseconds;
        const Bucket& b = ring_[slot];
        if (++slot == ring_.size()) slot = 0;
        // A slot with another stamp holds data from an earlier turn of the ring, or none, and
        // counts as a period without frames.
        if (b.Ms != ms) continue;
        if (!firstWritten) firstWritten = &b;
        MonitorColumn& c = out[static_cast<std::size_t>(column)];
        if (c.Frames == 0) {
            c.MinIg = b.MinIg;
            c.MaxIg = b.MaxIg;
            c.MinId = b.MinId;
            c.MaxId = b.MaxId;
        } else {
            c.MinIg = std::min<int>(c.MinIg, b.MinIg);
            c.MaxIg = std::max<int>(c.MaxIg, b.MaxIg);
            c.MinId = std::min<int>(c.MinId, b.MinId);
            c.MaxId = std::max<int>(c.MaxId, b.MaxId);
        }
        c.Frames += b.Frames;
        c.LastCode = b.LastCode;
        c.LastIg = b.LastIg;
        c.LastId = b.LastId;
        // Codes are merged apart from the ranges because a bucket may have frames but no latched
        // code; its -1 must not become the column's minimum.
        if (b.MinCode >= 0) {
            c.MinCode = c.HasCode ? std::min<int>(c.MinCode, b.MinCode) : b.MinCode;
            c.MaxCode = c.HasCode ? std::max<int>(c.MaxCode, b.MaxCode) : b.MaxCode;
            c.HasCode = true;
        }
        c.Mismatch = c.Mismatch || b.Mismatch;
    }

    // Before the span's first frame the box held what the frame before it had left; with
    // no frame in the span, what the last frame left.
    bool known = false;
    int code = -1, ig = -1, id = -1;
    if (firstWritten) {
        known = firstWritten->EntryKnown;
        code = firstWritten->EntryCode;
        ig = firstWritten->EntryIg;
        id = firstWritten->EntryId;
    } else if (frames_ > 0 && lastFrameMs_ < first) {
        known = true;
        code = code_;
        ig = ig_;
        id = id_;
    }
    if (!known) return;
    // Fills just the columns ahead of the first one with frames. Later gaps are left unmarked, and
    // the plot bridges them by carrying the last values forward.
    for (MonitorColumn& c : out) {
        if (c.Frames > 0) break;
        c.Held = true;
        c.LastCode = code;
        c.LastIg = ig;
        c.LastId = id;
    }
}

namespace {

// "Ig 100 µA/V" for each option, made once from the ranges' table; "Ig -" for none.
const char* RangeText(Amplifier amplifier, int option) {
    struct Texts {
        std::array<std::string, RangeOptions> options;
        std::string none;
    };
    // Built on first use and unchanged afterwards, so the c_str pointers handed out stay valid for
    // as long as the program runs normally.
    static const std::array<Texts, 2> texts = [] {
        std::array<Texts, 2> made;
        for (const Amplifier a : {Amplifier::Ig, Amplifier::Id}) {
            Texts& t = made[a == Amplifier::Ig ? 0 : 1];
            // The literal is split after the two UTF-8 bytes of the micro sign because "A" is a
            // hex digit and would otherwise be read as part of the escape.
            for (int o = 0; o < RangeOptions; ++o)
                t.options[static_cast<std::size_t>(o)] = std::string(AmplifierName(a)) + ' ' +
                                                         std::to_string(MicroampsPerVolt(a, o)) +
                                                         " \xC2\xB5"
                                                         "A/V";
            t.none = std::string(AmplifierName(a)) + " -";
        }
        return made;
    }();
    const Texts& t = texts[amplifier == Amplifier::Ig ? 0 : 1];
    if (option < 0 || option >= RangeOptions) return t.none.c_str();
    return t.options[static_cast<std::size_t>(option)].c_str();
}

}  // namespace

const char* IgRangeText(int option) { return RangeText(Amplifier::Ig, option); }

const char* IdRangeText(int option) { return RangeText(Amplifier::Id, option); }

}  // namespace qlxbox::windows
