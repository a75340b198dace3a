// The monitor's model: decodes every frame QLXBox writes, as the box does, and keeps what
// the monitor window shows: the last frame and what it did to the box, the write rate,
// and a fixed ring of 60 s of one-millisecond buckets, each holding the minimum and
// maximum converter code and ranges of the frames written in it.
#pragma once

#include "qlxbox/link/FrameTapM.h"
#include "wire/BoxLines.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qlxbox::windows {

// A stretch of time on the plot: the extremes of every frame written in it.
struct MonitorColumn {
    std::uint32_t Frames = 0;
    bool HasCode = false;  // the converter had latched a word by then
    int MinCode = 0;
    int MaxCode = 0;
    int MinIg = 0;  // range options as the lines select them; -1 no line set
    int MaxIg = 0;
    int MinId = 0;
    int MaxId = 0;
    // The state the last frame in it left, which the box holds until the next frame.
    int LastCode = -1;
    int LastIg = 0;
    int LastId = 0;
    bool Mismatch = false;  // a frame in it left the converter on a code the encoder did not mean
    // No frame in it, but an earlier frame had left the box holding LastCode, LastIg, LastId.
    bool Held = false;
};

class MonitorModel final : public link::FrameObserver {
public:
    static constexpr std::int64_t BucketMilliseconds = 1;
    static constexpr int RingBuckets = 60000;  // 60 s
    static constexpr std::int64_t LongestSpanMilliseconds = RingBuckets * BucketMilliseconds;
    static constexpr int ShownBytes = 64;  // a frame never holds more
    // Above this write rate the clock is read once every ClockStride frames only.
    static constexpr std::int64_t FastFramesPerMillisecond = 100;
    static constexpr int ClockStride = 64;

    MonitorModel();

    // The tap's call: stamps the frame with the event loop's clock and records it.
    void FrameWritten(const link::TappedFrame& frame) noexcept override;
    // Records one frame written at nowMs (the monotonic milliseconds of the event loop's
    // clock).
    void Record(const link::TappedFrame& frame, std::int64_t nowMs) noexcept;
    // Once per refresh of the window: updates the write rate and how often the clock is read.
    void Refresh(std::int64_t nowMs);
    // Fills out (its size is the number of columns) with the span ending at nowMs, oldest
    // first; spans beyond the ring are cut to it. The columns before the span's first frame
    // (all of them when none was written in it) are Held at what the box held then.
    void Columns(std::int64_t nowMs, std::int64_t spanMs, std::vector<MonitorColumn>& out) const;

    std::uint64_t Frames() const { return frames_; }
    const std::array<std::uint8_t, ShownBytes>& LastBytes() const { return lastBytes_; }
    int LastCount() const { return lastCount_; }  // bytes handed to the write, up to ShownBytes
    std::uint32_t LastWritten() const { return lastWritten_; }
    std::int32_t LastStatus() const { return lastStatus_; }
    std::int64_t LastFrameMilliseconds() const { return lastFrameMs_; }
    // The converter's output as the box holds it; -1 until a word latched.
    int Code() const { return code_; }
    int Ig() const { return ig_; }
    int Id() const { return id_; }
    int IntendedCode() const { return intended_; }
    bool LastMismatch() const { return lastMismatch_; }
    std::uint64_t Mismatches() const { return mismatches_; }
    // The box's code and the encoder's at the last frame that disagreed; -1 before any.
    int MismatchCode() const { return mismatchCode_; }
    int MismatchIntended() const { return mismatchIntended_; }
    double FramesPerSecond() const { return framesPerSecond_; }

private:
    struct Bucket {
        std::int64_t Ms = -1;
        std::uint32_t Frames = 0;
        std::int16_t MinCode = -1;  // -1: no code latched yet
        std::int16_t MaxCode = -1;
        std::int16_t LastCode = -1;
        std::int8_t MinIg = 0, MaxIg = 0, MinId = 0, MaxId = 0, LastIg = 0, LastId = 0;
        bool Mismatch = false;
        // What the box held before the bucket's first frame; EntryKnown false before any frame.
        bool EntryKnown = false;
        std::int16_t EntryCode = -1;
        std::int8_t EntryIg = -1, EntryId = -1;
    };

    qlxwire::BoxLines box_;
    std::vector<Bucket> ring_;  // RingBuckets entries, sized once
    std::int64_t currentMs_ = -1;
    Bucket* current_ = nullptr;  // the bucket of currentMs_
    std::array<std::uint8_t, ShownBytes> lastBytes_{};
    int lastCount_ = 0;
    std::uint32_t lastWritten_ = 0;
    std::int32_t lastStatus_ = 0;
    std::int64_t lastFrameMs_ = -1;
    std::uint64_t frames_ = 0;
    int code_ = -1;
    int ig_ = -1;
    int id_ = -1;
    int intended_ = -1;
    bool lastMismatch_ = false;
    std::uint64_t mismatches_ = 0;
    int mismatchCode_ = -1;
    int mismatchIntended_ = -1;

    std::int64_t clockMs_ = 0;
    int untilClock_ = 0;
    int stride_ = 1;
    std::int64_t refreshMs_ = -1;
    std::uint64_t refreshFrames_ = 0;
    std::int64_t rateMs_ = -1;
    std::uint64_t rateFrames_ = 0;
    double framesPerSecond_ = 0;
};

// "Ig 100 µA/V" and "Id 1000 µA/V" for a range option as the lines select it; "Ig -" when
// no line is set.
const char* IgRangeText(int option);
const char* IdRangeText(int option);

}  // namespace qlxbox::windows
