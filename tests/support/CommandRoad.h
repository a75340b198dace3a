// A fresh command road for one test: shared records reset, the recording D2XX fake with
// an open link, scripted message boxes, and the parameter window driving the pump.
// The pump's timer is created armed but held, so ticks come only when a test asks.
#pragma once

#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/core/ProtectM.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/QLXPktM.h"
#include "qlxbox/link/USBPortM.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "tests/support/FakeD2xx.h"
#include "tests/support/ScriptedMessageBoxes.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <optional>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace testsupport {

// What the box latches from one frame, decoded as the box does it: data shifted in on
// clock rising edges while select is 0, latched when select returns to 1.
struct DecodedFrame {
    int ig = -1;  // option index the range lines select
    int id = -1;
    std::optional<int> code;
};

inline DecodedFrame DecodeFrame(const std::vector<std::uint8_t>& bytes) {
    DecodedFrame out;
    bool select = true, clock = false;
    int word = 0, bits = 0;
    for (std::uint8_t b : bytes) {
        const int igField = b & 0x03, idField = (b >> 2) & 0x03;
        out.ig = igField == 3 ? 0 : igField == 2 ? 1 : igField == 1 ? 2 : -1;
        out.id = idField == 3 ? 0 : idField == 2 ? 1 : idField == 1 ? 2 : -1;
        const bool s = b & 0x10, c = b & 0x40, d = b & 0x20;
        if (!s && c && !clock) {
            word = ((word << 1) | (d ? 1 : 0)) & 0xFFF;
            ++bits;
        }
        if (s && !select && bits == 12) out.code = word;
        if (s && !select) bits = 0, word = 0;
        select = s;
        clock = c;
    }
    return out;
}

class CommandRoad : public ::testing::Test {
protected:
    void SetUp() override {
        qlxbox::core::gSettings = {};
        qlxbox::core::gProtection = {};
        // NoWait unless a test waits on purpose: with the timer held a wait never ends.
        qlxbox::core::gGate = {qlxbox::core::False, 0, qlxbox::core::DdeNoWait};
        qlxbox::core::gFrame = {};
        qlxbox::link::ClearSentRecord();
        qlxbox::core::gLink = {};
        qlxbox::core::gLink.Handle = reinterpret_cast<FT_HANDLE>(fake.handle);
        qlxbox::commands::gPump.TickActive = 0;
        qlxbox::commands::gPump.PumpStopped = 0;
        qlxbox::commands::gPump.PumpWindow = nullptr;
        qlxbox::commands::StartCommandPump();
        window = qlxbox::windows::gWindows.Main.data();
        ASSERT_NE(window, nullptr);
        HoldTimer();
    }

    void TearDown() override {
        qlxbox::commands::StopCommandPump();
        delete qlxbox::windows::gWindows.Main.data();
        qlxbox::core::gGate = {};
    }

    // Ticks come only from the test while the timer is held.
    void HoldTimer() { window->TmrCallBack->stop(); }
    void RunTimer() { window->TmrCallBack->start(); }
    void WaitModeWithTimer() {
        qlxbox::core::gGate.DdeMode = qlxbox::core::DdeWait;
        RunTimer();
    }

    FakeD2xx fake;
    ScriptedMessageBoxes boxes;
    qlxbox::windows::QLXBoxF* window = nullptr;
};

}  // namespace testsupport
