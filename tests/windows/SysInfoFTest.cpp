// The system information window: frame, button, report layout, repaint and unloading.
#include "platform/desktop/Twips.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/SysInfoF.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCloseEvent>
#include <QFontInfo>
#include <QPointer>
#include <QPushButton>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <algorithm>

namespace qlxbox::windows {
namespace {

using platform::TwipsToPixelsX;
using platform::TwipsToPixelsY;

// Each test starts with a counting system query installed and ends with no window left in the
// shared gWindows.SysInfo slot, so tests can load the window without seeing each other's state.
class SysInfoFTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallSystemQuery([this] {
            ++queries;
            SystemQueries q;
            // The first query reports 1 << 20 = 1048576 and the second 2097152, so two paints have
            // different text to show.
            q.AvailPhysLow = queries << 20;  // the free figure moves between repaints
            return q;
        });
    }
    void TearDown() override {
        // The installed lambda holds this fixture's pointer, so it has to be replaced before the
        // fixture is destroyed.
        InstallSystemQuery({});
        if (gWindows.SysInfo) gWindows.SysInfo->close();
        // Closing may already have emptied the slot, as the Ok test shows; deleting the null
        // pointer is then harmless.
        delete gWindows.SysInfo.data();
        gWindows.SysInfo = nullptr;
    }
    int queries = 0;
};

TEST_F(SysInfoFTest, CaptionSizeColoursAndButton) {
    auto& w = dynamic_cast<SysInfoF&>(LoadSysInfoF());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Current System Information"));
    const Qt::WindowFlags flags = w.windowFlags();
    // Qt's window types share bits (Tool is Popup and Dialog combined), so the whole masked value
    // is compared instead of testing one flag.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    // The design's size, taller only where the face in use needs it for the report.
    EXPECT_EQ(w.width(), TwipsToPixelsX(9195));
    // Thirteen rows are two blank ones plus eleven report lines. At 15 twips a pixel the design
    // height is 197: a 13-pixel font needs only 169 plus its descent, but a 16-pixel font needs
    // 208 plus its descent and makes the window taller.
    EXPECT_EQ(w.height(), std::max(TwipsToPixelsY(2955), 13 * w.fontMetrics().height() + w.fontMetrics().descent()));
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(212, 208, 200));
    EXPECT_TRUE(w.font().bold());
    EXPECT_DOUBLE_EQ(w.font().pointSizeF(), 8.25);
    // family() returns the name requested, not the face matched, so this holds where the font is
    // not installed.
    EXPECT_EQ(w.font().family(), QStringLiteral("MS Sans Serif"));

    ASSERT_NE(w.Command1, nullptr);
    EXPECT_EQ(w.Command1->objectName(), QStringLiteral("Command1"));
    EXPECT_EQ(w.Command1->text(), QStringLiteral("&Ok"));
    EXPECT_EQ(w.Command1->geometry(), platform::TwipsRect(7920, 2400, 855, 375));
    EXPECT_TRUE(w.rect().contains(w.Command1->geometry()));
    EXPECT_EQ(w.Command1->palette().color(QPalette::Button), QColor(212, 208, 200));
    // While a window is loaded, loading again hands back the same one.
    EXPECT_EQ(&LoadSysInfoF(), &w);
}

TEST_F(SysInfoFTest, ReportStartsTwoLinesDownInTheSecondAndThirdZones) {
    SystemQueries q;
    q.ModuleFileName = QStringLiteral("/a/rather/long/path/to/QLXBox");
    const SysInfoLines lines = FormatSystemInfo(q, QLocale(QLocale::English));
    SysInfoF w;
    const QFontMetrics metrics = w.fontMetrics();
    const int zone = 14 * metrics.averageCharWidth();
    const std::vector<PrintedText> printed = PrintReport(lines, metrics);
    // Label and value alternate, two entries a line. The assertion stops the test here because the
    // loop below indexes by that layout.
    ASSERT_EQ(printed.size(), 22u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const PrintedText& label = printed[2 * i];
        const PrintedText& value = printed[2 * i + 1];
        EXPECT_EQ(label.Text, lines[i].Label);
        EXPECT_EQ(value.Text, lines[i].Value);
        EXPECT_EQ(label.At.x(), zone) << i;
        EXPECT_EQ(value.At.x(), 2 * zone) << i;
        // Positions are text baselines, hence the ascent. With height 13 and ascent 11, the first
        // line sits at 37 and the next at 50.
        const int baseline = static_cast<int>(2 + i) * metrics.height() + metrics.ascent();
        EXPECT_EQ(label.At.y(), baseline) << i;
        EXPECT_EQ(value.At.y(), baseline) << i;
    }
    // The configuration line, the last, still ends inside the window.
    EXPECT_LE(printed.back().At.y() + metrics.descent(), w.height());
}

TEST_F(SysInfoFTest, ALabelPastItsZoneMovesTheValueOn) {
    SysInfoLines lines;
    lines[0] = {QString(40, QLatin1Char('W')), QStringLiteral("x")};
    SysInfoF w;
    const QFontMetrics metrics = w.fontMetrics();
    const int zone = 14 * metrics.averageCharWidth();
    const std::vector<PrintedText> printed = PrintReport(lines, metrics);
    const int labelEnd = zone + metrics.horizontalAdvance(lines[0].Label);
    // These three checks leave one possible position: the first zone stop strictly past the label.
    // With a zone of 84 and a label ending at 524, that is 588. A label ending exactly on a stop
    // moves the value a full zone on.
    EXPECT_GT(printed[1].At.x(), labelEnd);
    EXPECT_EQ(printed[1].At.x() % zone, 0);
    EXPECT_LE(printed[1].At.x() - labelEnd, zone);
}

TEST_F(SysInfoFTest, EveryPaintQueriesAgain) {
    SysInfoF w;
    const QImage first = w.grab().toImage();
    // grab() paints without showing the window; a count of exactly one also proves that
    // construction does not query.
    EXPECT_EQ(queries, 1);
    const QImage second = w.grab().toImage();
    EXPECT_EQ(queries, 2);
    EXPECT_NE(first, second);  // the free memory figure changed
    EXPECT_EQ(first.pixelColor(first.width() - 2, 2), QColor(212, 208, 200));
}

TEST_F(SysInfoFTest, OkUnloadsAndTheNextLoadBuildsAFreshWindow) {
    QWidget& first = LoadSysInfoF();
    first.show();
    QPointer<QWidget> watch(&first);
    QTest::mouseClick(dynamic_cast<SysInfoF&>(first).Command1, Qt::LeftButton);
    EXPECT_TRUE(gWindows.SysInfo.isNull());
    EXPECT_FALSE(first.isVisible());
    // No event loop runs here, so the deferred deletion is delivered by hand. Until this call the
    // reference to the first window is still valid; afterwards it must not be used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    QWidget& second = LoadSysInfoF();
    EXPECT_EQ(gWindows.SysInfo.data(), &second);
    EXPECT_FALSE(second.isVisible());
}

TEST_F(SysInfoFTest, CentredWhenLoaded) {
    QWidget& w = LoadSysInfoF();
    const QRect outer = w.frameGeometry();
    // Halving happens in whole twips before converting to pixels, and drops the remainder: 11520 -
    // 2955 = 8565 gives 4282.
    const int top =
        static_cast<int>(std::nearbyint(platform::ScreenHeightTwips() - platform::PixelsToTwipsY(outer.height()))) / 2;
    const int left =
        static_cast<int>(std::nearbyint(platform::ScreenWidthTwips() - platform::PixelsToTwipsX(outer.width()))) / 2;
    EXPECT_EQ(w.pos(), QPoint(TwipsToPixelsX(left), TwipsToPixelsY(top)));
}

TEST_F(SysInfoFTest, UserCloseUnloadsAsOkDoesProgramCloseGoesThrough) {
    QPointer<QWidget> w = &LoadSysInfoF();
    w->show();
    QCloseEvent user;
    QSpontaneKeyEvent::setSpontaneous(&user);
    // notify() is called directly because sendEvent() would clear the spontaneous mark that makes
    // this look like a user's close.
    QApplication::instance()->notify(w, &user);
    // Close events start out accepted, so the window itself must have refused this one, hiding and
    // unloading instead.
    EXPECT_FALSE(user.isAccepted());
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(gWindows.SysInfo.isNull());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
    // The next showing is a fresh load.
    QWidget& next = LoadSysInfoF();
    EXPECT_EQ(gWindows.SysInfo.data(), &next);
    next.show();
    // close() sends a non-spontaneous event, and returns true only if the window accepts it.
    EXPECT_TRUE(next.close());
}

}  // namespace
}  // namespace qlxbox::windows
