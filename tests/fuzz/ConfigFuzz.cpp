// The configuration reader and writer: whatever file a user leaves, reading it keeps every
// setting in its range, and load, save, load and save again give identical bytes; the
// saved file with its CR LF line ends made LF or CR alone, as editors leave them, reads
// the same. The [WINDOWS] section runs against windows of its own: a window the file
// shows is built, the others keep the place read for them.
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/config/ConfigM.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "tests/fuzz/StandIns.h"

#include <unistd.h>
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace qlxbox::core;
using namespace qlxbox::link;
using namespace qlxbox::commands;
using namespace qlxbox::config;

void Require(bool condition, const char* what, const QByteArray& detail = {}) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n%s\n", what, detail.toHex(' ').constData());
    std::abort();
}

// Plain widgets in the places of the program's placed windows, with their keys and fields.
std::array<QPointer<QWidget>, 5> gStandInWindows;

template <std::size_t index>
QWidget* StandInBuilt() {
    return gStandInWindows[index].data();
}

template <std::size_t index>
QWidget& LoadStandIn() {
    if (gStandInWindows[index].isNull()) gStandInWindows[index] = new QWidget();
    return *gStandInWindows[index];
}

const std::array<WindowRow, 5> kStandInRows = {{
    {"QLXBoxF", StandInBuilt<0>, LoadStandIn<0>, 0, 2, true, false, nullptr, nullptr},
    {"QLXTestF", StandInBuilt<1>, LoadStandIn<1>, 8, 2, true, true, nullptr, nullptr},
    {"HelpF", StandInBuilt<2>, LoadStandIn<2>, 4, 4, true, false, nullptr, nullptr},
    {"MonitorF", StandInBuilt<3>, LoadStandIn<3>, 16, 4, true, true, nullptr, nullptr},
    {"IVSweepF", StandInBuilt<4>, LoadStandIn<4>, 64, 4, false, true, nullptr, nullptr},
}};

// A private program folder, on tmpfs when there is one: every input saves twice.
QString ProgramFolder() {
    static const QString folder = [] {
        const QString base =
            QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        const QString path = base + QStringLiteral("/qlxbox-config-fuzz-%1/").arg(::getpid());
        QDir().mkpath(path + QStringLiteral("QLXBoxCfg"));
        std::atexit([] { QDir(ProgramFolder()).removeRecursively(); });
        return path;
    }();
    return folder;
}

void StartFresh() {
    gSettings = {};
    gLink = {};
    gGate = {};
    SetUsbDriver(UsbDriver::Auto);
    gIdentity.AppFolder = ProgramFolder();
    gIdentity.AppName = QStringLiteral("QLXBox");
    // As start-up connects it, with only the parameter window built.
    for (QPointer<QWidget>& window : gStandInWindows) delete window.data();
    LoadStandIn<0>();
    gConfigPeers = {};
    gConfigPeers.SetDdeMode = SetDdeMode;
    gConfigPeers.Windows = {kStandInRows.data(), kStandInRows.size()};
}

void WriteFile(const QByteArray& bytes) {
    QFile file(ConfigurationPath());
    Require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
            "test file written");
}

QByteArray ReadFile() {
    QFile file(ConfigurationPath());
    Require(file.open(QIODevice::ReadOnly), "saved file readable");
    return file.readAll();
}

void CheckRanges(const QByteArray& input) {
    Require(gSettings.IgRange >= 0 && gSettings.IgRange <= 2, "Ig range 0..2", input);
    Require(gSettings.IdRange >= 0 && gSettings.IdRange <= 2, "Id range 0..2", input);
    Require(gSettings.VdVolts >= -5 && gSettings.VdVolts <= 5, "volts within -5..+5", input);
    Require(gSettings.DacZero >= -10 && gSettings.DacZero <= 10, "converter zero within -10..+10", input);
    Require(gGate.DdeMode == DdeWait || gGate.DdeMode == DdeNoWait, "a DDE mode", input);
}

// Load, save, and the saved bytes.
QByteArray LoadAndSave(const QByteArray& input) {
    StartFresh();
    WriteFile(input);
    LoadConfiguration();
    CheckRanges(input);
    SaveConfiguration();
    return ReadFile();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept to the end: destroyed among the exit handlers, it would outlive Qt's own statics.
    static QApplication* application = new QApplication(*argc, *argv);
    (void)application;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::RecordingMessageBoxes boxes(platform::MsgAnswer::Ok);
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QByteArray saved = LoadAndSave(input);
    Require(LoadAndSave(saved) == saved, "load and save again give identical bytes", input);
    for (const char* end : {"\n", "\r"}) {
        QByteArray edited = saved;
        Require(LoadAndSave(edited.replace("\r\n", end)) == saved, "any line end reads the same", input);
    }
    Require(boxes.titles.isEmpty(), "no message", input);
    return 0;
}
