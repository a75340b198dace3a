// The documentation window "Documentation": an HTML view with Back, Forward and Home.
#pragma once

#include <QMainWindow>

class QAction;
class QCloseEvent;
class QTextBrowser;

namespace qlxbox::windows {

class HelpF : public QMainWindow {
    Q_OBJECT
public:
    explicit HelpF(QWidget* parent = nullptr);

    QTextBrowser* HelpBrowser = nullptr;
    QAction* Menu_Back = nullptr;
    QAction* Menu_Forward = nullptr;
    QAction* Menu_Home = nullptr;

    void Menu_Back_Click();
    void Menu_Forward_Click();
    void Menu_Home_Click();

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace qlxbox::windows
