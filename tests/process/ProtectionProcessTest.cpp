// The protection limits in the real QLXBox on the virtual instrument: every converter
// word the box latched, as its log shows them, stays within the limit and moves by at
// most the slew, and a stop in the middle of a ramp saves the value asked for.
#include "tests/process/QLXBoxProcess.h"

#include <cmath>
#include <cstdlib>

namespace {

using processtest::QLXBoxProcess;

int CodeOf(double volts) { return static_cast<int>(std::lrint(volts / 0.0025 + 2048)); }

class Protection : public QLXBoxProcess {
protected:
    void writeConfig(const QByteArray& text) {
        QFile cfg(configPath());
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly | QIODevice::Truncate));
        cfg.write(text);
    }
    QByteArray savedConfig() const {
        QFile cfg(configPath());
        return cfg.open(QIODevice::ReadOnly) ? cfg.readAll() : QByteArray();
    }
    std::vector<int> codes() const {
        std::vector<int> out;
        for (const QJsonObject& w : dacWords()) out.push_back(w.value("code").toInt());
        return out;
    }
    std::vector<QString> writes() const {
        std::vector<QString> out;
        for (const QJsonObject& o : logLines())
            if (o.value("op").toString() == "write") out.push_back(o.value("bytes").toString());
        return out;
    }
    // Waits until the box latched the code (true) or gives up.
    bool waitForCode(int code) const {
        return waitForLogLine([code](const QJsonObject& o) {
            return o.value("op").toString() == "dac" && o.value("code").toInt() == code;
        });
    }
};

TEST_F(Protection, WithALimitOfOneVoltNoRoadPutsMoreOnTheBox) {
    writeConfig("[QLXBOX]\r\nVdVolts = 4\r\nVdLimit = 1\r\n");
    start();
    ASSERT_FALSE(HasFatalFailure());
    // The stored 4 V starts at 1 V: every start-up frame carries the limit. The bar's move
    // to the stored voltage makes one command more than the five of a start at 0 V.
    const std::vector<QJsonObject> startUp = waitForDacWords(6);
    ASSERT_EQ(startUp.size(), 6u);
    for (const QJsonObject& w : startUp) EXPECT_EQ(w.value("code").toInt(), CodeOf(1));

    EXPECT_EQ(request("VdVolts = 4"), "OK\n");
    EXPECT_EQ(codes().back(), CodeOf(1));
    EXPECT_EQ(request("VdVolts = -4.5"), "OK\n");
    EXPECT_EQ(codes().back(), CodeOf(-1));
    EXPECT_EQ(request("VdVolts?"), "VdVolts = -1.000\n");
    EXPECT_EQ(request("VdLimit?"), "VdLimit = 1.000\n");
    EXPECT_EQ(request("VdSlew?"), "VdSlew = 0.000\n");
    EXPECT_TRUE(request("VdLimit = 5").startsWith("ERR refused: ")) << "a script cannot raise the limit";
    EXPECT_EQ(request("VdVolts = 3"), "OK\n");
    EXPECT_EQ(codes().back(), CodeOf(1));
    for (const int code : codes()) EXPECT_LE(std::abs(code - 2048), 400) << "a word beyond 1 V";

    EXPECT_EQ(stop(), 0);
    const QByteArray saved = savedConfig();
    EXPECT_TRUE(saved.contains("\r\nVdVolts = 1.000\r\nDacZero = 0\r\nVdLimit = 1.000\r\nVdSlew = 0.000\r\n"))
        << saved.toStdString();
}

TEST_F(Protection, WithASlewOfATenthAJumpOfOneVoltIsTenFramesAndNothingBetween) {
    writeConfig("[QLXBOX]\r\nVdSlew = 0.1\r\n");
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(waitForDacWords(5).size(), 5u);
    const std::size_t wordsBefore = dacWords().size();
    const std::size_t writesBefore = writes().size();

    // Wait mode: the OK comes after the ramp's last frame.
    EXPECT_EQ(request("VdVolts = 1"), "OK\n");
    const std::vector<int> all = codes();
    ASSERT_EQ(all.size(), wordsBefore + 10);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(all[wordsBefore + i], CodeOf(0.1 * static_cast<double>(i + 1)));
    EXPECT_EQ(writes().size(), writesBefore + 10) << "no other frame between";

    // A change within one step is one frame.
    EXPECT_EQ(request("VdVolts = 0.95"), "OK\n");
    EXPECT_EQ(codes().size(), wordsBefore + 11);
    EXPECT_EQ(codes().back(), CodeOf(0.95));
    EXPECT_EQ(stop(), 0);
}

TEST_F(Protection, WithASlewOfATenthAStoredTwoVoltsRampsUpFromZero) {
    writeConfig("[QLXBOX]\r\nIgRange = 1\r\nVdVolts = 2\r\nVdSlew = 0.1\r\n");
    start();
    ASSERT_FALSE(HasFatalFailure());
    // Both ranges' commands and the applications (four frames at the first step), the
    // bar's command ramping from there (18 steps and 2 V), and start-up's own frame.
    const std::vector<QJsonObject> words = waitForDacWords(24);
    ASSERT_EQ(words.size(), 24u);
    const std::vector<int> all = codes();
    // The range frames come first, at the ramp's first step, never at the stored 2 V.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(all[i], CodeOf(0.1)) << "frame " << i;
    int previous = CodeOf(0);
    for (const int code : all) {
        EXPECT_LE(std::abs(code - previous), 40) << "a step above 0.1 V";
        previous = code;
    }
    EXPECT_EQ(all.back(), CodeOf(2));
    EXPECT_EQ(request("VdVolts?"), "VdVolts = 2.000\n");
    EXPECT_EQ(stop(), 0);
}

TEST_F(Protection, AStopInTheMiddleOfARampSavesTheValueAskedFor) {
    // Four volts in steps of 10 mV: a ramp of 400 frames, about four seconds.
    writeConfig("[QLXBOX]\r\nVdSlew = 0.01\r\n");
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(waitForDacWords(5).size(), 5u);
    socket_.write("VdVolts = 4\n");
    socket_.flush();
    ASSERT_TRUE(waitForCode(CodeOf(0.2)));
    EXPECT_EQ(stop(), 0);
    EXPECT_LT(codes().back(), CodeOf(4)) << "the stop came before the ramp's end";
    const QByteArray saved = savedConfig();
    EXPECT_TRUE(saved.contains("\r\nVdVolts = 4.000\r\n")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("\r\nVdSlew = 0.010\r\n"));
}

TEST_F(Protection, WithBothOffTheFramesAreByteForByteAsWithoutThem) {
    const QByteArray stored = "[QLXBOX]\r\nIgRange = 1\r\nIdRange = 0\r\nVdVolts = -1.25\r\n";
    const char* commands[] = {"IgRange = 0", "VdVolts = 1.25", "VdVolts = -5", "IdRange = 2", "VdVolts = 4.2"};
    std::vector<std::vector<QString>> runs;
    for (const QByteArray& protection : {QByteArray(), QByteArray("VdLimit = 5\r\nVdSlew = 0\r\n")}) {
        SCOPED_TRACE(protection.isEmpty() ? "keys absent" : "keys at their defaults");
        QFile::remove(logPath_);
        writeConfig(stored + protection);
        start();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(waitForDacWords(6).size(), 6u);
        for (const char* command : commands) EXPECT_EQ(request(command), "OK\n") << command;
        EXPECT_EQ(stop(), 0);
        socket_.abort();
        runs.push_back(writes());
    }
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].size(), 11u);
    EXPECT_EQ(runs[0], runs[1]);
    // The frame of 1.25 V with both ranges at their lowest, as it has always been.
    ASSERT_GE(runs[1].size(), 8u);
    EXPECT_EQ(runs[1][7], "1F 3F 2F 6F 0F 4F 0F 4F 2F 6F 2F 6F 2F 6F 2F 6F 2F 6F 0F 4F 2F 6F 0F 4F 0F 4F 5F");
}

}  // namespace
