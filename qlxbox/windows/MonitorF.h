// The monitor "QLXBox - Monitor": what the box is being told, live. A plot of the drain
// voltage over the last 1, 10 or 60 seconds with both ranges as step traces beneath it,
// and beside it the last frame as the box decoded it. It observes the frames on the wire
// only while it is shown.
#pragma once

#include "qlxbox/windows/MonitorM.h"

#include <QWidget>
#include <vector>

class QCloseEvent;
class QComboBox;
class QHideEvent;
class QLabel;
class QShowEvent;
class QTimer;

namespace qlxbox::windows {

// The plot: min/max decimated, one column per pixel.
class MonitorPlot final : public QWidget {
    Q_OBJECT
public:
    MonitorPlot(const MonitorModel& model, QWidget* parent);

    std::int64_t SpanMilliseconds = 10000;
    // The columns of the last paint, oldest first.
    const std::vector<MonitorColumn>& ShownColumns() const { return columns_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const MonitorModel& model_;
    std::vector<MonitorColumn> columns_;
};

class MonitorF final : public QWidget {
    Q_OBJECT
public:
    explicit MonitorF(QWidget* parent = nullptr);
    ~MonitorF() override;

    static constexpr int RefreshMilliseconds = 50;
    static const std::int64_t Spans[3];

    MonitorModel& Model() { return model_; }

    MonitorPlot* Plot = nullptr;
    QComboBox* SpanChoice = nullptr;
    QLabel* FrameBytes = nullptr;
    QLabel* CodeText = nullptr;
    QLabel* VoltsText = nullptr;
    QLabel* IgText = nullptr;
    QLabel* IdText = nullptr;
    QLabel* RateText = nullptr;
    QLabel* StatusText = nullptr;
    QLabel* AgeText = nullptr;
    QLabel* MismatchMark = nullptr;
    QTimer* RefreshTimer = nullptr;

    // Brings the read-outs and the plot up to date.
    void Refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    MonitorModel model_;
};

}  // namespace qlxbox::windows
