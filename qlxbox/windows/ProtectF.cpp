/*
 * Lets the user edit the drain-voltage limit and step limit, and puts them in force. The dialog
 * copies gProtection into its two boxes whenever it is shown and writes nothing back until it is
 * accepted, so Cancel needs no undo. On OK the values go to ApplyProtection, which replaces
 * gProtection first and then brings the parameter window, a running exerciser and the present
 * drain voltage into line with it.
 */
#include "qlxbox/windows/ProtectF.h"

#include "platform/desktop/ProgramIcon.h"
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/core/Numbers.h"
#include "qlxbox/core/ProtectM.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "qlxbox/windows/QLXTestF.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace qlxbox::windows {

using commands::SubmitParameterCommand;
using core::FormatFixed;
using core::gProtection;
using core::gSettings;
using core::LimitedVolts;
using core::NoVdLimit;
using core::ValidVdLimit;
using core::ValidVdSlew;

namespace {

QDoubleSpinBox* VoltsBox(QWidget* parent, double step) {
    auto* box = new QDoubleSpinBox(parent);
    // A point, whatever the desktop's language, as everywhere else in QLXBox.
    box->setLocale(QLocale::c());
    // Set before the range and the step, because the spin box rounds its limits and value to the
    // decimals in force.
    box->setDecimals(3);
    box->setRange(0.0, NoVdLimit);
    box->setSingleStep(step);
    box->setSuffix(QStringLiteral(" V"));
    return box;
}

}  // namespace

void ApplyProtection(double limit, double slew) {
    // Taken before gProtection is overwritten: going from 5 V to 3 V gives 2, while raising the
    // limit gives a negative number and so never ends a run.
    const double lowerBy = gProtection.VdLimit - ValidVdLimit(limit);
    gProtection = {ValidVdLimit(limit), ValidVdSlew(slew)};
    // This narrows the scroll bar with its signals blocked, so no command comes from it; the
    // voltage itself is corrected at the end of this function.
    if (gWindows.Main) gWindows.Main->ShowVdLimit(gProtection.VdLimit);
    auto* exerciser = qobject_cast<QLXTestF*>(gWindows.Test.data());
    if (lowerBy > 0 && exerciser && exerciser->RunState != RunStates::Idle &&
        TableAmplitude(exerciser->SweepTables.at(static_cast<std::size_t>(exerciser->SelectedTable)),
                       gSettings.DacZero) > gProtection.VdLimit)
        exerciser->EndRunNow();
    const double limited = LimitedVolts(gSettings.VdVolts);
    // Three decimals match the limit box. With two, as the scroll bar sends, a limit of 1.236 V
    // would go out as 1.24, beyond itself.
    if (limited != gSettings.VdVolts) SubmitParameterCommand(QStringLiteral("VdVolts = ") + FormatFixed(limited, 3));
}

ProtectF::ProtectF(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ProtectF"));
    setWindowTitle(ProtectionTitle);
    setWindowIcon(platform::ProgramIcon());

    auto* form = new QFormLayout;
    VdLimitBox = VoltsBox(this, 0.1);
    VdLimitBox->setObjectName(QStringLiteral("VdLimitBox"));
    VdLimitLabel = new QLabel(QStringLiteral("Drain-voltage &limit (+-):"), this);
    VdLimitLabel->setBuddy(VdLimitBox);
    form->addRow(VdLimitLabel, VdLimitBox);
    VdSlewBox = VoltsBox(this, 0.01);
    VdSlewBox->setObjectName(QStringLiteral("VdSlewBox"));
    // The special text replaces the number at the box's minimum, so a step of 0 reads "Off".
    VdSlewBox->setSpecialValueText(QStringLiteral("Off"));
    VdSlewLabel = new QLabel(QStringLiteral("Largest &step per frame:"), this);
    VdSlewLabel->setBuddy(VdSlewBox);
    form->addRow(VdSlewLabel, VdSlewBox);

    Note = new QLabel(QStringLiteral("A limit of 5.000 V is no limit. With a step set, larger changes of the drain "
                                     "voltage ramp, one frame every 10 ms."),
                      this);
    Note->setWordWrap(true);

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(Note);
    column->addWidget(Buttons);
    column->setSizeConstraint(QLayout::SetFixedSize);
}

void ProtectF::showEvent(QShowEvent* event) {
    // Opening it again after Cancel shows what is in force, not what was typed.
    VdLimitBox->setValue(gProtection.VdLimit);
    VdSlewBox->setValue(gProtection.VdSlew);
    VdLimitBox->setFocus();
    QDialog::showEvent(event);
}

void ProtectF::accept() {
    // Closed first: applying may wait in Wait mode until a ramp has ended.
    QDialog::accept();
    // The boxes can still be read here, since accepting only hides the dialog.
    ApplyProtection(VdLimitBox->value(), VdSlewBox->value());
}

QWidget& LoadProtectF() {
    // The parameter window becomes the parent and deletes the dialog with itself; the QPointer
    // slot then turns null.
    return BuildOnFirstUse(gWindows.Protect, [] { return new ProtectF(gWindows.Main.data()); });
}

}  // namespace qlxbox::windows
