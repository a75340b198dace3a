// Loads the built virtual instrument with dlopen, as the program does, and gives each
// test a private log file and a clean environment.
#pragma once

#include "platform/d2xx/D2xxAbi.h"

#include <gtest/gtest.h>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

// The instrument's entry points; the library stays loaded for the whole test run.
const d2xx::D2xxCalls& Sim();

// Bytes from "15 35 25" text.
std::vector<std::uint8_t> Bytes(const std::string& hex);

class SimTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens by index and remembers the handle, so that TearDown closes it.
    FT_HANDLE OpenIndex(int index);
    FT_STATUS Write(FT_HANDLE handle, const std::vector<std::uint8_t>& bytes, FT_DWORD* written = nullptr);
    // The transmit-queue count of one poll; fails the test when the poll fails.
    FT_DWORD PollTx(FT_HANDLE handle);

    // Every log line, each checked to be one JSON object.
    std::vector<QJsonObject> Log() const;
    std::vector<QJsonObject> Log(const QString& op) const;  // only lines of that op
    std::vector<std::string> RawLog() const;
    void ClearLog() const;

    QString Path(const QString& name) const { return dir_.filePath(name); }
    void WriteControl(const std::string& content) const;  // the QLXSIM_CONTROL file

    QTemporaryDir dir_;
    std::vector<FT_HANDLE> opened_;
};

}  // namespace simtest
