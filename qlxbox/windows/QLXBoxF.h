// The parameter window "QLXBox - Set Parameters": range options, drain-voltage scroll bar
// and read-out, the program's menus, and the timer that drives the command pump.
#pragma once

#include "qlxbox/commands/CommandLogM.h"
#include "qlxbox/commands/ParameterView.h"

#include <QColor>
#include <QMainWindow>
#include <QString>
#include <array>
#include <cstdint>

class QAction;
class QButtonGroup;
class QGroupBox;
class QLabel;
class QMenu;
class QRadioButton;
class QScrollBar;
class QTimer;

namespace platform {
class InputLock;
}

namespace qlxbox::windows {

inline const QString MainWindowTitle = QStringLiteral("QLXBox - Set Parameters");
// The frame round the drain-voltage read-out while the box has not taken the last change.
inline const QColor ReadoutMarkColour(255, 0, 0);
constexpr int ReadoutMarkWidth = 2;
// The marks on the scale at the drain-voltage limit's ends while a limit is in force.
inline const QColor LimitMarkColour(192, 0, 0);
constexpr int LimitMarkWidth = 3;

// Start-up connects what the window's unloading runs: shut-down, then the program's end.
inline void (*gUnloadProgram)() = nullptr;

class QLXBoxF : public QMainWindow, public commands::ParameterView {
    Q_OBJECT
public:
    explicit QLXBoxF(QWidget* parent = nullptr);
    ~QLXBoxF() override;

    bool SelectRange(Range range, std::int32_t index) override;
    void ShowVolts(double volts) override;
    void ShowUndelivered(const QString& note) override;
    bool SetVoltsBar(std::int16_t value) override;
    void EnablePumpTimer(int periodMs) override;
    void DisablePumpTimer() override;
    // Checks the DDE menu's entry for the stored mode.
    void ShowDdeMode(std::int32_t mode);
    void ShowCommLog(bool on);
    // Keeps the bar within +-limit and marks the limit's ends on the scale (none at 5 V).
    // The bar's value is not moved by it: the pump sets the bar.
    void ShowVdLimit(double limit);
    // The scale's x (twips inside VFrame) of a drain voltage.
    static int ScaleTwipsOf(double volts);
    // Shows the communication log's folder in the desktop's file manager.
    static void OpenLogFolder();

    static constexpr double ClientWidthTwips = 4470;
    static constexpr double ClientHeightTwips = 4695;
    static constexpr double DesignLeftTwips = 1050;
    static constexpr double DesignTopTwips = 1875;

    QTimer* TmrCallBack = nullptr;
    QGroupBox* IgFrame = nullptr;
    std::array<QRadioButton*, 3> IgRange{};
    QButtonGroup* IgRangeGroup = nullptr;
    QLabel* Label1 = nullptr;
    QGroupBox* IdFrame = nullptr;
    std::array<QRadioButton*, 3> IdRange{};
    QButtonGroup* IdRangeGroup = nullptr;
    QLabel* Label2 = nullptr;
    QGroupBox* VdFrame = nullptr;
    QScrollBar* VdScroll = nullptr;
    platform::InputLock* VdScrollLock = nullptr;  // locked while its command is applied
    QWidget* VFrame = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* VdVolts = nullptr;
    QLabel* Test = nullptr;

    QMenu* File_Menu = nullptr;
    QAction* Menu_File_Exit = nullptr;
    QMenu* Menu_Configure = nullptr;
    QAction* Menu_Scanned_Device_Information = nullptr;
    QAction* Menu_Monitor = nullptr;
    QAction* Menu_Meters = nullptr;
    QAction* Menu_IV_Sweep = nullptr;
    QAction* Menu_Configure_Seperator_2 = nullptr;
    QAction* Menu_Initialize_USB_Devices = nullptr;
    QAction* Menu_Configure_Seperator_3 = nullptr;
    QMenu* Menu_Configure_DDE_Link = nullptr;
    QAction* Menu_Configure_DDE_Wait = nullptr;
    QAction* Menu_Configure_DDE_NoWait = nullptr;
    QAction* Menu_Configure_Seperator_4 = nullptr;
    QAction* Menu_Configure_Communication_Log = nullptr;
    QAction* Menu_Configure_Open_Log_Folder = nullptr;
    QAction* Menu_Configure_Protection = nullptr;
    QMenu* Menu_Help = nullptr;
    QAction* Menu_Help_Documentation = nullptr;
    QAction* Menu_Help_About = nullptr;
    QAction* Menu_Help_System = nullptr;

    bool IgRangeBusy = false;
    bool IdRangeBusy = false;
    bool VdScrollBusy = false;
    // Inside the pump's SelectRange or SetVoltsBar: a change the controls report now is
    // the pump's own, an echo, not the user's.
    bool Applying = false;
    std::int32_t CompanionMask = 0;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    commands::CommandOrigin ControlOrigin() const;
    void IgRange_Click(int index);
    void IdRange_Click(int index);
    void VdScroll_Change();
    void InitializeUsbDevices();
    // A command from the controls dropped while a sweep holds the box: the controls go
    // back to what the box holds.
    void ShowHeldSettings();
    void HideCompanions();
    void ShowCompanions();

    bool Unloading = false;
};

// The drain-voltage read-out's caption: at least one integer digit, a point, two
// decimals, and a leading "-" on any negative value, also one that rounds to 0.00.
QString ReadOutText(double volts);

}  // namespace qlxbox::windows
