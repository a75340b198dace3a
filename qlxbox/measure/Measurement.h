// The measuring sequence: wait for the command road to go idle and the amplifiers to
// settle, read each meter N times, auto-range through the road, and report currents in
// amperes with the range each was read on. Runs in the event loop by callbacks: a
// measurement never blocks, and measurements run one at a time, in the order asked.
#pragma once

#include "platform/meter/Meter.h"
#include "qlxbox/measure/AutoRange.h"
#include "qlxbox/measure/MeasureResult.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace qlxbox::measure {

// The one command road, as a measurement needs it.
class MeasureRoad {
public:
    virtual ~MeasureRoad() = default;
    // No command is pending and the last frame's transmit queue is empty.
    virtual bool Idle() = 0;
    // The range option of the last frame written to the box (not a pending command's).
    virtual int RangeInForce(Amplifier amplifier) = 0;
    // Submits "IgRange = n" or "IdRange = n" as any command is submitted, with the source
    // "measure"; false when the gate was busy and the command was dropped.
    virtual bool SubmitRange(Amplifier amplifier, int option) = 0;
    // False while the ranges belong to someone else (a sweep holds the box): a reading
    // then keeps the ranges in force, auto-ranging or not.
    virtual bool MayChangeRanges() { return true; }
};

struct MeasureSettings {
    std::string readCommand = "READ?";
    int timeoutMs = platform::DefaultMeterTimeoutMs;  // for every wait: the road, a range change
    double fullScaleVolts = DefaultFullScaleVolts;
    int settleMs = 50;
    int average = 1;  // readings per meter
    bool autorange = true;
    int maxRangeChanges = DefaultMaxRangeChanges;  // per amplifier and measurement
};

enum class MeasureWhat { Both, Id, Ig };

class Measurement {
public:
    using Done = std::function<void(const MeasureResult&)>;

    explicit Measurement(MeasureRoad& road);
    ~Measurement();
    Measurement(const Measurement&) = delete;
    Measurement& operator=(const Measurement&) = delete;

    // Both take effect from the next measurement on; a running one keeps its meters alive.
    void SetSettings(const MeasureSettings& settings) { settings_ = settings; }
    void SetMeters(std::shared_ptr<platform::Meter> idMeter, std::shared_ptr<platform::Meter> igMeter);
    const MeasureSettings& Settings() const { return settings_; }
    // Those of the next measurement; null for an amplifier without one.
    const std::shared_ptr<platform::Meter>& IdMeter() const { return idMeter_; }
    const std::shared_ptr<platform::Meter>& IgMeter() const { return igMeter_; }

    // Queues a measurement; done runs from the event loop with its result. Both reads
    // the amplifiers that have a meter and fails only when neither has one; Id and Ig
    // fail when that amplifier has none. A failure never leaves a range half changed:
    // a range the road took stays in force.
    void Measure(MeasureWhat what, Done done);
    bool Busy() const { return running_ != nullptr; }

private:
    struct Job;
    void StartNext();
    void Finish(MeasureResult result);

    MeasureRoad& road_;
    MeasureSettings settings_;
    std::shared_ptr<platform::Meter> idMeter_;
    std::shared_ptr<platform::Meter> igMeter_;
    std::deque<std::pair<MeasureWhat, Done>> queue_;
    std::shared_ptr<Job> running_;
    std::shared_ptr<int> alive_ = std::make_shared<int>();
};

}  // namespace qlxbox::measure
