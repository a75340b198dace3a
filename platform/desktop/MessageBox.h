// Modal message boxes through one seam, so tests answer them from a script.
#pragma once

#include <QString>

namespace platform {

enum class MsgButtons { Ok, AbortRetryIgnore };
enum class MsgIcon { None, Information, Error };
enum class MsgAnswer { Ok, Abort, Retry, Ignore };

struct MessageBoxRequest {
    QString text;
    QString title;
    MsgButtons buttons = MsgButtons::Ok;
    MsgIcon icon = MsgIcon::None;
    MsgAnswer defaultAnswer = MsgAnswer::Ok;
};

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    // Shows the box modally (events keep flowing) and returns the user's answer.
    virtual MsgAnswer show(const MessageBoxRequest& request) = 0;
};

MsgAnswer ShowMessageBox(const MessageBoxRequest& request);

// nullptr restores the real, Qt-drawn message box.
void SetMessageBoxService(MessageBoxService* service);

}  // namespace platform
