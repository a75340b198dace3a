/*
 * Lets the user edit the meter settings in a dialog and try the addresses before committing to
 * them. ShowSettings copies a settings value into the fields and FieldSettings builds a fresh one
 * from them, so edits stay in the widgets until OK. Test works from the same FieldSettings result
 * as OK but leaves gMeterSettings alone; its answers arrive later through callbacks and land in
 * the two result labels. One dialog instance is shared by LoadMetersF and ShowMetersF and is
 * rebuilt if it has been destroyed.
 */
#include "qlxbox/windows/MetersF.h"

#include "platform/desktop/WindowState.h"
#include "platform/meter/Meter.h"
#include "qlxbox/measure/MeasureM.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace qlxbox::windows {

using core::gMeterSettings;
using core::MaxAverage;
using core::MaxFullScale;
using core::MaxMeterTimeoutMs;
using core::MaxSettleMs;
using core::MeterSettings;
using core::MinFullScale;
using core::MinMeterTimeoutMs;
using measure::ApplyMeterSettings;
using measure::MeterOptionsOf;

namespace {

// A QPointer turns null when its dialog is deleted, for instance along with its parent window, so
// LoadMetersF can test it instead of holding a dangling pointer.
QPointer<MetersF>& Loaded() {
    static QPointer<MetersF> dialog;
    return dialog;
}

QSpinBox* Whole(QWidget* parent, int low, int high, const QString& suffix) {
    auto* box = new QSpinBox(parent);
    box->setRange(low, high);
    box->setSuffix(suffix);
    return box;
}

}  // namespace

MetersF::MetersF(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("MetersF"));
    setWindowTitle(QStringLiteral("QLXBox - Meters"));
    auto* form = new QFormLayout;
    IdMeter = new QLineEdit(this);
    IgMeter = new QLineEdit(this);
    IdMeter->setPlaceholderText(QStringLiteral("TCPIP::192.168.0.20::5025::SOCKET"));
    IgMeter->setPlaceholderText(QStringLiteral("none"));
    ReadCommand = new QLineEdit(this);
    SetupCommands = new QLineEdit(this);
    SetupCommands->setPlaceholderText(QStringLiteral("CONF:VOLT:DC 10; TRIG:SOUR IMM"));
    TimeoutMs = Whole(this, MinMeterTimeoutMs, MaxMeterTimeoutMs, QStringLiteral(" ms"));
    FullScale = new QDoubleSpinBox(this);
    FullScale->setRange(MinFullScale, MaxFullScale);
    FullScale->setDecimals(3);
    FullScale->setSuffix(QStringLiteral(" V"));
    SettleMs = Whole(this, 0, MaxSettleMs, QStringLiteral(" ms"));
    Average = Whole(this, 1, MaxAverage, QString());
    Autorange = new QCheckBox(QStringLiteral("&Auto-range"), this);
    form->addRow(QStringLiteral("I&d meter:"), IdMeter);
    form->addRow(QStringLiteral("I&g meter:"), IgMeter);
    form->addRow(QStringLiteral("&Read command:"), ReadCommand);
    form->addRow(QStringLiteral("&Set-up commands:"), SetupCommands);
    form->addRow(QStringLiteral("T&ime-out:"), TimeoutMs);
    form->addRow(QStringLiteral("&Full scale:"), FullScale);
    form->addRow(QStringLiteral("Sett&le time:"), SettleMs);
    form->addRow(QStringLiteral("Readings to a&verage:"), Average);
    form->addRow(QString(), Autorange);

    IdResult = new QLabel(this);
    IgResult = new QLabel(this);
    for (QLabel* label : {IdResult, IgResult}) {
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // ActionRole makes the button box emit neither accepted nor rejected for this button, so
    // testing leaves the dialog open.
    TestBtn = buttons->addButton(QStringLiteral("&Test"), QDialogButtonBox::ActionRole);
    connect(TestBtn, &QPushButton::clicked, this, [this] { TestBtn_Click(); });
    // accept is virtual, so naming QDialog::accept here still runs MetersF::accept, which stores
    // the settings.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(IdResult);
    layout->addWidget(IgResult);
    layout->addWidget(buttons);
    IdMeter->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 44);
    // This has to come last: ShowSettings writes to every field and clears both result labels, so
    // they must exist by then.
    ShowSettings(gMeterSettings);
}

// The spin boxes clamp what they are given to their ranges, and FullScale also rounds to three
// decimals. FieldSettings can therefore return a slightly different value from the one shown here.
// Results of an earlier test are wiped, since they may belong to other addresses.
void MetersF::ShowSettings(const MeterSettings& settings) {
    IdMeter->setText(settings.IdMeter);
    IgMeter->setText(settings.IgMeter);
    ReadCommand->setText(settings.ReadCommand);
    SetupCommands->setText(settings.SetupCommands);
    TimeoutMs->setValue(settings.TimeoutMs);
    FullScale->setValue(settings.FullScale);
    SettleMs->setValue(settings.SettleMs);
    Average->setValue(settings.Average);
    Autorange->setChecked(settings.Autorange);
    IdResult->clear();
    IgResult->clear();
}

// Starts from a default-constructed MeterSettings. A blank read command keeps that default,
// whereas blank meter addresses and set-up commands are taken over as empty; an empty address
// counts as no meter in the test.
MeterSettings MetersF::FieldSettings() const {
    MeterSettings settings;
    settings.IdMeter = IdMeter->text().trimmed();
    settings.IgMeter = IgMeter->text().trimmed();
    const QString read = ReadCommand->text().trimmed();
    if (!read.isEmpty()) settings.ReadCommand = read;
    settings.SetupCommands = SetupCommands->text().trimmed();
    settings.TimeoutMs = TimeoutMs->value();
    settings.FullScale = FullScale->value();
    settings.SettleMs = SettleMs->value();
    settings.Average = Average->value();
    settings.Autorange = Autorange->isChecked();
    return settings;
}

void MetersF::TestBtn_Click() {
    const MeterSettings settings = FieldSettings();
    const platform::MeterOptions options = MeterOptionsOf(settings);
    // Both meters of one click share this number. A second click raises testRound_, so a late
    // answer from the first click fails the comparison in the callback and cannot overwrite the
    // newer text.
    const int round = ++testRound_;
    testing_.clear();
    const auto test = [&](const QString& address, QLabel* result, const QString& name) {
        if (address.isEmpty()) {
            result->setText(name + QStringLiteral(": none"));
            return;
        }
        result->setText(name + QStringLiteral(": asking ") + address + QStringLiteral(" ..."));
        std::shared_ptr<platform::Meter> meter = platform::MakeMeter(address.toStdString(), options);
        // The callback does not hold the meter, so this list keeps it alive after the function
        // returns, until the next test clears it or the dialog goes.
        testing_.push_back(meter);
        // The answer may come after the dialog is gone. The labels are its children, so checking
        // self before touching result covers them too; captures are by value because the locals
        // here no longer exist by then.
        QPointer<MetersF> self(this);
        meter->connect([self, round, result, name](const platform::MeterAnswer& answer) {
            if (!self || round != self->testRound_) return;
            result->setText(name + QStringLiteral(": ") +
                            QString::fromStdString(answer.ok ? answer.text : "failed: " + answer.error));
        });
    };
    test(settings.IdMeter, IdResult, QStringLiteral("Id meter"));
    test(settings.IgMeter, IgResult, QStringLiteral("Ig meter"));
}

// The global is replaced before ApplyMeterSettings, which gets no argument and so is not handed
// the new values directly. Closing with Cancel skips both steps.
void MetersF::accept() {
    gMeterSettings = FieldSettings();
    ApplyMeterSettings();
    QDialog::accept();
}

MetersF& LoadMetersF() {
    if (!Loaded()) Loaded() = new MetersF(gWindows.Main.data());
    return *Loaded();
}

void ShowMetersF() {
    MetersF& dialog = LoadMetersF();
    // Fields are refilled only when the dialog is not on screen; choosing the menu entry again
    // while it is open keeps unsaved edits.
    if (!dialog.isVisible()) dialog.ShowSettings(gMeterSettings);
    platform::ShowAndActivate(dialog);
}

}  // namespace qlxbox::windows
