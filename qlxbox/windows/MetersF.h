// The dialog "QLXBox - Meters" (Configuration ▸ Meters...): the [METERS] settings, and a
// Test button that asks each meter for its *IDN? answer in the event loop.
#pragma once

#include "qlxbox/core/MeterSettings.h"

#include <QDialog>
#include <memory>
#include <vector>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace platform {
class Meter;
}

namespace qlxbox::windows {

class MetersF : public QDialog {
    Q_OBJECT
public:
    explicit MetersF(QWidget* parent = nullptr);

    // Fills the fields from the settings in force.
    void ShowSettings(const core::MeterSettings& settings);
    core::MeterSettings FieldSettings() const;

    QLineEdit* IdMeter = nullptr;
    QLineEdit* IgMeter = nullptr;
    QLineEdit* ReadCommand = nullptr;
    QLineEdit* SetupCommands = nullptr;
    QSpinBox* TimeoutMs = nullptr;
    QDoubleSpinBox* FullScale = nullptr;
    QSpinBox* SettleMs = nullptr;
    QSpinBox* Average = nullptr;
    QCheckBox* Autorange = nullptr;
    QPushButton* TestBtn = nullptr;
    QLabel* IdResult = nullptr;
    QLabel* IgResult = nullptr;

    void TestBtn_Click();

protected:
    void accept() override;

private:
    // Each Test starts a new round; answers of an older one are dropped.
    int testRound_ = 0;
    std::vector<std::shared_ptr<platform::Meter>> testing_;
};

// Built at first use, owned by the parameter window when it exists; shown and raised.
MetersF& LoadMetersF();
void ShowMetersF();

}  // namespace qlxbox::windows
