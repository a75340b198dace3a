/*
 * Shows each request as a Qt message box, modally with an answer or modelessly without one. The
 * free functions go through Service(), which looks up the installed replacement at each call and
 * falls back to the Qt box. A modal answer passes the observer on its way back to the caller; a
 * modeless box reports to nobody. The replacement and the observer are process-wide, and the
 * replacement stays its installer's property: it must outlive its use here.
 */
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
        // With a single button there is nothing to tell apart, so closing the box also counts as
        // Ok.
        if (request.buttons == MsgButtons::Ok) {
            box.setStandardButtons(QMessageBox::Ok);
            box.exec();
            return MsgAnswer::Ok;
        }
        if (request.buttons == MsgButtons::StartCancel) {
            QPushButton* start = box.addButton(QStringLiteral("&Start"), QMessageBox::AcceptRole);
            QPushButton* cancel = box.addButton(QMessageBox::Cancel);
            // Any default other than Start, the request's own initial Ok included, puts the
            // default on Cancel, so a stray Enter starts nothing.
            box.setDefaultButton(request.defaultAnswer == MsgAnswer::Start ? start : cancel);
            box.setEscapeButton(cancel);
            box.exec();
            // Only a click on Start starts; Escape and the close box come back as Cancel.
            return box.clickedButton() == start ? MsgAnswer::Start : MsgAnswer::Cancel;
        }
        // One role for all three keeps them in this order on every platform; with no
        // escape button, Escape and the close box answer nothing.
        QPushButton* abort = box.addButton(QStringLiteral("&Abort"), QMessageBox::ActionRole);
        QPushButton* retry = box.addButton(QStringLiteral("&Retry"), QMessageBox::ActionRole);
        QPushButton* ignore = box.addButton(QStringLiteral("&Ignore"), QMessageBox::ActionRole);
        switch (request.defaultAnswer) {
        case MsgAnswer::Retry: box.setDefaultButton(retry); break;
        case MsgAnswer::Ignore: box.setDefaultButton(ignore); break;
        // Takes in Abort and also the answers that have no button here, such as the request's
        // initial Ok.
        default: box.setDefaultButton(abort); break;
        }
        box.setEscapeButton(static_cast<QAbstractButton*>(nullptr));
        box.setWindowFlag(Qt::WindowCloseButtonHint, false);
        // exec() can also end without a click on one of the three, for instance when the box is
        // closed from code. It is then shown again, so the caller gets a real choice.
        for (;;) {
            box.exec();
            if (box.clickedButton() == abort) return MsgAnswer::Abort;
            if (box.clickedButton() == retry) return MsgAnswer::Retry;
            if (box.clickedButton() == ignore) return MsgAnswer::Ignore;
        }
    }

    void notify(const MessageBoxRequest& request) override {
        auto* box = new QMessageBox;
        // The box outlives this call and nobody keeps a pointer to it, so it deletes itself when
        // closed.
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

// Returns a reference to the pointer itself, so that SetMessageBoxService can assign through it.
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
    // Runs after the box has closed but before the caller has the answer, so a slow observer
    // delays the caller.
    if (gAnswerObserver) gAnswerObserver(request, answer);
    return answer;
}

void ShowMessageBoxModeless(const MessageBoxRequest& request) { Service().notify(request); }

void SetMessageBoxAnswerObserver(void (*observer)(const MessageBoxRequest& request, MsgAnswer answer)) {
    gAnswerObserver = observer;
}

}  // namespace platform
