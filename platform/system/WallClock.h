// The time of day as the user's clock shows it, for time stamps. Tests install their own
// clock to get time stamps they can compare.
#pragma once

#include <cstdint>

namespace platform {

struct WallTime {
    std::int64_t MsecsSinceEpoch = 0;   // UTC, 1970-01-01T00:00:00Z
    std::int32_t UtcOffsetSeconds = 0;  // of the local time zone at that moment
};

class WallClock {
public:
    virtual ~WallClock() = default;
    virtual WallTime now() = 0;
};

WallClock& SystemWallClock();

// The clock in use; nullptr goes back to the system's.
WallClock& CurrentWallClock();
void SetWallClock(WallClock* clock);

}  // namespace platform
