// What the fuzzed modules call outside the sources a fuzz target compiles: the USB port,
// which records what it is asked to send and says it took all of it, the communication log, which writes nothing,
// and the message boxes, answered by the target.
#pragma once

#include "platform/desktop/MessageBox.h"

#include <QStringList>
#include <cstdint>
#include <vector>

namespace fuzz {

// Every frame the pump sent, bytes as given.
inline std::vector<std::vector<std::uint8_t>> gSentFrames;

class RecordingMessageBoxes final : public platform::MessageBoxService {
public:
    explicit RecordingMessageBoxes(platform::MsgAnswer answer) : answer_(answer) {
        platform::SetMessageBoxService(this);
    }
    ~RecordingMessageBoxes() override { platform::SetMessageBoxService(nullptr); }
    platform::MsgAnswer show(const platform::MessageBoxRequest& request) override {
        titles.append(request.title);
        return answer_;
    }
    QStringList titles;

private:
    platform::MsgAnswer answer_;
};

}  // namespace fuzz
