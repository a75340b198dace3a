#include "qlxbox/windows/ProgramWindows.h"

#include "qlxbox/config/ConfigM.h"
#include "qlxbox/windows/HelpM.h"
#include "qlxbox/windows/QLXBoxF.h"

#include <QCloseEvent>
#include <array>
#include <cstring>

namespace qlxbox::windows {
using config::NotPlaced;
using config::PlaceAsRead;
using config::WindowRow;
using config::WindowTable;

void HideOnUserClose(QWidget& window, QCloseEvent& event) {
    // The window system's own close requests arrive as spontaneous events; the program's
    // close() calls do not.
    if (event.spontaneous()) {
        event.ignore();
        window.hide();
        return;
    }
    event.accept();
}

namespace {

template <QPointer<QWidget> ProgramWindows::*member>
QWidget* Built() {
    return (gWindows.*member).data();
}

QWidget* BuiltMain() { return gWindows.Main.data(); }
QWidget& LoadMain() { return LoadQLXBoxF(); }

// Name, built, load, companion bit, last place field, line always written, closed at
// shut-down, menu caption, menu action.
const std::array<WindowRow, 9> Rows = {{
    {"QLXBoxF", BuiltMain, LoadMain, 0, 2, true, false, nullptr, nullptr},
    {"VrsionF", Built<&ProgramWindows::Vrsion>, LoadVrsionF, 1, NotPlaced, false, true, "A&bout", nullptr},
    {"SysInfoF", Built<&ProgramWindows::SysInfo>, LoadSysInfoF, 2, NotPlaced, false, true, "&System", nullptr},
    // The device report stays put when the parameter window is minimized.
    {"DevInfoF", Built<&ProgramWindows::DevInfo>, LoadDevInfoF, 0, NotPlaced, false, true,
     "&Scanned Device Information", nullptr},
    // Shown by the click area in the drain-voltage frame, not by the menu.
    {"QLXTestF", Built<&ProgramWindows::Test>, LoadQLXTestF, 8, 2, true, true, nullptr, nullptr},
    {"HelpF", Built<&ProgramWindows::Help>, LoadHelpF, 4, 4, true, false, "&Documentation", ShowDocumentation},
    {"MonitorF", Built<&ProgramWindows::Monitor>, LoadMonitorF, 16, 4, true, true, "&Monitor", nullptr},
    {"ProtectF", Built<&ProgramWindows::Protect>, LoadProtectF, 32, NotPlaced, false, true, "&Protection...", nullptr},
    {"IVSweepF", Built<&ProgramWindows::Sweep>, LoadIVSweepF, 64, 4, false, true, "I-&V Sweep...", nullptr},
}};

const WindowTable Table{Rows.data(), Rows.size()};

}  // namespace

const WindowTable& ProgramWindowTable() { return Table; }

const WindowRow* FindWindowRow(const char* name) {
    for (const WindowRow& row : Table)
        if (std::strcmp(row.Name, name) == 0) return &row;
    return nullptr;
}

void GiveReadPlace(QWidget& window) { PlaceAsRead(window); }

}  // namespace qlxbox::windows
