// A held drain-voltage bar: a press begun before the hold does not step it while held
// (its own auto-repeat included), it steps on once released, and it looks as a disabled
// bar does while it keeps the focus.
#include "platform/desktop/InputLock.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {

// Drives real scroll bars in an exposed window with synthetic mouse presses, and switches the lock
// on and off around them. One test counts value changes over timed waits, the other compares
// rendered images of the locked bar with a second, truly disabled one. Both bars get the same
// size, range and steps, so that any difference in the images comes from their state.
class HeldBar : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(300, 60);
        for (QScrollBar* b : {bar, other}) {
            b->setGeometry(10, 10, 265, 9);
            b->setRange(-500, 500);
            b->setPageStep(50);
            b->setSingleStep(1);
            b->setTracking(false);
            b->setFocusPolicy(Qt::StrongFocus);
        }
        other->move(10, 30);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QWidget window;
    // Members initialise in declaration order: the window must exist before its child bars, and
    // bar before the lock that is given it.
    QScrollBar* bar = new QScrollBar(Qt::Horizontal, &window);
    QScrollBar* other = new QScrollBar(Qt::Horizontal, &window);
    platform::InputLock* lock = new platform::InputLock(bar);
};

TEST_F(HeldBar, APressBegunBeforeTheHoldDoesNotRepeatWhileHeld) {
    struct Case {
        const char* what;
        QPoint at;
        int step;
    };
    // At value -500 the handle sits at the left end, so a press 30 pixels from the right edge hits
    // the track and moves one page, -500 to -450.
    const Case cases[] = {
        {"the right arrow", QPoint(bar->width() - 3, bar->height() / 2), 1},
        {"the track right of the handle", QPoint(bar->width() - 30, bar->height() / 2), 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bar->setValue(-500);
        int changes = 0;
        // The callback refers to this pass's counter, so it is disconnected before the pass ends.
        const auto counting = QObject::connect(bar, &QScrollBar::valueChanged, [&] { ++changes; });
        QTest::mousePress(bar, Qt::LeftButton, {}, c.at);
        EXPECT_EQ(bar->value(), -500 + c.step) << "the press itself steps once";
        lock->setLocked(true);
        // Well past the repeat's start (0.5 s) and many of its periods.
        QTest::qWait(900);
        EXPECT_EQ(bar->value(), -500 + c.step);
        // With tracking off the slider position can move without the value, so both are checked.
        EXPECT_EQ(bar->sliderPosition(), -500 + c.step);
        EXPECT_EQ(changes, 1);
        lock->setLocked(false);
        QTest::qWait(300);
        EXPECT_GT(bar->value(), -500 + c.step) << "still pressed, it repeats once the hold ends";
        QTest::mouseRelease(bar, Qt::LeftButton, {}, c.at);
        const int released = bar->value();
        QTest::qWait(300);
        EXPECT_EQ(bar->value(), released);
        QObject::disconnect(counting);
    }
}

TEST_F(HeldBar, LooksAsADisabledBarWhileItKeepsTheFocus) {
    bar->setValue(120);
    other->setValue(120);
    bar->setFocus();
    // Focus arrives through the event loop. The idle image must be taken with it, since the last
    // comparison is made while the bar is focused.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->hasFocus(); }));
    const QImage idle = bar->grab().toImage();
    lock->setLocked(true);
    const QImage held = bar->grab().toImage();
    other->setEnabled(false);
    const QImage disabled = other->grab().toImage();
    EXPECT_TRUE(bar->hasFocus());
    EXPECT_TRUE(bar->isEnabled());
    EXPECT_NE(held, idle);
    EXPECT_EQ(held, disabled);
    lock->setLocked(false);
    EXPECT_EQ(bar->grab().toImage(), idle);
}

}  // namespace
