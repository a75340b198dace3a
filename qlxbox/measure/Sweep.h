// The I-V sweep: steps the drain voltage through its points, one frame each through the
// command road, reads the currents at each point as a measurement does, and optionally
// repeats the whole for each value of an outer instrument (a gate supply). It runs in the
// event loop by callbacks; Stop takes effect once the point under way is read. While it
// runs it owns the box; however it ends, the drain voltage and the ranges go back to
// their values from before, and the outer instrument gets its end commands.
#pragma once

#include "platform/meter/Meter.h"
#include "qlxbox/core/SweepSetup.h"
#include "qlxbox/measure/Measurement.h"

#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qlxbox::measure {

struct BoxSetting {
    int IgRange = 0;
    int IdRange = 0;
    double VdVolts = 0.0;
};

// The box as a sweep drives it.
class SweepRoad {
public:
    virtual ~SweepRoad() = default;
    // Why the box cannot be taken now (the exerciser runs, the pump was aborted); empty
    // when it can.
    virtual std::string Refusal() = 0;
    // A command is pending: the sweep waits for it before it takes the box.
    virtual bool CommandPending() = 0;
    // From Take to Release, commands from elsewhere are dropped as the busy gate drops them.
    virtual void Take() = 0;
    virtual void Release() = 0;
    // The settings in force: before a sweep, those to go back to.
    virtual BoxSetting Setting() = 0;
    // Each applies one setting through the command road (read-out, frame, log): empty
    // when the box took the frame in full, otherwise why not.
    virtual std::string ApplyVolts(double volts) = 0;
    virtual std::string ApplyRange(Amplifier amplifier, int option) = 0;
    virtual std::string Restore(const BoxSetting& setting) = 0;
    // The last frame's transmit queue is empty.
    virtual bool Idle() = 0;
    virtual int RangeInForce(Amplifier amplifier) = 0;
    // The drain voltage the box puts out for the last frame it took.
    virtual double WireVolts() = 0;
    // Whether the drain voltage may run from `from` to `to` (the protection limit).
    virtual bool VoltsAllowed(double from, double to) = 0;
};

// The drain voltages of one pass, start to stop (stop included), and back to start when
// asked, the turning point once. The step's size is |step|, its sign that of stop - start;
// the last step up to stop may be shorter. Empty for a step of 0 or not a number.
std::vector<double> SweepVoltages(const core::SweepSetup& setup);
// "VOLT {value}" with 1.5 gives "VOLT 1.5": every "{value}" replaced by the shortest text
// that reads back as the value, with a point.
std::string OuterCommandText(const std::string& pattern, double value);

constexpr int MaxSweepPoints = 100000;

struct SweepPoint {
    int Index = 0;  // 1, 2, ... in the order measured
    int Curve = 0;  // the outer value's index; 0 without an outer loop
    bool HasOuter = false;
    double Outer = 0.0;
    double Seconds = 0.0;  // since the start
    double VdSet = 0.0;
    double VdWire = 0.0;
    MeasureResult Reading;
};

enum class SweepEnd { None, Finished, Stopped, Failed, Closed };

struct SweepMeters {
    std::shared_ptr<platform::Meter> Id;
    std::shared_ptr<platform::Meter> Ig;
    MeasureSettings Settings;  // read command, time-out, full scale; the sweep sets the rest
};

class Sweep final : private MeasureRoad {
public:
    explicit Sweep(SweepRoad& road);
    ~Sweep() override;
    Sweep(const Sweep&) = delete;
    Sweep& operator=(const Sweep&) = delete;

    // Each point as it is read, and the end however it came.
    std::function<void(const SweepPoint&)> OnPoint;
    std::function<void()> OnEnd;

    // Starts a sweep; empty when it started, otherwise why not (nothing was changed then).
    // outer is the instrument at setup.OuterAddress, null without an outer loop.
    std::string Start(const core::SweepSetup& setup, const SweepMeters& meters, std::shared_ptr<platform::Meter> outer);
    // Ends the sweep once the point under way is read.
    void Stop();
    // The program is closing: ends the sweep now, restores the box and sends the end
    // commands, waiting for them in the event loop within the meters' time-out.
    void EndNow();

    bool Running() const { return running_; }
    const core::SweepSetup& Setup() const { return setup_; }
    const std::vector<SweepPoint>& Points() const { return points_; }
    int TotalPoints() const { return total_; }
    double ElapsedSeconds() const;
    SweepEnd End() const { return end_; }
    // Why a sweep failed, naming the instrument; also a restore that failed.
    const std::string& Error() const { return error_; }
    const BoxSetting& Before() const { return before_; }
    const std::string& OuterIdentity() const { return outerIdentity_; }

private:
    // What the sweep's own readings see: the road idle, ranges applied past the gate the
    // sweep holds.
    bool Idle() override;
    int RangeInForce(Amplifier amplifier) override;
    bool SubmitRange(Amplifier amplifier, int option) override;

    void WaitForGate(int waitedMs);
    void Begin();
    void SendOuter(std::vector<std::string> lines, std::function<void()> then);
    void NextCurve();
    void NextPoint();
    void Read();
    void Finish(SweepEnd end, const std::string& error);
    bool Stale(int generation) const { return generation != generation_ || !running_; }

    SweepRoad& road_;
    Measurement measurement_;
    core::SweepSetup setup_;
    SweepMeters meters_;
    std::shared_ptr<platform::Meter> outer_;
    std::string outerIdentity_;
    std::vector<double> voltages_;
    std::vector<SweepPoint> points_;
    BoxSetting before_;
    QElapsedTimer clock_;
    double endSeconds_ = 0;
    int total_ = 0;
    int curve_ = 0;
    std::size_t next_ = 0;
    bool running_ = false;
    bool holding_ = false;
    bool stopAsked_ = false;
    bool outerStarted_ = false;
    int generation_ = 0;
    SweepEnd end_ = SweepEnd::None;
    std::string error_;
    // Sends the outer source's end commands one after the other; null once all were sent.
    std::shared_ptr<std::function<void()>> endSending_;
    std::shared_ptr<int> alive_ = std::make_shared<int>();
};

}  // namespace qlxbox::measure
