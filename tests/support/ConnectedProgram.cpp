// Every test program on QLXBox's modules runs them connected to each other as start-up
// connects them, so that a test of one module sees the program's behaviour. Its state
// folder is a private one, so that no test writes a communication log into the home.
#include "qlxbox/shell/QLXBoxM.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

namespace {

class ConnectedProgram : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("XDG_STATE_HOME", QFile::encodeName(state_->path()));
        qlxbox::shell::ConnectProgram();
    }
    void TearDown() override { state_.reset(); }

private:
    std::unique_ptr<QTemporaryDir> state_ = std::make_unique<QTemporaryDir>();
};

[[maybe_unused]] ::testing::Environment* const connected = ::testing::AddGlobalTestEnvironment(new ConnectedProgram);

}  // namespace
