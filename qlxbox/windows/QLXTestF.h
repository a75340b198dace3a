// The exerciser "QLXBox - Exercizer": streams one of four drain-voltage sweeps to the box,
// one control frame per sample, pass after pass until stopped or closed.
#pragma once

#include <QPolygonF>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

class QCloseEvent;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace qlxbox::windows {

constexpr int SweepLength = 1000;
constexpr int SweepCount = 4;
using SweepTable = std::array<double, SweepLength>;  // volts; sample k at position k - 1

namespace RunStates {
constexpr std::int32_t Idle = 0;
constexpr std::int32_t StopRequested = 1;
constexpr std::int32_t Running = 2;
}  // namespace RunStates

// Table 0 Square, 1 Sine, 2 Triangle, 3 Trapezoid (a ramp up to +15 V).
SweepTable BuildSweepTable(int index);
// The largest |volts| the box puts out for the table's frames with the converter offset
// dacZero, as it decodes their codes (a sample beyond the range wraps as the code does).
double TableAmplitude(const SweepTable& table, double dacZero);
// The largest change of that voltage from one frame to the next, the return from the last
// sample to the first included (a run plays the table over and over).
double TableLargestStep(const SweepTable& table, double dacZero);
// The icon of option `index`: two periods, one polyline each, in the picture's twips.
std::vector<QPolygonF> IconPolylines(int index);

class QLXTestF : public QWidget {
    Q_OBJECT
public:
    explicit QLXTestF(QWidget* parent = nullptr);

    std::array<SweepTable, SweepCount> SweepTables{};
    std::int32_t SelectedTable = 0;
    std::int32_t RunState = RunStates::Idle;

    QGroupBox* TestFrm = nullptr;
    QLabel* TestPicBox = nullptr;
    std::array<QRadioButton*, SweepCount> TstOpt{};
    QPushButton* StartBtn = nullptr;
    QPushButton* StopBtn = nullptr;

    void TstOpt_Click(int index);
    void StartBtn_Click();
    void StopBtn_Click();
    // The program is ending inside a run: end it as Stop does, now, so that the box and the
    // saved configuration hold the user's voltage rather than the last sample.
    void EndRunNow();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void DrawIcon(int index);
    void PlayPass();
    void RestoreUserVoltage();

    int runsUnderWay_ = 0;  // nested Starts included
};

}  // namespace qlxbox::windows
