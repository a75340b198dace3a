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
        // One role for all three keeps them in this order on every platform; with no
        // escape button, Escape and the close box answer nothing.
        QPushButton* abort = box.addButton(QStringLiteral("&Abort"), QMessageBox::ActionRole);
        QPushButton* retry = box.addButton(QStringLiteral("&Retry"), QMessageBox::ActionRole);
        QPushButton* ignore = box.addButton(QStringLiteral("&Ignore"), QMessageBox::ActionRole);
        switch (request.defaultAnswer) {
        case MsgAnswer::Retry: box.setDefaultButton(retry); break;
        case MsgAnswer::Ignore: box.setDefaultButton(ignore); break;
        default: box.setDefaultButton(abort); break;
        }
        box.setEscapeButton(static_cast<QAbstractButton*>(nullptr));
        box.setWindowFlag(Qt::WindowCloseButtonHint, false);
        for (;;) {
            box.exec();
            if (box.clickedButton() == abort) return MsgAnswer::Abort;
            if (box.clickedButton() == retry) return MsgAnswer::Retry;
            if (box.clickedButton() == ignore) return MsgAnswer::Ignore;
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
