// The sweep's road to the real box: the command gate, the pump's ApplyParameter and the
// record of what the box was last sent.
#pragma once

#include "qlxbox/measure/Sweep.h"

namespace qlxbox::measure {

class BoxSweepRoad final : public SweepRoad {
public:
    std::string Refusal() override;
    bool CommandPending() override;
    void Take() override;
    void Release() override;
    BoxSetting Setting() override;
    std::string ApplyVolts(double volts) override;
    std::string ApplyRange(Amplifier amplifier, int option) override;
    std::string Restore(const BoxSetting& setting) override;
    bool Idle() override;
    int RangeInForce(Amplifier amplifier) override;
    double WireVolts() override;
    bool VoltsAllowed(double from, double to) override;
};

}  // namespace qlxbox::measure
