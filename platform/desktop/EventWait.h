// Waiting inside a handler: sleeps in the event loop, handling events as they arrive,
// until a deadline on a monotonic clock. Tests replace the waiter to script time.
#pragma once

#include <cstdint>

namespace platform {

class EventWaiter {
public:
    virtual ~EventWaiter() = default;
    // Milliseconds on a monotonic clock with an arbitrary origin (no midnight wrap, no
    // wall-clock jumps).
    virtual std::int64_t nowMilliseconds() = 0;
    // Returns after at least `milliseconds`, having handled the events that came meanwhile.
    virtual void wait(std::int64_t milliseconds) = 0;
};

EventWaiter& SystemEventWaiter();

// The waiter in use; tests install their own, nullptr goes back to the system's.
EventWaiter& CurrentEventWaiter();
void SetEventWaiter(EventWaiter* waiter);

}  // namespace platform
