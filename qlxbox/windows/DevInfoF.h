// The device report window "QLXBox - USB Device Information": one read-only, fixed-pitch
// text box that fills the window less a 120-twip margin. The user's close only hides it.
#pragma once

#include <QSize>
#include <QWidget>

class QPlainTextEdit;

namespace qlxbox::windows {

class DevInfoF : public QWidget {
    Q_OBJECT
public:
    explicit DevInfoF(QWidget* parent = nullptr);

    // Replaces the text box's text with a report whose lines end in CR LF (shown as lines).
    void ShowReport(const QString& report);

    QPlainTextEdit* txtboxDInfo = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void PlaceTextBox();
};

// Scans and puts the driver line and the report into DevInfoF's txtboxDInfo; a window not
// built yet shows it once it is.
void BuildDeviceReport();

}  // namespace qlxbox::windows
