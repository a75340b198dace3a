// The virtual instrument loaded from the build tree, and the per-test fixture.
#include "tests/sim/SimHarness.h"

#include <dlfcn.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace simtest {
namespace {

// Binds the instrument's exported functions at run time and gives tests helpers for calling it and
// reading its log. Sim loads the library on first use and hands out the same table of pointers
// afterwards. Each test runs between SetUp, which points the log into a private folder, and
// TearDown, which closes the remembered handles. The instrument is steered through the process
// environment, so tests in one process must not run in parallel.
template <typename Fn>
void Resolve(void* library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    if (!fn) throw std::runtime_error(std::string("virtual instrument lacks ") + name);
}

d2xx::D2xxCalls Load() {
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a test. The library is
    // never closed, which keeps the pointers in the table valid.
    void* library = dlopen(QLX_SIM_DIR "/libftd2xx.so", RTLD_NOW | RTLD_LOCAL);
    if (!library) throw std::runtime_error(dlerror());
    d2xx::D2xxCalls c;
    Resolve(library, "FT_Open", c.Open);
    Resolve(library, "FT_OpenEx", c.OpenEx);
    Resolve(library, "FT_Close", c.Close);
    Resolve(library, "FT_ResetDevice", c.ResetDevice);
    Resolve(library, "FT_SetLatencyTimer", c.SetLatencyTimer);
    Resolve(library, "FT_SetUSBParameters", c.SetUSBParameters);
    Resolve(library, "FT_SetFlowControl", c.SetFlowControl);
    Resolve(library, "FT_Write", c.Write);
    Resolve(library, "FT_GetStatus", c.GetStatus);
    Resolve(library, "FT_CreateDeviceInfoList", c.CreateDeviceInfoList);
    Resolve(library, "FT_GetDeviceInfoDetail", c.GetDeviceInfoDetail);
    return c;
}

const char* const SimVariables[] = {"QLXSIM_LOG", "QLXSIM_DEVICES", "QLXSIM_FAULT", "QLXSIM_CONTROL"};

}  // namespace

const d2xx::D2xxCalls& Sim() {
    // Initialised once, on the first call. If Load throws, the table stays uninitialised and the
    // next call tries again.
    static const d2xx::D2xxCalls calls = Load();
    return calls;
}

// Reads blank-separated hexadecimal items, so "15 35" gives 0x15 and 0x35. Text that is not
// hexadecimal throws, and a value above FF keeps only its low byte.
std::vector<std::uint8_t> Bytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    std::istringstream in(hex);
    std::string item;
    while (in >> item) out.push_back(static_cast<std::uint8_t>(std::stoul(item, nullptr, 16)));
    return out;
}

void SimTest::SetUp() {
    ASSERT_TRUE(dir_.isValid());
    for (const char* name : SimVariables) unsetenv(name);
    setenv("QLXSIM_LOG", Path("sim.log").toLocal8Bit().constData(), 1);
}

// Faults go first, so that an injected one cannot make the closes fail. Statuses are ignored
// because a test may have closed a handle itself.
void SimTest::TearDown() {
    unsetenv("QLXSIM_FAULT");
    unsetenv("QLXSIM_CONTROL");
    for (FT_HANDLE handle : opened_) Sim().Close(handle);
    for (const char* name : SimVariables) unsetenv(name);
}

FT_HANDLE SimTest::OpenIndex(int index) {
    FT_HANDLE handle = nullptr;
    const FT_STATUS status = Sim().Open(index, &handle);
    EXPECT_EQ(status, 0u) << "FT_Open(" << index << ")";
    if (status == 0) opened_.push_back(handle);
    return handle;
}

// The preset 0xDEAD shows up in written if the call never sets the count. The copy is needed
// because the driver call takes a non-const buffer.
FT_STATUS SimTest::Write(FT_HANDLE handle, const std::vector<std::uint8_t>& bytes, FT_DWORD* written) {
    FT_DWORD accepted = 0xDEAD;
    std::vector<std::uint8_t> copy = bytes;
    const FT_STATUS status = Sim().Write(handle, copy.data(), static_cast<FT_DWORD>(copy.size()), &accepted);
    if (written) *written = accepted;
    return status;
}

FT_DWORD SimTest::PollTx(FT_HANDLE handle) {
    FT_DWORD rx = 99, tx = 99, events = 99;
    EXPECT_EQ(Sim().GetStatus(handle, &rx, &tx, &events), 0u);
    return tx;
}

// Always reads sim.log, whatever QLXSIM_LOG now holds. A missing file gives no lines, just like an
// empty one.
std::vector<std::string> SimTest::RawLog() const {
    std::vector<std::string> lines;
    std::ifstream in(Path("sim.log").toStdString());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A bad line fails the test but is still added, as an empty object, so counts and positions match
// the file.
std::vector<QJsonObject> SimTest::Log() const {
    std::vector<QJsonObject> objects;
    for (const std::string& line : RawLog()) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << "not JSON: " << line;
        EXPECT_TRUE(doc.isObject()) << "not an object: " << line;
        EXPECT_TRUE(doc.object().value("op").isString()) << "no op: " << line;
        objects.push_back(doc.object());
    }
    return objects;
}

std::vector<QJsonObject> SimTest::Log(const QString& op) const {
    std::vector<QJsonObject> objects;
    for (const QJsonObject& o : Log()) {
        if (o.value("op").toString() == op) objects.push_back(o);
    }
    return objects;
}

void SimTest::ClearLog() const { QFile::remove(Path("sim.log")); }

void SimTest::WriteControl(const std::string& content) const {
    const std::string path = Path("control").toStdString();
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the next driver call looks for it.
    std::ofstream(path, std::ios::trunc) << content;
    setenv("QLXSIM_CONTROL", path.c_str(), 1);
}

}  // namespace simtest
