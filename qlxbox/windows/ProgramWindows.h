// The windows of QLXBox: the parameter window, built at start-up, and its companions,
// each built on first use and released at shut-down. Each window's own source file
// implements its Load function: it builds the window hidden when it is not built
// (BuildOnFirstUse), records it here and returns it. Outside its own module a companion
// window is only shown, hidden, placed and asked for its visibility, so it is held as a
// QWidget. ProgramWindowTable() is the one list of them (qlxbox/config/WindowTable.h).
#pragma once

#include "qlxbox/config/WindowTable.h"

#include <QPointer>
#include <QWidget>

class QCloseEvent;

namespace qlxbox::windows {

class QLXBoxF;

struct ProgramWindows {
    QPointer<QLXBoxF> Main;
    QPointer<QWidget> Test;     // QLXTestF, the exerciser
    QPointer<QWidget> DevInfo;  // DevInfoF, the device report
    QPointer<QWidget> SysInfo;  // SysInfoF, system information
    QPointer<QWidget> Vrsion;   // VrsionF, About
    QPointer<QWidget> Help;     // HelpF, documentation
    QPointer<QWidget> Monitor;  // MonitorF, what the box is being told
    QPointer<QWidget> Protect;  // ProtectF, the protection limits; built on first use
    QPointer<QWidget> Sweep;    // IVSweepF, the I-V sweep; built on first use
};
inline ProgramWindows gWindows;

// A companion window that the user closes (close box, system menu) only hides and stays
// loaded; a close the program asks for, at shut-down, goes through.
void HideOnUserClose(QWidget& window, QCloseEvent& event);

// A row for each window of the registry, in the order in which the file lists the placed
// ones and shut-down closes the others.
const config::WindowTable& ProgramWindowTable();
// The row of the window of that class; null for none.
const config::WindowRow* FindWindowRow(const char* name);

// Gives a window just built the place the configuration file read for it.
void GiveReadPlace(QWidget& window);

// The body of a Load function: builds the window with make() when slot holds none, at the
// place the file gave it, and returns it.
template <typename Make>
QWidget& BuildOnFirstUse(QPointer<QWidget>& slot, Make make) {
    if (!slot) {
        slot = make();
        GiveReadPlace(*slot);
    }
    return *slot;
}

QLXBoxF& LoadQLXBoxF();
QWidget& LoadQLXTestF();
QWidget& LoadDevInfoF();
QWidget& LoadSysInfoF();
QWidget& LoadVrsionF();
QWidget& LoadHelpF();
QWidget& LoadMonitorF();
QWidget& LoadProtectF();
QWidget& LoadIVSweepF();

}  // namespace qlxbox::windows
