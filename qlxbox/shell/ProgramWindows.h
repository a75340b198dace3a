// The windows of QLXBox, created at start-up and released at shut-down. Each window's
// own source file implements its Load function: it creates the window hidden when it is
// not loaded and returns it.
#pragma once

#include <QPointer>

namespace qlxbox {

class QLXBoxF;
class QLXTestF;
class DevInfoF;
class SysInfoF;
class VrsionF;
class HelpF;

struct ProgramWindows {
    QPointer<QLXBoxF> Main;
    QPointer<QLXTestF> Test;
    QPointer<DevInfoF> DevInfo;
    QPointer<SysInfoF> SysInfo;
    QPointer<VrsionF> Vrsion;
    QPointer<HelpF> Help;
};
inline ProgramWindows gWindows;

QLXBoxF& LoadQLXBoxF();
QLXTestF& LoadQLXTestF();
DevInfoF& LoadDevInfoF();
SysInfoF& LoadSysInfoF();
VrsionF& LoadVrsionF();
HelpF& LoadHelpF();

}  // namespace qlxbox
