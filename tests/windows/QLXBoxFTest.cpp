// The parameter window: its design state, its place in twips, the commands its controls
// submit, its menus, the companion rule and its unload.
#include "tests/support/CommandRoad.h"

#include "platform/desktop/InputLock.h"
#include "platform/desktop/Twips.h"
#include "qlxbox/commands/QueryM.h"
#include "qlxbox/core/Numbers.h"
#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/shell/EXITM.h"

#include <unistd.h>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>
#include <set>
#include <vector>

using namespace qlxbox::core;
using namespace qlxbox::link;
using namespace qlxbox::commands;
using namespace qlxbox::config;
using namespace qlxbox::windows;
using namespace qlxbox::shell;
using testsupport::CommandRoad;

namespace {

// Adds a snapshot of the window registry to CommandRoad, so a test may swap slots in gWindows, or
// let a menu command load real windows, and leave nothing behind for the next test.
class ParameterWindow : public CommandRoad {
protected:
    void SetUp() override {
        CommandRoad::SetUp();
        // Taken after the base set-up, so whatever that registered counts as present before the
        // test and TearDown does not delete it.
        saved_ = gWindows;
    }
    void TearDown() override {
        for (QWidget* w : companions_) delete w;
        // Windows that a command loaded during the test go with it.
        const std::pair<QPointer<QWidget>*, QWidget*> loaded[] = {
            {&gWindows.Vrsion, saved_.Vrsion},   {&gWindows.SysInfo, saved_.SysInfo},
            {&gWindows.Help, saved_.Help},       {&gWindows.Test, saved_.Test},
            {&gWindows.DevInfo, saved_.DevInfo}, {&gWindows.Monitor, saved_.Monitor}};
        // Only a live window that differs from the one in the snapshot is deleted; one that stood
        // in the slot before the test stays.
        for (const auto& [slot, before] : loaded)
            if (*slot && slot->data() != before) delete slot->data();
        // DevInfo is not among the slots put back here, so a test that replaces it has to restore
        // it itself, as the minimize test does.
        gWindows.Vrsion = saved_.Vrsion;
        gWindows.SysInfo = saved_.SysInfo;
        gWindows.Help = saved_.Help;
        gWindows.Test = saved_.Test;
        gWindows.Monitor = saved_.Monitor;
        CommandRoad::TearDown();
    }
    // Plain windows stand in for About, system information, documentation, exerciser and
    // monitor.
    void UsePlainCompanions() {
        // Iterates by reference so that the array keeps the new widgets. They have no parent, and
        // TearDown deletes them.
        for (QWidget*& w : companions_) w = new QWidget;
        gWindows.Vrsion = companions_[0];
        gWindows.SysInfo = companions_[1];
        gWindows.Help = companions_[2];
        gWindows.Test = companions_[3];
        gWindows.Monitor = companions_[4];
    }
    // Value-initialized to null, so TearDown can run over the array in tests that never call
    // UsePlainCompanions.
    std::array<QWidget*, 5> companions_{};
    // The slots copied here are QPointers too: if a test deletes a window that existed before it,
    // the copy reads null and the restore leaves no dangling pointer.
    ProgramWindows saved_;
};

// Flattens a menu into its captions with "-" for a separator, so that a single vector comparison
// checks wording, order and the places of the separators. A submenu appears by its own caption
// only; its items need a call of their own.
std::vector<QString> Texts(const QMenu* menu) {
    std::vector<QString> out;
    for (const QAction* a : menu->actions()) out.push_back(a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// Reads the window as constructed, before show() and before any command, so the values are the
// starting ones and not the result of a pump tick.
TEST_F(ParameterWindow, DesignState) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("QLXBox - Set Parameters"));
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_EQ(window->IgFrame->title(), QStringLiteral("   Ig Current Range  "));
    EXPECT_EQ(window->IdFrame->title(), QStringLiteral("   Id Current Range  "));
    // The caption is positioned by blanks: 22 before the text, 13 characters of "Drain Voltage"
    // and 23 after it make 58. Size, trimmed text and leading blanks together pin all three parts.
    const QString vd = window->VdFrame->title();
    EXPECT_EQ(vd.size(), 58);
    EXPECT_EQ(vd.trimmed(), QStringLiteral("Drain Voltage"));
    EXPECT_TRUE(vd.startsWith(QString(22, QLatin1Char(' ')) + QLatin1Char('D')));

    // Leading blanks pad the numbers to the widest of their group, three characters for Ig and
    // four for Id, so the blanks are part of the expected text.
    const std::array<const char*, 3> ig = {"  1 uA", " 10 uA", "100 uA"};
    const std::array<const char*, 3> id = {"  10 uA", " 100 uA", "1000 uA"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(window->IgRange[i]->text(), QString::fromLatin1(ig[i]));
        EXPECT_EQ(window->IdRange[i]->text(), QString::fromLatin1(id[i]));
        // The last option, index 2, is the starting choice in both groups.
        EXPECT_EQ(window->IgRange[i]->isChecked(), i == 2);
        EXPECT_EQ(window->IdRange[i]->isChecked(), i == 2);
        // The parent matters as well as the place: auto-exclusive buttons exclude their siblings
        // under one parent, so a frame per range lets both groups hold a choice at the same time.
        EXPECT_EQ(window->IgRange[i]->parentWidget(), window->IgFrame);
        EXPECT_EQ(window->IdRange[i]->parentWidget(), window->IdFrame);
    }
    EXPECT_EQ(window->Label1->text(), QStringLiteral("( Per Volt )"));
    EXPECT_TRUE(window->Label1->alignment() & Qt::AlignHCenter);
    EXPECT_EQ(window->Label2->text(), QStringLiteral("( Per Volt )"));
    EXPECT_TRUE(window->Label2->alignment() & Qt::AlignLeft);
    EXPECT_EQ(window->Label3->text(), QStringLiteral("-5"));
    EXPECT_EQ(window->Label5->text(), QStringLiteral("0"));
    EXPECT_EQ(window->Label4->text(), QStringLiteral("+5"));
    EXPECT_EQ(window->VdVolts->text(), QStringLiteral("0.00"));
    EXPECT_TRUE(window->VdVolts->alignment() & Qt::AlignHCenter);
    EXPECT_EQ(window->VdVolts->frameShape(), QFrame::Box);
    // Test shows neither text nor frame, yet it is a click area: later tests click it to open the
    // exerciser.
    EXPECT_TRUE(window->Test->text().isEmpty());
    EXPECT_EQ(window->Test->frameShape(), QFrame::NoFrame);

    // The bar counts hundredths of a volt: -500 to 500 is -5.00 V to +5.00 V, a page of 50 is 0.50
    // V and a single step is 0.01 V.
    EXPECT_EQ(window->VdScroll->orientation(), Qt::Horizontal);
    EXPECT_EQ(window->VdScroll->minimum(), -500);
    EXPECT_EQ(window->VdScroll->maximum(), 500);
    EXPECT_EQ(window->VdScroll->pageStep(), 50);
    EXPECT_EQ(window->VdScroll->singleStep(), 1);
    EXPECT_EQ(window->VdScroll->value(), 0);
    // A QScrollBar takes no focus by default, so this has to be set for a user's arrow keys to
    // reach it.
    EXPECT_EQ(window->VdScroll->focusPolicy(), Qt::StrongFocus);
    // A drag submits once, when the thumb is let go.
    EXPECT_FALSE(window->VdScroll->hasTracking());

    // QFont::family() gives the family that was asked for, not the one the system substitutes, so
    // this holds on a machine without the font.
    EXPECT_EQ(window->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_DOUBLE_EQ(window->font().pointSizeF(), 8.25);
    EXPECT_TRUE(window->font().bold());
    for (QLabel* label : {window->Label3, window->Label4, window->Label5}) {
        EXPECT_EQ(label->font().family(), QStringLiteral("Courier New"));
        EXPECT_DOUBLE_EQ(label->font().pointSizeF(), 11.25);
        EXPECT_TRUE(label->font().bold());
    }
    EXPECT_EQ(window->VdVolts->font().family(), QStringLiteral("Courier New"));
    EXPECT_DOUBLE_EQ(window->VdVolts->font().pointSizeF(), 12.0);
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(216, 212, 200));
    EXPECT_EQ(window->IgRange[0]->palette().color(QPalette::Window), QColor(216, 212, 200));
    EXPECT_EQ(window->palette().color(QPalette::WindowText), QColor(Qt::black));

    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
}

TEST_F(ParameterWindow, Menus) {
    const QList<QAction*> top = window->menuBar()->actions();
    // An assertion rather than an expectation, because the lines below index into the list.
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top[0]->text(), QStringLiteral("&File"));
    EXPECT_EQ(top[1]->text(), QStringLiteral("&Configuration"));
    EXPECT_EQ(top[2]->text(), QStringLiteral("&Help"));
    EXPECT_EQ(top[0]->menu(), window->File_Menu);
    EXPECT_EQ(top[1]->menu(), window->Menu_Configure);
    EXPECT_EQ(top[2]->menu(), window->Menu_Help);

    EXPECT_EQ(Texts(window->File_Menu), (std::vector<QString>{QStringLiteral("E&xit")}));
    EXPECT_EQ(
        Texts(window->Menu_Configure),
        (std::vector<QString>{QStringLiteral("&Scanned Device Information"), QStringLiteral("&Monitor"),
                              QStringLiteral("M&eters..."), QStringLiteral("I-&V Sweep..."), QStringLiteral("-"),
                              QStringLiteral("&Initialize USB Devices"), QStringLiteral("-"),
                              QStringLiteral("&DDE Link"), QStringLiteral("-"), QStringLiteral("&Communication Log"),
                              QStringLiteral("Open Log Folder"), QStringLiteral("&Protection...")}));
    // Ties the named members to their rows. The indexes count separators: with separators at 4 and
    // 6, the DDE submenu is row 7.
    EXPECT_EQ(window->Menu_Configure->actions()[1], window->Menu_Monitor);
    EXPECT_EQ(window->Menu_Configure->actions()[2], window->Menu_Meters);
    EXPECT_EQ(window->Menu_Configure->actions()[3], window->Menu_IV_Sweep);
    EXPECT_EQ(window->Menu_Configure->actions()[7]->menu(), window->Menu_Configure_DDE_Link);
    // Each item's accelerator letter is its own.
    QSet<QChar> letters;
    for (const QAction* action : window->Menu_Configure->actions()) {
        const qsizetype amp = action->text().indexOf(QLatin1Char('&'));
        // Separators and "Open Log Folder" carry no ampersand and take no part in the comparison.
        if (amp < 0) continue;
        // The accelerator is the character after the ampersand, compared without case:
        // "M&eters..." claims E, which leaves M to "&Monitor".
        const QChar letter = action->text().at(amp + 1).toUpper();
        EXPECT_FALSE(letters.contains(letter)) << action->text().toStdString();
        letters.insert(letter);
    }
    EXPECT_EQ(Texts(window->Menu_Configure_DDE_Link),
              (std::vector<QString>{QStringLiteral("DDE - &Wait"), QStringLiteral("DDE - &NoWait")}));
    EXPECT_EQ(Texts(window->Menu_Help), (std::vector<QString>{QStringLiteral("&Documentation"),
                                                              QStringLiteral("A&bout"), QStringLiteral("&System")}));
    EXPECT_TRUE(window->Menu_Configure_Seperator_2->isSeparator());
    EXPECT_TRUE(window->Menu_Configure_Seperator_3->isSeparator());

    // Documentation starts disabled, which is why WindowCommands enables it before triggering it.
    EXPECT_FALSE(window->Menu_Help_Documentation->isEnabled());
    EXPECT_TRUE(window->Menu_Help_About->isEnabled());

    // The gate starts in Wait mode, and so do the marks of a window created then.
    gGate = {};
    // The fixture's window was built before the gate was reset, so its marks say nothing about the
    // default; a second window is built to read it.
    QLXBoxF fresh;
    EXPECT_TRUE(fresh.Menu_Configure_DDE_Wait->isChecked());
    EXPECT_FALSE(fresh.Menu_Configure_DDE_NoWait->isChecked());
}

// Mode and marks are checked together after each trigger, since the gate holds the mode while the
// two menu items only display it.
TEST_F(ParameterWindow, DdeMenuItemsSwitchTheModeAndKeepOneMark) {
    window->Menu_Configure_DDE_NoWait->trigger();
    EXPECT_EQ(gGate.DdeMode, DdeNoWait);
    EXPECT_FALSE(window->Menu_Configure_DDE_Wait->isChecked());
    EXPECT_TRUE(window->Menu_Configure_DDE_NoWait->isChecked());
    // Choosing the item that already carries the mark keeps it.
    window->Menu_Configure_DDE_NoWait->trigger();
    // A checkable action on its own would toggle off when triggered again, so the second choice
    // must leave both the mode and the mark as they were.
    EXPECT_EQ(gGate.DdeMode, DdeNoWait);
    EXPECT_TRUE(window->Menu_Configure_DDE_NoWait->isChecked());
    window->Menu_Configure_DDE_Wait->trigger();
    EXPECT_EQ(gGate.DdeMode, DdeWait);
    EXPECT_TRUE(window->Menu_Configure_DDE_Wait->isChecked());
    EXPECT_FALSE(window->Menu_Configure_DDE_NoWait->isChecked());
}

// Compares a widget's place inside its parent with a place given in twips, 1440 to the inch. At 96
// dots per inch a pixel is 15 twips, so a width of 2055 becomes 137 pixels. One pixel of slack on
// each value absorbs rounding; the name tells failures apart.
void ExpectTwips(const QWidget* w, double left, double top, double width, double height, const char* name) {
    const QRect g = w->geometry();
    const QRect want = platform::TwipsRect(left, top, width, height);
    EXPECT_LE(std::abs(g.x() - want.x()), 1) << name;
    EXPECT_LE(std::abs(g.y() - want.y()), 1) << name;
    EXPECT_LE(std::abs(g.width() - want.width()), 1) << name;
    EXPECT_LE(std::abs(g.height() - want.height()), 1) << name;
    // And back: the pixels stand for the twips within one pixel.
    EXPECT_NEAR(platform::PixelsToTwipsX(g.x()), left, platform::PixelsToTwipsX(1)) << name;
    // PixelsToTwipsY(1) is the height of one pixel in twips, which makes the tolerance follow the
    // screen's resolution.
    EXPECT_NEAR(platform::PixelsToTwipsY(g.height()), height, platform::PixelsToTwipsY(1)) << name;
}

TEST_F(ParameterWindow, GeometryInTwips) {
    window->show();
    // The place and size on screen are settled only once the window system has exposed the window,
    // so they are not read earlier.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The design size is that of the client area, so the central widget is measured and not the
    // window, whose height includes the menu bar.
    const QWidget* client = window->centralWidget();
    EXPECT_LE(std::abs(client->width() - platform::TwipsToPixelsX(4470)), 1);
    EXPECT_LE(std::abs(client->height() - platform::TwipsToPixelsY(4695)), 1);
    // Fixed border: the window cannot be resized.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->size(), window->minimumSize());
    EXPECT_LE(std::abs(window->pos().x() - platform::TwipsToPixelsX(1050)), 1);
    EXPECT_LE(std::abs(window->pos().y() - platform::TwipsToPixelsY(1875)), 1);

    // The frames share their edges: Ig runs from 120 to 2175 and Id from 2280 to 4335, while the
    // drain frame below spans 120 to 4335. Moving or widening one of them breaks that alignment.
    ExpectTwips(window->IgFrame, 120, 240, 2055, 2055, "IgFrame");
    ExpectTwips(window->IdFrame, 2280, 240, 2055, 2055, "IdFrame");
    ExpectTwips(window->VdFrame, 120, 2520, 4215, 2055, "VdFrame");
    // Positions are relative to the group's frame. The rows are 360 twips apart, at 480, 840 and
    // 1200.
    for (int i = 0; i < 3; ++i) {
        ExpectTwips(window->IgRange[static_cast<std::size_t>(i)], 480, 480 + 360 * i, 1095, 255, "IgRange");
        ExpectTwips(window->IdRange[static_cast<std::size_t>(i)], 480, 480 + 360 * i, 1215, 255, "IdRange");
    }
    ExpectTwips(window->Label1, 480, 1680, 1095, 255, "Label1");
    ExpectTwips(window->Label2, 600, 1680, 975, 255, "Label2");
    ExpectTwips(window->VdScroll, 120, 480, 3975, 135, "VdScroll");
    ExpectTwips(window->VFrame, 480, 680, 3255, 135, "VFrame");
    ExpectTwips(window->Label3, 360, 840, 375, 255, "Label3");
    ExpectTwips(window->Label5, 1920, 840, 375, 255, "Label5");
    ExpectTwips(window->Label4, 3480, 840, 375, 255, "Label4");
    ExpectTwips(window->VdVolts, 1320, 1320, 1575, 315, "VdVolts");
    ExpectTwips(window->Test, 3600, 1440, 495, 495, "Test");
    window->hide();
}

// Renders the scale into an image and samples single pixels, so it needs no visible window.
TEST_F(ParameterWindow, ScaleLinesAreDrawn) {
    window->VFrame->resize(window->VFrame->size());
    QImage image(window->VFrame->size(), QImage::Format_RGB32);
    // A new QImage holds undefined pixels. White makes sure that a dark sample was drawn and is
    // not left-over memory.
    image.fill(Qt::white);
    window->VFrame->render(&image);
    // Takes a point in twips and tells whether its pixel is dark, a grey value below 100. The
    // clamp keeps a point at the right or bottom edge inside the image when rounding would put it
    // one pixel past the end.
    auto dark = [&](double xTwips, double yTwips) {
        const int x = std::min(platform::TwipsToPixelsX(xTwips), image.width() - 1);
        const int y = std::min(platform::TwipsToPixelsY(yTwips), image.height() - 1);
        return qGray(image.pixel(x, y)) < 100;
    };
    // Eleven ticks for -5 V to +5 V, one per volt. The spacing is not quite even, 300 to 340
    // twips, so the positions are listed and not computed. Ticks 0, 1620 and 3240 stand above the
    // labels -5, 0 and +5.
    for (int x : {0, 320, 640, 960, 1300, 1620, 1920, 2260, 2600, 2920, 3240}) EXPECT_TRUE(dark(x, 30)) << x;
    // Between the ticks only the base line is drawn.
    EXPECT_FALSE(dark(160, 30));
    EXPECT_FALSE(dark(1770, 30));
    // The same x of 160 is light at y 30 and dark at y 120: the base line runs through the gaps
    // between ticks.
    EXPECT_TRUE(dark(160, 120));
    EXPECT_TRUE(dark(3100, 120));
}

// Follows a click along the command road: it stores the setting and marks the gate pending at
// once, and the frame goes out at the next CommandPumpTick. PendingCode is -1 for the Ig range and
// -2 for the Id range.
TEST_F(ParameterWindow, OptionClicksSubmitTheirIndex) {
    window->show();
    QTest::mouseClick(window->IgRange[0], Qt::LeftButton);
    EXPECT_TRUE(window->IgRange[0]->isChecked());
    EXPECT_FALSE(window->IgRange[2]->isChecked());
    EXPECT_EQ(gGate.PendingCode, -1);
    EXPECT_EQ(gSettings.IgRange, 0);
    CommandPumpTick();
    // Asserted, because the next line reads the first write.
    ASSERT_EQ(fake.writes().size(), 1u);
    EXPECT_EQ(testsupport::DecodeFrame(fake.writes()[0]).ig, 0);

    // Starts from 2, so the 1 found below can only have come from the click.
    gSettings.IdRange = 2;
    QTest::mouseClick(window->IdRange[1], Qt::LeftButton);
    EXPECT_EQ(gGate.PendingCode, -2);
    EXPECT_EQ(gSettings.IdRange, 1);

    // Another range clicked while that command pends stays selected, its command dropped.
    QTest::mouseClick(window->IgRange[1], Qt::LeftButton);
    EXPECT_TRUE(window->IgRange[1]->isChecked());
    // Button and setting differ here: the button shows index 1 while the setting still holds 0,
    // because the Id command occupies the gate.
    EXPECT_EQ(gSettings.IgRange, 0);
    EXPECT_EQ(gGate.PendingCode, -2);
    // Applying the Id command does not refresh the Ig group, so the dropped choice stays visible.
    CommandPumpTick();
    EXPECT_TRUE(window->IgRange[1]->isChecked());

    // A second click in the range whose own command pends is undone when it is applied.
    QTest::mouseClick(window->IgRange[2], Qt::LeftButton);
    // The first click is accepted and stores 2; this one finds the gate occupied and is dropped.
    // The tick then applies 2 and sets the group's buttons from it.
    QTest::mouseClick(window->IgRange[0], Qt::LeftButton);
    EXPECT_EQ(gSettings.IgRange, 2);
    CommandPumpTick();
    EXPECT_TRUE(window->IgRange[2]->isChecked());
    EXPECT_FALSE(window->IgRange[0]->isChecked());
    window->hide();
}

// Moves the bar by value, by step, by page and by key, and follows every move to the setting and
// to the read-out.
TEST_F(ParameterWindow, ScrollBarSubmitsHundredthsOfAVolt) {
    struct Case {
        std::function<void(QScrollBar*)> move;
        double volts;
        const char* caption;
    };
    // The cases build on one another and must stay in order: from -500 a step gives -499, a page
    // -449, the right key -448 and the left key -449 again, which is -4.49 V. The later cases set
    // the value outright.
    const Case cases[] = {
        {[](QScrollBar* b) { b->setValue(-500); }, -5.0, "-5.00"},
        {[](QScrollBar* b) { b->triggerAction(QAbstractSlider::SliderSingleStepAdd); }, -4.99, "-4.99"},
        {[](QScrollBar* b) { b->triggerAction(QAbstractSlider::SliderPageStepAdd); }, -4.49, "-4.49"},
        {[](QScrollBar* b) { QTest::keyClick(b, Qt::Key_Right); }, -4.48, "-4.48"},
        {[](QScrollBar* b) { QTest::keyClick(b, Qt::Key_Left); }, -4.49, "-4.49"},
        {[](QScrollBar* b) { b->setValue(123); }, 1.23, "1.23"},
        {[](QScrollBar* b) { b->setValue(5); }, 0.05, "0.05"},
        {[](QScrollBar* b) { b->setValue(500); }, 5.0, "5.00"},
    };
    for (const Case& c : cases) {
        c.move(window->VdScroll);
        // The pending code of the drain voltage is -3.
        EXPECT_EQ(gGate.PendingCode, -3) << c.volts;
        EXPECT_DOUBLE_EQ(gSettings.VdVolts, c.volts);
        // The tick has to come before the next case: while a command pends, a further move of the
        // bar is dropped.
        CommandPumpTick();
        EXPECT_EQ(window->VdVolts->text(), QString::fromLatin1(c.caption));
    }
    EXPECT_EQ(window->VdVolts->text(), QStringLiteral("5.00"));
}

// The read-out keeps the sign of a small negative that rounds to 0.00; the stored value,
// the query and the file's writer keep their three decimals.
TEST_F(ParameterWindow, ReadOutShowsTheSignOfEveryNegative) {
    struct Case {
        const char* command;
        const char* readOut;
        const char* query;
    };
    // The sign follows the value and not the rounded text: -0.004 reads "-0.00", while "-0" is not
    // below zero and reads "0.00". The half case -0.005 rounds away from zero to "-0.01".
    const Case cases[] = {
        {"VdVolts = -0.004", "-0.00", "VdVolts = -0.004"}, {"VdVolts = -0.001", "-0.00", "VdVolts = -0.001"},
        {"VdVolts = -0.005", "-0.01", "VdVolts = -0.005"}, {"VdVolts = 0.004", "0.00", "VdVolts = 0.004"},
        {"VdVolts = -0", "0.00", "VdVolts = 0.000"},       {"VdVolts = -1.234", "-1.23", "VdVolts = -1.234"},
        {"VdVolts = -5", "-5.00", "VdVolts = -5.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        SubmitParameterCommand(QString::fromLatin1(c.command));
        CommandPumpTick();
        EXPECT_EQ(window->VdVolts->text(), QString::fromLatin1(c.readOut));
        // AnswerQuery returns an optional; an absent answer turns into an empty string and fails
        // the comparison instead of being dereferenced.
        EXPECT_EQ(AnswerQuery(QStringLiteral("VdVolts?")).value_or(QString()), QString::fromLatin1(c.query));
    }
    // The shared FormatFixed drops the sign of a negative that rounds to zero, so its result alone
    // cannot serve as the read-out's text.
    EXPECT_EQ(FormatFixed(-0.004, 2), QStringLiteral("0.00")) << "the shared writer is left as it was";
}

// In Wait mode setValue returns only after the command is applied, so the state in between can be
// seen only from an event that runs during the wait.
TEST_F(ParameterWindow, ScrollBarIsHeldUntilItsWaitModeCommandIsApplied) {
    WaitModeWithTimer();
    bool heldWhileWaiting = false;
    bool busyWhileWaiting = false;
    int valueAfterInput = 0;
    // Queued before the bar moves, this runs in the event loop of the wait. Capturing the locals
    // by reference works because the wait ends inside this test. Had it never run, both flags
    // would still be false and the expectations below would fail.
    QTimer::singleShot(0, [&] {
        heldWhileWaiting = window->VdScrollLock->locked();
        busyWhileWaiting = window->VdScrollBusy;
        // Neither keys nor clicks move it meanwhile.
        QTest::keyClick(window->VdScroll, Qt::Key_Right);
        // Clicks two pixels inside the right end at mid-height, where the bar would otherwise move
        // up.
        QTest::mouseClick(window->VdScroll, Qt::LeftButton, {},
                          QPoint(window->VdScroll->width() - 2, window->VdScroll->height() / 2));
        valueAfterInput = window->VdScroll->value();
    });
    window->VdScroll->setValue(-500);
    EXPECT_TRUE(heldWhileWaiting);
    EXPECT_TRUE(busyWhileWaiting);
    // Unmoved: the right key alone would have made it -499.
    EXPECT_EQ(valueAfterInput, -500);
    // Lock, busy mark and gate must all be released by the time setValue returns, or the bar would
    // stay dead after one move.
    EXPECT_FALSE(window->VdScrollLock->locked());
    EXPECT_TRUE(window->VdScroll->isEnabled());
    EXPECT_FALSE(window->VdScrollBusy);
    EXPECT_EQ(gGate.Busy, False);
    EXPECT_EQ(window->VdVolts->text(), QStringLiteral("-5.00"));
    // One frame for the one accepted move; the input tried during the wait sent nothing.
    EXPECT_EQ(fake.writes().size(), 1u);
}

// Without waiting, the first move takes the gate and stores 1.00 V, and the second is dropped
// although the bar shows 200. The tick sets the bar from the stored setting, back to 100.
TEST_F(ParameterWindow, NoWaitScrollMovedTwiceWithinAPeriodJumpsBack) {
    window->VdScroll->setValue(100);
    window->VdScroll->setValue(200);
    EXPECT_DOUBLE_EQ(gSettings.VdVolts, 1.0);
    CommandPumpTick();
    EXPECT_EQ(window->VdScroll->value(), 100);
    EXPECT_EQ(window->VdVolts->text(), QStringLiteral("1.00"));
}

// Minimizing records the visible companions as bits in CompanionMask and hides them; restoring
// shows those recorded. The bits are 1 for Vrsion, 8 for Test and 16 for Monitor, with 2 and 4
// shared out between SysInfo and Help.
TEST_F(ParameterWindow, MinimizeHidesVisibleCompanionsAndRestoreShowsThem) {
    UsePlainCompanions();
    QWidget devInfo;
    // DevInfo is not a companion: it has no bit and stays visible while the main window is
    // minimized.
    gWindows.DevInfo = &devInfo;
    window->show();
    gWindows.Vrsion->show();
    gWindows.Test->show();
    gWindows.Monitor->show();
    gWindows.SysInfo->show();
    gWindows.SysInfo->hide();  // closed before minimizing
    devInfo.show();

    window->showMinimized();
    // SysInfo was shown and then hidden, so it must leave no bit: what counts is visibility at the
    // moment of minimizing.
    EXPECT_EQ(window->CompanionMask, 1 | 8 | 16);
    for (QWidget* w : companions_) EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(devInfo.isVisible());

    window->showNormal();
    EXPECT_TRUE(gWindows.Vrsion->isVisible());
    EXPECT_TRUE(gWindows.Test->isVisible());
    EXPECT_FALSE(gWindows.SysInfo->isVisible());
    EXPECT_TRUE(gWindows.Monitor->isVisible());
    EXPECT_FALSE(gWindows.Help->isVisible());
    // Restoring does not clear the mask, which still reads 1 + 8 + 16. The next minimize has to
    // compute it afresh and not add to it.
    EXPECT_EQ(window->CompanionMask, 25);

    // Help and system information open, exerciser and monitor closed: the next round follows.
    gWindows.Test->hide();
    gWindows.Monitor->hide();
    gWindows.Help->show();
    gWindows.SysInfo->show();
    window->showMinimized();
    // Bit 1 is here because the restore above showed Vrsion again; bits 8 and 16 must be gone.
    EXPECT_EQ(window->CompanionMask, 1 | 2 | 4);
    window->showNormal();
    EXPECT_TRUE(gWindows.Help->isVisible());
    EXPECT_TRUE(gWindows.SysInfo->isVisible());
    EXPECT_FALSE(gWindows.Test->isVisible());
    EXPECT_FALSE(gWindows.Monitor->isVisible());
    // TearDown does not put this slot back, and the local widget dies with this function.
    gWindows.DevInfo = saved_.DevInfo;
    window->hide();
}

// Empty slots count as not visible: the mask comes out as 0, and neither minimizing nor restoring
// may dereference them.
TEST_F(ParameterWindow, MinimizeCopesWithCompanionsNotLoaded) {
    gWindows.Vrsion = nullptr;
    gWindows.SysInfo = nullptr;
    gWindows.Help = nullptr;
    gWindows.Test = nullptr;
    gWindows.Monitor = nullptr;
    window->show();
    window->showMinimized();
    EXPECT_EQ(window->CompanionMask, 0);
    window->showNormal();
    EXPECT_FALSE(window->isMinimized());
    window->hide();
}

// The companions are built on first use: minimizing and restoring with only the exerciser
// ever shown hides and brings back that one and builds none of the others.
TEST_F(ParameterWindow, MinimizeAndRestoreBuildNoCompanionThatWasNeverBuilt) {
    // Starts with no companion built. CompanionBit is nonzero only in the rows of windows that
    // follow the main one, so the others are left alone.
    for (const WindowRow& row : ProgramWindowTable())
        if (row.CompanionBit != 0 && row.Built()) delete row.Built();
    window->show();
    QTest::mouseClick(window->Test, Qt::LeftButton);
    ASSERT_TRUE(gWindows.Test);
    ASSERT_TRUE(gWindows.Test->isVisible());

    window->showMinimized();
    // Bit 8 alone, the exerciser's.
    EXPECT_EQ(window->CompanionMask, 8);
    EXPECT_FALSE(gWindows.Test->isVisible());
    window->showNormal();
    EXPECT_TRUE(gWindows.Test->isVisible());
    // Built() reports a window that exists and does not create one, so the check itself cannot
    // build what it looks for.
    for (const WindowRow& row : ProgramWindowTable())
        if (row.CompanionBit != 0 && row.CompanionBit != 8) {
            EXPECT_EQ(row.Built(), nullptr) << row.Name;
        }

    // Built later and shown, the About window follows the next round too.
    window->Menu_Help_About->trigger();
    ASSERT_TRUE(gWindows.Vrsion);
    window->showMinimized();
    EXPECT_EQ(window->CompanionMask, 1 | 8);
    window->showNormal();
    EXPECT_TRUE(gWindows.Vrsion->isVisible());
    window->hide();
}

// Each command of the window that shows a window, and the window it shows.
struct WindowCommand {
    const char* name;
    std::function<void()> act;
    // A function and not a pointer, because the window may not exist until act has run.
    std::function<QWidget*()> shown;
};

// The lambdas copy the pointer and not the reference, so they stay usable after this returns, as
// long as the window itself lives.
std::vector<WindowCommand> WindowCommands(QLXBoxF& window) {
    QLXBoxF* w = &window;
    return {
        {"Test click area", [w] { QTest::mouseClick(w->Test, Qt::LeftButton); }, [] { return gWindows.Test.data(); }},
        {"Scanned Device Information", [w] { w->Menu_Scanned_Device_Information->trigger(); },
         [] { return gWindows.DevInfo.data(); }},
        {"Monitor", [w] { w->Menu_Monitor->trigger(); }, [] { return gWindows.Monitor.data(); }},
        {"About", [w] { w->Menu_Help_About->trigger(); }, [] { return gWindows.Vrsion.data(); }},
        {"System", [w] { w->Menu_Help_System->trigger(); }, [] { return gWindows.SysInfo.data(); }},
        {"Documentation",
         [w] {
             // The item starts disabled, and a disabled action ignores trigger().
             w->Menu_Help_Documentation->setEnabled(true);
             w->Menu_Help_Documentation->trigger();
         },
         [] { return gWindows.Help.data(); }},
    };
}

// Windows loaded here are only hidden again; TearDown deletes those that were not there before.
TEST_F(ParameterWindow, CommandsShowTheirWindows) {
    window->show();
    for (const WindowCommand& c : WindowCommands(*window)) {
        c.act();
        QWidget* w = c.shown();
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_TRUE(w->isVisible()) << c.name;
        w->hide();
    }
    window->hide();
}

TEST_F(ParameterWindow, CommandsBringAMinimizedWindowBackAndActivateIt) {
    window->show();
    for (const WindowCommand& c : WindowCommands(*window)) {
        SCOPED_TRACE(c.name);
        c.act();
        QWidget* w = c.shown();
        ASSERT_NE(w, nullptr);
        // Minimized by the window manager's own menu, then asked for again at once.
        w->setWindowState(w->windowState() | Qt::WindowMinimized);
        ASSERT_TRUE(w->isMinimized());
        // Moves activation to the main window first, so that the wait below can succeed only if
        // the command activates the other one.
        window->activateWindow();
        c.act();
        EXPECT_FALSE(w->isMinimized());
        EXPECT_TRUE(w->isVisible());
        // Activation is granted by the window system some time after the request, hence a wait and
        // not a plain check.
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        w->hide();
    }
    window->hide();
}

// A minimized companion still counts as visible in Qt, so it gets its bit and is hidden with the
// rest. The restore must also take away its minimized state, or it would come back as an icon.
TEST_F(ParameterWindow, RestoringTheMainWindowBringsMinimizedCompanionsBack) {
    UsePlainCompanions();
    window->show();
    gWindows.Test->show();
    gWindows.Test->setWindowState(Qt::WindowMinimized);
    window->showMinimized();
    EXPECT_EQ(window->CompanionMask, 8);
    window->showNormal();
    EXPECT_TRUE(gWindows.Test->isVisible());
    EXPECT_FALSE(gWindows.Test->isMinimized());
    window->hide();
}

// The menu item closes the open handle and opens the device again. It sends no frame, so the box
// is not given the settings by this step.
TEST_F(ParameterWindow, InitializeUsbDevicesReopensTheLinkAndSendsNothing) {
    gLink.SerialNumber = QStringLiteral("QLXBox Control");
    window->Menu_Initialize_USB_Devices->trigger();
    EXPECT_EQ(fake.count("Close"), 1);
    ASSERT_EQ(fake.count("OpenEx"), 1);
    EXPECT_EQ(fake.count("Write"), 0);
    EXPECT_NE(gLink.Handle, nullptr);

    // A device that does not answer is not reported from the menu.
    fake.status["OpenEx"] = d2xx::FT_DEVICE_NOT_FOUND;
    window->Menu_Initialize_USB_Devices->trigger();
    // After a failed open the handle must be null and not the one that was just closed.
    EXPECT_EQ(gLink.Handle, nullptr);
    EXPECT_TRUE(boxes.shown.empty());
}

// Stands in the call table for OpenEx and throws what a call raises when the D2XX library cannot
// be loaded.
FT_STATUS RaisingOpenEx(void*, FT_DWORD, FT_HANDLE*) { throw LibraryLoadError(D2xxLibraryName()); }

TEST_F(ParameterWindow, InitializeUsbDevicesWithoutTheLibraryReportsNothing) {
    // A copy, so the fake's own table keeps its working OpenEx.
    d2xx::D2xxCalls table = fake.table();
    table.OpenEx = &RaisingOpenEx;
    InstallD2xxCalls(&table);
    gLink.Handle = nullptr;
    EXPECT_NO_THROW(window->Menu_Initialize_USB_Devices->trigger());
    EXPECT_EQ(gLink.Handle, nullptr);
    EXPECT_TRUE(boxes.shown.empty());
    // Puts the fake's table back before the local one goes out of scope, so later tests do not
    // meet the raising call.
    InstallD2xxCalls(&fake.table());
}

// Unloading ends the process, so it runs in a child: shut-down first, then the end.
TEST_F(ParameterWindow, ExitAndCloseBoxRunTheShutDownThenEndTheProgram) {
    // The threadsafe style starts the test program anew for the child instead of only forking,
    // which suits a process where Qt may have threads running. The child therefore repeats the
    // set-up before it reaches the statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Prepares a folder, installs an end handler that reports, then leaves by the menu or by the
    // close box. It must not return normally: EXPECT_EXIT fails if the process does not end.
    const auto unload = [this](bool fromMenu) {
        // The child ends through _exit, so it clears its own folder on the way out.
        auto* folder = new QTemporaryDir;
        // The object serves only to obtain a unique, existing folder; without automatic removal,
        // deleting it leaves the folder in place.
        folder->setAutoRemove(false);
        const QString root = folder->path();
        delete folder;
        // Created beforehand, as the shut-down is to write its settings file into it.
        QDir(root).mkdir(QStringLiteral("QLXBoxCfg"));
        gIdentity.AppFolder = root + QLatin1Char('/');
        gIdentity.AppName = QStringLiteral("QLXBox");
        // The order inside matters: the file is looked for before the folder is removed, or the
        // report would say "no" in any case.
        SetEndProgramHandler([root](int code) {
            const bool saved = QFile::exists(root + QStringLiteral("/QLXBoxCfg/QLXBox.cfg"));
            QDir(root).removeRecursively();
            // The parent cannot see the child's memory, so the state is passed on as text on
            // stderr, which EXPECT_EXIT matches against its pattern.
            std::fprintf(stderr, "ended %d stopped %d link %s saved %s\n", code, gPump.PumpStopped,
                         gLink.Handle ? "open" : "closed", saved ? "yes" : "no");
            // _exit skips the flushing that a normal exit does.
            std::fflush(stderr);
            ::_exit(code);
        });
        window->show();
        if (fromMenu) window->Menu_File_Exit->trigger();
        else window->close();
    };
    // Both ways out must give the same report: the pump stopped, the link closed and the settings
    // saved by the time the end handler is called, and exit code 0.
    EXPECT_EXIT(unload(true), ::testing::ExitedWithCode(0), "ended 0 stopped -1 link closed saved yes");
    EXPECT_EXIT(unload(false), ::testing::ExitedWithCode(0), "ended 0 stopped -1 link closed saved yes");
}

}  // namespace
