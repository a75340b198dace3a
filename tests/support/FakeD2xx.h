// A recording stand-in for the D2XX library: every call is logged with its arguments,
// and each call's status, the write's accepted count and the transmit queue are scripted.
#pragma once

#include "platform/d2xx/D2xxAbi.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct FakeCall {
    std::string op;                   // "Open", "OpenEx", "Write", "GetStatus", ...
    std::vector<std::int64_t> args;   // numeric arguments, in the call's order
    std::string text;                 // OpenEx: the serial number passed
    std::vector<std::uint8_t> bytes;  // Write: the bytes passed
    FT_STATUS status = 0;             // what the fake returned
};

struct FakeDevice {
    FT_DWORD flags = 0, type = 0, id = 0x04036001, locationId = 0;
    std::vector<char> serial;       // copied into the 16-byte buffer as given (no NUL added)
    std::vector<char> description;  // copied into the 64-byte buffer as given
    std::uintptr_t handle = 0;
    FT_STATUS detailStatus = 0;
};

class FakeD2xx {
public:
    FakeD2xx();   // installs itself as the program's call table
    ~FakeD2xx();  // restores the default binding

    // Status that an operation returns; 0 unless set. A queue, when given, is used first.
    std::map<std::string, FT_STATUS> status;
    std::map<std::string, std::deque<FT_STATUS>> statusQueue;
    // Write: bytes accepted = requested - shortBy (never below 0).
    FT_DWORD shortBy = 0;
    // GetStatus: successive transmit-queue counts; 0 once used up.
    std::deque<FT_DWORD> txQueue;
    // FT_CreateDeviceInfoList / FT_GetDeviceInfoDetail.
    std::vector<FakeDevice> devices;
    FT_STATUS createListStatus = 0;
    // The handle that a successful open hands out.
    std::uintptr_t handle = 0x5A5A;

    std::vector<FakeCall> calls;
    std::vector<std::vector<std::uint8_t>> writes() const;  // bytes of each Write, in order
    std::vector<std::string> ops() const;                   // op names, in order
    int count(const std::string& op) const;
    void clearCalls() { calls.clear(); }

    const d2xx::D2xxCalls& table() const { return table_; }
    FT_STATUS next(const std::string& op);

private:
    d2xx::D2xxCalls table_;
};

// The installed fake, for the static trampolines.
FakeD2xx& CurrentFake();

}  // namespace testsupport
