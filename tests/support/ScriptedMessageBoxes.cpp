/*
 * Answers modal boxes from a queue and logs each request before anything else happens, so a box is
 * on record even when no answer was scripted.
 */
#include "tests/support/ScriptedMessageBoxes.h"

#include <gtest/gtest.h>

namespace testsupport {

ScriptedMessageBoxes::ScriptedMessageBoxes() { platform::SetMessageBoxService(this); }
ScriptedMessageBoxes::~ScriptedMessageBoxes() { platform::SetMessageBoxService(nullptr); }

platform::MsgAnswer ScriptedMessageBoxes::show(const platform::MessageBoxRequest& request) {
    shown.push_back(request);
    if (whileOpen_) {
        // Cleared before it runs, so a box opened by the action does not run it again. That inner
        // box takes the next answer first.
        auto action = std::move(whileOpen_);
        whileOpen_ = nullptr;
        action();
    }
    if (answers_.empty()) {
        ADD_FAILURE() << "unexpected message box: " << request.title.toStdString() << ": "
                      << request.text.toStdString();
        return request.buttons == platform::MsgButtons::Ok ? platform::MsgAnswer::Ok : platform::MsgAnswer::Ignore;
    }
    const platform::MsgAnswer a = answers_.front();
    answers_.pop_front();
    return a;
}

void ScriptedMessageBoxes::notify(const platform::MessageBoxRequest& request) {
    shown.push_back(request);
    notified.push_back(request);
}

}  // namespace testsupport
