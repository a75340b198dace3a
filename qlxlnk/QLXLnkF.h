// The link client's one window "QLXLnk - Set Parameters": a copy of QLXBox's parameter
// controls whose every change is sent to a running QLXBox as one command.
#pragma once

#include "platform/endpoint/EndpointClient.h"

#include <QMainWindow>
#include <array>
#include <functional>
#include <optional>

class QAction;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QScrollBar;

namespace platform {
class InputLock;
}

namespace qlxlnk {

class QLXLnkF : public QMainWindow {
    Q_OBJECT
public:
    explicit QLXLnkF(QWidget* parent = nullptr);
    ~QLXLnkF() override;

    // Sends one command text to QLXBox unless "E&nable DDE" is off; returns once it is
    // acknowledged or given up (Ignore). Failures, an "ERR device: ..." answer among
    // them, ask Abort/Retry/Ignore. A command that ramps waits extraMs longer.
    void SendLinkCommand(const QString& text, int extraMs = 0);

    // Asks QLXBox its protection limits ("VdLimit?", "VdSlew?"), holding the bar to the
    // drain-voltage limit, then "State?" (queries, never a command), and shows the ranges
    // and the voltage the box holds, without sending anything. When QLXBox cannot be
    // asked, or a control changed meanwhile, the window keeps what it shows.
    void ShowBoxState();

    // Ends the program at once (the process exits, no handler runs after it); tests
    // replace it with one that records the call and returns.
    std::function<void(int exitCode)> EndProgram;
    // How long a command waits for its answer; the platform's default unless a test
    // shortens it.
    int LinkTimeoutMs = platform::DefaultLinkTimeoutMs;
    // QLXBox's largest drain-voltage step per frame (0: off), as last asked: a larger
    // change ramps, one frame every 10 ms, and its answer comes after the last.
    double VdSlewVolts = 0;
    // The drain voltage last sent or shown, in hundredths: where a ramp starts.
    int LastVdHundredths = 0;

    QWidget* Client = nullptr;  // the client area, 4470 x 4695 twips
    QGroupBox* IgFrame = nullptr;
    std::array<QRadioButton*, 3> IgRange{};
    QLabel* Label1 = nullptr;
    QGroupBox* IdFrame = nullptr;
    std::array<QRadioButton*, 3> IdRange{};
    QLabel* Label2 = nullptr;
    QGroupBox* VdFrame = nullptr;
    QScrollBar* VdScroll = nullptr;
    platform::InputLock* VdScrollLock = nullptr;  // locked for the whole of its send
    QWidget* VFrame = nullptr;                    // the scale under the bar
    QLabel* Label3 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* VdVolts = nullptr;
    QLineEdit* LinkTBox = nullptr;

    QMenu* File_Menu = nullptr;
    QAction* DDELnk_Enable = nullptr;
    QAction* Menu_File_Seperator = nullptr;
    QAction* DDELnk_Exit = nullptr;

    bool IgRangeBusy = false;
    bool IdRangeBusy = false;
    bool VdScrollBusy = false;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void DDELnk_Enable_Click(bool on);
    void IgRange_Click(int index);
    void IdRange_Click(int index);
    void VdScroll_Change();
};

// The drain-voltage read-out for a scroll value in hundredths of a volt: at least one
// integer digit, a point and two decimals, "-" when negative (-125 gives "-1.25").
QString VoltsText(int hundredths);

// What "State?" tells: the range options and the voltage in thousandths, as answered.
struct HeldState {
    int igRange = 0;
    int idRange = 0;
    int milliVolts = 0;
};
// "IgRange = 1; IdRange = 0; VdVolts = 1.250; Busy = 0"; nullopt for anything else.
std::optional<HeldState> ParseHeldState(const QString& answer);
// "VdLimit = 1.000" or "VdSlew = 0.100" for name; nullopt for anything else (an older
// QLXBox answers "ERR unknown query").
std::optional<double> ParseProtectionAnswer(const QString& answer, const QString& name);
// The read-out for a held voltage: two decimals, halves away from zero, and "-" for
// any negative value (-0.004 gives "-0.00").
QString HeldVoltsText(int milliVolts);

}  // namespace qlxlnk
