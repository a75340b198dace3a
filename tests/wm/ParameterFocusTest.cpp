// The keyboard under a window manager: after a click on the drain-voltage bar, arrow
// keys move that bar and nothing else, while and after its command is applied.
#include "tests/support/CommandRoad.h"

#include <QApplication>
#include <QTest>
#include <QWindow>

using namespace qlxbox::core;
using namespace qlxbox::commands;
using testsupport::CommandRoad;
using testsupport::DecodeFrame;

namespace {

class ParameterFocus : public CommandRoad {};

TEST_F(ParameterFocus, ArrowKeysAfterAClickOnTheBarMoveOnlyTheBar) {
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    for (const std::int32_t mode : {DdeNoWait, DdeWait}) {
        SCOPED_TRACE(mode == DdeWait ? "Wait" : "NoWait");
        gGate.DdeMode = mode;
        if (mode == DdeWait) RunTimer();
        const int before = window->VdScroll->value();
        // A click in the track to the right of the handle: one large step up.
        QTest::mouseClick(window->VdScroll, Qt::LeftButton, {},
                          QPoint(window->VdScroll->width() - 30, window->VdScroll->height() / 2));
        if (mode == DdeNoWait) CommandPumpTick();
        ASSERT_EQ(window->VdScroll->value(), before + 50);
        for (Qt::Key key : {Qt::Key_Down, Qt::Key_Left, Qt::Key_Down}) {
            // Keys go where the user's keys go: to the window, then its focus.
            QTest::keyClick(window->windowHandle(), key);
            if (mode == DdeNoWait) CommandPumpTick();
        }
        EXPECT_EQ(QApplication::focusWidget(), window->VdScroll);
        EXPECT_EQ(window->VdScroll->value(), before + 47);
        EXPECT_DOUBLE_EQ(gSettings.VdVolts, (before + 47) * 0.01);
        EXPECT_EQ(gSettings.IgRange, 0);
        EXPECT_EQ(gSettings.IdRange, 0);
        EXPECT_TRUE(window->IgRange[2]->isChecked());
        EXPECT_TRUE(window->IdRange[2]->isChecked());
        for (const auto& frame : fake.writes()) {
            EXPECT_EQ(DecodeFrame(frame).ig, 0);
            EXPECT_EQ(DecodeFrame(frame).id, 0);
        }
        HoldTimer();
    }
}

}  // namespace
