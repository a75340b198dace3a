#include "platform/desktop/MessageBox.h"

#include <QMessageBox>
#include <QPushButton>

namespace platform {

namespace {

class QtMessageBoxService final : public MessageBoxService {
public:
    MsgAnswer show(const MessageBoxRequest& request) override {
        QMessageBox box;
        box.setWindowTitle(request.title);
        box.setText(request.text);
        switch (request.icon) {
        case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
        case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
        case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
        }
        if (request.buttons == MsgButtons::Ok) {
            box.setStandardButtons(QMessageBox::Ok);
            box.exec();
            return MsgAnswer::Ok;
        }
        box.setStandardButtons(QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
        switch (request.defaultAnswer) {
        case MsgAnswer::Retry: box.setDefaultButton(QMessageBox::Retry); break;
        case MsgAnswer::Ignore: box.setDefaultButton(QMessageBox::Ignore); break;
        default: box.setDefaultButton(QMessageBox::Abort); break;
        }
        // Closing the box with Escape or its frame counts as the default answer.
        box.setEscapeButton(box.defaultButton());
        switch (box.exec()) {
        case QMessageBox::Retry: return MsgAnswer::Retry;
        case QMessageBox::Ignore: return MsgAnswer::Ignore;
        case QMessageBox::Abort: return MsgAnswer::Abort;
        default: return request.defaultAnswer;
        }
    }
};

MessageBoxService*& Installed() {
    static MessageBoxService* service = nullptr;
    return service;
}

}  // namespace

void SetMessageBoxService(MessageBoxService* service) { Installed() = service; }

MsgAnswer ShowMessageBox(const MessageBoxRequest& request) {
    if (Installed()) return Installed()->show(request);
    static QtMessageBoxService real;
    return real.show(request);
}

}  // namespace platform
