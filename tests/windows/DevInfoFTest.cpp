// The device report window: caption, frame, text box, margins on resize, and close rules.
#include "platform/desktop/Twips.h"
#include "qlxbox/windows/DevInfoF.h"
#include "qlxbox/windows/ProgramWindows.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCloseEvent>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QSpontaneKeyEvent>

namespace {

using platform::TwipsToPixelsX;
using platform::TwipsToPixelsY;

// A close asked for from the window's frame, as the window system delivers it.
bool UserClose(QWidget& w) {
    // An event made in code does not count as spontaneous, so the flag is set through Qt's test
    // helper. It then goes straight to notify(), because sendEvent() would clear the flag again
    // and the close would look like the program's own.
    QCloseEvent event;
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(&w, &event);
    return event.isAccepted();
}

TEST(DevInfoF, CaptionFrameAndTextBox) {
    qlxbox::windows::DevInfoF w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("QLXBox - USB Device Information"));
    const Qt::WindowFlags flags = w.windowFlags();
    // The window type is a value spread over several bits, not a single flag, so it is masked out
    // and compared whole.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);  // no task bar entry
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));

    ASSERT_NE(w.txtboxDInfo, nullptr);
    EXPECT_EQ(w.txtboxDInfo->objectName(), QStringLiteral("txtboxDInfo"));
    EXPECT_TRUE(w.txtboxDInfo->isReadOnly());
    EXPECT_EQ(w.txtboxDInfo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    const QFont font = w.txtboxDInfo->font();
    EXPECT_EQ(font.family(), QStringLiteral("Courier New"));
    EXPECT_DOUBLE_EQ(font.pointSizeF(), 9.75);
    EXPECT_TRUE(font.bold());
    // QFontInfo describes the font really used. Where Courier New is not installed, its substitute
    // must still be fixed pitch for columns to line up.
    EXPECT_TRUE(QFontInfo(font).fixedPitch()) << QFontInfo(font).family().toStdString();
}

TEST(DevInfoF, OuterSizeAndTextBoxMarginsFollowResizes) {
    qlxbox::windows::DevInfoF w;
    w.show();
    const QSize frame = w.frameGeometry().size() - w.geometry().size();
    // The design size is the outer one, frame included, while width() and height() below are those
    // of the client area.
    EXPECT_EQ(w.frameGeometry().size(), QSize(TwipsToPixelsX(5190), TwipsToPixelsY(6135)))
        << "frame " << frame.width() << "x" << frame.height();
    const int mx = TwipsToPixelsX(120);
    const int my = TwipsToPixelsY(120);
    // The margin is taken off on both sides. At 96 dpi, 120 twips are 8 pixels, so a client area
    // of 400 x 300 leaves a text box of 384 x 284.
    EXPECT_EQ(w.txtboxDInfo->geometry(), QRect(mx, my, w.width() - 2 * mx, w.height() - 2 * my));

    w.resize(400, 300);
    EXPECT_EQ(w.txtboxDInfo->geometry(), QRect(mx, my, 400 - 2 * mx, 300 - 2 * my));
    // Both sides are now smaller than their two margins. The width would come to -3, and the box
    // must stop at 0 instead of going negative.
    w.resize(2 * mx - 3, 5);
    EXPECT_EQ(w.txtboxDInfo->geometry(), QRect(mx, my, 0, 0));
    w.hide();
}

TEST(DevInfoF, TheUsersCloseHidesAndTheProgramsCloseGoesThrough) {
    qlxbox::windows::DevInfoF w;
    w.show();
    EXPECT_FALSE(UserClose(w));
    EXPECT_FALSE(w.isVisible());

    w.show();
    // close() sends an event that is not spontaneous, which is what tells the program's close from
    // the user's.
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
}

TEST(DevInfoF, LoadCreatesOneHiddenWindowAndRecordsIt) {
    // A window left by an earlier test would be handed back by the load, so it goes first. The
    // guarded pointer turns null by itself, and deleting null does nothing.
    delete qlxbox::windows::gWindows.DevInfo.data();
    QWidget& first = qlxbox::windows::LoadDevInfoF();
    EXPECT_EQ(qlxbox::windows::gWindows.DevInfo.data(), &first);
    EXPECT_FALSE(first.isVisible());
    EXPECT_NE(qobject_cast<qlxbox::windows::DevInfoF*>(&first), nullptr);
    EXPECT_EQ(&qlxbox::windows::LoadDevInfoF(), &first);
    UserClose(first);
    EXPECT_FALSE(qlxbox::windows::gWindows.DevInfo.isNull());  // a hidden window stays loaded
    delete &first;
}

}  // namespace
