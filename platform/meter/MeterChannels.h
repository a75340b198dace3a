// The byte streams behind a Meter: a TCP socket, a serial line, a device file. Each
// reports through its callbacks from the event loop, never from inside a call to it.
#pragma once

#include "platform/meter/MeterAddress.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class MeterChannel {
public:
    struct Events {
        std::function<void()> opened;
        std::function<void(std::string_view)> received;
        std::function<void(const std::string&)> failed;  // what happened, such as "connection refused"
    };

    virtual ~MeterChannel() = default;
    virtual void open() = 0;
    virtual void write(const std::string& bytes) = 0;
    // An answer is awaited: a channel that has to look for data (a device file) looks
    // only while this is on.
    virtual void setAwaiting(bool) {}
};

// device: the file to open for the file channel (a resolved usbtmc device); timeoutMs
// bounds the usbtmc driver's own waits.
std::unique_ptr<MeterChannel> MakeMeterChannel(const MeterAddress& address, const std::string& device, int timeoutMs,
                                               MeterChannel::Events events);

}  // namespace platform
