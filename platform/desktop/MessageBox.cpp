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

    void notify(const MessageBoxRequest& request) override {
        auto* box = new QMessageBox;
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowTitle(request.title);
        box->setText(request.text);
        box->setIcon(request.icon == MsgIcon::Error         ? QMessageBox::Critical
                     : request.icon == MsgIcon::Information ? QMessageBox::Information
                                                            : QMessageBox::NoIcon);
        box->setStandardButtons(QMessageBox::Ok);
        box->setModal(false);
        box->show();
    }
};

MessageBoxService*& Installed() {
    static MessageBoxService* service = nullptr;
    return service;
}

MessageBoxService& Service() {
    static QtMessageBoxService real;
    return Installed() ? *Installed() : real;
}

void (*gAnswerObserver)(const MessageBoxRequest&, MsgAnswer) = nullptr;

}  // namespace

void SetMessageBoxService(MessageBoxService* service) { Installed() = service; }

MsgAnswer ShowMessageBox(const MessageBoxRequest& request) {
    const MsgAnswer answer = Service().show(request);
    if (gAnswerObserver) gAnswerObserver(request, answer);
    return answer;
}

void ShowMessageBoxModeless(const MessageBoxRequest& request) { Service().notify(request); }

void SetMessageBoxAnswerObserver(void (*observer)(const MessageBoxRequest& request, MsgAnswer answer)) {
    gAnswerObserver = observer;
}

}  // namespace platform
