// A lab meter that takes SCPI lines and answers lines, over a LAN socket, a serial line or
// the kernel's usbtmc driver. Everything runs in the event loop: a request returns at
// once and its answer, or an error naming the address and what came back, arrives
// through a callback within the time-out.
#pragma once

#include "platform/meter/MeterAddress.h"
#include "platform/meter/ScpiNumber.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

constexpr int DefaultMeterTimeoutMs = 5000;

struct MeterOptions {
    int timeoutMs = DefaultMeterTimeoutMs;  // for the connection and for every answer
    // Sent after *IDN? on every connection; one that ends in '?' has its answer read and dropped.
    std::vector<std::string> setupCommands;
    // Where a USB address is looked up (FindUsbTmcDevice).
    std::string sysRoot = "/sys";
    std::string devRoot = "/dev";
};

struct MeterAnswer {
    bool ok = false;
    std::string text;   // the answer line without its line end
    std::string error;  // "<address>: <what happened>" when not ok
};

using MeterCallback = std::function<void(const MeterAnswer&)>;

class Meter {
public:
    virtual ~Meter() = default;
    virtual const std::string& address() const = 0;
    // The answer to *IDN? of the open connection; empty before one is made.
    virtual const std::string& identity() const = 0;
    // Connects when no connection is open (*IDN? first, then the set-up commands) and
    // answers with the identity.
    virtual void connect(MeterCallback done) = 0;
    // Sends line and answers with the line that comes back, connecting first when needed.
    // Requests are served in order. A failure closes the connection and fails every
    // request still waiting; the next request connects again.
    virtual void query(const std::string& line, MeterCallback done) = 0;
    // Sends a line that has no answer (VOLT 1.5). done runs once it is written.
    virtual void send(const std::string& line, MeterCallback done) = 0;
};

// A meter at a VISA address (MeterAddress.h). An address that cannot be read gives a
// meter whose every request fails with the reason.
std::unique_ptr<Meter> MakeMeter(const std::string& address, const MeterOptions& options = {});
std::unique_ptr<Meter> MakeMeter(const MeterAddress& address, const MeterOptions& options = {});

struct MeterReading {
    bool ok = false;  // an answer came and it is a number (which may be an overload)
    ScpiNumber number;
    std::string text;   // the answer as it came
    std::string error;  // as MeterAnswer's, also for an answer that is not a number
};

using MeterReadingCallback = std::function<void(const MeterReading&)>;

// Query, with the answer read as an SCPI number.
void QueryNumber(Meter& meter, const std::string& line, MeterReadingCallback done);

// An answer as an error message shows it: quoted, at most 60 characters, bytes outside
// printable ASCII as \xNN.
std::string QuotedAnswer(const std::string& text);

}  // namespace platform
