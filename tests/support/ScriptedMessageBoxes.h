// Answers modal message boxes from a script and records every box that was asked for.
#pragma once

#include "platform/desktop/MessageBox.h"

#include <deque>
#include <functional>
#include <vector>

namespace testsupport {

class ScriptedMessageBoxes final : public platform::MessageBoxService {
public:
    ScriptedMessageBoxes();            // installs itself
    ~ScriptedMessageBoxes() override;  // restores the real boxes

    // Next answers, in order. A box with no scripted answer fails the test and gets Ok/Ignore.
    void answer(platform::MsgAnswer a) { answers_.push_back(a); }
    // Runs while the box is "open", before it is answered: code that the user's event
    // loop would run meanwhile.
    void whileOpen(std::function<void()> action) { whileOpen_ = std::move(action); }

    platform::MsgAnswer show(const platform::MessageBoxRequest& request) override;
    // A modeless box needs no answer; it is only recorded, in `shown` and in `notified`.
    void notify(const platform::MessageBoxRequest& request) override;

    std::vector<platform::MessageBoxRequest> shown;
    std::vector<platform::MessageBoxRequest> notified;

private:
    std::deque<platform::MsgAnswer> answers_;
    std::function<void()> whileOpen_;
};

}  // namespace testsupport
