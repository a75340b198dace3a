// Every test program on QLXBox's modules runs them connected to each other as start-up
// connects them, so that a test of one module sees the program's behaviour.
#include "qlxbox/shell/QLXBoxM.h"

#include <gtest/gtest.h>

namespace {

class ConnectedProgram : public ::testing::Environment {
public:
    void SetUp() override { qlxbox::ConnectProgram(); }
};

[[maybe_unused]] ::testing::Environment* const connected = ::testing::AddGlobalTestEnvironment(new ConnectedProgram);

}  // namespace
