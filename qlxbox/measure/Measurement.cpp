/*
 * Runs measurements one at a time from a queue, without blocking the event loop. Each request
 * becomes a job that waits for an idle road, lets the box settle, samples its meters in turn and
 * then decides on range changes. If a range changes, the job goes back to waiting and reads just
 * those amplifiers again; otherwise it hands its result to the owner, which answers and starts the
 * next request. The owner keeps the running job alive, and timers and meter callbacks hold it
 * weakly, so they do nothing once it is gone.
 */
#include "qlxbox/measure/Measurement.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cmath>
#include <vector>

namespace qlxbox::measure {

namespace {

// How often an unfinished wait looks at the road again.
constexpr int RoadLookMs = 1;
// Readings taken again because the range changed under them, before giving up.
constexpr int MaxRereads = 3;

// StartNext and Start rely on this order when they fill the channels: Id is 0, Ig is 1.
std::size_t Index(Amplifier amplifier) { return amplifier == Amplifier::Id ? 0 : 1; }

}  // namespace

// The state of one measurement. Each step either calls the next or arranges a callback for it, and
// every path ends in Succeed or Fail, after which no further step may be started.
struct Measurement::Job : std::enable_shared_from_this<Job> {
    // The samples and the over flag start afresh with each reading, while rangeChanges, lastStep
    // and rereads last for the whole job, which is what bounds the number of passes.
    struct Channel {
        Amplifier amplifier = Amplifier::Id;
        bool wanted = false;
        std::shared_ptr<platform::Meter> meter;
        AmplifierResult result;
        RangeStep lastStep = RangeStep::None;
        std::vector<double> samples;
        bool over = false;
        int rangeBefore = 0;
        int rereads = 0;
    };

    Measurement* owner = nullptr;
    MeasureRoad* road = nullptr;
    MeasureSettings settings;
    MeasureWhat what = MeasureWhat::Both;
    Done done;
    Channel channels[2];
    std::vector<Amplifier> toRead;  // the amplifiers still to read in this pass
    std::vector<Amplifier> readInPass;

    Channel& Of(Amplifier amplifier) { return channels[Index(amplifier)]; }

    // Runs f on the job after ms milliseconds. The timer holds a weak pointer, so it neither keeps
    // a finished job alive nor touches a deleted one.
    template <typename F>
    void After(int ms, F f) {
        QTimer::singleShot(ms, [weak = weak_from_this(), f = std::move(f)]() mutable {
            if (const auto self = weak.lock()) f(*self);
        });
    }

    // An amplifier is read only if it is both asked for and has a meter. Measuring both with one
    // meter configured therefore goes ahead on that one; it fails only when nothing is left to
    // read.
    void Start() {
        channels[0].amplifier = Amplifier::Id;
        channels[1].amplifier = Amplifier::Ig;
        channels[0].wanted = what != MeasureWhat::Ig;
        channels[1].wanted = what != MeasureWhat::Id;
        for (Channel& c : channels) {
            if (!c.wanted || !c.meter) continue;
            toRead.push_back(c.amplifier);
        }
        if (toRead.empty()) {
            if (what == MeasureWhat::Both) return Fail("no meter is configured");
            return Fail(std::string("no ") + AmplifierName(what == MeasureWhat::Id ? Amplifier::Id : Amplifier::Ig) +
                        " meter is configured");
        }
        WaitIdleThen([](Job& job) { job.Settle(); });
    }

    // Until the road is idle, within the time-out.
    template <typename F>
    void WaitIdleThen(F then) {
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        Look(std::move(clock), std::move(then));
    }

    // Idle is tested before the clock, so a road that is free on the first look passes even with a
    // time-out of 0. The clock is shared by all the looks and measures the whole wait.
    template <typename F>
    void Look(std::shared_ptr<QElapsedTimer> clock, F then) {
        if (road->Idle()) return then(*this);
        if (clock->elapsed() >= settings.timeoutMs) {
            return Fail("the command road stayed busy for " + std::to_string(settings.timeoutMs) + " ms");
        }
        After(RoadLookMs, [clock, then](Job& job) mutable { job.Look(std::move(clock), std::move(then)); });
    }

    void Settle() {
        if (settings.settleMs <= 0) return ReadNext();
        After(settings.settleMs, [](Job& job) { job.ReadNext(); });
    }

    // Starts the reading of the front amplifier, or evaluates the pass when none is left. The
    // range is noted before the first sample so that Sampled can tell whether it moved.
    void ReadNext() {
        if (toRead.empty()) return Evaluate();
        Channel& c = Of(toRead.front());
        c.rangeBefore = road->RangeInForce(c.amplifier);
        c.samples.clear();
        c.over = false;
        ReadSample(c.amplifier);
    }

    void ReadSample(Amplifier amplifier) {
        Channel& c = Of(amplifier);
        platform::QueryNumber(*c.meter, settings.readCommand,
                              [weak = weak_from_this(), amplifier](const platform::MeterReading& reading) {
                                  if (const auto self = weak.lock()) self->Sampled(amplifier, reading);
                              });
    }

    // Takes one sample and asks for the next until the average is complete. Any meter error ends
    // the whole measurement, also when the other amplifier was already read.
    void Sampled(Amplifier amplifier, const platform::MeterReading& reading) {
        if (!reading.ok) return Fail(reading.error);
        Channel& c = Of(amplifier);
        const double volts = reading.number.value;
        // One bad sample marks the whole reading, and later good ones do not clear the mark.
        if (!reading.number.valid() || IsOverRange(volts, settings.fullScaleVolts)) c.over = true;
        c.samples.push_back(volts);
        if (static_cast<int>(c.samples.size()) < std::max(1, settings.average)) return ReadSample(amplifier);
        // A range that changed while the samples were taken (a command from elsewhere)
        // makes them a mix of two ranges: read again once the road is idle.
        if (!road->Idle() || road->RangeInForce(amplifier) != c.rangeBefore) {
            // The count is not reset between passes: three rereads are allowed per amplifier and
            // job, and the fourth disturbance fails.
            if (++c.rereads > MaxRereads) {
                return Fail(std::string("the ") + AmplifierName(amplifier) + " range kept changing while it was read");
            }
            // The amplifier is still at the front of toRead, so ReadNext drops its samples and
            // reads it again.
            return WaitIdleThen([](Job& job) { job.Settle(); });
        }
        Summarize(c);
        readInPass.push_back(amplifier);
        toRead.erase(toRead.begin());
        ReadNext();
    }

    // Turns the samples into mean, spread and current. Samples of 1.0 and 1.2 V give a mean of 1.1
    // V, squares of 0.02 and a spread of about 0.141 V. The step count in the result is left as it
    // is.
    void Summarize(Channel& c) {
        AmplifierResult& r = c.result;
        r.present = true;
        r.range = c.rangeBefore;
        r.samples = static_cast<int>(c.samples.size());
        r.over = c.over;
        double sum = 0;
        // Zero stands for no overload, which works because an overload value is huge or not
        // finite. With several, the last one is reported.
        double overload = 0;
        for (double v : c.samples) {
            sum += v;
            if (std::abs(v) >= platform::ScpiOverloadValue || !std::isfinite(v)) overload = v;
        }
        const double n = static_cast<double>(c.samples.size());
        const double mean = sum / n;
        double squares = 0;
        for (double v : c.samples) squares += (v - mean) * (v - mean);
        // An overload has no mean worth giving: the volts say what the meter said.
        r.volts = overload != 0 ? overload : mean;
        // A single sample has no spread, and dividing by n - 1 would divide by zero, so it is
        // given as 0.
        r.voltsSpread = overload != 0 ? NAN : (c.samples.size() > 1 ? std::sqrt(squares / (n - 1)) : 0.0);
        const double perVolt = AmperesPerVolt(c.amplifier, r.range);
        r.amperes = r.over ? NAN : CurrentAmperes(c.amplifier, r.range, mean);
        r.amperesSpread = r.over ? NAN : r.voltsSpread * perVolt;
    }

    // A NaN sample never wins the comparison and so leaves the peak as it was; the over flag
    // covers that case.
    double Peak(const Channel& c) const {
        double peak = 0;
        for (double v : c.samples) peak = std::max(peak, std::abs(v));
        return peak;
    }

    // Decides only after every amplifier of the pass has been read. Where ranges may not be
    // changed, the results stand as read, over range or not.
    void Evaluate() {
        std::vector<std::pair<Amplifier, int>> changes;
        if (settings.autorange && road->MayChangeRanges()) {
            for (Amplifier amplifier : readInPass) {
                Channel& c = Of(amplifier);
                RangeSituation s;
                s.option = c.result.range;
                s.peakVolts = Peak(c);
                s.over = c.result.over;
                s.fullScaleVolts = settings.fullScaleVolts;
                s.changesMade = c.result.rangeChanges;
                s.maxChanges = settings.maxRangeChanges;
                s.lastStep = c.lastStep;
                const RangeDecision decision = DecideRange(s);
                if (decision.step == RangeStep::None) continue;
                c.lastStep = decision.step;
                ++c.result.rangeChanges;
                changes.emplace_back(amplifier, decision.option);
            }
        }
        // Emptied so that the next pass judges only the amplifiers it read again; the others keep
        // the result they have.
        readInPass.clear();
        if (changes.empty()) return Succeed();
        for (const auto& change : changes) toRead.push_back(change.first);
        ApplyChanges(std::move(changes));
    }

    // One change after the other, each until the box has it, then read those again.
    void ApplyChanges(std::vector<std::pair<Amplifier, int>> changes) {
        if (changes.empty()) return WaitIdleThen([](Job& job) { job.Settle(); });
        // Copied out of the vector, so the erase below does not touch these values.
        const auto [amplifier, option] = changes.front();
        changes.erase(changes.begin());
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        Change(amplifier, option, std::move(clock), std::move(changes));
    }

    // Looks again and again until the box has the range. Success is judged by RangeInForce, not by
    // what SubmitRange returns, and is tested before the clock, so a change taken just at the
    // limit still counts. Each change has a clock of its own.
    void Change(Amplifier amplifier, int option, std::shared_ptr<QElapsedTimer> clock,
                std::vector<std::pair<Amplifier, int>> rest) {
        if (road->Idle() && road->RangeInForce(amplifier) == option) return ApplyChanges(std::move(rest));
        if (clock->elapsed() >= settings.timeoutMs) {
            return Fail(std::string("the change to ") + AmplifierName(amplifier) + "Range = " + std::to_string(option) +
                        " was not taken within " + std::to_string(settings.timeoutMs) + " ms");
        }
        // The gate drops a command while another is pending: submit only on an idle road,
        // and again if a command from elsewhere got in first. In Wait mode the submission
        // waits in the event loop, where the measuring may be let go: the job keeps itself.
        if (road->Idle()) {
            const auto keep = shared_from_this();
            road->SubmitRange(amplifier, option);
        }
        After(RoadLookMs, [=](Job& job) mutable { job.Change(amplifier, option, clock, std::move(rest)); });
    }

    void Succeed() {
        MeasureResult result;
        result.ok = true;
        for (Channel& c : channels) {
            AmplifierResult& r = (c.amplifier == Amplifier::Id ? result.id : result.ig);
            r = c.result;
            // An amplifier that was not read still reports a range, the one in force now, with its
            // volts and current left at NaN.
            if (!r.present) r.range = road->RangeInForce(c.amplifier);
        }
        owner->Finish(std::move(result));
    }

    void Fail(const std::string& why) {
        MeasureResult result;
        result.error = why;
        // The ranges are filled in although ok stays false.
        result.id.range = road->RangeInForce(Amplifier::Id);
        result.ig.range = road->RangeInForce(Amplifier::Ig);
        owner->Finish(std::move(result));
    }
};

Measurement::Measurement(MeasureRoad& road) : road_(road) {}

Measurement::~Measurement() = default;

void Measurement::SetMeters(std::shared_ptr<platform::Meter> idMeter, std::shared_ptr<platform::Meter> igMeter) {
    idMeter_ = std::move(idMeter);
    igMeter_ = std::move(igMeter);
}

// Only queues the request. While a job runs no timer is needed, since its end starts the next one.
void Measurement::Measure(MeasureWhat what, Done done) {
    queue_.emplace_back(what, std::move(done));
    if (!running_) {
        // From the event loop, so that no answer comes from inside this call.
        QTimer::singleShot(0, [alive = std::weak_ptr<int>(alive_), this] {
            if (alive.lock()) StartNext();
        });
    }
}

void Measurement::StartNext() {
    // Several timers can be pending for a few quick requests; the first starts a job and the rest
    // find it running and return.
    if (running_ || queue_.empty()) return;
    auto job = std::make_shared<Job>();
    job->owner = this;
    job->road = &road_;
    // Settings and meters are copied into the job, so a change made while it runs applies from the
    // next job on.
    job->settings = settings_;
    job->what = queue_.front().first;
    job->done = std::move(queue_.front().second);
    queue_.pop_front();
    job->channels[0].meter = idMeter_;
    job->channels[1].meter = igMeter_;
    // Stored before Start, because Start can fail at once and Finish then takes the callback from
    // running_.
    running_ = job;
    job->Start();
}

// Moving running_ away leaves it empty, which lets StartNext go on later. The answer goes out from
// the event loop and before the next job starts, so answers come in the order of the requests.
void Measurement::Finish(MeasureResult result) {
    Done done = std::move(running_->done);
    // The job may be inside its own call stack: let it go from the event loop.
    QTimer::singleShot(0, [job = std::move(running_)] {});
    QTimer::singleShot(0,
                       [alive = std::weak_ptr<int>(alive_), this, done = std::move(done), result = std::move(result)] {
                           if (!alive.lock()) return;
                           if (done) done(result);
                           StartNext();
                       });
}

}  // namespace qlxbox::measure
