// Both programs as real processes under openbox on a private X server, on the virtual
// instrument: a held drain-voltage bar (arrow key or track press) sends every step it
// shows and shows no step it did not send, in QLXBox and in QLXLnk; a second start of
// QLXBox brings its main window to the front while companion windows are open.
#include "tests/lnkprocess/LnkDesk.h"

#include <gtest/gtest.h>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QThread>
#include <vector>

namespace {

using lnkprocesstest::WaitFor;

constexpr int ArrowStep = 4;    // 0.01 V
constexpr int TrackStep = 200;  // 0.50 V
constexpr int HoldMs = 1500;

class OpenboxDesktop : public lnkprocesstest::LnkDesk {
protected:
    OpenboxDesktop()
        : LnkDesk({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("openbox"),
                   QStringLiteral("xprop"), QStringLiteral("xwininfo")}) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LnkDesk::SetUp());
        if (IsSkipped()) return;
        wm_.setProcessEnvironment(env_);
        wm_.setStandardOutputFile(QProcess::nullDevice());
        wm_.setStandardErrorFile(QProcess::nullDevice());
        wm_.start(QStringLiteral("openbox"), {});
        ASSERT_TRUE(wm_.waitForStarted(5000));
        ASSERT_TRUE(WaitFor([&] {
            return Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .contains(QStringLiteral("window id"));
        })) << "openbox did not take the screen";
    }

    void TearDown() override {
        End(second_);
        LnkDesk::TearDown();
        if (wm_.state() != QProcess::NotRunning) {
            wm_.terminate();
            wm_.waitForFinished(3000);
        }
    }

    std::vector<int> DacCodes() const {
        std::vector<int> codes;
        for (const lnkprocesstest::DacWord& word : DacWords()) codes.push_back(word.code);
        return codes;
    }

    // Waits until the log has grown by no word for a while: the last command has been applied.
    std::vector<int> SettledCodes() const {
        std::vector<int> codes = DacCodes();
        for (int quiet = 0; quiet < 8;) {
            QThread::msleep(100);
            const std::vector<int> now = DacCodes();
            quiet = now.size() == codes.size() ? quiet + 1 : 0;
            codes = now;
        }
        return codes;
    }

    // The client area's place on the screen (xdotool counts the manager's frame twice).
    QRect Geometry(const QString& window) {
        const QString info = Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
        const auto field = [&](const char* name) {
            const QRegularExpressionMatch m =
                QRegularExpression(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)")).match(info);
            EXPECT_TRUE(m.hasMatch()) << name << " in " << info.toStdString();
            return m.captured(1).toInt();
        };
        return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
    }

    void MoveMouse(QPoint at) {
        Xdotool(
            {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()), QString::number(at.y())});
    }

    // QLXBox and its main window, its start-up settings applied.
    void StartSettledQLXBox(QString& window) {
        ASSERT_NO_FATAL_FAILURE(StartQLXBox(window));
        SettledCodes();
    }

    // Holds the bar of the window (a parameter window's layout) in Wait mode: first the
    // right arrow key, then a press in the track right of the handle, each for 1.5 s. Every
    // word the box gets is one bar step from the one before, and once released, one step
    // back with the left arrow moves the box one step from where the bar showed it.
    void HoldTheBar(const QString& window) {
        const QRect place = Geometry(window);
        Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        // A click on the handle (at 0 V, the middle) gives the bar the focus and moves nothing.
        const QPoint handle = ClientPoint(place, 240 + 3975 / 2.0, 3000 + 67);
        MoveMouse(handle);
        Xdotool({QStringLiteral("click"), QStringLiteral("1")});
        const std::vector<int> start = SettledCodes();
        ASSERT_FALSE(start.empty());

        struct Hold {
            const char* what;
            int step;
            QStringList down, up;
        };
        const QPoint track = ClientPoint(place, 240 + 3975 * 0.9, 3000 + 67);
        const Hold holds[] = {
            {"the right arrow",
             ArrowStep,
             {QStringLiteral("keydown"), QStringLiteral("Right")},
             {QStringLiteral("keyup"), QStringLiteral("Right")}},
            {"the track",
             TrackStep,
             {QStringLiteral("mousedown"), QStringLiteral("1")},
             {QStringLiteral("mouseup"), QStringLiteral("1")}},
        };
        for (const Hold& hold : holds) {
            SCOPED_TRACE(hold.what);
            if (hold.step == TrackStep) MoveMouse(track);
            const std::size_t from = SettledCodes().size();
            Xdotool(hold.down);
            QThread::msleep(HoldMs);
            Xdotool(hold.up);
            const std::vector<int> codes = SettledCodes();
            ASSERT_GE(codes.size(), from + 3) << "the hold did not repeat";
            for (std::size_t i = from; i < codes.size(); ++i) {
                const int step = codes[i] - codes[i - 1];
                // A track press ends its repeat where the handle meets the pointer: Qt's last
                // step goes to the value under it, from within two large steps of it.
                if (hold.step == TrackStep && i + 1 == codes.size())
                    EXPECT_TRUE(step > 0 && step < 3 * TrackStep)
                        << "last word: " << codes[i - 1] << " to " << codes[i];
                else EXPECT_EQ(step, hold.step) << "word " << i << ": " << codes[i - 1] << " to " << codes[i];
            }

            // The bar stands where the box is: one more arrow step is one step on the box.
            Xdotool({QStringLiteral("key"), QStringLiteral("Left")});
            ASSERT_TRUE(WaitFor([&] { return DacCodes().size() > codes.size(); }));
            const std::vector<int> after = SettledCodes();
            EXPECT_EQ(after.size(), codes.size() + 1);
            EXPECT_EQ(after.back(), codes.back() - ArrowStep);
        }
    }

    QProcess wm_, second_;
};

TEST_F(OpenboxDesktop, HeldBarOfQLXBoxSendsEveryStepItShows) {
    QString box;
    ASSERT_NO_FATAL_FAILURE(StartSettledQLXBox(box));
    HoldTheBar(box);
}

TEST_F(OpenboxDesktop, HeldBarOfQLXLnkSendsEveryStepItShows) {
    QString box;
    ASSERT_NO_FATAL_FAILURE(StartSettledQLXBox(box));
    MoveWindow(box, 700, 100);
    QString lnk;
    ASSERT_NO_FATAL_FAILURE(StartQLXLnk(lnk));
    MoveWindow(lnk, 50, 100);
    EnableLink(lnk, QStringLiteral("windowactivate"));
    HoldTheBar(lnk);
}

TEST_F(OpenboxDesktop, SecondStartBringsTheMainWindowToTheFrontOverItsCompanions) {
    QString box;
    ASSERT_NO_FATAL_FAILURE(StartSettledQLXBox(box));
    const QRect place = Geometry(box);
    Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), box});
    // The exerciser from its click area in the lower right corner of the drain-voltage
    // frame, then Help > About from the keyboard; then the exerciser is made the active one.
    MoveMouse(ClientPoint(place, 120 + 3600 + 247, 2520 + 1440 + 247));
    Xdotool({QStringLiteral("click"), QStringLiteral("1")});
    const QString exerciser = FindWindow(QStringLiteral("QLXBox - Exercizer"));
    ASSERT_FALSE(exerciser.isEmpty());
    Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), box});
    Xdotool({QStringLiteral("key"), QStringLiteral("alt+h")});
    QThread::msleep(300);
    Xdotool({QStringLiteral("key"), QStringLiteral("b")});
    QThread::msleep(300);
    // With the companions open over it, and with all minimized (the companions hidden with
    // the main window, shown again as it is restored).
    for (const bool minimized : {false, true}) {
        SCOPED_TRACE(minimized ? "minimized" : "behind its companions");
        Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), exerciser});
        ASSERT_TRUE(WaitFor([&] { return Xdotool({QStringLiteral("getactivewindow")}) == exerciser; }));
        if (minimized) {
            Xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), box});
            ASSERT_TRUE(WaitFor([&] { return VisibleWindow(QStringLiteral("QLXBox - Exercizer")).isEmpty(); }, 3000));
        }
        ASSERT_NO_FATAL_FAILURE(Start(second_, QLXBoxPath(), "second.err"));
        ASSERT_TRUE(second_.waitForFinished(15000)) << "the second start was not stopped";
        EXPECT_EQ(second_.exitCode(), 0);
        ASSERT_FALSE(FindWindow(QStringLiteral("QLXBox - Exercizer")).isEmpty()) << "the exerciser came back";
        // Settled: the manager has mapped everything the restore showed.
        QThread::msleep(500);
        EXPECT_TRUE(WaitFor([&] { return Xdotool({QStringLiteral("getactivewindow")}) == box; }, 5000))
            << "active: " << Xdotool({QStringLiteral("getactivewindow")}).toStdString() << ", main "
            << box.toStdString();
        // Above its companions in the manager's stacking order (bottom first).
        const QString stacking =
            Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
        const QRegularExpression ids(QStringLiteral("0x[0-9a-f]+"));
        QStringList order;
        for (auto it = ids.globalMatch(stacking); it.hasNext();)
            order << QString::number(it.next().captured().toUInt(nullptr, 16));
        ASSERT_TRUE(order.contains(box)) << stacking.toStdString();
        EXPECT_GT(order.indexOf(box), order.indexOf(exerciser)) << stacking.toStdString();
    }
    EXPECT_EQ(process_.state(), QProcess::Running);
}

}  // namespace
