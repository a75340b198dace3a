/*
 * Stands in for the D2XX library with free functions that fit the call table and work on the one
 * installed FakeD2xx. Each records its call first, then takes its status from what the test
 * scripted and fills the caller's outputs to match. The constructor points the table at these
 * functions and installs it; the destructor takes it out again, so a fake must outlive the code
 * that calls through it.
 */
#include "tests/support/FakeD2xx.h"

#include "qlxbox/link/FT_D2XXM.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

FakeD2xx* gCurrent = nullptr;

// The reference points into the calls vector and holds only until the next call is recorded, so a
// caller finishes with it before another Record.
FakeCall& Record(const std::string& op, std::vector<std::int64_t> args) {
    FakeD2xx& f = CurrentFake();
    f.calls.push_back(FakeCall{op, std::move(args), {}, {}, 0});
    return f.calls.back();
}

FT_STATUS Finish(FakeCall& call) {
    call.status = CurrentFake().next(call.op);
    return call.status;
}

FT_STATUS Open(int index, FT_HANDLE* h) {
    FakeCall& c = Record("Open", {index});
    const FT_STATUS s = Finish(c);
    if (s == 0) *h = reinterpret_cast<FT_HANDLE>(CurrentFake().handle);
    return s;
}

FT_STATUS OpenEx(void* arg, FT_DWORD flags, FT_HANDLE* h) {
    FakeCall& c = Record("OpenEx", {flags});
    c.text = static_cast<const char*>(arg);
    const FT_STATUS s = Finish(c);
    if (s == 0) *h = reinterpret_cast<FT_HANDLE>(CurrentFake().handle);
    return s;
}

std::int64_t H(FT_HANDLE h) { return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(h)); }

FT_STATUS Close(FT_HANDLE h) { return Finish(Record("Close", {H(h)})); }
FT_STATUS ResetDevice(FT_HANDLE h) { return Finish(Record("ResetDevice", {H(h)})); }
FT_STATUS SetLatencyTimer(FT_HANDLE h, std::uint8_t ms) { return Finish(Record("SetLatencyTimer", {H(h), ms})); }
FT_STATUS SetUSBParameters(FT_HANDLE h, FT_DWORD in, FT_DWORD out) {
    return Finish(Record("SetUSBParameters", {H(h), in, out}));
}
FT_STATUS SetFlowControl(FT_HANDLE h, std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) {
    return Finish(Record("SetFlowControl", {H(h), flow, xon, xoff}));
}

FT_STATUS Write(FT_HANDLE h, void* buffer, FT_DWORD n, FT_DWORD* written) {
    FakeCall& c = Record("Write", {H(h), n});
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    c.bytes.assign(b, b + n);
    const FT_STATUS s = Finish(c);
    // The log keeps the whole request even when the write is scripted to fail or fall short. With
    // n 12, a shortBy of 5 gives 7 accepted and a shortBy of 20 gives 0; the comparison avoids
    // unsigned wrap-around.
    const FT_DWORD shortBy = CurrentFake().shortBy;
    *written = s == 0 ? (n > shortBy ? n - shortBy : 0) : 0;
    return s;
}

FT_STATUS GetStatus(FT_HANDLE h, FT_DWORD* rx, FT_DWORD* tx, FT_DWORD* ev) {
    FakeCall& c = Record("GetStatus", {H(h)});
    FakeD2xx& f = CurrentFake();
    FT_DWORD queue = 0;
    // One count is used up per call, even when the scripted status is an error, and is logged as a
    // second argument after the handle.
    if (!f.txQueue.empty()) {
        queue = f.txQueue.front();
        f.txQueue.pop_front();
    }
    *rx = 0;
    *tx = queue;
    *ev = 0;
    c.args.push_back(queue);
    return Finish(c);
}

FT_STATUS CreateDeviceInfoList(FT_DWORD* n) {
    FakeCall& c = Record("CreateDeviceInfoList", {});
    FakeD2xx& f = CurrentFake();
    // This status comes from its own field, so entries for this name in status or statusQueue have
    // no effect.
    c.status = f.createListStatus;
    if (c.status == 0) *n = static_cast<FT_DWORD>(f.devices.size());
    return c.status;
}

FT_STATUS GetDeviceInfoDetail(FT_DWORD index, FT_DWORD* flags, FT_DWORD* type, FT_DWORD* id, FT_DWORD* loc,
                              void* serial, void* description, FT_HANDLE* h) {
    FakeCall& c = Record("GetDeviceInfoDetail", {index});
    FakeD2xx& f = CurrentFake();
    if (index >= f.devices.size()) return c.status = d2xx::FT_DEVICE_NOT_FOUND;
    const FakeDevice& d = f.devices[index];
    c.status = d.detailStatus;
    if (c.status != 0) return c.status;
    *flags = d.flags;
    *type = d.type;
    *id = d.id;
    *loc = d.locationId;
    // An empty text leaves the buffer as the caller filled it.
    if (!d.serial.empty())
        std::memcpy(serial, d.serial.data(), std::min<std::size_t>(d.serial.size(), d2xx::SerialBufferSize));
    // As with the serial, the copy is cut at the buffer size and adds no NUL, so a full-length
    // text arrives without a terminator.
    if (!d.description.empty())
        std::memcpy(description, d.description.data(),
                    std::min<std::size_t>(d.description.size(), d2xx::DescriptionBufferSize));
    *h = reinterpret_cast<FT_HANDLE>(d.handle);
    return 0;
}

}  // namespace

FakeD2xx& CurrentFake() {
    if (!gCurrent) throw std::logic_error("no FakeD2xx installed");
    return *gCurrent;
}

FakeD2xx::FakeD2xx() {
// Each listed name is bound to the function of that name above; one without a function would not
// compile.
#define QLX_D2XX_BIND(name, parameters) table_.name = &name;
    QLX_D2XX_CALLS(QLX_D2XX_BIND)
#undef QLX_D2XX_BIND
    gCurrent = this;
    qlxbox::link::InstallD2xxCalls(&table_);
}

FakeD2xx::~FakeD2xx() {
    qlxbox::link::InstallD2xxCalls(nullptr);
    gCurrent = nullptr;
}

FT_STATUS FakeD2xx::next(const std::string& op) {
    // The queue goes first, then the lasting status, then 0. With Write queued as 4, 0 and a
    // lasting status of 2, successive writes return 4, 0, 2, 2.
    auto q = statusQueue.find(op);
    if (q != statusQueue.end() && !q->second.empty()) {
        const FT_STATUS s = q->second.front();
        q->second.pop_front();
        return s;
    }
    auto s = status.find(op);
    return s == status.end() ? 0 : s->second;
}

std::vector<std::vector<std::uint8_t>> FakeD2xx::writes() const {
    std::vector<std::vector<std::uint8_t>> out;
    for (const FakeCall& c : calls)
        if (c.op == "Write") out.push_back(c.bytes);
    return out;
}

std::vector<std::string> FakeD2xx::ops() const {
    std::vector<std::string> out;
    for (const FakeCall& c : calls) out.push_back(c.op);
    return out;
}

int FakeD2xx::count(const std::string& op) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const FakeCall& c) { return c.op == op; }));
}

}  // namespace testsupport
