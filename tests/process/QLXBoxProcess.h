// A fixture that starts a private copy of build/bin/QLXBox on the virtual instrument, with
// its own configuration folder, runtime folder (the endpoint) and instrument log.
#pragma once

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <vector>

#include <csignal>

namespace processtest {

class QLXBoxProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        programDir_ = dir_.filePath("lab");
        ASSERT_TRUE(QDir().mkpath(programDir_ + "/QLXBoxCfg"));
        ASSERT_TRUE(QDir().mkpath(dir_.filePath("run")));
        QFile::setPermissions(dir_.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A copy of the binary keeps its configuration folder private to this test.
        ASSERT_TRUE(QFile::copy(QStringLiteral(QLX_BIN_DIR "/QLXBox"), programDir_ + "/QLXBox"));
        socketPath_ = dir_.filePath("run/QLXBox/QLXBoxF");
        logPath_ = dir_.filePath("sim.log");
    }

    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    QString controlPath() const { return dir_.filePath("sim.ctl"); }
    void setFaults(const QByteArray& faults) {
        QFile control(controlPath());
        ASSERT_TRUE(control.open(QIODevice::WriteOnly));
        control.write(faults);
    }

    QString configPath() const { return programDir_ + "/QLXBoxCfg/QLXBox.cfg"; }
    QString socketPath() const { return socketPath_; }

    // The environment every start gets: the virtual instrument, private folders, and
    // extraEnv_ over it.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LD_LIBRARY_PATH", QStringLiteral(QLX_SIM_DIR));
        env.insert("QLXSIM_LOG", logPath_);
        env.insert("XDG_RUNTIME_DIR", dir_.filePath("run"));
        env.insert("QLXSIM_CONTROL", controlPath());
        // A private state folder: a run with the communication log on writes there.
        env.insert("XDG_STATE_HOME", dir_.filePath("state"));
        for (auto it = extraEnv_.begin(); it != extraEnv_.end(); ++it) env.insert(it.key(), it.value());
        return env;
    }

    // Starts the copy in process without waiting for its endpoint; childModifier runs in
    // the child between fork and exec. A test with more than one run passes its own
    // QProcess (and kills it in its TearDown).
    void launch(QProcess& process, const std::function<void()>& childModifier = {}) {
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (childModifier) process.setChildProcessModifier(childModifier);
        process.start(programDir_ + "/QLXBox", {});
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    void start() {
        launch(process_);
        connect();
    }

    void connect() {
        for (int i = 0; i < 400 && !socket_.isOpen(); ++i) {
            socket_.connectToServer(socketPath_);
            if (!socket_.waitForConnected(100)) QThread::msleep(25);
        }
        ASSERT_EQ(socket_.state(), QLocalSocket::ConnectedState) << "endpoint never appeared";
    }

    QByteArray request(const QByteArray& line) {
        socket_.write(line + "\n");
        socket_.flush();
        QByteArray answer;
        while (!answer.endsWith('\n') && socket_.waitForReadyRead(10000)) answer += socket_.readAll();
        return answer;
    }

    std::vector<QJsonObject> logLines() const {
        std::vector<QJsonObject> out;
        QFile log(logPath_);
        if (!log.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : log.readAll().split('\n'))
            if (!line.isEmpty()) out.push_back(QJsonDocument::fromJson(line).object());
        return out;
    }

    // Waits until the instrument's log holds a line that matches.
    bool waitForLogLine(const std::function<bool(const QJsonObject&)>& matches) const {
        for (int i = 0; i < 800; ++i) {
            for (const QJsonObject& o : logLines())
                if (matches(o)) return true;
            QThread::msleep(25);
        }
        return false;
    }

    std::vector<QJsonObject> dacWords() const {
        std::vector<QJsonObject> out;
        for (const QJsonObject& o : logLines())
            if (o.value("op").toString() == "dac") out.push_back(o);
        return out;
    }

    QString lastWrittenBytes() const {
        QString bytes;
        for (const QJsonObject& o : logLines())
            if (o.value("op").toString() == "write") bytes = o.value("bytes").toString();
        return bytes;
    }

    std::vector<QJsonObject> waitForDacWords(std::size_t count) const {
        std::vector<QJsonObject> words;
        for (int i = 0; i < 400 && (words = dacWords()).size() < count; ++i) QThread::msleep(25);
        return words;
    }

    int stop() {
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        EXPECT_TRUE(process_.waitForFinished(15000));
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        return process_.exitCode();
    }

    QMap<QString, QString> extraEnv_;
    QTemporaryDir dir_;
    QString programDir_, socketPath_, logPath_;
    QProcess process_;
    QLocalSocket socket_;
};

}  // namespace processtest
