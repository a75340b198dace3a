/*
 * Shows the state that the frames on the wire leave the box in, as a scrolling plot with text
 * read-outs beside it. While the window is visible, its MonitorModel is attached as a frame
 * observer and gathers the data; a 50 ms timer calls Refresh, which updates the model's rates,
 * rewrites the labels and schedules a repaint. The plot holds a reference to that same model and
 * asks it for one summary column per pixel on each paint. Hiding the window stops both the
 * observing and the timer, but the model keeps what it has recorded.
 */
#include "qlxbox/windows/MonitorF.h"

#include "platform/desktop/DesignFonts.h"
#include "platform/desktop/EventWait.h"
#include "platform/desktop/ProgramIcon.h"
#include "platform/desktop/Twips.h"
#include "platform/desktop/WindowState.h"
#include "qlxbox/core/Numbers.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "wire/BoxLines.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <algorithm>

namespace qlxbox::windows {

using core::FormatFixed;
using link::AttachFrameObserver;
using link::DetachFrameObserver;

namespace {

constexpr double ClientWidthTwips = 11400;
constexpr double ClientHeightTwips = 5400;
constexpr int BytesPerLine = 9;
constexpr int CodeTop = 4095;

const QColor PlotBack(252, 252, 248);
const QColor GridColour(215, 215, 205);
const QColor VoltsColour(20, 70, 170);
const QColor RangeColour(40, 110, 50);
const QColor MarkColour(220, 0, 0);

// Bytes are separated by a space, except that each ninth one starts a new line: 27 bytes give
// three lines of nine. An empty frame gives an empty string.
QString HexText(const MonitorModel& m) {
    QString text;
    for (int i = 0; i < m.LastCount(); ++i) {
        if (i) text += i % BytesPerLine ? QLatin1Char(' ') : QLatin1Char('\n');
        text += QStringLiteral("%1").arg(m.LastBytes()[static_cast<std::size_t>(i)], 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

QString Seconds(std::int64_t ms) { return FormatFixed(static_cast<double>(ms) / 1000.0, 1) + QStringLiteral(" s"); }

// One step trace across the columns: each column a vertical stroke over its extremes,
// joined to the stroke before it so that a jump reads as a step.
template <typename Extremes>
void StepTrace(QPainter& p, const std::vector<MonitorColumn>& columns, int left, Extremes extremes) {
    // The extremes callback returns false for a column without a value. That breaks the trace, and
    // the next stroke is then not joined across the gap.
    bool previous = false;
    double prevLow = 0, prevHigh = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        double low = 0, high = 0;
        if (!extremes(columns[i], low, high)) {
            previous = false;
            continue;
        }
        // y grows downwards: low is the larger y.
        double top = high, bottom = low;
        // Stretches the stroke just far enough to touch the previous one. With the previous column
        // flat at y 100 and this one flat at y 40, the stroke runs from 40 to 100; if the previous
        // one spanned 90 to 100, it runs from 40 to 90.
        if (previous) {
            top = std::min(top, prevLow);
            bottom = std::max(bottom, prevHigh);
        }
        const double x = left + static_cast<double>(i) + 0.5;
        // A constant value would give a line of zero length, so a stroke is at least half a pixel
        // long. The 0.5 in x centres it on its pixel column.
        p.drawLine(QPointF(x, top), QPointF(x, std::max(bottom, top + 0.5)));
        previous = true;
        // The column's own extremes are kept, not the stretched stroke. Otherwise a step up
        // followed by a step down would join at the old level and leave a gap.
        prevLow = low;
        prevHigh = high;
    }
}

}  // namespace

// Indexed by the position in SpanChoice, so the order must match the items added there.
const std::int64_t MonitorF::Spans[3] = {1000, 10000, 60000};

MonitorPlot::MonitorPlot(const MonitorModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("Plot"));
    setMinimumSize(240, 160);
    // Qt no longer clears the background for this widget, so paintEvent has to cover the whole
    // rectangle itself, which its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void MonitorPlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), PlotBack);
    const QFontMetrics fm = p.fontMetrics();
    const int axis = fm.horizontalAdvance(QStringLiteral("+5 V")) + 8;
    const int bottomAxis = fm.height() + 4;
    const int plotWidth = std::max(1, width() - axis - 6);
    // The height is split into the volts area and two range strips, with two gaps of 6 pixels. For
    // usable 210, strip is 30 and voltsHeight 138, and the Id strip ends at 216, which is the top
    // margin of 6 plus 210. The lower limits of 60 and 18 leave the volts area at least 12 pixels.
    const int usable = std::max(60, height() - bottomAxis - 6);
    const int strip = std::max(18, usable / 7);
    const int voltsTop = 6;
    const int voltsHeight = usable - 2 * strip - 12;
    const int igTop = voltsTop + voltsHeight + 6;
    const int idTop = igTop + strip + 6;

    // The vector's size tells the model how many columns to make. The time must come from the same
    // clock that stamps the frames, or the span would miss them.
    columns_.resize(static_cast<std::size_t>(plotWidth));
    model_.Columns(platform::CurrentEventWaiter().nowMilliseconds(), SpanMilliseconds, columns_);

    // Code 4095 falls on voltsTop and code 0 on the last pixel row of the volts area, since the
    // scale uses voltsHeight - 1. rangeY works likewise: in a strip 22 pixels high, options 2, 1,
    // 0 and -1 lie 0, 7, 14 and 21 pixels below its top.
    const auto codeY = [&](int code) { return voltsTop + (CodeTop - code) * (voltsHeight - 1.0) / CodeTop; };
    // Option 2, the largest range, on top; no line set at the bottom.
    const auto rangeY = [&](int top, int option) { return top + (2 - std::clamp(option, -1, 2)) * (strip - 1.0) / 3; };

    p.setPen(GridColour);
    for (const double volts : {-5.0, -2.5, 0.0, 2.5, 5.0}) {
        const double y = codeY(static_cast<int>(volts / qlxwire::VoltsPerCount + qlxwire::MidScaleCode));
        p.drawLine(QPointF(axis, y), QPointF(axis + plotWidth, y));
    }
    for (int tenth = 0; tenth <= 10; ++tenth) {
        const double x = axis + plotWidth * tenth / 10.0;
        p.drawLine(QPointF(x, voltsTop), QPointF(x, idTop + strip));
    }
    p.drawRect(axis, igTop, plotWidth, strip);
    p.drawRect(axis, idTop, plotWidth, strip);

    p.setPen(palette().color(QPalette::WindowText));
    const auto label = [&](double y, const QString& text) {
        p.drawText(QRectF(0, y - fm.height() / 2.0, axis - 4, fm.height()), Qt::AlignRight | Qt::AlignVCenter, text);
    };
    label(codeY(4048), QStringLiteral("+5 V"));
    label(codeY(qlxwire::MidScaleCode), QStringLiteral("0"));
    label(codeY(48), QStringLiteral("-5 V"));
    label(igTop + strip / 2.0, QStringLiteral("Ig"));
    label(idTop + strip / 2.0, QStringLiteral("Id"));
    const int textTop = idTop + strip + 2;
    p.drawText(QRect(axis, textTop, plotWidth, fm.height()), Qt::AlignLeft,
               QStringLiteral("-") + Seconds(SpanMilliseconds));
    p.drawText(QRect(axis, textTop, plotWidth, fm.height()), Qt::AlignRight, QStringLiteral("now"));

    // The red marks go under the traces so that a trace stays readable through them.
    p.setPen(Qt::NoPen);
    // One column is a single pixel wide and easily overlooked, so a mismatch is widened to a
    // translucent stripe of 3 pixels with a solid cap of 5 by 6 at the top.
    QColor band = MarkColour;
    band.setAlpha(90);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (!columns_[i].Mismatch) continue;
        p.fillRect(QRectF(axis + static_cast<double>(i) - 1, voltsTop, 3, voltsHeight), band);
        p.fillRect(QRectF(axis + static_cast<double>(i) - 2, voltsTop, 5, 6), MarkColour);
    }

    // Between frames the box holds what the last one set, so the traces hold it too.
    p.setPen(QPen(VoltsColour, 1));
    // Carried from column to column, which relies on StepTrace going from left to right. Columns
    // without frames repeat this code; while it is -1, nothing is drawn, which also covers frames
    // that set ranges before any code was latched.
    int heldCode = -1;
    StepTrace(p, columns_, axis, [&](const MonitorColumn& c, double& low, double& high) {
        if (c.Frames > 0 && c.HasCode) {
            low = codeY(c.MinCode);
            high = codeY(c.MaxCode);
            heldCode = c.LastCode;
            return true;
        }
        if (c.Held) heldCode = c.LastCode;
        if (heldCode < 0) return false;
        low = high = codeY(heldCode);
        return true;
    });
    p.setPen(QPen(RangeColour, 1));
    for (const bool ig : {true, false}) {
        const int top = ig ? igTop : idTop;
        // A separate flag is needed here because -1 is a range worth drawing, at the bottom of the
        // strip, and so cannot also stand for "nothing known yet".
        bool seen = false;
        int held = 0;
        StepTrace(p, columns_, axis, [&](const MonitorColumn& c, double& low, double& high) {
            if (c.Frames > 0) {
                low = rangeY(top, ig ? c.MinIg : c.MinId);
                high = rangeY(top, ig ? c.MaxIg : c.MaxId);
                held = ig ? c.LastIg : c.LastId;
                seen = true;
                return true;
            }
            if (c.Held) {
                held = ig ? c.LastIg : c.LastId;
                seen = true;
            }
            if (!seen) return false;
            low = high = rangeY(top, held);
            return true;
        });
    }
}

MonitorF::MonitorF(QWidget* parent)
    : QWidget(parent,
              // Like the documentation window: out of the task bar, sizeable, no minimize
              // or maximize buttons (it follows the main window's minimize).
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("MonitorF"));
    // No minimize button: nothing would bring it back from there.
    platform::KeepUnminimized(*this);
    setWindowTitle(QStringLiteral("QLXBox - Monitor"));
    setWindowIcon(platform::ProgramIcon());
    setFont(platform::SansFont(8.25, false));

    Plot = new MonitorPlot(model_, this);
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel"));
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    const QFont fixed = platform::MonoFont(8.25, false);
    int row = 0;
    const auto add = [&](const char* name, const QString& caption, bool monospace = false) {
        auto* value = new QLabel(QStringLiteral("-"), panel);
        value->setObjectName(QString::fromLatin1(name));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (monospace) value->setFont(fixed);
        grid->addWidget(new QLabel(caption, panel), row, 0, Qt::AlignTop);
        grid->addWidget(value, row, 1, Qt::AlignTop);
        ++row;
        return value;
    };
    SpanChoice = new QComboBox(panel);
    SpanChoice->setObjectName(QStringLiteral("SpanChoice"));
    SpanChoice->addItems({QStringLiteral("1 s"), QStringLiteral("10 s"), QStringLiteral("60 s")});
    // Index 1 is 10 s, matching the plot's initial SpanMilliseconds. The signal is connected
    // further down, so this selection does not run the handler.
    SpanChoice->setCurrentIndex(1);
    grid->addWidget(new QLabel(QStringLiteral("&Span"), panel), row, 0);
    static_cast<QLabel*>(grid->itemAtPosition(row, 0)->widget())->setBuddy(SpanChoice);
    grid->addWidget(SpanChoice, row, 1);
    ++row;
    FrameBytes = add("FrameBytes", QStringLiteral("Frame"), true);
    CodeText = add("CodeText", QStringLiteral("Code"));
    VoltsText = add("VoltsText", QStringLiteral("Volts"));
    IgText = add("IgText", QStringLiteral("Ranges"));
    IdText = add("IdText", QString());
    RateText = add("RateText", QStringLiteral("Frames/s"));
    StatusText = add("StatusText", QStringLiteral("Status"));
    AgeText = add("AgeText", QStringLiteral("Last frame"));
    MismatchMark = new QLabel(panel);
    MismatchMark->setObjectName(QStringLiteral("MismatchMark"));
    MismatchMark->setWordWrap(true);
    MismatchMark->setStyleSheet(
        QStringLiteral("QLabel { background: #dc0000; color: white; font-weight: bold; padding: 3px; }"));
    MismatchMark->hide();
    grid->addWidget(MismatchMark, row++, 0, 1, 2);
    // The empty row after the last one takes up spare height, keeping the read-outs together at
    // the top.
    grid->setRowStretch(row, 1);
    // Reserves room for a full line of nine bytes from the start, so that the first frame does not
    // widen the panel and shrink the plot.
    grid->setColumnMinimumWidth(1, QFontMetrics(fixed).horizontalAdvance(QStringLiteral("00 ")) * BytesPerLine);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(Plot, 1);
    layout->addWidget(panel, 0);

    connect(SpanChoice, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        Plot->SpanMilliseconds = Spans[std::clamp(index, 0, 2)];
        Plot->update();
    });
    // Created stopped; showEvent starts it and hideEvent stops it.
    RefreshTimer = new QTimer(this);
    RefreshTimer->setInterval(RefreshMilliseconds);
    connect(RefreshTimer, &QTimer::timeout, this, &MonitorF::Refresh);

    resize(platform::TwipsToPixelsX(ClientWidthTwips), platform::TwipsToPixelsY(ClientHeightTwips));
}

// The observer refers to model_, a member that dies right after this body. The detaching cannot be
// left to hideEvent, as virtual calls made from the base destructor no longer reach this class.
MonitorF::~MonitorF() { DetachFrameObserver(model_); }

// The model is refreshed first so that the rate shown below is current. Until a first frame
// arrives, the frame read-outs keep the dash set at construction, while the rate is written
// regardless.
void MonitorF::Refresh() {
    const std::int64_t now = platform::CurrentEventWaiter().nowMilliseconds();
    model_.Refresh(now);
    const MonitorModel& m = model_;
    if (m.Frames() > 0) {
        FrameBytes->setText(HexText(m));
        // A negative code means that the converter has not latched one. Otherwise the code appears
        // in decimal and as three hex digits, 2048 as "2048 (0x800)"; the digits are formatted
        // separately so that upper-casing them leaves the "x" alone.
        CodeText->setText(m.Code() < 0
                              ? QStringLiteral("none latched")
                              : QStringLiteral("%1 (0x%2)")
                                    .arg(m.Code())
                                    .arg(QStringLiteral("%1").arg(m.Code(), 3, 16, QLatin1Char('0')).toUpper()));
        VoltsText->setText(m.Code() < 0 ? QStringLiteral("-")
                                        : FormatFixed(qlxwire::CodeVolts(m.Code()), 4) + QStringLiteral(" V"));
        IgText->setText(QString::fromUtf8(IgRangeText(m.Ig())));
        IdText->setText(QString::fromUtf8(IdRangeText(m.Id())));
        StatusText->setText(
            QStringLiteral("%1 (%2 of %3 bytes)").arg(m.LastStatus()).arg(m.LastWritten()).arg(m.LastCount()));
        AgeText->setText(Seconds(std::max<std::int64_t>(0, now - m.LastFrameMilliseconds())) + QStringLiteral(" ago"));
    }
    RateText->setText(QString::number(m.FramesPerSecond(), 'f', 0));
    // Once shown, the mark stays: nothing here hides it again, so a single bad frame remains
    // visible after its red stripe has scrolled out of the plot.
    if (m.Mismatches() > 0) {
        MismatchMark->setText(QStringLiteral("%1 frame(s) left the box on a code the encoder did not mean; last: "
                                             "box %2, meant %3")
                                  .arg(m.Mismatches())
                                  .arg(m.MismatchCode())
                                  .arg(m.MismatchIntended()));
        MismatchMark->show();
    }
    Plot->update();
}

// Observing begins before the first Refresh, and that direct call fills the window at once instead
// of one timer interval later.
void MonitorF::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    AttachFrameObserver(model_);
    RefreshTimer->start();
    Refresh();
}

void MonitorF::hideEvent(QHideEvent* event) {
    // Hidden, the monitor costs the wire nothing.
    DetachFrameObserver(model_);
    RefreshTimer->stop();
    QWidget::hideEvent(event);
}

void MonitorF::closeEvent(QCloseEvent* event) { HideOnUserClose(*this, *event); }

QWidget& LoadMonitorF() {
    return BuildOnFirstUse(gWindows.Monitor, [] { return new MonitorF; });
}

}  // namespace qlxbox::windows
