// The communication log for one test: a private state folder, a scripted clock that
// starts at 2026-12-21T13:00:00.000+01:00 and moves one millisecond per reading, and the
// log's lines as they reached the file.
#pragma once

#include "platform/system/WallClock.h"
#include "qlxbox/link/CommLogM.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QTemporaryDir>
#include <ostream>

inline void PrintTo(const QByteArray& bytes, std::ostream* os) { *os << '"' << bytes.toStdString() << '"'; }

namespace testsupport {

class ScriptedClock final : public platform::WallClock {
public:
    ScriptedClock() { platform::SetWallClock(this); }
    ~ScriptedClock() override { platform::SetWallClock(nullptr); }
    platform::WallTime now() override { return {msecs++, offsetSeconds}; }

    std::int64_t msecs = 1797854400000;  // 2026-12-21T12:00:00.000Z
    std::int32_t offsetSeconds = 3600;
};

class CommLogFixture {
public:
    CommLogFixture() : previous_(qgetenv("XDG_STATE_HOME")) {
        EXPECT_TRUE(state.isValid());
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    }
    ~CommLogFixture() {
        qlxbox::link::SetCommLog(false);
        qputenv("XDG_STATE_HOME", previous_);
    }

    QString logPath() const { return state.path() + QStringLiteral("/QLXBox/communication.log"); }

    // The lines in the file once the buffer is written out, time stamps included.
    QByteArrayList lines() const {
        qlxbox::core::FlushCommLog();
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly)) return {};
        QByteArrayList out = file.readAll().split('\n');
        if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
        return out;
    }
    // The same without the time stamp (the first word).
    QByteArrayList events() const {
        QByteArrayList out;
        for (const QByteArray& line : lines()) out.append(line.mid(line.indexOf(' ') + 1));
        return out;
    }

    QTemporaryDir state;
    ScriptedClock clock;

private:
    QByteArray previous_;
};

}  // namespace testsupport
