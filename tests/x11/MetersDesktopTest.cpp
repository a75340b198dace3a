// The Meters dialog on a real X desktop: built only when Configuration ▸ Meters... is
// picked (by keyboard), its Test button shows each meter's *IDN? answer or its error while
// the window goes on working, and OK puts the fields in force.
#include "qlxbox/core/MeterSettings.h"
#include "qlxbox/windows/MetersF.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "tests/meter/VirtualMeters.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace qlxbox::core;
using namespace qlxbox::windows;

namespace {

MetersF* OpenMeters() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<MetersF*>(widget)) return dialog;
    return nullptr;
}

TEST(MetersDesktopTest, TestButtonShowsEachMetersAnswerWithoutHoldingTheWindow) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString control = dir.filePath("meter.ctl");
    metertest::VirtualMeters meters({"--listen", "id", "--listen", "ig", "--control", control}, 2);
    ASSERT_FALSE(meters.Address("id").empty());
    QTcpServer closedPort;
    ASSERT_TRUE(closedPort.listen(QHostAddress::LocalHost));
    const QString refused = QStringLiteral("TCPIP::127.0.0.1::%1::SOCKET").arg(closedPort.serverPort());
    closedPort.close();

    gMeterSettings = MeterSettings{};
    QLXBoxF& main = LoadQLXBoxF();
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    main.activateWindow();
    EXPECT_EQ(OpenMeters(), nullptr) << "the dialog is built at first use, not before";

    // Configuration by mouse, then the E of "M&eters...".
    QMenuBar* bar = main.menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(main.Menu_Configure->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == main.Menu_Configure; }, 5000));
    QTest::keyClick(main.Menu_Configure, Qt::Key_E);
    ASSERT_TRUE(QTest::qWaitFor([&] { return OpenMeters() && OpenMeters()->isVisible(); }, 5000));
    MetersF& dialog = *OpenMeters();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.ReadCommand->text(), "READ?");
    EXPECT_TRUE(dialog.Autorange->isChecked());

    dialog.IdMeter->setText(QString::fromStdString(meters.Address("id")));
    dialog.IgMeter->setText(refused);
    dialog.TimeoutMs->setValue(1000);
    QTest::mouseClick(dialog.TestBtn, Qt::LeftButton);
    EXPECT_TRUE(dialog.IdResult->text().contains("asking")) << "the click returned before the answer";
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.IdResult->text().contains("QLXSim"); }, 10000))
        << dialog.IdResult->text().toStdString();
    EXPECT_EQ(dialog.IdResult->text(), "Id meter: QLXSim,qlxsim-meter id,0,1.0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.IgResult->text().contains("failed"); }, 10000));
    EXPECT_TRUE(dialog.IgResult->text().startsWith("Ig meter: failed: " + refused + ": "))
        << dialog.IgResult->text().toStdString();

    // A meter that never answers: the window stays live while it waits (a menu opens and
    // closes), and the time-out is shown. Alt+T is the Test button.
    {
        QFile faults(control);
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write("id:noanswer");
    }
    dialog.IgMeter->clear();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(&dialog, Qt::Key_T, Qt::AltModifier);
    // A mnemonic clicks the button after its press animation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.IdResult->text().contains("asking"); }, 5000));
    EXPECT_EQ(dialog.IgResult->text(), "Ig meter: none");
    main.activateWindow();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(main.Menu_Configure->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == main.Menu_Configure; }, 5000));
    EXPECT_TRUE(dialog.IdResult->text().contains("asking")) << dialog.IdResult->text().toStdString();
    QTest::keyClick(main.Menu_Configure, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.IdResult->text().contains("failed"); }, 10000));
    EXPECT_TRUE(dialog.IdResult->text().contains("no answer to '*IDN?' within 1000 ms"))
        << dialog.IdResult->text().toStdString();

    // OK puts the fields in force; Cancel would have left them.
    dialog.Average->setValue(3);
    QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(gMeterSettings.IdMeter, QString::fromStdString(meters.Address("id")));
    EXPECT_TRUE(gMeterSettings.IgMeter.isEmpty());
    EXPECT_EQ(gMeterSettings.TimeoutMs, 1000);
    EXPECT_EQ(gMeterSettings.Average, 3);
    EXPECT_FALSE(dialog.isVisible());

    delete gWindows.Main.data();
    gWindows = ProgramWindows{};
    gMeterSettings = MeterSettings{};
    EXPECT_EQ(OpenMeters(), nullptr) << "the dialog goes with the parameter window";
}

}  // namespace
