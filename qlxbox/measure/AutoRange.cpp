/*
 * Turns one reading into at most one range step and keeps no state between calls, so the caller
 * must carry changesMade and lastStep forward.
 */
#include "qlxbox/measure/AutoRange.h"

#include <cmath>

namespace qlxbox::measure {

RangeDecision DecideRange(const RangeSituation& s) {
    RangeDecision stay;
    stay.option = s.option;
    if (s.changesMade >= s.maxChanges || s.option < FinestRange || s.option > CoarsestRange) return stay;
    if (s.over) {
        if (s.option == CoarsestRange) return stay;
        return {RangeStep::Coarser, s.option + 1};
    }
    // At 10 V full scale the limit is 0.9 V: 0.8 V is small, 1 V is not.
    const bool small = std::abs(s.peakVolts) < FinerBelowShare * s.fullScaleVolts;
    if (small && s.option > FinestRange && s.lastStep != RangeStep::Coarser) return {RangeStep::Finer, s.option - 1};
    return stay;
}

}  // namespace qlxbox::measure
