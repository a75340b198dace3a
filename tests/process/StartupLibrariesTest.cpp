// What a start of QLXBox loads: no image-format plugin and no Qt Svg, through start-up and
// the first paint of its window, since it draws no image file.
#include "tests/process/QLXBoxProcess.h"

#include <QFile>

namespace {

using processtest::QLXBoxProcess;

// The files mapped into the process whose path holds one of the parts.
QStringList MappedFiles(qint64 pid, const QStringList& parts) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QStringList found;
    if (!maps.open(QIODevice::ReadOnly)) return {QStringLiteral("(no maps)")};
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/') < 0 ? line.size() : line.indexOf('/')));
        for (const QString& part : parts)
            if (path.contains(part) && !found.contains(path)) found << path;
    }
    return found;
}

TEST_F(QLXBoxProcess, StartsWithoutImagePluginsOrQtSvg) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    // Start-up is over once its five frames are out; the window is shown right after,
    // and an answer comes from the event loop that paints it.
    ASSERT_EQ(waitForDacWords(5).size(), 5u);
    EXPECT_EQ(request("State?").left(10), "IgRange = ");
    QThread::msleep(300);
    EXPECT_EQ(request("State?").left(10), "IgRange = ");
    const qint64 pid = process_.processId();
    EXPECT_FALSE(MappedFiles(pid, {QStringLiteral("libQt6Widgets")}).isEmpty()) << "the maps were not read";
    EXPECT_EQ(
        MappedFiles(pid, {QStringLiteral("/imageformats/"), QStringLiteral("libQt6Svg")}).join('\n').toStdString(), "");
    stop();
}

}  // namespace
