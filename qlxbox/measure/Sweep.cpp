/*
 * Drives a sweep as a chain of callbacks. Start checks the request and fills the state,
 * WaitForGate takes the box once no command is pending, and Begin connects the outer source.
 * NextCurve and NextPoint then call each other until the points run out, a stop was asked or
 * something fails. Every such way out goes through Finish, which restores the box, sends the outer
 * source's end commands and calls OnEnd. Callbacks carry the generation they were made in; Start
 * and Finish both advance it, so an answer that comes late finds itself stale and does nothing.
 */
#include "qlxbox/measure/Sweep.h"

#include <QEventLoop>
#include <QLocale>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace qlxbox::measure {

using core::SweepSetup;

namespace {

// How often a sweep that waits for a pending command looks at the gate again.
constexpr int GateLookMs = 5;
// A last step shorter than this share of the step is rounding, not a point of its own.
constexpr double StepSlack = 1e-9;

std::string VoltsText(double volts) {
    return QString::number(volts, 'g', QLocale::FloatingPointShortest).toStdString();
}

}  // namespace

// Counts the steps as |stop - start| / |step| and computes each point from its index. From 0 to 1
// by 0.3 that is 3.33 steps: 0, 0.3, 0.6 and 0.9, then 1 as a shorter last step. By 0.25 it is
// exactly 4, and the fifth point is overwritten with stop. Equal start and stop give a single
// point.
std::vector<double> SweepVoltages(const SweepSetup& setup) {
    std::vector<double> points;
    const double size = std::fabs(setup.VdStep);
    // Written as !(size > 0) so that a NaN step fails as well as 0.
    if (!(size > 0) || !std::isfinite(size) || !std::isfinite(setup.VdStart) || !std::isfinite(setup.VdStop))
        return points;
    const double span = setup.VdStop - setup.VdStart;
    const double step = span < 0 ? -size : size;
    const double steps = std::fabs(span) / size;
    // Must come before the cast to long and the loop, which a tiny step would otherwise flood with
    // points.
    if (steps > MaxSweepPoints) return points;
    // Each point from the start, never by adding up steps: no drift over a long sweep.
    const auto whole = static_cast<long>(std::floor(steps + StepSlack));
    // On a nanovolt grid, so that 3 × 0.1 is 0.3 and not 0.30000000000000004.
    for (long i = 0; i <= whole; ++i)
        points.push_back(std::round((setup.VdStart + static_cast<double>(i) * step) * 1e9) / 1e9);
    // The last point is stop itself, not start + n * step a rounding away from it.
    if (steps - static_cast<double>(whole) > StepSlack) points.push_back(setup.VdStop);
    else points.back() = setup.VdStop;
    if (setup.ThereAndBack && points.size() > 1) {
        // Starts below the last point, so the turning point is not doubled: 0, 0.5, 1 becomes 0,
        // 0.5, 1, 0.5, 0.
        for (std::size_t i = points.size() - 1; i-- > 0;) points.push_back(points[i]);
    }
    return points;
}

// The search goes on in the pattern behind each placeholder, so inserted text is not searched
// again. A pattern without a placeholder comes back unchanged.
std::string OuterCommandText(const std::string& pattern, double value) {
    static const std::string placeholder = "{value}";
    const std::string text = VoltsText(value);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = pattern.find(placeholder, from)) != std::string::npos; from = at + placeholder.size())
        out += pattern.substr(from, at - from) + text;
    return out + pattern.substr(from);
}

// The measurement gets the sweep itself as its road, so its range changes arrive at SubmitRange
// below and not at a gate the sweep has closed.
Sweep::Sweep(SweepRoad& road) : road_(road), measurement_(*this) {}

// alive_ is the last member and so is destroyed first; callbacks that outlive the sweep fail to
// lock it and return before touching a member.
Sweep::~Sweep() = default;

// Frozen by Finish, so the time spent restoring the box and sending end commands does not count.
double Sweep::ElapsedSeconds() const {
    if (running_) return static_cast<double>(clock_.elapsed()) / 1000.0;
    return endSeconds_;
}

bool Sweep::Idle() { return road_.Idle(); }

int Sweep::RangeInForce(Amplifier amplifier) { return road_.RangeInForce(amplifier); }

bool Sweep::SubmitRange(Amplifier amplifier, int option) {
    // A reading still under way after the sweep ended changes nothing on the box.
    if (!holding_) return false;
    const std::string failure = road_.ApplyRange(amplifier, option);
    return failure.empty();
}

// All checks come before the first member is written, so a refused Start leaves the results of the
// previous sweep readable.
std::string Sweep::Start(const SweepSetup& setup, const SweepMeters& meters, std::shared_ptr<platform::Meter> outer) {
    if (running_) return "a sweep is running";
    const std::vector<double> voltages = SweepVoltages(setup);
    if (voltages.empty()) {
        return std::fabs(setup.VdStep) > 0 ? "the sweep has more than " + std::to_string(MaxSweepPoints) + " points"
                                           : "the step must not be 0";
    }
    const bool outerLoop = !setup.OuterAddress.empty() || !setup.OuterValues.empty();
    if (outerLoop && setup.OuterValues.empty()) return "the outer source has no values";
    if (outerLoop && (setup.OuterAddress.empty() || !outer)) return "the outer source has no address";
    const std::size_t curves = outerLoop ? setup.OuterValues.size() : 1;
    // Needed besides the limit in SweepVoltages, which counts one way and one curve only: 1001
    // voltages for each of 100 outer values make 100100 points and are refused here.
    if (voltages.size() * curves > static_cast<std::size_t>(MaxSweepPoints))
        return "the sweep has more than " + std::to_string(MaxSweepPoints) + " points";
    if (!meters.Id && !meters.Ig) return "no meter is configured";
    // The smallest and largest point, not start and stop, because a downward sweep would hand the
    // limits over in reverse.
    const auto [low, high] = std::minmax_element(voltages.begin(), voltages.end());
    if (!road_.VoltsAllowed(*low, *high))
        return "the sweep from " + VoltsText(*low) + " V to " + VoltsText(*high) +
               " V goes beyond the drain-voltage limit";
    if (const std::string refusal = road_.Refusal(); !refusal.empty()) return refusal;

    setup_ = setup;
    meters_ = meters;
    outer_ = outerLoop ? std::move(outer) : nullptr;
    outerIdentity_.clear();
    voltages_ = voltages;
    total_ = static_cast<int>(voltages.size() * curves);
    points_.clear();
    curve_ = 0;
    next_ = 0;
    stopAsked_ = false;
    outerStarted_ = false;
    end_ = SweepEnd::None;
    error_.clear();
    endSeconds_ = 0;
    running_ = true;
    // Cuts off callbacks still under way from an earlier sweep.
    ++generation_;
    clock_.start();

    MeasureSettings settings = meters.Settings;
    settings.settleMs = std::max(0, setup.SettleMs);
    settings.average = std::max(1, setup.Average);
    settings.autorange = setup.Autorange;
    measurement_.SetSettings(settings);
    measurement_.SetMeters(meters.Id, meters.Ig);
    // With nothing pending this takes the box before Start returns; only the first frame waits for
    // the event loop.
    WaitForGate(0);
    return {};
}

void Sweep::WaitForGate(int waitedMs) {
    if (!running_) return;
    if (road_.CommandPending()) {
        // The wait is counted in looks, not read from a clock: a time-out of 12 ms is noticed at
        // the look that counts 15.
        if (waitedMs >= meters_.Settings.timeoutMs) {
            return Finish(SweepEnd::Failed, "a command stayed pending for " + std::to_string(waitedMs) + " ms");
        }
        QTimer::singleShot(GateLookMs, [this, alive = std::weak_ptr<int>(alive_), generation = generation_, waitedMs] {
            if (alive.lock() && !Stale(generation)) WaitForGate(waitedMs + GateLookMs);
        });
        return;
    }
    // Asked again because the answer may have changed since Start while a command was pending.
    if (const std::string refusal = road_.Refusal(); !refusal.empty()) return Finish(SweepEnd::Failed, refusal);
    // Read after the pending command is done and before the box is taken, so Finish goes back to
    // what that command left.
    before_ = road_.Setting();
    road_.Take();
    holding_ = true;
    // The first frame goes out from the event loop, not from inside Start.
    QTimer::singleShot(0, [this, alive = std::weak_ptr<int>(alive_), generation = generation_] {
        if (alive.lock() && !Stale(generation)) Begin();
    });
}

void Sweep::Begin() {
    if (!outer_) return NextCurve();
    const int generation = generation_;
    outer_->connect([this, alive = std::weak_ptr<int>(alive_), generation](const platform::MeterAnswer& answer) {
        if (!alive.lock() || Stale(generation)) return;
        if (!answer.ok) return Finish(SweepEnd::Failed, "outer source " + answer.error);
        outerIdentity_ = answer.text;
        // Set before the start commands go out: if one of them fails, or a stop comes in between,
        // Finish still sends the end commands. A source that never connected gets none.
        outerStarted_ = true;
        SendOuter(setup_.OuterStartCommands, [this] { NextCurve(); });
    });
}

// Sends the lines one at a time, each only after the answer to the one before, and then calls
// then. The first failure ends the sweep and the remaining lines are not sent.
void Sweep::SendOuter(std::vector<std::string> lines, std::function<void()> then) {
    if (lines.empty()) return then();
    const std::string line = lines.front();
    lines.erase(lines.begin());
    const int generation = generation_;
    outer_->send(line, [this, alive = std::weak_ptr<int>(alive_), generation, lines = std::move(lines),
                        then = std::move(then)](const platform::MeterAnswer& answer) mutable {
        if (!alive.lock() || Stale(generation)) return;
        if (!answer.ok) return Finish(SweepEnd::Failed, "outer source " + answer.error);
        SendOuter(std::move(lines), std::move(then));
    });
}

// Entered once at the start and again after each full pass, with curve_ already advanced. Without
// an outer source there is one curve, and the second entry finishes the sweep.
void Sweep::NextCurve() {
    if (stopAsked_) return Finish(SweepEnd::Stopped, {});
    const std::size_t curves = outer_ ? setup_.OuterValues.size() : 1;
    if (static_cast<std::size_t>(curve_) >= curves) return Finish(SweepEnd::Finished, {});
    next_ = 0;
    if (!outer_) return NextPoint();
    SendOuter({OuterCommandText(setup_.OuterCommand, setup_.OuterValues[static_cast<std::size_t>(curve_)])},
              [this] { NextPoint(); });
}

void Sweep::NextPoint() {
    // Checked before the end of the pass, so a stop asked during the very last point still ends as
    // Stopped, with all points read.
    if (stopAsked_) return Finish(SweepEnd::Stopped, {});
    if (next_ >= voltages_.size()) {
        ++curve_;
        return NextCurve();
    }
    const double volts = voltages_[next_];
    const int generation = generation_;
    // Sends the frame and waits for the chip, pumping events: the sweep may end meanwhile.
    const std::string failure = road_.ApplyVolts(volts);
    if (Stale(generation)) return;
    if (!failure.empty())
        return Finish(SweepEnd::Failed, "the box did not take VdVolts = " + VoltsText(volts) + ": " + failure);
    SweepPoint point;
    point.Index = static_cast<int>(points_.size()) + 1;
    point.Curve = curve_;
    point.HasOuter = outer_ != nullptr;
    if (outer_) point.Outer = setup_.OuterValues[static_cast<std::size_t>(curve_)];
    point.VdSet = volts;
    // Read before the measurement, which may send further frames to change a range.
    point.VdWire = road_.WireVolts();
    measurement_.Measure(MeasureWhat::Both, [this, alive = std::weak_ptr<int>(alive_), generation,
                                             point](const MeasureResult& result) mutable {
        if (!alive.lock() || Stale(generation)) return;
        if (!result.ok) return Finish(SweepEnd::Failed, result.error);
        point.Reading = result;
        point.Seconds = static_cast<double>(clock_.elapsed()) / 1000.0;
        // Stored before OnPoint runs, so a handler already finds it in Points(). The handler may
        // also end the sweep, hence the second Stale check.
        points_.push_back(point);
        ++next_;
        if (OnPoint) OnPoint(points_.back());
        if (Stale(generation)) return;
        NextPoint();
    });
}

// Only leaves a mark while the box is held; NextCurve and NextPoint act on it.
void Sweep::Stop() {
    if (!running_) return;
    stopAsked_ = true;
    // Before the box was taken nothing waits on a point: end at once.
    if (!holding_) Finish(SweepEnd::Stopped, {});
}

// Runs once per sweep, as later calls find running_ false. Both running_ and generation_ change
// before Restore, so that callbacks arriving from then on are stale.
void Sweep::Finish(SweepEnd end, const std::string& error) {
    if (!running_) return;
    running_ = false;
    ++generation_;
    endSeconds_ = static_cast<double>(clock_.elapsed()) / 1000.0;
    end_ = end;
    error_ = error;
    if (holding_) {
        // The box first: the device under test goes back to where the user left it.
        const std::string failure = road_.Restore(before_);
        holding_ = false;
        road_.Release();
        if (!failure.empty()) {
            if (!error_.empty()) error_ += "; ";
            error_ += "the box did not take the settings from before the sweep: " + failure;
            end_ = end == SweepEnd::Closed ? end : SweepEnd::Failed;
        }
    }
    if (!outerStarted_ || setup_.OuterEndCommands.empty()) {
        if (OnEnd) OnEnd();
        return;
    }
    outerStarted_ = false;
    // Every end command is sent, whatever became of the one before.
    auto lines = std::make_shared<std::vector<std::string>>(setup_.OuterEndCommands);
    auto sendNext = std::make_shared<std::function<void()>>();
    *sendNext = [this, alive = std::weak_ptr<int>(alive_), lines, weakNext = std::weak_ptr(sendNext)] {
        // Stale would be true here throughout, since running_ is already false; only alive_ can
        // tell whether to go on.
        if (!alive.lock()) return;
        if (lines->empty()) {
            endSending_ = nullptr;
            if (OnEnd) OnEnd();
            return;
        }
        const std::string line = lines->front();
        lines->erase(lines->begin());
        outer_->send(line, [this, alive, lines, weakNext](const platform::MeterAnswer& answer) {
            if (!alive.lock()) return;
            if (!answer.ok) {
                if (!error_.empty()) error_ += "; ";
                error_ += "outer source end command: " + answer.error;
                if (end_ != SweepEnd::Closed) end_ = SweepEnd::Failed;
            }
            // The function holds itself only weakly, or it would never be freed. This lock keeps
            // it alive while it runs, because its last call clears endSending_.
            if (const auto next = weakNext.lock()) (*next)();
        });
    };
    // Set before the first call, as the function clears it when done; the other way round an
    // immediate answer would leave it set and EndNow waiting.
    endSending_ = sendNext;
    (*sendNext)();
}

// If the sweep had already ended and its end commands are still going out, Finish does nothing and
// the wait below covers the rest.
void Sweep::EndNow() {
    Finish(SweepEnd::Closed, {});
    if (!endSending_) return;
    QEventLoop loop;
    const int lines = static_cast<int>(setup_.OuterEndCommands.size());
    // One time-out per end command and one to spare: 2 commands at 2000 ms give at most 6000 ms.
    QTimer::singleShot(meters_.Settings.timeoutMs * (lines + 1), &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
        if (!endSending_) loop.quit();
    });
    poll.start(GateLookMs);
    loop.exec();
}

}  // namespace qlxbox::measure
