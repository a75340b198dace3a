// The protection dialog and the limited bar under a window manager, by keyboard as a
// user works them: the menu's accelerator opens the dialog, typed values and Enter put
// the limits in force, and the bar's End key sends the limit.
#include "tests/support/CommandRoad.h"

#include "qlxbox/core/ProtectM.h"
#include "qlxbox/windows/ProtectF.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QTest>
#include <QWindow>
#include <cmath>

using namespace qlxbox::core;
using namespace qlxbox::commands;
using namespace qlxbox::windows;
using testsupport::CommandRoad;
using testsupport::DecodeFrame;

namespace {

class ProtectionDialog : public CommandRoad {
protected:
    void TearDown() override {
        delete gWindows.Protect.data();
        CommandRoad::TearDown();
        gProtection = {};
    }
    void ShowActive() {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
};

void TypeInto(QWidget* box, const QString& text) {
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, text);
}

TEST_F(ProtectionDialog, TheKeyboardOpensItAndPutsTypedLimitsInForce) {
    ShowActive();
    QTest::keyClick(window->windowHandle(), Qt::Key_C, Qt::AltModifier);
    QMenu* menu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    EXPECT_EQ(menu, window->Menu_Configure);
    QTest::keyClick(menu, Qt::Key_P);
    ProtectF* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        dialog = qobject_cast<ProtectF*>(gWindows.Protect.data());
        return dialog && dialog->isActiveWindow();
    }));
    // The window manager frames it like any dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->frameGeometry() != dialog->geometry(); }));
    EXPECT_EQ(QApplication::focusWidget(), dialog->VdLimitBox);

    TypeInto(dialog->VdLimitBox, QStringLiteral("1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dialog->VdSlewBox);
    TypeInto(dialog->VdSlewBox, QStringLiteral("0.1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }));
    EXPECT_DOUBLE_EQ(gProtection.VdLimit, 1);
    EXPECT_DOUBLE_EQ(gProtection.VdSlew, 0.1);
    EXPECT_EQ(window->VdScroll->maximum(), 100);

    // Escape leaves the limits as they are.
    window->Menu_Configure_Protection->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isActiveWindow(); }));
    TypeInto(dialog->VdLimitBox, QStringLiteral("4"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }));
    EXPECT_DOUBLE_EQ(gProtection.VdLimit, 1);
}

TEST_F(ProtectionDialog, TheBarsEndKeySendsTheLimit) {
    ApplyProtection(1, 0);
    ShowActive();
    // A click on the bar's handle gives it the focus without moving it.
    QTest::mouseClick(window->VdScroll, Qt::LeftButton, {},
                      QPoint(window->VdScroll->width() / 2, window->VdScroll->height() / 2));
    ASSERT_EQ(QApplication::focusWidget(), window->VdScroll);
    fake.clearCalls();
    for (const auto& [key, code] : {std::pair{Qt::Key_End, 2448}, std::pair{Qt::Key_Home, 1648}}) {
        QTest::keyClick(window->windowHandle(), key);
        CommandPumpTick();
        ASSERT_FALSE(fake.writes().empty());
        EXPECT_EQ(DecodeFrame(fake.writes().back()).code, code);
    }
    EXPECT_DOUBLE_EQ(gSettings.VdVolts, -1);
}

}  // namespace
