// The Abort/Retry/Ignore box as drawn on a real X desktop: its buttons left to right,
// its default, and that Escape and the close box give no answer.
#include "platform/desktop/MessageBox.h"
#include "tests/x11/X11Requests.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <vector>

using platform::MsgAnswer;

namespace {

// Shows the box, runs user on it once it is up, and gives the answer.
MsgAnswer ShowAndAct(MsgAnswer defaultAnswer, const std::function<void(QMessageBox&)>& user) {
    // Queued before the box opens, because ShowMessageBox returns only with the answer; the box's
    // own event loop then runs this lambda, while the captured locals are still alive.
    QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        // The cast gives null both while no modal widget is up and when it is of another type, so
        // the wait ends only on a message box.
        const bool up = QTest::qWaitFor(
            [&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr; }, 5000);
        if (!up) {
            ADD_FAILURE() << "no modal box";
            return;
        }
        // An expectation, not an assertion: user must still run, since it is what closes the box.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
        user(*box);
    });
    platform::MessageBoxRequest request;
    request.text = QStringLiteral("Run-Time Error 18\n\rno device");
    request.title = QStringLiteral("Vava-Zozidadad Advisor Error");
    request.buttons = platform::MsgButtons::AbortRetryIgnore;
    request.defaultAnswer = defaultAnswer;
    return platform::ShowMessageBox(request);
}

// The box's buttons, left to right as drawn.
std::vector<QPushButton*> ButtonsLeftToRight(QMessageBox& box) {
    std::vector<QPushButton*> buttons;
    // The list need not be in drawn order, and hidden buttons would spoil the positions the tests
    // index by.
    for (QAbstractButton* b : box.buttons())
        if (auto* push = qobject_cast<QPushButton*>(b); push && push->isVisible()) buttons.push_back(push);
    // Global coordinates compare correctly whatever widget each button sits in.
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) {
        return a->mapToGlobal(QPoint(0, 0)).x() < b->mapToGlobal(QPoint(0, 0)).x();
    });
    return buttons;
}

TEST(AbortRetryIgnoreBox, ShowsAbortRetryIgnoreLeftToRightWithAbortTheDefault) {
    QStringList captions;
    bool abortIsDefault = false;
    // The box is gone once ShowAndAct returns, so the lambda copies out what is checked later.
    const MsgAnswer answer = ShowAndAct(MsgAnswer::Abort, [&](QMessageBox& box) {
        const std::vector<QPushButton*> buttons = ButtonsLeftToRight(box);
        for (QPushButton* b : buttons) captions << b->text();
        // The empty test comes first because front() needs an element; the default is then asked
        // of both the button and the box.
        abortIsDefault = !buttons.empty() && buttons.front()->isDefault() && box.defaultButton() == buttons.front();
        // Enter takes the default.
        QTest::keyClick(&box, Qt::Key_Return);
    });
    EXPECT_EQ(captions, (QStringList{QStringLiteral("&Abort"), QStringLiteral("&Retry"), QStringLiteral("&Ignore")}));
    EXPECT_TRUE(abortIsDefault);
    EXPECT_EQ(answer, MsgAnswer::Abort);
}

TEST(AbortRetryIgnoreBox, EscapeAndTheCloseBoxAnswerNothing) {
    bool openAfterEscape = false;
    bool openAfterCloseBox = false;
    const MsgAnswer answer = ShowAndAct(MsgAnswer::Abort, [&](QMessageBox& box) {
        QTest::keyClick(&box, Qt::Key_Escape);
        // Staying open cannot be polled for, so a fixed pause gives a wrong close time to happen.
        QTest::qWait(100);
        openAfterEscape = box.isVisible();
        testsupport::PressCloseBox(box);
        QTest::qWait(200);
        openAfterCloseBox = box.isVisible();
        // Only a button answers.
        const std::vector<QPushButton*> buttons = ButtonsLeftToRight(box);
        // Index 2 is Ignore, which differs from the default Abort, so the answer can only come
        // from this click. With another number of buttons, done(0) ends the box and the test fails
        // instead of hanging.
        if (buttons.size() == 3) QTest::mouseClick(buttons[2], Qt::LeftButton);
        else box.done(0);
    });
    EXPECT_TRUE(openAfterEscape);
    EXPECT_TRUE(openAfterCloseBox);
    EXPECT_EQ(answer, MsgAnswer::Ignore);
}

TEST(AbortRetryIgnoreBox, EachButtonGivesItsAnswer) {
    // In drawn order, so index i serves both the click and the expected answer: i = 1 clicks Retry
    // and expects Retry, though Abort is the default.
    const MsgAnswer answers[] = {MsgAnswer::Abort, MsgAnswer::Retry, MsgAnswer::Ignore};
    for (std::size_t i = 0; i < 3; ++i) {
        // Adds the index to a failure message, telling which button went wrong.
        SCOPED_TRACE(i);
        const MsgAnswer answer = ShowAndAct(MsgAnswer::Abort, [&](QMessageBox& box) {
            const std::vector<QPushButton*> buttons = ButtonsLeftToRight(box);
            ASSERT_EQ(buttons.size(), 3u);
            QTest::mouseClick(buttons[i], Qt::LeftButton);
        });
        EXPECT_EQ(answer, answers[i]);
    }
}

}  // namespace
