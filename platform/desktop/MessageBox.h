// Modal message boxes through one seam, so tests answer them from a script.
#pragma once

#include <QString>

namespace platform {

enum class MsgButtons { Ok, AbortRetryIgnore, StartCancel };
enum class MsgIcon { None, Information, Error };
enum class MsgAnswer { Ok, Abort, Retry, Ignore, Start, Cancel };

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
    // Shows an OK box and returns at once; the caller does not wait for the user. By
    // default it is shown modally and its answer dropped.
    virtual void notify(const MessageBoxRequest& request) { show(request); }
};

MsgAnswer ShowMessageBox(const MessageBoxRequest& request);
// For a report that must not hold up its caller (the box of a failure found deep inside
// other work): nothing waits for it to be answered.
void ShowMessageBoxModeless(const MessageBoxRequest& request);

// Told of every answered modal box, after the answer; nullptr for none.
void SetMessageBoxAnswerObserver(void (*observer)(const MessageBoxRequest& request, MsgAnswer answer));

// nullptr restores the real, Qt-drawn message box.
void SetMessageBoxService(MessageBoxService* service);

}  // namespace platform
