// The link client's window: its layout and initial state, the exact commands its controls
// send, the busy flags, and the Abort/Retry/Ignore handling of failed sends.
#include "qlxlnk/QLXLnkF.h"

#include "platform/desktop/DesignFonts.h"
#include "platform/desktop/InputLock.h"
#include "platform/desktop/ProgramIcon.h"
#include "platform/desktop/Twips.h"
#include "tests/qlxlnk/FakeLinkServer.h"
#include "tests/support/ScriptedMessageBoxes.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <memory>

using lnktest::FakeLinkServer;
using lnktest::Reply;
using platform::MsgAnswer;

namespace {

// Client and server share one thread: a click or setValue() returns after its send has ended, so
// the tests read server.lines straight afterwards. The private runtime folder is declared first
// and therefore outlives both the server and the window.
class QLXLnkFTest : public ::testing::Test {
protected:
    QLXLnkFTest() {
        // Records the exit code in place of ending the process, so Abort, Exit and closing the
        // window can be checked from inside the test.
        window->EndProgram = [this](int code) { ended.push_back(code); };
        // Keeps the tests that meet a missing answer short; tests with nested sends or ramps
        // choose their own bound.
        window->LinkTimeoutMs = 300;
        // What the window shows at start, so turning the link on changes nothing here.
        server.stateAnswer = "IgRange = 2; IdRange = 2; VdVolts = 0.000; Busy = 0";
    }

    // trigger() toggles the action, so the first check guards against turning an enabled link off.
    // A failed ASSERT leaves this helper but not the test that called it.
    void EnableLink() {
        ASSERT_FALSE(window->DDELnk_Enable->isChecked());
        window->DDELnk_Enable->trigger();
        ASSERT_TRUE(window->DDELnk_Enable->isChecked());
    }

    lnktest::PrivateRuntimeDir runtime;
    FakeLinkServer server;
    testsupport::ScriptedMessageBoxes boxes;
    std::unique_ptr<qlxlnk::QLXLnkF> window = std::make_unique<qlxlnk::QLXLnkF>();
    std::vector<int> ended;
};

TEST_F(QLXLnkFTest, StartsWithRangesTwoVoltsZeroAndLinkOff) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("QLXLnk - Set Parameters"));
    // QLXBox's windows' face and program icon.
    EXPECT_EQ(QFontInfo(window->font()).family(), QFontInfo(platform::SansFont(8.25)).family());
    EXPECT_EQ(QFontInfo(window->VdVolts->font()).family(), QFontInfo(platform::MonoFont(12)).family());
    // QIcon has no equality operator, so both icons are drawn at the same size and their pixels
    // compared.
    EXPECT_EQ(window->windowIcon().pixmap(32).toImage(), platform::ProgramIcon().pixmap(32).toImage());
    EXPECT_TRUE(window->IgRange[2]->isChecked());
    EXPECT_TRUE(window->IdRange[2]->isChecked());
    EXPECT_EQ(window->VdScroll->value(), 0);
    EXPECT_EQ(window->VdVolts->text(), QStringLiteral("0.00"));
    EXPECT_TRUE(window->VdScroll->isEnabled());
    EXPECT_FALSE(window->IgRangeBusy);
    EXPECT_FALSE(window->IdRangeBusy);
    EXPECT_FALSE(window->VdScrollBusy);
    EXPECT_TRUE(window->DDELnk_Enable->isCheckable());
    EXPECT_FALSE(window->DDELnk_Enable->isChecked());
    EXPECT_EQ(window->LinkTimeoutMs, 300);  // set by the fixture
    // The fixture has overridden its own window's bound, so the built-in default has to be read
    // from a fresh one.
    EXPECT_EQ(qlxlnk::QLXLnkF().LinkTimeoutMs, 5000);
}

TEST_F(QLXLnkFTest, ScrollBarRangeAndSteps) {
    EXPECT_EQ(window->VdScroll->orientation(), Qt::Horizontal);
    // The bar counts hundredths of a volt: -500 to 500 is -5.00 V to 5.00 V, an arrow step is 0.01
    // V and a page is 0.50 V.
    EXPECT_EQ(window->VdScroll->minimum(), -500);
    EXPECT_EQ(window->VdScroll->maximum(), 500);
    EXPECT_EQ(window->VdScroll->pageStep(), 50);
    EXPECT_EQ(window->VdScroll->singleStep(), 1);
    // Strong focus takes both Tab and a click, which the keyboard tests further down depend on.
    EXPECT_EQ(window->VdScroll->focusPolicy(), Qt::StrongFocus);
}

TEST_F(QLXLnkFTest, CaptionsAreExactWithTheirSpaces) {
    const struct {
        QString actual;
        QString expected;
    } cases[] = {
        {window->IgFrame->title(), QStringLiteral("   Ig Current Range  ")},
        {window->IgRange[0]->text(), QStringLiteral("  1 uA")},
        {window->IgRange[1]->text(), QStringLiteral(" 10 uA")},
        {window->IgRange[2]->text(), QStringLiteral("100 uA")},
        {window->Label1->text(), QStringLiteral("( Per Volt )")},
        {window->IdFrame->title(), QStringLiteral("   Id Current Range  ")},
        {window->IdRange[0]->text(), QStringLiteral("  10 uA")},
        {window->IdRange[1]->text(), QStringLiteral(" 100 uA")},
        {window->IdRange[2]->text(), QStringLiteral("1000 uA")},
        {window->Label2->text(), QStringLiteral("( Per Volt )")},
        {window->VdFrame->title(), QStringLiteral("                      Drain Voltage                       ")},
        {window->Label3->text(), QStringLiteral("-5")},
        {window->Label5->text(), QStringLiteral("0")},
        {window->Label4->text(), QStringLiteral("+5")},
        {window->LinkTBox->text(), QString()},
        {window->File_Menu->title(), QStringLiteral("&File")},
        {window->DDELnk_Enable->text(), QStringLiteral("E&nable DDE")},
        {window->DDELnk_Exit->text(), QStringLiteral("E&xit")},
    };
    // Converted to std::string so that a failing caption is printed as readable text with its
    // spaces.
    for (const auto& c : cases) EXPECT_EQ(c.actual.toStdString(), c.expected.toStdString());
    // Pins the number of leading spaces, 22 before the D, which is hard to count in the literal
    // above.
    EXPECT_EQ(window->VdFrame->title().indexOf(QLatin1Char('D')), 22);

    const QList<QAction*> items = window->File_Menu->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0], window->DDELnk_Enable);
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[1], window->Menu_File_Seperator);
    EXPECT_EQ(items[2], window->DDELnk_Exit);
    EXPECT_EQ(window->menuBar()->actions().size(), 1);
}

TEST_F(QLXLnkFTest, FontsColoursAndAlignment) {
    const QColor background(216, 212, 200);
    for (QWidget* w : std::initializer_list<QWidget*>{window.get(), window->IgFrame, window->IdFrame, window->VdFrame,
                                                      window->IgRange[0], window->IdRange[2], window->Label1,
                                                      window->Label3, window->VFrame})
        EXPECT_EQ(w->palette().color(QPalette::Window), background) << w->metaObject()->className();
    EXPECT_TRUE(window->font().bold());
    EXPECT_DOUBLE_EQ(window->font().pointSizeF(), 8.25);
    // family() gives the name that was asked for, whether or not the machine has that font. The
    // face actually found is compared through QFontInfo in the start-up test.
    EXPECT_EQ(window->font().family(), QStringLiteral("MS Sans Serif"));
    for (QLabel* scale : {window->Label3, window->Label5, window->Label4}) {
        EXPECT_EQ(scale->font().family(), QStringLiteral("Courier New"));
        EXPECT_DOUBLE_EQ(scale->font().pointSizeF(), 11.25);
        EXPECT_TRUE(scale->font().bold());
        // The mask tests the horizontal bit alone, so the vertical alignment of these labels is
        // left open. VdVolts below is compared as a whole and must be centred both ways.
        EXPECT_TRUE(scale->alignment() & Qt::AlignHCenter);
    }
    EXPECT_EQ(window->VdVolts->font().family(), QStringLiteral("Courier New"));
    EXPECT_DOUBLE_EQ(window->VdVolts->font().pointSizeF(), 12.0);
    EXPECT_TRUE(window->VdVolts->font().bold());
    EXPECT_EQ(window->VdVolts->alignment(), Qt::AlignCenter);
    EXPECT_EQ(window->VdVolts->frameShape(), QFrame::Box);
    // The readout does not fill its own background, so its parent's colour shows through inside
    // the box.
    EXPECT_FALSE(window->VdVolts->autoFillBackground());
    EXPECT_TRUE(window->Label1->alignment() & Qt::AlignHCenter);
    EXPECT_FALSE(window->Label2->alignment() & Qt::AlignHCenter);
}

TEST_F(QLXLnkFTest, GeometryInTwipsFixedWithMinimizeButNoMaximize) {
    window->show();
    // The position on the screen is settled once the window system has shown the window, so
    // mapToGlobal() is of no use before this.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // A twip is 1/1440 inch. At 96 dpi, which is 15 twips a pixel, 4470 by 4695 twips come to 298
    // by 313 pixels.
    const QSize client(platform::TwipsToPixelsX(4470), platform::TwipsToPixelsY(4695));
    EXPECT_EQ(window->Client->size(), client);
    EXPECT_EQ(window->Client->mapToGlobal(QPoint(0, 0)),
              QPoint(platform::TwipsToPixelsX(1050), platform::TwipsToPixelsY(1875)));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    // The rectangles hold x, y, width and height relative to the widget's parent. That is why the
    // first Ig and the first Id option can both stand at 480, 480: they lie in different frames.
    const struct {
        QWidget* widget;
        QRect twips;
    } places[] = {
        {window->IgFrame, {120, 240, 2055, 2055}},   {window->IgRange[0], {480, 480, 1095, 255}},
        {window->IgRange[1], {480, 840, 1095, 255}}, {window->IgRange[2], {480, 1200, 1095, 255}},
        {window->Label1, {480, 1680, 1095, 255}},    {window->IdFrame, {2280, 240, 2055, 2055}},
        {window->IdRange[0], {480, 480, 1215, 255}}, {window->IdRange[2], {480, 1200, 1215, 255}},
        {window->Label2, {600, 1680, 975, 255}},     {window->VdFrame, {120, 2520, 4215, 2055}},
        {window->VdScroll, {120, 480, 3975, 135}},   {window->VFrame, {480, 680, 3255, 135}},
        {window->Label3, {360, 840, 375, 255}},      {window->Label5, {1920, 840, 375, 255}},
        {window->Label4, {3480, 840, 375, 255}},     {window->VdVolts, {1320, 1320, 1575, 315}},
        {window->LinkTBox, {1440, 4920, 1455, 285}},
    };
    for (const auto& p : places)
        EXPECT_EQ(p.widget->geometry(),
                  platform::TwipsRect(p.twips.x(), p.twips.y(), p.twips.width(), p.twips.height()))
            << p.widget->metaObject()->className();
    // The conversation's text box lies wholly below the visible client area.
    EXPECT_EQ(window->LinkTBox->parentWidget(), window->Client);
    // The box starts at 4920 twips while the client area ends at 4695. It exists and can hold text
    // but is not seen, and without focus Tab cannot land on it.
    EXPECT_GE(window->LinkTBox->geometry().top(), window->Client->height());
    EXPECT_EQ(window->LinkTBox->focusPolicy(), Qt::NoFocus);
}

TEST_F(QLXLnkFTest, ScaleHasTicksOnlyWhereDrawn) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QImage scale = window->VFrame->grab().toImage();
    // A column counts as drawn when a pixel in its top 100 twips is darker than grey 100. The scan
    // stops short of the long line near 120 twips, which would otherwise make the gaps look drawn
    // too.
    const auto darkInColumn = [&scale](int x) {
        for (int y = 0; y < platform::TwipsToPixelsY(100); ++y)
            if (qGray(scale.pixel(x, y)) < 100) return true;
        return false;
    };
    for (int tick : {0, 320, 640, 960, 1300, 1620, 1920, 2260, 2600, 2920, 3240})
        EXPECT_TRUE(darkInColumn(platform::TwipsToPixelsX(tick))) << tick;
    for (int gap : {160, 480, 1460, 2760, 3080}) EXPECT_FALSE(darkInColumn(platform::TwipsToPixelsX(gap))) << gap;
    // The same column, 1460, was a gap above; here it must be dark, which shows that the
    // horizontal line runs on between the ticks.
    EXPECT_LT(qGray(scale.pixel(platform::TwipsToPixelsX(1460), platform::TwipsToPixelsY(120))), 100);
}

// Values between -1 V and 0 are the delicate ones: -3 divided by 100 as integers is 0, which has
// no sign, yet the text must read "-0.03".
TEST(VoltsText, HundredthsWithTwoDecimalsAndSign) {
    const struct {
        int hundredths;
        const char* text;
    } cases[] = {{-500, "-5.00"}, {0, "0.00"},     {500, "5.00"}, {-3, "-0.03"},  {-125, "-1.25"},
                 {5, "0.05"},     {-100, "-1.00"}, {99, "0.99"},  {-99, "-0.99"}, {101, "1.01"}};
    for (const auto& c : cases) EXPECT_EQ(qlxlnk::VoltsText(c.hundredths).toStdString(), c.text) << c.hundredths;
}

TEST_F(QLXLnkFTest, EachControlSendsItsExactCommand) {
    ASSERT_TRUE(server.Listen());
    EnableLink();
    // Both groups start at option 2, so the clicks go to another option first and come back to 2
    // last. In this order each click is a real change and sends a command.
    window->IgRange[0]->click();
    window->IgRange[1]->click();
    window->IgRange[2]->click();
    window->IdRange[1]->click();
    window->IdRange[0]->click();
    window->IdRange[2]->click();
    // The bar stands at 0, and setting the value it already has raises no change. The list
    // therefore begins with -500, which makes the following 0 a change as well.
    for (int value : {-500, 0, 500, -3, -125}) window->VdScroll->setValue(value);
    EXPECT_EQ(server.lines, (QStringList{
                                QStringLiteral("IgRange = 0"),
                                QStringLiteral("IgRange = 1"),
                                QStringLiteral("IgRange = 2"),
                                QStringLiteral("IdRange = 1"),
                                QStringLiteral("IdRange = 0"),
                                QStringLiteral("IdRange = 2"),
                                QStringLiteral("VdVolts = -5.00"),
                                QStringLiteral("VdVolts = 0.00"),
                                QStringLiteral("VdVolts = 5.00"),
                                QStringLiteral("VdVolts = -0.03"),
                                QStringLiteral("VdVolts = -1.25"),
                            }));
    EXPECT_EQ(window->VdVolts->text(), QStringLiteral("-1.25"));
    EXPECT_TRUE(boxes.shown.empty());
    // One conversation per command, and the one that asked for the state.
    EXPECT_EQ(server.queries, QStringList{QStringLiteral("State?")});
    // Six range commands and five voltages make 11, plus one for the state. The limit and slew
    // queries add none, so they travel on the state query's connection.
    EXPECT_EQ(server.connections, 12);
}

TEST_F(QLXLnkFTest, MouseAndKeyboardReachTheSameHandlers) {
    ASSERT_TRUE(server.Listen());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EnableLink();
    QTest::mouseClick(window->IdRange[0], Qt::LeftButton);
    // From 0 the keys lead to 1, 0 and -1, one singleStep a press, which gives the three voltages
    // expected below.
    QTest::keyClick(window->VdScroll, Qt::Key_Right);
    QTest::keyClick(window->VdScroll, Qt::Key_Left);
    QTest::keyClick(window->VdScroll, Qt::Key_Left);
    EXPECT_EQ(server.lines, (QStringList{QStringLiteral("IdRange = 0"), QStringLiteral("VdVolts = 0.01"),
                                         QStringLiteral("VdVolts = 0.00"), QStringLiteral("VdVolts = -0.01")}));
    // Clicking the option already selected is no change and sends nothing.
    QTest::mouseClick(window->IdRange[0], Qt::LeftButton);
    EXPECT_EQ(server.lines.size(), 4);
}

TEST_F(QLXLnkFTest, ScrollBarKeepsTheFocusAcrossItsSend) {
    ASSERT_TRUE(server.Listen());
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EnableLink();
    // A click on the bar gives it the focus, as a click in its track does.
    QTest::mouseClick(window->VdScroll, Qt::LeftButton, {}, QPoint(2, 2));
    // The click above may have moved the bar and sent something, so the value and the record are
    // both reset before the part that is measured.
    window->VdScroll->setValue(0);
    server.lines.clear();
    ASSERT_TRUE(window->VdScroll->hasFocus());
    // Starts out as the failing value, so the test also fails if `decide` is never reached. The 0
    // below serves the same end, as 1 is expected.
    bool focusMovedDuringSend = true;
    int valueAfterKeysDuringSend = 0;
    // Runs while the window is still waiting for the answer to the Right key's command, which is
    // the moment when the focus could be lost.
    server.decide = [&](const QString&) {
        focusMovedDuringSend = !window->VdScroll->hasFocus();
        // Keys pressed while the command is under way move nothing at all.
        for (Qt::Key key : {Qt::Key_Down, Qt::Key_Left, Qt::Key_Up, Qt::Key_PageDown})
            QTest::keyClick(QApplication::focusWidget(), key);
        valueAfterKeysDuringSend = window->VdScroll->value();
        return Reply::Ok;
    };
    QTest::keyClick(window->VdScroll, Qt::Key_Right);
    EXPECT_FALSE(focusMovedDuringSend);
    // The 1 comes from the Right key that started the send; the four keys pressed during it added
    // nothing.
    EXPECT_EQ(valueAfterKeysDuringSend, 1);
    EXPECT_TRUE(window->IgRange[2]->isChecked());
    EXPECT_TRUE(window->IdRange[2]->isChecked());
    EXPECT_TRUE(window->VdScroll->hasFocus());
    // The next arrow key still moves the bar, not a range option.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(server.lines, (QStringList{QStringLiteral("VdVolts = 0.01"), QStringLiteral("VdVolts = 0.02")}));
}

TEST_F(QLXLnkFTest, WithLinkOffNothingIsSentButTheReadoutFollows) {
    ASSERT_TRUE(server.Listen());
    window->VdScroll->setValue(-125);
    EXPECT_EQ(window->VdVolts->text(), QStringLiteral("-1.25"));
    window->VdScroll->setValue(7);
    EXPECT_EQ(window->VdVolts->text(), QStringLiteral("0.07"));
    window->IgRange[0]->click();
    window->IdRange[1]->click();
    EXPECT_TRUE(window->IgRange[0]->isChecked());
    EXPECT_TRUE(server.lines.isEmpty());
    EXPECT_EQ(server.connections, 0);
    EXPECT_TRUE(window->VdScroll->isEnabled());

    // Turning the link on sends no command by itself: it asks what the box holds and
    // shows it; the next change goes out.
    EnableLink();
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.lines.isEmpty());
    EXPECT_EQ(server.queries, QStringList{QStringLiteral("State?")});
    // The clicks made with the link off had left options 0 and 1 and 0.07 V showing. The fixture's
    // state answer, 2, 2 and 0.000, replaces them: on enabling, the box's values win over the
    // window's.
    EXPECT_TRUE(window->IgRange[2]->isChecked());
    EXPECT_TRUE(window->IdRange[2]->isChecked());
    EXPECT_EQ(window->VdVolts->text(), QStringLiteral("0.00"));
    window->VdScroll->setValue(8);
    EXPECT_EQ(server.lines, QStringList{QStringLiteral("VdVolts = 0.08")});

    // And off again, which asks nothing.
    window->DDELnk_Enable->trigger();
    EXPECT_FALSE(window->DDELnk_Enable->isChecked());
    window->VdScroll->setValue(9);
    EXPECT_EQ(server.lines.size(), 1);
    EXPECT_EQ(server.queries.size(), 1);
    EXPECT_TRUE(boxes.shown.empty());
}

// A state answer and what the window must show for it: the checked option in both groups, the bar
// in hundredths of a volt, and the readout's text.
struct HeldCase {
    const char* answer;
    std::size_t ig;
    std::size_t id;
    int scroll;
    const char* readout;
};

TEST_F(QLXLnkFTest, EnablingTheLinkShowsWhatTheBoxHoldsAndSendsNothing) {
    ASSERT_TRUE(server.Listen());
    // The answer has three decimals and the bar two, so values are rounded: 1.234 gives 123, and
    // 4.995 is a half and goes up to 500. For -0.004 the bar stands at 0 but the readout keeps the
    // sign, "-0.00".
    const HeldCase cases[] = {
        {"IgRange = 0; IdRange = 1; VdVolts = -1.250; Busy = 0", 0, 1, -125, "-1.25"},
        {"IgRange = 1; IdRange = 0; VdVolts = 1.234; Busy = 1", 1, 0, 123, "1.23"},
        {"IgRange = 2; IdRange = 2; VdVolts = -0.004; Busy = 0", 2, 2, 0, "-0.00"},
        {"IgRange = 0; IdRange = 0; VdVolts = 4.995; Busy = 0", 0, 0, 500, "5.00"},
        {"IgRange = 1; IdRange = 1; VdVolts = -5.000; Busy = 0", 1, 1, -500, "-5.00"},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.answer);
        server.stateAnswer = c.answer;
        window->DDELnk_Enable->trigger();
        ASSERT_TRUE(window->DDELnk_Enable->isChecked());
        EXPECT_TRUE(window->IgRange[c.ig]->isChecked());
        EXPECT_TRUE(window->IdRange[c.id]->isChecked());
        EXPECT_EQ(window->VdScroll->value(), c.scroll);
        EXPECT_EQ(window->VdVolts->text().toStdString(), c.readout);
        // Turns the link off again, so that the next round's trigger enables it and asks anew.
        // Five cases therefore make five queries.
        window->DDELnk_Enable->trigger();
    }
    // Showing the state moves the options and the bar, which would normally send commands. An
    // empty record proves that these changes from code are not sent back to the box.
    EXPECT_TRUE(server.lines.isEmpty()) << server.lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(server.queries.size(), 5);
    EXPECT_TRUE(boxes.shown.empty());

    // The next change goes on from what the box holds.
    server.stateAnswer = "IgRange = 0; IdRange = 1; VdVolts = -1.250; Busy = 0";
    EnableLink();
    // The bar was set to -125 by the answer, so one step right is -124 and the command reads
    // -1.24.
    QTest::keyClick(window->VdScroll, Qt::Key_Right);
    window->IgRange[0]->click();  // already shown: no change, nothing sent
    window->IdRange[2]->click();
    EXPECT_EQ(server.lines, (QStringList{QStringLiteral("VdVolts = -1.24"), QStringLiteral("IdRange = 2")}));
}

TEST_F(QLXLnkFTest, AnAnswerThatIsNoStateChangesNothing) {
    ASSERT_TRUE(server.Listen());
    window->IgRange[0]->click();
    window->VdScroll->setValue(-77);
    // An answer is taken whole or not at all. The one with 15.000 V carries two valid ranges, 1
    // and 0, yet these are not applied either. The others have an unknown range, missing fields or
    // text left over at the end.
    for (const char* answer : {"OK", "ERR unknown query", "IgRange = 7; IdRange = 0; VdVolts = 1.000; Busy = 0",
                               "IgRange = 1; IdRange = 0; VdVolts = 15.000; Busy = 0", "IgRange = 1; IdRange = 0",
                               "IgRange = 1; IdRange = 0; VdVolts = 1.000; Busy = 0; x"}) {
        SCOPED_TRACE(answer);
        server.stateAnswer = answer;
        ::testing::internal::CaptureStderr();
        // Output written to stderr during this call is captured and dropped; the checks below look
        // at the window alone.
        window->DDELnk_Enable->trigger();
        ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(window->IgRange[0]->isChecked());
        EXPECT_TRUE(window->IdRange[2]->isChecked());
        EXPECT_EQ(window->VdScroll->value(), -77);
        EXPECT_EQ(window->VdVolts->text(), QStringLiteral("-0.77"));
        window->DDELnk_Enable->trigger();
    }
    // With no preset answer the fake server hands "State?" to `decide`, so this one request can be
    // met with a hang-up. It also lands in lines, unlike the queries before it.
    server.stateAnswer.clear();
    server.decide = [](const QString&) { return Reply::Hangup; };
    window->DDELnk_Enable->trigger();
    EXPECT_EQ(window->VdScroll->value(), -77);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(server.lines, QStringList{QStringLiteral("State?")});  // the hang-up's
}

// Nothing listens here, so asking for the state fails. That failure opens no dialog and leaves the
// values as they were; the dialog belongs to commands.
TEST_F(QLXLnkFTest, WithNoQLXBoxTheLinkTurnsOnQuietly) {
    window->VdScroll->setValue(31);
    EnableLink();
    EXPECT_EQ(window->VdVolts->text(), QStringLiteral("0.31"));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(ended.empty());
}

// A Wait-mode command whose frame did not reach the box: the link-failure dialog, and
// Retry sends the same command again.
TEST_F(QLXLnkFTest, ErrDeviceAnswerShowsTheDialogAndRetrySendsAgain) {
    ASSERT_TRUE(server.Listen());
    EnableLink();
    int calls = 0;
    server.answer = "ERR device: not open";
    // The first command is refused and the second accepted. The fake keeps the connection open
    // after Reply::Answer, so the retry needs no new one.
    server.decide = [&calls](const QString&) { return ++calls == 1 ? Reply::Answer : Reply::Ok; };
    boxes.answer(MsgAnswer::Retry);
    window->VdScroll->setValue(110);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("No Response From Destination Program (Err = 285)\r\n"
                                                  "Foreign application won't perform DDE method or operation"));
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("DDELnk - LinkExecute Timeout/Failure"));
    EXPECT_EQ(server.lines, (QStringList{QStringLiteral("VdVolts = 1.10"), QStringLiteral("VdVolts = 1.10")}));
    EXPECT_EQ(server.connections, 2);  // the ask, then one conversation for both tries
    EXPECT_FALSE(window->VdScrollBusy);

    // After Abort in QLXBox every command is refused: Ignore gives it up.
    server.answer = "ERR stopped: command pump aborted";
    server.decide = [](const QString&) { return Reply::Answer; };
    boxes.answer(MsgAnswer::Ignore);
    // The refusal is reported with the same error number as before, 285; the text after "ERR" does
    // not change it.
    window->IgRange[1]->click();
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_TRUE(boxes.shown[1].text.contains(QStringLiteral("(Err = 285)")));
    EXPECT_EQ(server.lines.last(), QStringLiteral("IgRange = 1"));
    EXPECT_TRUE(ended.empty());
}

// The input is in millivolts: 1235 is 123.5 hundredths and becomes "1.24", while 1234 stays at
// "1.23". -4 rounds to zero but still reads "-0.00", which VoltsText cannot give because its input
// is already in hundredths.
TEST(HeldVoltsText, TwoDecimalsHalvesAwayFromZeroSignOnAnyNegative) {
    const struct {
        int milliVolts;
        const char* text;
    } cases[] = {{0, "0.00"},    {-4, "-0.00"},  {4, "0.00"},      {5, "0.01"},    {-5, "-0.01"},
                 {1234, "1.23"}, {1235, "1.24"}, {-1250, "-1.25"}, {4995, "5.00"}, {-5000, "-5.00"}};
    for (const auto& c : cases) EXPECT_EQ(qlxlnk::HeldVoltsText(c.milliVolts).toStdString(), c.text) << c.milliVolts;
}

TEST_F(QLXLnkFTest, BusyGroupDropsItsOwnClickWhileOtherGroupsStillSend) {
    ASSERT_TRUE(server.Listen());
    EnableLink();
    // The nested sends below run inside the first command's wait, so the bound is raised to leave
    // time for them as well.
    window->LinkTimeoutMs = 3000;
    bool busyDuringWait = false;
    server.decide = [&](const QString& line) {
        // The nested commands come back into this same callback and are answered here at once,
        // without raising further clicks.
        if (line != QLatin1String("IgRange = 0")) return Reply::Ok;
        // Clicks that arrive while the IgRange command is still waiting for its answer.
        busyDuringWait = window->IgRangeBusy;
        // A radio button changes its state before its handler runs, so dropping the command does
        // not undo the check mark.
        window->IgRange[1]->click();
        window->IdRange[0]->click();
        window->VdScroll->setValue(-3);
        return Reply::Ok;
    };
    window->IgRange[0]->click();
    EXPECT_TRUE(busyDuringWait);
    // IgRange = 0 comes first because the fake records a line before it calls `decide`. IgRange =
    // 1 is missing: its group was busy.
    EXPECT_EQ(server.lines, (QStringList{QStringLiteral("IgRange = 0"), QStringLiteral("IdRange = 0"),
                                         QStringLiteral("VdVolts = -0.03")}));
    // The dropped click still shows: the window now shows a range QLXBox never got.
    EXPECT_TRUE(window->IgRange[1]->isChecked());
    EXPECT_FALSE(window->IgRangeBusy);
    EXPECT_FALSE(window->IdRangeBusy);
    EXPECT_FALSE(window->VdScrollBusy);

    // Once the group's command is done its clicks send again.
    window->IgRange[2]->click();
    EXPECT_EQ(server.lines.last(), QStringLiteral("IgRange = 2"));
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(QLXLnkFTest, IdRangeBusyDropsOnlyIdRangeClicks) {
    ASSERT_TRUE(server.Listen());
    EnableLink();
    window->LinkTimeoutMs = 3000;
    server.decide = [&](const QString& line) {
        if (line == QLatin1String("IdRange = 1")) {
            // This click falls in the group that is waiting and is dropped, while the IgRange
            // click after it is sent. The busy flags work by group and not for the window as a
            // whole.
            window->IdRange[0]->click();
            window->IgRange[0]->click();
        }
        return Reply::Ok;
    };
    window->IdRange[1]->click();
    EXPECT_EQ(server.lines, (QStringList{QStringLiteral("IdRange = 1"), QStringLiteral("IgRange = 0")}));
    EXPECT_TRUE(window->IdRange[0]->isChecked());
}

TEST_F(QLXLnkFTest, ScrollBarIsHeldForTheWholeSendDialogIncluded) {
    // No server listens yet, so the send below fails and opens the dialog in which the bar is
    // examined.
    EnableLink();
    bool heldInDialog = false;
    QString readoutInDialog;
    boxes.whileOpen([&] {
        heldInDialog = window->VdScrollLock->locked() && window->VdScrollBusy;
        QTest::keyClick(window->VdScroll, Qt::Key_Right);
        // A point near the right end, halfway down the bar, where a click on a free bar would
        // raise the value.
        QTest::mouseClick(window->VdScroll, Qt::LeftButton, {},
                          QPoint(window->VdScroll->width() - 2, window->VdScroll->height() / 2));
        heldInDialog = heldInDialog && window->VdScroll->value() == -40;
        readoutInDialog = window->VdVolts->text();
        // A change raised meanwhile (from code: the user cannot move a held bar)
        // is not handled at all.
        window->VdScroll->setValue(250);
    });
    boxes.answer(MsgAnswer::Ignore);
    window->VdScroll->setValue(-40);
    EXPECT_TRUE(heldInDialog);
    EXPECT_EQ(readoutInDialog, QStringLiteral("-0.40"));
    // Still -0.40 after the dialog has closed: the change to 250 made meanwhile is not caught up
    // on later.
    EXPECT_EQ(window->VdVolts->text(), QStringLiteral("-0.40"));
    EXPECT_TRUE(window->VdScroll->isEnabled());
    EXPECT_FALSE(window->VdScrollBusy);
    ASSERT_EQ(boxes.shown.size(), 1u);

    ASSERT_TRUE(server.Listen());
    bool heldInWait = false;
    server.decide = [&](const QString&) {
        // The second half checks the lock during an ordinary wait that succeeds, without a dialog.
        heldInWait = window->VdScrollLock->locked();
        return Reply::Ok;
    };
    window->VdScroll->setValue(100);
    EXPECT_TRUE(heldInWait);
    EXPECT_TRUE(window->VdScroll->isEnabled());
    EXPECT_EQ(server.lines, QStringList{QStringLiteral("VdVolts = 1.00")});
}

TEST_F(QLXLnkFTest, RetryAfterTheServerAppearsDeliversTheSameCommand) {
    EnableLink();
    // The server starts to listen while the dialog is open, so the first try finds nothing (282)
    // and the retry connects.
    boxes.whileOpen([this] { ASSERT_TRUE(server.Listen()); });
    boxes.answer(MsgAnswer::Retry);
    window->IdRange[0]->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("(Err = 282)")));
    // Recorded once, since the first try had no server to reach.
    EXPECT_EQ(server.lines, QStringList{QStringLiteral("IdRange = 0")});
    EXPECT_FALSE(window->IdRangeBusy);
    EXPECT_TRUE(ended.empty());
}

TEST_F(QLXLnkFTest, RetryAfterTheServerWentAwayConnectsAgain) {
    ASSERT_TRUE(server.Listen());
    EnableLink();
    int calls = 0;
    // Hangup aborts the socket after the line was recorded. The retry thus has to open a new
    // connection, and the command appears twice in lines.
    server.decide = [&calls](const QString&) { return ++calls == 1 ? Reply::Hangup : Reply::Ok; };
    boxes.answer(MsgAnswer::Retry);
    window->VdScroll->setValue(250);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("(Err = 291)")));
    EXPECT_EQ(server.lines, (QStringList{QStringLiteral("VdVolts = 2.50"), QStringLiteral("VdVolts = 2.50")}));
    EXPECT_EQ(server.connections, 3);  // the ask for the state, the try and the retry
}

TEST_F(QLXLnkFTest, RetryFailingAgainShowsTheDialogAgain) {
    EnableLink();
    // The answers are used up in order, one for a dialog. The first try and two retries all fail,
    // which makes three dialogs; Ignore then ends the loop.
    boxes.answer(MsgAnswer::Retry);
    boxes.answer(MsgAnswer::Retry);
    boxes.answer(MsgAnswer::Ignore);
    window->IgRange[0]->click();
    EXPECT_EQ(boxes.shown.size(), 3u);
    EXPECT_FALSE(window->IgRangeBusy);
}

TEST_F(QLXLnkFTest, IgnoreDropsOnlyTheCurrentCommand) {
    EnableLink();
    boxes.answer(MsgAnswer::Ignore);
    window->IgRange[0]->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_FALSE(window->IgRangeBusy);
    ASSERT_TRUE(server.Listen());
    // Sent without a dialog, so giving up the first command left neither the group busy nor the
    // link turned off.
    window->IgRange[1]->click();
    EXPECT_EQ(server.lines, QStringList{QStringLiteral("IgRange = 1")});
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(ended.empty());
}

TEST_F(QLXLnkFTest, NoAnswerWithinTheBoundShowsTheDialog) {
    ASSERT_TRUE(server.Listen());
    EnableLink();
    // Set after the link is on, so the state query still ran under the fixture's bound.
    window->LinkTimeoutMs = 250;
    server.decide = [](const QString&) { return Reply::Held; };
    boxes.answer(MsgAnswer::Ignore);
    QElapsedTimer clock;
    clock.start();
    window->IdRange[1]->click();
    // Checks that the wait was not cut short. There is no upper bound, because that would depend
    // on how loaded the machine is.
    EXPECT_GE(clock.elapsed(), 250);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(
        boxes.shown[0].text,
        QStringLiteral("No Response From Destination Program (Err = 286)\r\nTimeout while waiting for DDE response"));
}

TEST_F(QLXLnkFTest, EnablingTheLinkHoldsTheBarToQLXBoxsLimit) {
    ASSERT_TRUE(server.Listen());
    // An answer to "VdLimit?" and the end it sets on both sides of the bar, in hundredths of a
    // volt.
    struct Case {
        QByteArray limitAnswer;
        int end;
    };
    // 1.239 V gives 123, rounded down, as 124 would ask for 1.24 V and pass the limit. A refused
    // query or a limit above 5 V leaves the full 500. The 5.000 after 0.000 also shows that a
    // narrowed bar widens again.
    const Case cases[] = {{"VdLimit = 1.000", 100}, {"VdLimit = 1.239", 123},   {"VdLimit = 0.000", 0},
                          {"VdLimit = 5.000", 500}, {"ERR unknown query", 500}, {"VdLimit = 9.000", 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limitAnswer.toStdString());
        server.limitAnswer = c.limitAnswer;
        // Cleared in each round so that the comparison below sees the two queries of this round
        // alone.
        server.protectionQueries.clear();
        EnableLink();
        EXPECT_EQ(server.protectionQueries, (QStringList{QStringLiteral("VdLimit?"), QStringLiteral("VdSlew?")}));
        EXPECT_EQ(window->VdScroll->minimum(), -c.end);
        EXPECT_EQ(window->VdScroll->maximum(), c.end);
        window->DDELnk_Enable->trigger();
    }
    EXPECT_TRUE(server.lines.isEmpty()) << "asking sends no command";

    // The bar's end sends the limit, not more.
    server.limitAnswer = "VdLimit = 1.000";
    EnableLink();
    // The slider clamps 500 to its maximum, now 100, so the command reads 1.00.
    window->VdScroll->setValue(500);
    EXPECT_EQ(server.lines, QStringList{QStringLiteral("VdVolts = 1.00")});
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(QLXLnkFTest, ARampLengthensTheAnswerWaitByItsLength) {
    ASSERT_TRUE(server.Listen());
    window->LinkTimeoutMs = 200;
    // 10 mV a frame: 3 V is a ramp of 300 frames, three seconds; the answer comes after one.
    server.slewAnswer = "VdSlew = 0.010";
    EnableLink();
    EXPECT_DOUBLE_EQ(window->VdSlewVolts, 0.01);
    // Answers are held back from here on, which lets the timer below decide when the ramp's
    // command is answered.
    server.decide = [](const QString&) { return Reply::Held; };
    // Fires while setValue() below is still waiting. At 1000 ms the answer is far past the bare
    // 200 ms bound but within the ramp's three seconds.
    QTimer::singleShot(1000, &server, [this] { server.AnswerHeld(); });
    window->VdScroll->setValue(300);
    EXPECT_TRUE(boxes.shown.empty()) << "the ramp's answer is not taken for a timeout";
    EXPECT_EQ(server.lines, QStringList{QStringLiteral("VdVolts = 3.00")});

    // A step within one frame waits no longer than any command.
    boxes.answer(MsgAnswer::Ignore);
    // From 3.00 V to 3.01 V is 0.01 V, exactly one frame's step, so the wait is not lengthened by
    // a ramp. The answer stays held, the wait runs out and the dialog appears.
    window->VdScroll->setValue(301);
    EXPECT_EQ(boxes.shown.size(), 1u);
}

// One way for a send to fail: whether a server listens, how it replies if so, and the exact text
// the dialog must show. The name becomes part of the test's name.
struct DialogCase {
    const char* name;
    bool listening;
    Reply reply;
    const char* text;
};

// Derives from the fixture, so that the parametrised test gets the same window, server and
// scripted dialogs.
class QLXLnkFFailure : public QLXLnkFTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(QLXLnkFFailure, DialogNamesTheFailure) {
    const DialogCase& c = GetParam();
    if (c.listening) {
        ASSERT_TRUE(server.Listen());
    }
    server.decide = [&c](const QString&) { return c.reply; };
    window->LinkTimeoutMs = 150;
    // The state, limit and slew queries are answered from the fake's preset fields and do not pass
    // through `decide`. The failing reply therefore hits the command alone.
    EnableLink();
    boxes.answer(MsgAnswer::Ignore);
    // A jump of 5 V, but the fake answers "VdSlew?" with an error, so no ramp is known and the 150
    // ms bound applies as it stands.
    window->VdScroll->setValue(-500);
    ASSERT_EQ(boxes.shown.size(), 1u);
    const platform::MessageBoxRequest& box = boxes.shown[0];
    EXPECT_EQ(box.text.toStdString(), c.text);
    EXPECT_EQ(box.title, QStringLiteral("DDELnk - LinkExecute Timeout/Failure"));
    EXPECT_EQ(box.buttons, platform::MsgButtons::AbortRetryIgnore);
    // Enter in this dialog means Abort, which ends the program; Retry and Ignore have to be
    // chosen.
    EXPECT_EQ(box.defaultAnswer, MsgAnswer::Abort);
    EXPECT_EQ(box.icon, platform::MsgIcon::None);
    EXPECT_TRUE(window->VdScroll->isEnabled());
}

// The number in the text tells the failures apart: 282 for no listener, 285 for a refusal, 286 for
// a timeout and 291 for a connection closed without an answer. The last argument names the tests,
// and gtest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(
    Kinds, QLXLnkFFailure,
    ::testing::Values(DialogCase{"NothingListens", false, Reply::Ok,
                                 "No Response From Destination Program (Err = 282)\r\n"
                                 "No foreign application responded to a DDE initiate"},
                      DialogCase{"ServerAnswersError", true, Reply::Error,
                                 "No Response From Destination Program (Err = 285)\r\n"
                                 "Foreign application won't perform DDE method or operation"},
                      DialogCase{
                          "NoAnswerInTime", true, Reply::Held,
                          "No Response From Destination Program (Err = 286)\r\nTimeout while waiting for DDE response"},
                      DialogCase{"ServerGoesAway", true, Reply::Hangup,
                                 "No Response From Destination Program (Err = 291)\r\nForeign application quit"}),
    [](const ::testing::TestParamInfo<DialogCase>& testCase) { return std::string(testCase.param.name); });

// With no server the click fails at once. Abort calls EndProgram with code 0, and the single
// dialog shows that the command is not tried again.
TEST_F(QLXLnkFTest, AbortEndsTheProgram) {
    EnableLink();
    boxes.answer(MsgAnswer::Abort);
    window->IgRange[1]->click();
    EXPECT_EQ(ended, std::vector<int>{0});
    EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST_F(QLXLnkFTest, ExitAndCloseEndTheProgram) {
    window->DDELnk_Exit->trigger();
    EXPECT_EQ(ended, std::vector<int>{0});
    window->show();
    window->close();
    // Exit and closing the window report code 0 once each, so the list grows by one entry per
    // step.
    EXPECT_EQ(ended, (std::vector<int>{0, 0}));
}

TEST_F(QLXLnkFTest, SeveralWindowsSendTheirOwnCommands) {
    ASSERT_TRUE(server.Listen());
    qlxlnk::QLXLnkF second;
    // The fixture's recorder belongs to its own window; a second window needs one too, or closing
    // it would run its default ending.
    second.EndProgram = [this](int code) { ended.push_back(code); };
    EnableLink();
    second.DDELnk_Enable->trigger();
    window->IgRange[0]->click();
    second.IgRange[1]->click();
    // Both windows talk to the same server, and the lines arrive in the order of the clicks.
    // Enabling the link in one window does not enable it in the other, so both are triggered
    // above.
    EXPECT_EQ(server.lines, (QStringList{QStringLiteral("IgRange = 0"), QStringLiteral("IgRange = 1")}));
}

}  // namespace
