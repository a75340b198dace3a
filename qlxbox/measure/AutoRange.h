// Auto-ranging as a pure decision: from the reading on the range in force, the range to
// read on next.
//
// Over range goes one coarser (unless on the coarsest); a reading whose largest sample is
// below 9% of full scale goes one finer (unless on the finest). Ranges are decades apart,
// so the step itself is the hysteresis: 9% on one range is 90% on the next finer one,
// eight points short of over range, and 98% is 9.8% on the next coarser one, above the
// 9% that would send it back. Within one reading a step finer never follows a step
// coarser, so readings that drift across a threshold cannot toggle, and at most
// maxChanges steps are taken.
#pragma once

#include "qlxbox/measure/Ranges.h"

namespace qlxbox::measure {

// Below this share of full scale a reading goes one finer.
constexpr double FinerBelowShare = 0.09;
// Steps allowed per amplifier and reading: finest to coarsest and back one.
constexpr int DefaultMaxRangeChanges = 3;

enum class RangeStep { None, Coarser, Finer };

struct RangeSituation {
    int option = 0;        // the range the reading was taken on
    double peakVolts = 0;  // the largest magnitude among the samples
    bool over = false;     // any sample over range
    double fullScaleVolts = DefaultFullScaleVolts;
    int changesMade = 0;  // steps already taken in this reading
    int maxChanges = DefaultMaxRangeChanges;
    RangeStep lastStep = RangeStep::None;  // the step taken before, in this reading
};

struct RangeDecision {
    RangeStep step = RangeStep::None;
    int option = 0;  // the range to read on next (the same when step is None)
};

RangeDecision DecideRange(const RangeSituation& situation);

}  // namespace qlxbox::measure
