// The window "Current System Information": ten facts about this computer, queried anew
// every time it paints, and one button that unloads it.
#pragma once

#include "qlxbox/windows/SysinfoM.h"

#include <QPoint>
#include <QWidget>
#include <vector>

class QFontMetrics;
class QPushButton;

namespace qlxbox::windows {

// Where each printed text starts (its baseline), as the window prints its report.
struct PrintedText {
    QPoint At;
    QString Text;
};
std::vector<PrintedText> PrintReport(const SysInfoLines& lines, const QFontMetrics& metrics);

class SysInfoF : public QWidget {
    Q_OBJECT
public:
    explicit SysInfoF(QWidget* parent = nullptr);

    QPushButton* Command1 = nullptr;

    void Command1_Click();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace qlxbox::windows
