// QLXBox measuring on the virtual bench: the real program, the virtual instrument with its
// state file, and qlxsim-meter with a device under test. Measure? through the endpoint,
// auto-ranging through the command road, each meter fault, the serial line, qlxbox-send.
#include "tests/process/QLXBoxProcess.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <cmath>
#include <map>
#include <set>

namespace {

// The diode model of the virtual meter: is × (exp(V / (n × 25.852 mV)) − 1).
double DiodeAmperes(double volts) { return 1e-12 * (std::exp(volts / (1.5 * 0.025852)) - 1.0); }

struct Answer {
    std::map<QString, QString> fields;
    double number(const QString& key) const {
        const auto it = fields.find(key);
        return it == fields.end() ? NAN : (it->second == "NaN" ? NAN : it->second.toDouble());
    }
    int integer(const QString& key) const { return static_cast<int>(number(key)); }
};

// "Id = 1.00000E-04; IdRange = 1; ..." as its fields.
Answer Fields(const QByteArray& line) {
    Answer answer;
    for (const QString& part : QString::fromUtf8(line.trimmed()).split("; ")) {
        const qsizetype equals = part.indexOf(" = ");
        if (equals > 0) answer.fields[part.left(equals)] = part.mid(equals + 3);
    }
    return answer;
}

class MeasureProcess : public processtest::QLXBoxProcess {
protected:
    void TearDown() override {
        QLXBoxProcess::TearDown();
        if (meters_.state() != QProcess::NotRunning) {
            meters_.terminate();
            if (!meters_.waitForFinished(5000)) meters_.kill();
        }
    }

    QString statePath() const { return dir_.filePath("box.state"); }
    QString meterControl() const { return dir_.filePath("meter.ctl"); }
    void setMeterFaults(const QByteArray& faults) {
        QFile control(meterControl());
        ASSERT_TRUE(control.open(QIODevice::WriteOnly | QIODevice::Truncate));
        control.write(faults);
    }

    // Starts qlxsim-meter with device and serving args, logging its readings into the
    // instrument's log; returns the address of each role it prints.
    std::map<QString, QString> startMeters(const QString& device, const QStringList& serving) {
        QStringList args = {"--device", device, "--state", statePath(), "--log", logPath_, "--control", meterControl()};
        args += serving;
        meters_.setProgram(QStringLiteral(QLX_SIM_DIR "/qlxsim-meter"));
        meters_.setArguments(args);
        meters_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        meters_.start();
        std::map<QString, QString> addresses;
        QElapsedTimer clock;
        clock.start();
        const int wanted = static_cast<int>(serving.size() / 2);
        while (static_cast<int>(addresses.size()) < wanted && clock.elapsed() < 10000) {
            if (!meters_.canReadLine()) meters_.waitForReadyRead(100);
            while (meters_.canReadLine()) {
                const QStringList parts = QString::fromUtf8(meters_.readLine()).trimmed().split(' ');
                if (parts.size() == 2) addresses[parts[0]] = parts[1];
            }
        }
        EXPECT_EQ(static_cast<int>(addresses.size()), wanted) << "qlxsim-meter did not start";
        return addresses;
    }

    // QLXBox with the meters given (Wait mode) and its communication log on.
    void startWith(const QString& idMeter, const QString& igMeter, const QByteArray& more = {}) {
        QFile cfg(configPath());
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
        cfg.write("[ADVISOR]\r\nDDE_Mode = 0\r\nCommunication_Log = 1\r\n[METERS]\r\nId_Meter = " + idMeter.toUtf8() +
                  "\r\nIg_Meter = " + igMeter.toUtf8() + "\r\nSettle_ms = 5\r\n" + more);
        cfg.close();
        extraEnv_["QLXSIM_STATE"] = statePath();
        start();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(waitForDacWords(5).size(), 5u);
    }

    QString commLog() const {
        QFile log(dir_.filePath("state/QLXBox/communication.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    // The log lines from index from on.
    std::vector<QJsonObject> logFrom(std::size_t from) const {
        std::vector<QJsonObject> all = logLines();
        return from < all.size() ? std::vector<QJsonObject>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end())
                                 : std::vector<QJsonObject>{};
    }

    QProcess meters_;
};

// A 10 kΩ resistor from −1 V to +1 V: Id = V/R at every point, on whatever range
// auto-ranging picked, each point read only after its frame was written.
TEST_F(MeasureProcess, ResistorReadsOhmsLawAndEachPointAfterItsFrame) {
    const auto addresses = startMeters("resistor:10k", {"--listen", "id"});
    startWith(addresses.at("id"), QString());
    ASSERT_FALSE(HasFatalFailure());
    std::set<int> ranges;
    for (int step = -10; step <= 10; ++step) {
        const double volts = step / 10.0;
        SCOPED_TRACE(volts);
        ASSERT_EQ(request(QByteArray("VdVolts = ") + QByteArray::number(volts)), "OK\n");
        const int code = 2048 + step * 40;
        const std::size_t before = logLines().size();
        const Answer answer = Fields(request("Measure?"));
        const double expected = volts / 10e3;
        const double id = answer.number("Id");
        EXPECT_NEAR(id, expected, std::max(0.01 * std::abs(expected), 1e-9));
        EXPECT_TRUE(std::isnan(answer.number("Ig"))) << "no Ig meter";
        EXPECT_EQ(answer.integer("Over"), 0);
        ranges.insert(answer.integer("IdRange"));

        // Every reading of this measurement saw this point's converter word, which the
        // box latched before the measurement was asked for; the last one the range named.
        int reads = 0;
        QJsonObject last;
        for (const QJsonObject& line : logFrom(before)) {
            if (line.value("op").toString() == "dac") {
                EXPECT_EQ(line.value("code").toInt(), code) << "Vd changed during the measurement";
            }
            if (line.value("op").toString() != "read") continue;
            ++reads;
            last = line;
            EXPECT_EQ(line.value("code").toInt(), code);
        }
        EXPECT_GE(reads, 1);
        EXPECT_EQ(last.value("id").toInt(), answer.integer("IdRange"));
        const std::vector<QJsonObject> words = dacWords();
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words.back().value("code").toInt(), code);
    }
    // 100 µA at 1 V is over range 0 (10 µA/V): the ends were read on range 1.
    EXPECT_EQ(ranges, (std::set<int>{0, 1}));
    EXPECT_EQ(request("VdVolts?"), "VdVolts = 1.000\n");
}

// A diode over three decades: auto-ranging walks through every Id range, each change a
// command of the source "measure", and every valid point agrees with the model.
TEST_F(MeasureProcess, DiodeStepsThroughTheRanges) {
    const auto addresses = startMeters("diode:is=1e-12,n=1.5", {"--listen", "id"});
    startWith(addresses.at("id"), QString());
    ASSERT_FALSE(HasFatalFailure());
    std::set<int> ranges;
    int valid = 0;
    for (int millivolts = 500; millivolts <= 820; millivolts += 20) {
        const double volts = millivolts / 1000.0;
        SCOPED_TRACE(volts);
        ASSERT_EQ(request(QByteArray("VdVolts = ") + QByteArray::number(volts)), "OK\n");
        const Answer answer = Fields(request("Measure?"));
        ASSERT_FALSE(answer.fields.empty());
        ranges.insert(answer.integer("IdRange"));
        if (answer.integer("Over") != 0) continue;
        ++valid;
        const double model = DiodeAmperes(volts);
        EXPECT_NEAR(answer.number("Id"), model, 0.02 * model) << answer.fields.at("Id").toStdString();
        // The range read on holds the reading between the thresholds.
        EXPECT_LT(std::abs(answer.number("IdVolts")), 9.8);
    }
    EXPECT_EQ(ranges, (std::set<int>{0, 1, 2}));
    EXPECT_GE(valid, 15);
    // The range the last reading needed stays in force and is the box's.
    EXPECT_EQ(request("IdRange?"), "IdRange = 2\n");
    EXPECT_EQ(request("VdVolts?"), "VdVolts = 0.820\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return commLog().contains("command measure \"IdRange = 2\" taken"); }, 5000))
        << commLog().toStdString();
    EXPECT_TRUE(commLog().contains("command measure \"IdRange = 1\" taken"));
    EXPECT_TRUE(commLog().contains("query endpoint pid="));
}

// A current beyond the coarsest range saturates the amplifier: flagged, never converted.
TEST_F(MeasureProcess, SaturatedCoarsestRangeIsFlagged) {
    const auto addresses = startMeters("resistor:100", {"--listen", "id"});
    startWith(addresses.at("id"), QString());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(request("VdVolts = 1.5"), "OK\n");
    EXPECT_EQ(request("Measure?"),
              "Id = NaN; Ig = NaN; IdRange = 2; IgRange = 0; IdVolts = 1.00000E+01; IgVolts = NaN; Over = 1\n");
    EXPECT_EQ(request("Id?"), "Id = NaN; IdRange = 2; IdVolts = 1.00000E+01; Over = 1\n");
    EXPECT_EQ(request("Ig?"), "ERR meter: no Ig meter is configured\n");
}

// Each meter fault answers ERR meter: naming the meter, while another connection is
// served; the drain voltage stays, and the next measurement after the fault works.
TEST_F(MeasureProcess, EveryMeterFaultAnswersAnErrorAndChangesNothing) {
    QTcpServer closedPort;
    ASSERT_TRUE(closedPort.listen(QHostAddress::LocalHost));
    const QString refused = QStringLiteral("TCPIP::127.0.0.1::%1::SOCKET").arg(closedPort.serverPort());
    closedPort.close();
    const auto addresses = startMeters("resistor:10k", {"--listen", "id"});
    startWith(addresses.at("id"), refused, "Timeout_ms = 1500\r\n");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(request("VdVolts = 0.5"), "OK\n");
    EXPECT_DOUBLE_EQ(Fields(request("Id?")).number("Id"), 5e-5);
    EXPECT_TRUE(request("Ig?").startsWith("ERR meter: " + refused.toUtf8() + ": ")) << "refused";

    struct Case {
        const char* fault;
        const char* says;  // a part of the reason
    };
    const Case cases[] = {
        {"noanswer", "no answer to 'READ?' within 1500 ms"}, {"garbage", "#!garbage"}, {"close", "closed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        setMeterFaults(c.fault);
        const std::size_t words = dacWords().size();
        socket_.write("Id?\nVdVolts?\n");
        socket_.flush();
        // Another client is answered meanwhile.
        QLocalSocket other;
        other.connectToServer(socketPath_);
        ASSERT_TRUE(other.waitForConnected(5000));
        other.write("State?\n");
        QByteArray state;
        while (!state.endsWith('\n') && other.waitForReadyRead(10000)) state += other.readAll();
        EXPECT_EQ(state, "IgRange = 0; IdRange = 0; VdVolts = 0.500; Busy = 0\n");
        if (QByteArray(c.fault) == "noanswer") {
            EXPECT_FALSE(socket_.bytesAvailable() > 0 || socket_.waitForReadyRead(0)) << "answered before the time-out";
        }
        QByteArray answers;
        while (answers.count('\n') < 2 && socket_.waitForReadyRead(10000)) answers += socket_.readAll();
        const QList<QByteArray> lines = answers.split('\n');
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(lines[0].startsWith("ERR meter: " + addresses.at("id").toUtf8() + ": ")) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(c.says)) << lines[0].toStdString();
        EXPECT_EQ(lines[1], "VdVolts = 0.500") << "the connection's next line waited, in order";
        EXPECT_EQ(dacWords().size(), words) << "nothing was written to the box";

        setMeterFaults("");
        EXPECT_DOUBLE_EQ(Fields(request("Id?")).number("Id"), 5e-5) << "the meter is used again after the fault";
    }
}

// Meters? connects the meters and names each one's address and *IDN? answer; a meter that
// cannot connect answers ERR meter:, and the connection's next line waits for it.
TEST_F(MeasureProcess, MetersNamesEachMetersAddressAndIdentity) {
    const auto addresses = startMeters("resistor:10k", {"--listen", "id", "--listen", "ig"});
    startWith(addresses.at("id"), addresses.at("ig"));
    ASSERT_FALSE(HasFatalFailure());
    const QByteArray expected = "IdMeter = " + addresses.at("id").toUtf8() +
                                "; IdIdn = QLXSim,qlxsim-meter id,0,1.0; IgMeter = " + addresses.at("ig").toUtf8() +
                                "; IgIdn = QLXSim,qlxsim-meter ig,0,1.0\n";
    EXPECT_EQ(request("meters ?"), expected);
    ASSERT_EQ(request("VdVolts = 0.5"), "OK\n");
    EXPECT_DOUBLE_EQ(Fields(request("Id?")).number("Id"), 5e-5) << "the connected meter still reads";
    EXPECT_EQ(request("Meters?"), expected) << "asked again over the open connections";
    EXPECT_TRUE(QTest::qWaitFor([&] { return commLog().contains("\"Meters?\" answer=\"IdMeter = "); }, 5000))
        << "logged as a query: " << commLog().toStdString();
}

TEST_F(MeasureProcess, MetersWithoutAnIgMeterKeepsTheIdentityOneField) {
    const auto addresses = startMeters("resistor:10k", {"--listen", "id"});
    // The identity as the meter answered it, its control byte dropped.
    setMeterFaults("garbage");
    startWith(addresses.at("id"), QString());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(request("Meters?"),
              "IdMeter = " + addresses.at("id").toUtf8() + "; IdIdn = #!garbage; IgMeter = ; IgIdn = \n");
}

TEST_F(MeasureProcess, MetersAnswersAnErrorForAMeterThatCannotConnect) {
    QTcpServer closedPort;
    ASSERT_TRUE(closedPort.listen(QHostAddress::LocalHost));
    const QString refused = QStringLiteral("TCPIP::127.0.0.1::%1::SOCKET").arg(closedPort.serverPort());
    closedPort.close();
    const auto addresses = startMeters("resistor:10k", {"--listen", "id"});
    startWith(addresses.at("id"), refused, "Timeout_ms = 1500\r\n");
    ASSERT_FALSE(HasFatalFailure());
    socket_.write("Meters?\nVdVolts?\n");
    socket_.flush();
    QByteArray answers;
    while (answers.count('\n') < 2 && socket_.waitForReadyRead(10000)) answers += socket_.readAll();
    const QList<QByteArray> lines = answers.split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("ERR meter: " + refused.toUtf8() + ": ")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "VdVolts = 0.000");
}

// The serial transport over the virtual meter's pseudo-terminal.
TEST_F(MeasureProcess, SerialMeterOverAPseudoTerminal) {
    const auto addresses = startMeters("resistor:10k", {"--pty", "id"});
    ASSERT_TRUE(addresses.at("id").startsWith("ASRL/dev/"));
    startWith(addresses.at("id") + ",baud=115200", QString());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(request("VdVolts = -0.25"), "OK\n");
    const Answer answer = Fields(request("Id?"));
    EXPECT_NEAR(answer.number("Id"), -2.5e-5, 2.5e-7);
    EXPECT_EQ(answer.integer("IdRange"), 0);
}

// qlxbox-send asks Measure? as any query: the answer line and exit status 0; an ERR
// meter answer exits 1.
TEST_F(MeasureProcess, QlxboxSendAsksMeasure) {
    const auto addresses = startMeters("resistor:10k", {"--listen", "id"});
    startWith(addresses.at("id"), QString());
    ASSERT_FALSE(HasFatalFailure());
    const auto send = [&](const QStringList& arguments) {
        QProcess sender;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", dir_.filePath("run"));
        sender.setProcessEnvironment(env);
        sender.start(QStringLiteral(QLX_BIN_DIR "/qlxbox-send"), arguments);
        EXPECT_TRUE(sender.waitForFinished(20000));
        return std::make_pair(sender.exitCode(), sender.readAllStandardOutput());
    };
    const auto [code, out] = send({"VdVolts = 0.2", "Measure?", "Ig?"});
    const QList<QByteArray> lines = out.split('\n');
    ASSERT_EQ(lines.size(), 4) << out.toStdString();
    EXPECT_EQ(lines[0], "OK");
    EXPECT_NEAR(Fields(lines[1]).number("Id"), 2e-5, 2e-7);
    EXPECT_EQ(lines[2], "ERR meter: no Ig meter is configured");
    EXPECT_EQ(code, 1);
    const auto [measureCode, measureOut] = send({"Measure?"});
    EXPECT_EQ(measureCode, 0);
    EXPECT_TRUE(measureOut.startsWith("Id = 2.00000E-05; Ig = NaN; IdRange = 0; IgRange = 0; IdVolts = 2.00000E+00"))
        << measureOut.toStdString();
}

}  // namespace
