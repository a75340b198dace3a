// The D2XX entry points of the virtual instrument. Every call sees its settings as they
// are now (QLXSIM_DEVICES, QLXSIM_FAULT or the QLXSIM_CONTROL file, QLXSIM_LOG), so a
// test or a running program changes them without reloading; only open handles carry
// state. They are read again only when the environment or the control file changed.
// Calls come from one thread at a time, as the program makes them: there is no lock.
#include "platform/d2xx/D2xxAbi.h"
#include "sim/BoxState.h"
#include "sim/Instrument.h"
#include "sim/SettingsWatch.h"
#include "sim/SimConfig.h"
#include "sim/SimLog.h"
#include "wire/BoxLines.h"

#include <cstring>
#include <map>
#include <type_traits>
#include <vector>

// C linkage keeps the names unmangled and default visibility keeps them exported even when the
// library is built with hidden symbols, so a program can look them up by name.
#define QLXSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace qlxsim {
namespace {

using namespace d2xx;
using qlxwire::BoxLines;
using qlxwire::ConverterWord;

constexpr FT_DWORD FlagOpened = 1;

// What one open handle carries from call to call. The spec is a copy, so it stays valid when the
// device list is parsed again.
struct OpenDevice {
    DeviceSpec spec;
    FT_DWORD index = 0;
    // Belongs to the handle, so each open starts with a fresh set of lines, and later writes go on
    // from where the last one left them.
    BoxLines box;
    // Bytes accepted by FT_Write and not yet drained by FT_GetStatus. It is wider than the count
    // reported, which Clamp32 limits.
    std::uint64_t txQueue = 0;
    std::optional<FT_STATUS> goneStatus;  // set once the device was unplugged under it
};

// Holds the open handles and the parsed settings for the whole process. An entry point calls Begin
// first and hands the resulting Call to the other methods, so that one call works with one set of
// settings throughout.
class Instrument {
public:
    // Everything a call needs, as the settings are at the start of the call.
    struct Call {
        const char* log;
        // Points at the instrument's own faults_, which a later Begin may overwrite, so a Call
        // must not be kept beyond the entry point that made it.
        const FaultSet* faults;
        const char* state;  // QLXSIM_STATE, the file the box's state is published in
    };

    Call Begin() {
        // The refresh comes before any Value, so that the log, the state path and the faults all
        // come from the same reading of the environment.
        const bool environmentChanged = environment_.Refresh();
        Call call{environment_.Value(Variable::Log), nullptr, environment_.Value(Variable::State)};
        // An empty QLXSIM_LOG counts as no log; from here on a null test is enough. This is
        // settled before Faults, which may write warnings to it.
        if (call.log && !*call.log) call.log = nullptr;
        call.faults = &Faults(call.log, environmentChanged);
        if (call.faults->unplugged) {
            for (auto& [value, device] : handles_) {
                // The first unplugged status stays with the handle, even after the fault is
                // lifted. Such a handle keeps failing until it is closed, and the device has to be
                // opened again.
                if (!device.goneStatus) device.goneStatus = call.faults->unpluggedStatus;
            }
        }
        return call;
    }

    // The devices attached now: none while nodevice or unplugged is in force.
    const std::vector<DeviceSpec>& Devices(const Call& call) {
        static const std::vector<DeviceSpec> none;
        if (call.faults->noDevice || call.faults->unplugged) return none;
        // While the environment's generation stands still, the parsed list is returned without
        // looking at the text.
        if (devicesRead_ && devicesGeneration_ == environment_.Generation()) return devices_;
        devicesGeneration_ = environment_.Generation();
        const char* text = environment_.Value(Variable::Devices);
        // The "=" tells a variable that is set but empty, key "=", from one that is not set, key
        // "". ParseDevices gets a null pointer in the second case, so the two must not share a
        // cached list.
        const std::string key = text ? std::string("=") + text : std::string();
        // The generation also moves when another variable changed. Comparing the text avoids a
        // second parse and keeps the same warnings from being logged again.
        if (!devicesRead_ || key != devicesKey_) {
            DeviceList list = ParseDevices(text);
            devices_ = std::move(list.devices);
            devicesKey_ = key;
            devicesRead_ = true;
            Warn(call.log, "QLXSIM_DEVICES", list.warnings);
        }
        return devices_;
    }

    // Null for a handle that was never given out or is already closed. The pointer stays valid
    // while other handles come and go, as map entries do not move, but not past Remove.
    OpenDevice* Find(FT_HANDLE handle) {
        const auto it = handles_.find(reinterpret_cast<std::uintptr_t>(handle));
        return it == handles_.end() ? nullptr : &it->second;
    }

    bool IsOpen(FT_DWORD index, const DeviceSpec& spec) const {
        for (const auto& [value, device] : handles_) {
            // Index and serial must both match, so a different device that a new list puts at this
            // index does not count as open. Unplugged handles are passed over, so a device that is
            // back can be opened before its old handle is closed.
            if (!device.goneStatus && device.index == index && device.spec.serial == spec.serial) return true;
        }
        return false;
    }

    // Matches by the same rule as IsOpen; 0 can stand for "not open" because Add never hands it
    // out.
    std::uintptr_t HandleOf(FT_DWORD index, const DeviceSpec& spec) const {
        for (const auto& [value, device] : handles_) {
            if (!device.goneStatus && device.index == index && device.spec.serial == spec.serial) return value;
        }
        return 0;
    }

    FT_HANDLE Add(FT_DWORD index, const DeviceSpec& spec) {
        // Opaque, never 0, never reused within a process.
        const std::uintptr_t value = 0x10000 + 0x10 * ++opened_;
        OpenDevice& device = handles_[value];
        device.spec = spec;
        device.index = index;
        return reinterpret_cast<FT_HANDLE>(value);
    }

    void Remove(FT_HANDLE handle) { handles_.erase(reinterpret_cast<std::uintptr_t>(handle)); }

private:
    // Gives the faults in force. A control file that is present takes the place of QLXSIM_FAULT
    // entirely; the two lists are not merged.
    const FaultSet& Faults(const char* log, bool environmentChanged) {
        const char* control = environment_.Value(Variable::Control);
        // The control file's path is itself an environment setting, so what was remembered about
        // the file is dropped when the environment changed.
        if (environmentChanged) control_.Forget();
        // An unset or empty path is handled like a missing file and falls back to QLXSIM_FAULT.
        const auto look = control && *control ? control_.Look(control) : ControlFile::Outcome::Absent;
        const bool fromControl = look != ControlFile::Outcome::Absent;
        // The shortcut also needs the source to be the same. If the control file has vanished,
        // look is Absent while faultsFromControl_ is still true, and the list must be taken from
        // the environment again.
        if (faultsRead_ && !environmentChanged && look != ControlFile::Outcome::Read &&
            fromControl == faultsFromControl_)
            return faults_;
        // Compared in place with what was parsed last, so an unchanged list costs no
        // allocation.
        std::string_view text;
        if (fromControl) {
            text = control_.Text();
        } else if (const char* env = environment_.Value(Variable::Fault)) {
            text = env;
        }
        // The same text from the other source is parsed again too, so that its warnings are logged
        // under the right source name.
        if (!faultsRead_ || faultsFromControl_ != fromControl || faultText_ != text) {
            FaultList list = ParseFaults(text);
            faults_ = list.faults;
            faultsFromControl_ = fromControl;
            // The view may point into the control file's text or the environment, so the
            // instrument keeps its own copy for the next comparison.
            faultText_.assign(text);
            faultsRead_ = true;
            Warn(log, fromControl ? "QLXSIM_CONTROL" : "QLXSIM_FAULT", list.warnings);
        }
        return faults_;
    }

    static void Warn(const char* log, const char* source, const std::vector<std::string>& warnings) {
        if (!log) return;
        for (const std::string& warning : warnings)
            AppendLine(log, JsonLine("config").Text("source", source).Text("warning", warning).Finish());
    }

    EnvironmentWatch environment_;
    ControlFile control_;
    std::map<std::uintptr_t, OpenDevice> handles_;
    std::uint64_t opened_ = 0;
    bool faultsRead_ = false;
    bool faultsFromControl_ = false;
    std::string faultText_;
    FaultSet faults_;
    bool devicesRead_ = false;
    std::uint64_t devicesGeneration_ = 0;
    std::string devicesKey_;
    std::vector<DeviceSpec> devices_;
};

// Built on the first call and shared by all entry points, so a handle opened through one is known
// to the others.
Instrument& TheInstrument() {
    static Instrument instrument;
    return instrument;
}

std::int64_t HandleNumber(FT_HANDLE handle) {
    return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(handle));
}

std::string Hex32(FT_DWORD value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "0x00000000";
    // Fills the digits from the right, lowest four bits first: 0x6001 puts 1 at position 9, 0 at 8
    // and 7, 6 at 6, and zeros further left, giving "0x00006001".
    for (int i = 9; i >= 2; --i, value >>= 4) out[static_cast<std::size_t>(i)] = digits[value & 15];
    return out;
}

// The chip type that the vendor library reports for a product ID.
FT_DWORD TypeOf(FT_DWORD id) {
    // Only the low half, the product ID, decides: 0x04036014 is looked up as 0x6014 and gives 8.
    switch (id & 0xFFFF) {
    case 0x6001: return 5;  // FT232R / FT245R
    case 0x6010: return 6;  // FT2232H
    case 0x6011: return 7;  // FT4232H
    case 0x6014: return 8;  // FT232H
    case 0x6015: return 9;  // FT-X series
    default: return 3;      // unknown
    }
}

// Saturates instead of cutting off the high bits: a queue of 0x100000000 bytes would otherwise be
// reported as 0, which reads as empty.
FT_DWORD Clamp32(std::uint64_t value) { return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<FT_DWORD>(value); }

// For lines put together over several branches, which exist before the log is tested; LogLine
// suits those that can be built in one go.
void Log(const Instrument::Call& call, const JsonLine& line) {
    if (call.log) AppendLine(call.log, line.Finish());
}

// Builds the line only when there is a log: a run with the log off pays nothing for it.
template <typename Build>
void LogLine(const Instrument::Call& call, Build build) {
    if (call.log) AppendLine(call.log, build().Finish());
}

// Opens device index of the current list (negative: none matched); common to both open
// calls.
FT_STATUS OpenIndex(Instrument& sim, const Instrument::Call& call, std::int64_t index, FT_HANDLE* handle,
                    FT_HANDLE& opened) {
    // The order of the checks decides which status wins: bad argument, injected failure, denied
    // access, no such device, already open. On failure neither *handle nor opened is written, so
    // the callers log handle 0.
    if (!handle) return FT_INVALID_PARAMETER;
    if (const auto failure = call.faults->failure(Op::Open)) return *failure;
    if (call.faults->denied) return FT_DEVICE_NOT_OPENED;
    const auto& devices = sim.Devices(call);
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (index < 0 || static_cast<std::uint64_t>(index) >= devices.size()) return FT_DEVICE_NOT_FOUND;
    const auto i = static_cast<FT_DWORD>(index);
    const DeviceSpec& spec = devices[i];
    if (sim.IsOpen(i, spec)) return FT_DEVICE_NOT_OPENED;
    opened = sim.Add(i, spec);
    *handle = opened;
    return FT_OK;
}

// Looks up a handle for a call on an open device: invalid, unplugged or the fault named
// for op give the status to return; FT_OK means go on with device.
FT_STATUS DeviceCall(Instrument& sim, const Instrument::Call& call, FT_HANDLE handle, Op op, OpenDevice*& device) {
    // Device is set before any status is decided, so it is non-null even when an unplugged or
    // injected status comes back. FT_Close relies on that to remove the handle.
    device = sim.Find(handle);
    if (!device) return FT_INVALID_HANDLE;
    // Comes before the injected fault: a handle whose device is gone keeps reporting that,
    // whichever operation is set to fail.
    if (device->goneStatus) return *device->goneStatus;
    if (const auto failure = call.faults->failure(op)) return *failure;
    return FT_OK;
}

}  // namespace

// For the library's other face, which has no call of its own that carries the fault.
bool AccessDenied() { return TheInstrument().Begin().faults->denied; }

}  // namespace qlxsim

using namespace qlxsim;

QLXSIM_EXPORT FT_STATUS FT_Open(int deviceIndex, FT_HANDLE* handle) {
    Instrument& sim = TheInstrument();
    const auto call = sim.Begin();
    FT_HANDLE opened = nullptr;
    const FT_STATUS status = OpenIndex(sim, call, deviceIndex, handle, opened);
    LogLine(call, [&] {
        return JsonLine("open").Add("index", deviceIndex).Add("handle", HandleNumber(opened)).Add("status", status);
    });
    return status;
}

QLXSIM_EXPORT FT_STATUS FT_OpenEx(void* arg, FT_DWORD flags, FT_HANDLE* handle) {
    constexpr FT_DWORD BySerial = FT_OPEN_BY_SERIAL_NUMBER;
    constexpr FT_DWORD ByDescription = 2;
    Instrument& sim = TheInstrument();
    const auto call = sim.Begin();
    FT_HANDLE opened = nullptr;
    FT_STATUS status = FT_INVALID_PARAMETER;
    JsonLine line("openex");
    // The argument is read as a NUL-terminated string only under these two flags; with other flags
    // it need not point to text, and the call ends with FT_INVALID_PARAMETER.
    if (arg && (flags == BySerial || flags == ByDescription)) {
        const std::string wanted(static_cast<const char*>(arg));
        line.Text(flags == BySerial ? "serial" : "description", wanted);
        std::int64_t index = -1;
        // With an open failure in force the list is not searched. The index stays -1, but
        // OpenIndex tests the fault before the index, so the fault's status is returned and not
        // FT_DEVICE_NOT_FOUND.
        if (!call.faults->failure(Op::Open)) {
            const auto& devices = sim.Devices(call);
            // Stops at the first match. Of two devices with the same description the second is not
            // reached, even when the first is already open and OpenIndex refuses it.
            for (std::size_t i = 0; i < devices.size() && index < 0; ++i) {
                const std::string& text = flags == BySerial ? devices[i].serial : devices[i].description;
                if (text == wanted) index = static_cast<std::int64_t>(i);
            }
        }
        status = OpenIndex(sim, call, index, handle, opened);
    }
    Log(call, line.Add("flags", flags).Add("handle", HandleNumber(opened)).Add("status", status));
    return status;
}

QLXSIM_EXPORT FT_STATUS FT_Close(FT_HANDLE handle) {
    Instrument& sim = TheInstrument();
    const auto call = sim.Begin();
    OpenDevice* device = nullptr;
    // The status is settled while the handle still exists. A second close of the same handle finds
    // no device and gets FT_INVALID_HANDLE.
    FT_STATUS status = DeviceCall(sim, call, handle, Op::Close, device);
    // A close always lets go of the handle, even when it reports a failure.
    if (device) sim.Remove(handle);
    LogLine(call, [&] { return JsonLine("close").Add("handle", HandleNumber(handle)).Add("status", status); });
    return status;
}

QLXSIM_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
    Instrument& sim = TheInstrument();
    const auto call = sim.Begin();
    OpenDevice* device = nullptr;
    const FT_STATUS status = DeviceCall(sim, call, handle, Op::Reset, device);
    // Drops the bytes still queued but leaves the box's lines as they were, since a word already
    // clocked in is not undone.
    if (status == FT_OK) device->txQueue = 0;
    LogLine(call, [&] { return JsonLine("reset").Add("handle", HandleNumber(handle)).Add("status", status); });
    return status;
}

QLXSIM_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) {
    Instrument& sim = TheInstrument();
    const auto call = sim.Begin();
    OpenDevice* device = nullptr;
    // The timer value is only logged; it does not change how the queue drains.
    const FT_STATUS status = DeviceCall(sim, call, handle, Op::Latency, device);
    LogLine(call, [&] {
        return JsonLine("latency").Add("handle", HandleNumber(handle)).Add("ms", milliseconds).Add("status", status);
    });
    return status;
}

QLXSIM_EXPORT FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, FT_DWORD inTransferSize, FT_DWORD outTransferSize) {
    Instrument& sim = TheInstrument();
    const auto call = sim.Begin();
    OpenDevice* device = nullptr;
    // Neither size is checked or stored; they appear in the log, also when the call fails.
    const FT_STATUS status = DeviceCall(sim, call, handle, Op::Usb, device);
    LogLine(call, [&] {
        return JsonLine("usb")
            .Add("handle", HandleNumber(handle))
            .Add("in", inTransferSize)
            .Add("out", outTransferSize)
            .Add("status", status);
    });
    return status;
}

QLXSIM_EXPORT FT_STATUS FT_SetFlowControl(FT_HANDLE handle, std::uint16_t flowControl, std::uint8_t xon,
                                          std::uint8_t xoff) {
    Instrument& sim = TheInstrument();
    const auto call = sim.Begin();
    OpenDevice* device = nullptr;
    // The settings go to the log only and do not hold back later writes.
    const FT_STATUS status = DeviceCall(sim, call, handle, Op::Flow, device);
    LogLine(call, [&] {
        return JsonLine("flow")
            .Add("handle", HandleNumber(handle))
            .Add("flow", flowControl)
            .Add("xon", xon)
            .Add("xoff", xoff)
            .Add("status", status);
    });
    return status;
}

QLXSIM_EXPORT FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite, FT_DWORD* bytesWritten) {
    Instrument& sim = TheInstrument();
    const auto call = sim.Begin();
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    OpenDevice* device = nullptr;
    FT_STATUS status = DeviceCall(sim, call, handle, Op::Write, device);
    // A null buffer is accepted only for a write of zero bytes, while the count pointer is
    // required in any case.
    if (status == FT_OK && (!bytesWritten || (!bytes && bytesToWrite > 0))) status = FT_INVALID_PARAMETER;
    FT_DWORD accepted = 0;
    std::vector<ConverterWord> words;
    if (status == FT_OK) {
        accepted = bytesToWrite;
        const FaultSet& f = *call.faults;
        if (f.shortWrite) {
            // Without a limit of its own the fault drops one byte: 8 become 7. Zero stays zero, as
            // 0 - 1 would wrap to the largest count.
            const FT_DWORD limit = f.shortWriteLimit ? *f.shortWriteLimit : (bytesToWrite > 0 ? bytesToWrite - 1 : 0);
            // A limit above the request changes nothing. The status remains FT_OK either way, so a
            // caller learns of a short write only from bytesWritten.
            if (accepted > limit) accepted = limit;
        }
        std::optional<int> latched;
        // Only the accepted bytes reach the box, so after a short write its lines stand where the
        // last accepted byte put them.
        device->box.FeedBytes(bytes, accepted, [&](const ConverterWord& word) {
            // When one write latches several words, the last one stays; an aborted word after it
            // does not clear it.
            if (word.latched) latched = word.code;
            if (call.log) words.push_back(word);
        });
        // Called even when no word latched, because the range lines may have changed. Without
        // QLXSIM_STATE the path is null and the call returns at once.
        PublishBoxState(call.state, device->box.lines(), latched);
        device->txQueue += accepted;
    }
    // Also set when the write fails, to 0, so the caller is not left with an old count.
    if (bytesWritten) *bytesWritten = accepted;
    if (call.log) {
        // Logs all the bytes of the request, not just the accepted ones; "written" tells how far
        // the box got.
        Log(call, JsonLine("write")
                      .Text("bytes", bytes ? HexBytes(bytes, bytesToWrite) : std::string())
                      .Add("written", accepted)
                      .Add("status", status));
        // The words follow their write line in the order they were decoded, which is why they were
        // collected first.
        for (const ConverterWord& word : words) {
            if (word.latched) {
                JsonLine line("dac");
                line.Add("code", word.code).AddRaw("volts", Volts(word.code)).Add("ig", word.ig).Add("id", word.id);
                // Twelve is the usual length, so the count is logged only when it differs.
                if (word.bits != 12) line.Add("bits", word.bits);
                Log(call, line);
            } else {
                Log(call, JsonLine("dacabort").Add("bits", word.bits).Add("ig", word.ig).Add("id", word.id));
            }
        }
    }
    return status;
}

QLXSIM_EXPORT FT_STATUS FT_GetStatus(FT_HANDLE handle, FT_DWORD* rxQueue, FT_DWORD* txQueue, FT_DWORD* eventStatus) {
    Instrument& sim = TheInstrument();
    const auto call = sim.Begin();
    OpenDevice* device = nullptr;
    FT_STATUS status = DeviceCall(sim, call, handle, Op::GetStatus, device);
    // All three pointers are required, and nothing is stored through them unless the status is
    // FT_OK.
    if (status == FT_OK && (!rxQueue || !txQueue || !eventStatus)) status = FT_INVALID_PARAMETER;
    FT_DWORD tx = 0;
    if (status == FT_OK) {
        const FaultSet& f = *call.faults;
        if (!f.txStuck) {
            // A drain of 0 per poll means everything goes at once. With 100 bytes queued and a
            // drain of 30, successive polls report 70, 40, 10 and 0; the last step takes only the
            // 10 left, so the unsigned queue cannot wrap.
            const std::uint64_t drained = f.drainPerPoll == 0 ? device->txQueue : f.drainPerPoll;
            device->txQueue -= drained < device->txQueue ? drained : device->txQueue;
        }
        tx = Clamp32(device->txQueue);
        *rxQueue = 0;
        *txQueue = tx;
        *eventStatus = 0;
    }
    LogLine(call, [&] {
        return JsonLine("getstatus")
            .Add("handle", HandleNumber(handle))
            .Add("rx", 0)
            .Add("tx", tx)
            .Add("events", 0)
            .Add("status", status);
    });
    return status;
}

QLXSIM_EXPORT FT_STATUS FT_CreateDeviceInfoList(FT_DWORD* deviceCount) {
    Instrument& sim = TheInstrument();
    const auto call = sim.Begin();
    FT_STATUS status = FT_OK;
    FT_DWORD count = 0;
    if (!deviceCount) {
        status = FT_INVALID_PARAMETER;
    } else if (const auto failure = call.faults->failure(Op::CreateList)) {
        status = *failure;
    } else {
        // Takes no snapshot: FT_GetDeviceInfoDetail asks Devices again, so a list that changes
        // between the two calls shows there at once, and an index below this count may no longer
        // exist.
        count = static_cast<FT_DWORD>(sim.Devices(call).size());
        *deviceCount = count;
    }
    LogLine(call, [&] { return JsonLine("createlist").Add("count", count).Add("status", status); });
    return status;
}

QLXSIM_EXPORT FT_STATUS FT_GetDeviceInfoDetail(FT_DWORD index, FT_DWORD* flags, FT_DWORD* type, FT_DWORD* id,
                                               FT_DWORD* locationId, void* serialNumber, void* description,
                                               FT_HANDLE* handle) {
    Instrument& sim = TheInstrument();
    const auto call = sim.Begin();
    JsonLine line("detail");
    line.Add("index", index);
    FT_STATUS status = FT_OK;
    const auto& devices = sim.Devices(call);
    // An injected failure is returned before the index is looked at, even for an index out of
    // range. In both failing cases the output arguments stay untouched.
    if (const auto failure = call.faults->failure(Op::Detail)) {
        status = *failure;
    } else if (index >= devices.size()) {
        status = FT_DEVICE_NOT_FOUND;
    } else {
        const DeviceSpec& spec = devices[index];
        const std::uintptr_t open = sim.HandleOf(index, spec);
        // Made up from the index so that each device in the list has its own: 0x101, 0x102 and so
        // on.
        const FT_DWORD locId = 0x101 + index;
        if (flags) *flags = open ? FlagOpened : 0;
        if (type) *type = TypeOf(spec.id);
        if (id) *id = spec.id;
        if (locationId) *locationId = locId;
        // A text as long as its buffer fills it with no NUL, as a faulty device would.
        if (serialNumber) {
            // The whole buffer is cleared first, so a shorter text ends in NUL. The caller's
            // buffer must therefore hold SerialBufferSize bytes, however short the serial is.
            std::memset(serialNumber, 0, SerialBufferSize);
            std::memcpy(serialNumber, spec.serial.data(), spec.serial.size());
        }
        if (description) {
            std::memset(description, 0, DescriptionBufferSize);
            std::memcpy(description, spec.description.data(), spec.description.size());
        }
        // Null when the device is not open, as HandleOf then gives 0.
        if (handle) *handle = reinterpret_cast<FT_HANDLE>(open);
        line.Add("flags", open ? FlagOpened : 0)
            .Add("type", TypeOf(spec.id))
            .Text("id", Hex32(spec.id))
            .Text("locid", Hex32(locId))
            .Text("serial", spec.serial)
            .Text("description", spec.description)
            .Add("handle", static_cast<std::int64_t>(open));
    }
    Log(call, line.Add("status", status));
    return status;
}

// The vendor's version word; this is the virtual instrument's own.
QLXSIM_EXPORT FT_STATUS FT_GetLibraryVersion(FT_DWORD* version) {
    // Does without Begin: no setting or fault affects it, and it leaves no line in the log.
    if (!version) return FT_INVALID_PARAMETER;
    *version = 0x00010000;
    return FT_OK;
}

// The entry points must keep the vendor's binary interface.
static_assert(std::is_same_v<decltype(&FT_Open), FT_OpenFn>);
// Each line compares return and parameter types, so a signature that drifts from the declared
// function type stops the build.
static_assert(std::is_same_v<decltype(&FT_OpenEx), FT_OpenExFn>);
static_assert(std::is_same_v<decltype(&FT_Close), FT_CloseFn>);
static_assert(std::is_same_v<decltype(&FT_ResetDevice), FT_ResetDeviceFn>);
static_assert(std::is_same_v<decltype(&FT_SetLatencyTimer), FT_SetLatencyTimerFn>);
static_assert(std::is_same_v<decltype(&FT_SetUSBParameters), FT_SetUSBParametersFn>);
static_assert(std::is_same_v<decltype(&FT_SetFlowControl), FT_SetFlowControlFn>);
static_assert(std::is_same_v<decltype(&FT_Write), FT_WriteFn>);
static_assert(std::is_same_v<decltype(&FT_GetStatus), FT_GetStatusFn>);
static_assert(std::is_same_v<decltype(&FT_CreateDeviceInfoList), FT_CreateDeviceInfoListFn>);
static_assert(std::is_same_v<decltype(&FT_GetDeviceInfoDetail), FT_GetDeviceInfoDetailFn>);
