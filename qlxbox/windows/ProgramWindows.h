// The windows of QLXBox, created at start-up and released at shut-down. Each window's
// own source file implements its Load function: it creates the window hidden when it is
// not loaded, records it here and returns it. Outside its own module a companion window
// is only shown, hidden, placed and asked for its visibility, so it is held as a QWidget.
#pragma once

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
