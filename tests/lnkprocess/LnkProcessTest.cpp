// QLXLnk driving a real QLXBox on the virtual instrument under a private X server: the
// menu, clicks and keys come from xdotool, and the instrument's log shows the range lines
// and the converter word following the link client's controls.
#include "tests/lnkprocess/LnkDesk.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QThread>
#include <cstring>

namespace {

using lnkprocesstest::DacWord;
using lnkprocesstest::WaitFor;

class LnkProcess : public lnkprocesstest::LnkDesk {
protected:
    LnkProcess() : LnkDesk({QStringLiteral("Xvfb"), QStringLiteral("xdotool")}) {}

    // One request line to QLXBox, as a script sends it; its answer without the LF.
    QByteArray Request(const QByteArray& line) {
        const QByteArray path = QFile::encodeName(socketPath());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        QByteArray answer;
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::write(fd, (line + '\n').constData(), static_cast<size_t>(line.size() + 1)) == line.size() + 1) {
            char byte = 0;
            while (::read(fd, &byte, 1) == 1 && byte != '\n') answer.append(byte);
        }
        if (fd >= 0) ::close(fd);
        return answer;
    }

    // QLXBox running with its start-up frames out, and QLXLnk's window found, its link off.
    void StartBoth() {
        QString box;
        ASSERT_NO_FATAL_FAILURE(StartQLXBox(box));
        // Side by side, no click can land on QLXBox's window.
        MoveWindow(box, 700, 100);
        ASSERT_TRUE(WaitFor([&] { return QFile::exists(socketPath()); }));

        ASSERT_NO_FATAL_FAILURE(StartQLXLnk(lnkWindow_));
        const QString geometry = Xdotool({QStringLiteral("getwindowgeometry"), lnkWindow_});
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+).*Geometry: (\\d+)x(\\d+)"),
                               QRegularExpression::DotMatchesEverythingOption)
                .match(geometry);
        ASSERT_TRUE(m.hasMatch()) << geometry.toStdString();
        window_ = QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    }

    void EnableLink() { LnkDesk::EnableLink(lnkWindow_, QStringLiteral("windowfocus")); }

    // A point in twips of QLXLnk's client area.
    QPoint LnkPoint(double twipsX, double twipsY) const { return ClientPoint(window_, twipsX, twipsY); }

    // QLXBox drops a command that arrives while it is still applying the one before (its
    // frame is in the log a little before it releases the command and answers), so each
    // step waits as a person would before the next.
    static void Settle() { QThread::msleep(800); }

    void Click(QPoint at) {
        Xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                 QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    }

    QString lnkWindow_;
    QRect window_;
};

TEST_F(LnkProcess, InstrumentFollowsTheLinkClientsControls) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    const DacWord initial = DacWords().back();
    ASSERT_EQ(initial.ig, 0);
    ASSERT_EQ(initial.id, 0);

    // With "E&nable DDE" still off a click reaches nothing.
    const std::size_t before = DacWords().size();
    Click(LnkPoint(600 + 120, 240 + 480 + 127));  // IgRange(0)
    QThread::msleep(600);
    EXPECT_EQ(DacWords().size(), before);

    EnableLink();
    Click(LnkPoint(600 + 120, 240 + 840 + 127));  // IgRange(1)
    EXPECT_TRUE(WaitFor([&] { return DacWords().back().ig == 1; }));
    Settle();
    Click(LnkPoint(2760 + 120, 240 + 840 + 127));  // IdRange(1)
    EXPECT_TRUE(WaitFor([&] { return DacWords().back().id == 1; }));
    Settle();

    // A click in the bar's track right of the thumb: one large step up, 0.50 V.
    Click(LnkPoint(240 + 3975 * 0.8, 3000 + 67));
    int halfVolt = initial.code;
    EXPECT_TRUE(WaitFor([&] {
        halfVolt = DacWords().back().code;
        return halfVolt > initial.code;
    })) << "converter word stayed at "
        << initial.code;
    EXPECT_NEAR(DacWords().back().volts, 0.50, 0.005);
    Settle();
    // The click left the focus on the bar: the right arrow moves it one small step up.
    Xdotool({QStringLiteral("key"), QStringLiteral("Right")});
    EXPECT_TRUE(WaitFor([&] { return DacWords().back().code > halfVolt; })) << "converter word stayed at " << halfVolt;
    const DacWord last = DacWords().back();
    EXPECT_NEAR(last.volts, 0.51, 0.005);
    EXPECT_EQ(last.ig, 1);
    EXPECT_EQ(last.id, 1);

    EXPECT_EQ(lnk_.state(), QProcess::Running);
    EXPECT_EQ(process_.state(), QProcess::Running);
}

// Turning the link on asks QLXBox what the box holds, so the window starts out true: a
// click on the range it already holds sends nothing, and the bar steps from the voltage held.
TEST_F(LnkProcess, TurningTheLinkOnShowsWhatTheBoxHolds) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    ASSERT_EQ(Request("IgRange = 1"), "OK");
    ASSERT_EQ(Request("VdVolts = 1"), "OK");
    ASSERT_EQ(Request("State?"), "IgRange = 1; IdRange = 0; VdVolts = 1.000; Busy = 0");
    ASSERT_NO_FATAL_FAILURE(EnableLink());
    const std::size_t before = DacWords().size();
    Click(LnkPoint(600 + 120, 240 + 840 + 127));  // IgRange(1), shown already
    QThread::msleep(800);
    EXPECT_EQ(DacWords().size(), before) << "a click on the range shown sent a command";
    // The thumb stands at 1.00 V; a click in the track right of it is one large step up.
    Click(LnkPoint(240 + 3975 * 0.85, 3000 + 67));
    EXPECT_TRUE(WaitFor([&] { return DacWords().size() > before; }));
    EXPECT_NEAR(DacWords().back().volts, 1.50, 0.005);
    EXPECT_EQ(DacWords().back().ig, 1);
}

// A Wait-mode command whose frame the box took only in part is answered "ERR device: ...":
// QLXLnk shows its link-failure dialog, and Retry, once the box takes frames again, sends
// the same command again.
TEST_F(LnkProcess, AFrameTheBoxDidNotTakeShowsTheDialogAndRetrySendsAgain) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    ASSERT_NO_FATAL_FAILURE(EnableLink());
    ASSERT_NO_FATAL_FAILURE(setFaults("shortwrite=10"));
    Click(LnkPoint(2760 + 120, 240 + 840 + 127));  // IdRange(1)
    const QString dialog = FindWindow(QStringLiteral("DDELnk - LinkExecute Timeout/Failure"));
    ASSERT_FALSE(dialog.isEmpty()) << "no link-failure dialog";
    EXPECT_TRUE(Request("Device?").endsWith("LastWritten = 10 of 27; Pump = running"));
    EXPECT_EQ(Request("IdRange?"), "IdRange = 0");
    ASSERT_NO_FATAL_FAILURE(setFaults({}));
    Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
    Xdotool({QStringLiteral("key"), QStringLiteral("alt+r")});
    EXPECT_TRUE(WaitFor([&] { return Request("IdRange?") == "IdRange = 1"; }));
    EXPECT_TRUE(Request("Device?").endsWith("LastWritten = 27 of 27; Pump = running"));
    EXPECT_EQ(DacWords().back().id, 1);
    EXPECT_EQ(lnk_.state(), QProcess::Running);
}

}  // namespace
