// The parameter window "QLXBox - Set Parameters": range options, drain-voltage scroll bar
// and read-out, the program's menus, and the timer that drives the command pump.
#pragma once

#include <QMainWindow>
#include <array>
#include <cstdint>

class QAction;
class QLabel;
class QRadioButton;
class QScrollBar;
class QTimer;

namespace qlxbox {

class QLXBoxF : public QMainWindow {
    Q_OBJECT
public:
    explicit QLXBoxF(QWidget* parent = nullptr);
    ~QLXBoxF() override;

    QTimer* TmrCallBack = nullptr;
    std::array<QRadioButton*, 3> IgRange{};
    std::array<QRadioButton*, 3> IdRange{};
    QLabel* VdVolts = nullptr;
    QScrollBar* VdScroll = nullptr;
    QLabel* Test = nullptr;

    QAction* Menu_File_Exit = nullptr;
    QAction* Menu_Scanned_Device_Information = nullptr;
    QAction* Menu_Initialize_USB_Devices = nullptr;
    QAction* Menu_Configure_DDE_Wait = nullptr;
    QAction* Menu_Configure_DDE_NoWait = nullptr;
    QAction* Menu_Help_Documentation = nullptr;
    QAction* Menu_Help_About = nullptr;
    QAction* Menu_Help_System = nullptr;

    bool IgRangeBusy = false;
    bool IdRangeBusy = false;
    bool VdScrollBusy = false;
    std::int32_t CompanionMask = 0;
};

}  // namespace qlxbox
