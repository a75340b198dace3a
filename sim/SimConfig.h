// The virtual instrument's settings, read from text: the device list (QLXSIM_DEVICES)
// and the fault list (QLXSIM_FAULT or the control file). Pure parsing, no I/O.
#pragma once

#include "platform/d2xx/D2xxAbi.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlxsim {

constexpr FT_DWORD DefaultDeviceId = 0x04036001;
constexpr const char* DefaultSerial = "QLXBox Control";

struct DeviceSpec {
    std::string serial;       // at most 16 bytes; 16 fills the caller's buffer with no NUL
    std::string description;  // at most 64 bytes, likewise
    FT_DWORD id = DefaultDeviceId;
};

struct DeviceList {
    std::vector<DeviceSpec> devices;
    std::vector<std::string> warnings;  // what was cut or could not be read
};

// null (variable unset) or empty text gives the default device; "none" gives no device;
// otherwise entries "serial|description|id" separated by ';' (see the notes).
DeviceList ParseDevices(const char* text);

// The calls a fault can name. Open covers FT_Open and FT_OpenEx.
enum class Op : std::size_t { Open, Close, Reset, Latency, Usb, Flow, Write, GetStatus, CreateList, Detail, Count };
constexpr std::size_t OpCount = static_cast<std::size_t>(Op::Count);

// The name of an op as faults and log lines spell it.
const char* OpName(Op op);

struct FaultSet {
    bool noDevice = false;
    bool denied = false;  // the user may not open the devices (no udev rule)
    bool unplugged = false;
    FT_STATUS unpluggedStatus = d2xx::FT_IO_ERROR;
    bool txStuck = false;
    FT_DWORD drainPerPoll = 0;  // 0: the queue empties at every status poll
    bool shortWrite = false;
    std::optional<FT_DWORD> shortWriteLimit;  // none: one byte fewer than asked
    std::array<std::optional<FT_STATUS>, OpCount> failing{};

    std::optional<FT_STATUS> failure(Op op) const { return failing[static_cast<std::size_t>(op)]; }
};

struct FaultList {
    FaultSet faults;
    std::vector<std::string> warnings;  // unknown or malformed tokens, which are ignored
};

FaultList ParseFaults(std::string_view text);

}  // namespace qlxsim
