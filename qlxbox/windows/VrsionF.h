// The About window: the program's title, release date, author, year notice and icon on a
// small panel without a title bar, always in the middle of the screen.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace qlxbox::windows {

class VrsionF : public QWidget {
    Q_OBJECT
public:
    explicit VrsionF(QWidget* parent = nullptr);

    QWidget* Client = nullptr;  // the area inside the dialog border; controls sit on it
    QLabel* VrsionLbl = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Picture1 = nullptr;
    QPushButton* Ok = nullptr;

    void Ok_Click();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace qlxbox::windows
