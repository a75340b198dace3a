/*
 * Supplies time stamps through a replaceable clock: callers get the installed clock, or the
 * system's, built on first use, when none is set.
 */
#include "platform/system/WallClock.h"

#include <ctime>

namespace platform {

namespace {

class SystemClock final : public WallClock {
public:
    WallTime now() override {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        WallTime t;
        t.MsecsSinceEpoch = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        // The zone's offset changes at most a few times a year: look it up once a minute.
        const std::int64_t minute = now.tv_sec / 60;
        // The initial -1 forces a lookup on the first call; after that, second 119 (minute 1)
        // reuses the offset and second 120 looks it up again.
        if (minute != offsetMinute_) {
            tm local{};
            const time_t seconds = now.tv_sec;
            offset_ = localtime_r(&seconds, &local) ? static_cast<std::int32_t>(local.tm_gmtoff) : 0;
            offsetMinute_ = minute;
        }
        t.UtcOffsetSeconds = offset_;
        return t;
    }

private:
    std::int64_t offsetMinute_ = -1;
    std::int32_t offset_ = 0;
};

WallClock* gClock = nullptr;

}  // namespace

WallClock& SystemWallClock() {
    static SystemClock clock;
    return clock;
}

WallClock& CurrentWallClock() { return gClock ? *gClock : SystemWallClock(); }

// Only the pointer is kept, so the caller's clock must outlive its installation.
void SetWallClock(WallClock* clock) { gClock = clock; }

}  // namespace platform
