// qlxsim-meter as a child process, with the addresses it prints, and waits that run the
// event loop until a meter's callback came.
#pragma once

#include "platform/meter/Meter.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace metertest {

class VirtualMeters {
public:
    // Starts it with args and reads one address line per instrument it serves.
    explicit VirtualMeters(const QStringList& args, int instruments = 1) {
        process_.setProgram(QLX_SIM_DIR "/qlxsim-meter");
        process_.setArguments(args);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        QElapsedTimer clock;
        clock.start();
        while (static_cast<int>(lines_.size()) < instruments && clock.elapsed() < 10000) {
            if (!process_.canReadLine()) process_.waitForReadyRead(100);
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                const auto parts = line.split(' ');
                if (parts.size() == 2)
                    lines_.emplace(parts[0].toStdString() + "#" + std::to_string(Count(parts[0])),
                                   parts[1].toStdString());
            }
        }
    }
    ~VirtualMeters() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
    }

    // The address of the n-th instrument of a role ("id", "ig", "gate"), 0 the first.
    std::string Address(const std::string& role, int n = 0) const {
        const auto it = lines_.find(role + "#" + std::to_string(n));
        return it == lines_.end() ? std::string() : it->second;
    }

private:
    int Count(const QString& role) const {
        int n = 0;
        for (const auto& [key, value] : lines_) n += key.rfind(role.toStdString() + "#", 0) == 0 ? 1 : 0;
        return n;
    }

    QProcess process_;
    std::map<std::string, std::string> lines_;
};

// Runs the event loop until done(), or fails the test after a bound far beyond any time-out.
inline void WaitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(done()) << "no callback came";
}

inline platform::MeterAnswer Ask(platform::Meter& meter, const std::string& line) {
    std::optional<platform::MeterAnswer> answer;
    meter.query(line, [&](const platform::MeterAnswer& a) { answer = a; });
    EXPECT_FALSE(answer) << "answered from inside the call";
    WaitFor([&] { return answer.has_value(); });
    return answer.value_or(platform::MeterAnswer{});
}

inline platform::MeterReading AskNumber(platform::Meter& meter, const std::string& line) {
    std::optional<platform::MeterReading> reading;
    platform::QueryNumber(meter, line, [&](const platform::MeterReading& r) { reading = r; });
    WaitFor([&] { return reading.has_value(); });
    return reading.value_or(platform::MeterReading{});
}

}  // namespace metertest
