// The dialog "QLXBox - Protection": the drain-voltage limit and the slew limit that
// protect the device under test. Built on first use.
#pragma once

#include <QDialog>

class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;

namespace qlxbox::windows {

inline const QString ProtectionTitle = QStringLiteral("QLXBox - Protection");

// Puts new limits in force: the parameter window's bar and scale follow, an exerciser
// run whose table now exceeds the limit ends, and a drain voltage beyond the new limit
// is brought within it through the command road (ramped when a slew limit is on).
void ApplyProtection(double limit, double slew);

class ProtectF : public QDialog {
    Q_OBJECT
public:
    explicit ProtectF(QWidget* parent = nullptr);

    QLabel* VdLimitLabel = nullptr;
    QDoubleSpinBox* VdLimitBox = nullptr;
    QLabel* VdSlewLabel = nullptr;
    QDoubleSpinBox* VdSlewBox = nullptr;
    QLabel* Note = nullptr;
    QDialogButtonBox* Buttons = nullptr;

protected:
    // Shows the limits in force each time it opens.
    void showEvent(QShowEvent* event) override;
    void accept() override;
};

}  // namespace qlxbox::windows
