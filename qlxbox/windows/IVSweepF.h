// The I-V sweep window "QLXBox - I-V Sweep": the sweep's settings, Start and Stop, its
// progress, and Id against Vd drawn live, one curve per outer value; the data saved as
// CSV and the plot as PNG or PDF. Built on first use; the sweep itself lives below, in
// qlxbox/measure.
#pragma once

#include "qlxbox/measure/BoxSweepRoad.h"
#include "qlxbox/measure/Sweep.h"
#include "qlxbox/measure/SweepCsv.h"
#include "qlxbox/windows/IVSweepM.h"

#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QCloseEvent;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPainter;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;

namespace qlxbox::windows {

// The meters a sweep reads, as the program has them configured; start-up connects it.
// Without it, or with no meter configured, a sweep is refused.
inline std::function<measure::SweepMeters()> gSweepMeters;

class SweepPlot final : public QWidget {
    Q_OBJECT
public:
    explicit SweepPlot(QWidget* parent);

    void SetModel(SweepPlotModel model);
    const SweepPlotModel& Model() const { return model_; }
    // Draws the plot into rect: the window and the saved pictures draw alike.
    void Draw(QPainter& painter, const QRect& rect) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SweepPlotModel model_;
};

class IVSweepF final : public QWidget {
    Q_OBJECT
public:
    explicit IVSweepF(QWidget* parent = nullptr);
    ~IVSweepF() override;

    QDoubleSpinBox* VdStart = nullptr;
    QDoubleSpinBox* VdStop = nullptr;
    QDoubleSpinBox* VdStep = nullptr;
    QCheckBox* ThereAndBack = nullptr;
    QSpinBox* SettleMs = nullptr;
    QSpinBox* Average = nullptr;
    QCheckBox* Autorange = nullptr;
    QLineEdit* OuterAddress = nullptr;
    QLineEdit* OuterCommand = nullptr;
    QLineEdit* OuterValues = nullptr;
    QLineEdit* OuterStart = nullptr;
    QLineEdit* OuterEnd = nullptr;
    QCheckBox* PlotLog = nullptr;
    QCheckBox* PlotIg = nullptr;
    QPushButton* StartBtn = nullptr;
    QPushButton* StopBtn = nullptr;
    QPushButton* SaveDataBtn = nullptr;
    QPushButton* SavePictureBtn = nullptr;
    QProgressBar* Progress = nullptr;
    QLabel* TimeLeft = nullptr;
    QLabel* StatusLine = nullptr;
    SweepPlot* Plot = nullptr;

    measure::Sweep& Engine() { return *sweep_; }
    // Starts a sweep with the settings shown; a refusal is shown in a message box.
    void StartBtn_Click();
    void StopBtn_Click();
    void SaveData_Click();
    void SavePicture_Click();
    // Empty on success, otherwise why not.
    QString SaveDataTo(const QString& path);
    QString SavePictureTo(const QString& path);  // .pdf through QPdfWriter, otherwise PNG
    // Whether the points of the last sweep were saved (or there are none).
    bool DataSaved() const { return saved_ || sweep_->Points().empty(); }
    // The program is closing: a sweep under way ends now, the box restored; unsaved
    // points go to a file of their own under $XDG_STATE_HOME/QLXBox/sweeps/. The path
    // written, empty when nothing was.
    QString EndForExit();
    // The CSV of the points as they stand.
    std::string CsvText() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowSetup(const core::SweepSetup& setup);
    // The settings shown, into the record that the configuration saves; false with the
    // reason when a field cannot be read.
    bool TakeSetup(core::SweepSetup& setup, QString& why) const;
    void PointRead(const measure::SweepPoint& point);
    void Ended();
    void ShowRunning(bool running);
    void Replot();
    void ShowProgress();
    void Tell(const QString& text, bool error);

    measure::BoxSweepRoad road_;
    std::unique_ptr<measure::Sweep> sweep_;
    measure::SweepCsvHeader header_;
    measure::SweepMeters meters_;  // those of the last sweep, for their *IDN? answers
    bool saved_ = true;
    bool showing_ = false;  // settings being put into the fields: no record update
    QTimer* clock_ = nullptr;
};

}  // namespace qlxbox::windows
