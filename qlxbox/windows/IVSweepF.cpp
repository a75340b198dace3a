/*
 * Lets the user set up, run, watch and save a drain-voltage sweep. The controls are read into a
 * setup that goes into the global record at each valid change; Start hands it with the meters to
 * the sweep engine, whose two callbacks then drive the window: a point refreshes status, plot and
 * progress, and the end completes the file header and unlocks the controls. One drawing routine
 * serves the screen, PNG and PDF. The data file is built from the header begun at the start and
 * the engine's own setup and points.
 */
#include "qlxbox/windows/IVSweepF.h"

#include "platform/desktop/DesignFonts.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/ProgramIcon.h"
#include "platform/desktop/Twips.h"
#include "platform/desktop/WindowState.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/PrivateFile.h"
#include "platform/files/UserFolders.h"
#include "platform/meter/Meter.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/windows/ProgramWindows.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace qlxbox::windows {

using core::gLink;
using core::gSweepSetup;
using core::SweepSetup;
using link::DriverInUse;
using measure::AmplifierResult;
using measure::Sweep;
using measure::SweepCsvHeader;
using measure::SweepCsvText;
using measure::SweepEnd;
using measure::SweepInstrument;
using measure::SweepMeters;
using measure::SweepPoint;

namespace {

constexpr double ClientWidthTwips = 13500;
constexpr double ClientHeightTwips = 8400;
constexpr int PictureWidth = 1600;
constexpr int PictureHeight = 1000;
constexpr int TickLength = 4;

const QColor PlotBack(252, 252, 248);
const QColor GridColour(215, 215, 205);
const QColor OverColour(220, 0, 0);
// Curve colours, told apart also in grey print.
const QColor CurveColours[] = {QColor(20, 70, 170), QColor(200, 90, 0),  QColor(40, 130, 50), QColor(150, 30, 150),
                               QColor(0, 140, 150), QColor(120, 90, 40), QColor(90, 90, 90)};

const QString Title = QStringLiteral("QLXBox - I-V Sweep");

// The colours repeat once they run out: with seven of them, index 7 gets the colour of index 0
// again.
QColor CurveColour(std::size_t index) { return CurveColours[index % (sizeof CurveColours / sizeof CurveColours[0])]; }

// Where a value lies along its axis: 0 at the minimum, 1 at the maximum. On a logarithmic axis
// from 1e-9 to 1e-3, the value 1e-6 gives (-6 + 9) / (-3 + 9) = 0.5. The axis must have different
// ends, and a logarithmic one needs its ends and the value above zero; nothing is checked here.
double Fraction(const PlotAxis& axis, double v) {
    if (axis.log) return (std::log10(v) - std::log10(axis.min)) / (std::log10(axis.max) - std::log10(axis.min));
    return (v - axis.min) / (axis.max - axis.min);
}

// This text becomes the header's ending when a sweep is over. The switch has no default, so a
// compiler can point out an enumerator added later; the empty text after it serves only a value
// outside the enumeration.
QString EndingText(const Sweep& sweep) {
    switch (sweep.End()) {
    case SweepEnd::Finished: return QStringLiteral("finished");
    case SweepEnd::Stopped: return QStringLiteral("stopped");
    case SweepEnd::Failed: return QStringLiteral("failed: ") + QString::fromStdString(sweep.Error());
    case SweepEnd::Closed: return QStringLiteral("ended by closing QLXBox");
    case SweepEnd::None: return QStringLiteral("running");
    }
    return {};
}

// Gives "Id -" for an amplifier without a reading, and for one over range on range 3 "Id over
// range (IdRange 3)". The number in amperes is left out when over range.
QString RangeText(const AmplifierResult& r, const char* name) {
    if (!r.present) return QString::fromLatin1(name) + QStringLiteral(" -");
    const QString value = r.over ? QStringLiteral("over range") : SiText(r.amperes, QStringLiteral("A"));
    return QString::fromLatin1(name) + QLatin1Char(' ') + value + QStringLiteral(" (") + QString::fromLatin1(name) +
           QStringLiteral("Range ") + QString::number(r.range) + QLatin1Char(')');
}

QDoubleSpinBox* VoltsBox(QWidget* parent, const char* name) {
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(-5.0, 5.0);
    box->setDecimals(3);
    box->setSingleStep(0.05);
    box->setSuffix(QStringLiteral(" V"));
    // A point whatever the locale, as every number the program writes.
    box->setLocale(QLocale::c());
    return box;
}

}  // namespace

SweepPlot::SweepPlot(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Plot"));
    setMinimumSize(360, 240);
    // Qt then no longer clears the background before a repaint, so Draw has to cover the whole
    // rectangle itself, which its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Only asks for a repaint; several models set before the event loop runs again lead to one
// painting, of the last model.
void SweepPlot::SetModel(SweepPlotModel model) {
    model_ = std::move(model);
    update();
}

void SweepPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Draw(painter, rect());
}

// Lays everything out from the given rectangle and the painter's font, not from the widget's size,
// so that the same code can fill a window, an image or a page. A caller changes the size of labels
// and margins by setting the painter's font first.
void SweepPlot::Draw(QPainter& p, const QRect& rect) const {
    p.fillRect(rect, PlotBack);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QFontMetrics metrics(p.font());
    const int text = metrics.height();
    // A fixed sample text sets the room for labels, so the plot area does not jump sideways while
    // the values change during a sweep.
    const int labelWidth = metrics.horizontalAdvance(QStringLiteral("-888.88 mA")) + TickLength * 2;
    // With a text height of 16 and a label width of 80 the margins are 96 at the left, 16 at the
    // top, 52 at the bottom (tick labels, the axis title and a free line) and 16 at the right, or
    // 96 there when the Ig axis needs labels too.
    const QRect area =
        rect.adjusted(labelWidth + text, text, -(model_.showIg ? labelWidth + text : text), -(text * 3 + TickLength));
    // Too small to draw in: only the background is left, and nothing below has to cope with an
    // area of no or negative size.
    if (area.width() < 20 || area.height() < 20) return;

    // The vertical mapping is turned over because a painter's y grows downwards: fraction 0 lies
    // on the bottom edge and 1 on the top edge.
    const auto xAt = [&](double v) { return area.left() + Fraction(model_.x, v) * area.width(); };
    const auto yAt = [&](const PlotAxis& axis, double v) { return area.bottom() - Fraction(axis, v) * area.height(); };

    // Grid, ticks and their labels.
    p.setPen(QPen(GridColour, 0));
    for (double t : model_.x.ticks) p.drawLine(QPointF(xAt(t), area.top()), QPointF(xAt(t), area.bottom()));
    for (double t : model_.y.ticks)
        p.drawLine(QPointF(area.left(), yAt(model_.y, t)), QPointF(area.right(), yAt(model_.y, t)));
    p.setPen(QPen(palette().color(QPalette::WindowText), 0));
    p.drawRect(area);
    for (double t : model_.x.ticks) {
        const QString label = SiText(t, QStringLiteral("V"));
        p.drawText(QRectF(xAt(t) - labelWidth / 2.0, area.bottom() + TickLength, labelWidth, text), Qt::AlignCenter,
                   label);
    }
    for (double t : model_.y.ticks) {
        p.drawText(QRectF(rect.left(), yAt(model_.y, t) - text / 2.0, labelWidth + text - TickLength, text),
                   Qt::AlignRight | Qt::AlignVCenter, SiText(t, QStringLiteral("A")));
    }
    // The right axis gets labels but no grid lines; the horizontal lines belong to the left axis,
    // and a second set at other heights would be hard to tell from them.
    if (model_.showIg) {
        for (double t : model_.y2.ticks) {
            p.drawText(QRectF(area.right() + TickLength, yAt(model_.y2, t) - text / 2.0, labelWidth, text),
                       Qt::AlignLeft | Qt::AlignVCenter, SiText(t, QStringLiteral("A")));
        }
    }
    p.drawText(QRectF(area.left(), area.bottom() + TickLength + text, area.width(), text), Qt::AlignCenter,
               QStringLiteral("Vd (V)"));
    // The origin moves to the middle of the title and the axes are turned there, so the text box
    // is centred on zero and its width is the plot's height. The restore matters: without it the
    // curves would be drawn turned as well.
    p.save();
    p.translate(rect.left() + text / 2.0, area.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-area.height() / 2.0, -text / 2.0, area.height(), text), Qt::AlignCenter,
               model_.y.log ? QStringLiteral("|Id| (A)") : QStringLiteral("Id (A)"));
    p.restore();
    if (model_.showIg) {
        p.save();
        p.translate(rect.right() - text / 2.0, area.center().y());
        p.rotate(90);
        p.drawText(QRectF(-area.height() / 2.0, -text / 2.0, area.height(), text), Qt::AlignCenter,
                   model_.y2.log ? QStringLiteral("|Ig| (A), dashed") : QStringLiteral("Ig (A), dashed"));
        p.restore();
    }

    // The curves: a line through the values, a dot on each; over range a red triangle
    // on the edge, which the line does not pass through.
    p.setClipRect(area.adjusted(-6, -6, 6, 6));
    // Goes through the marks twice, first for the line and then for the symbols, so that the dots
    // lie on top of it. A mark that is not a value closes the stretch, and the next value starts a
    // new one: value, value, over, value gives one line segment and a single dot after the gap.
    const auto drawMarks = [&](const std::vector<PlotMark>& marks, const PlotAxis& axis, const QColor& colour,
                               Qt::PenStyle style) {
        QPainterPath line;
        bool open = false;
        for (const PlotMark& m : marks) {
            const QPointF at(xAt(m.x), yAt(axis, m.y));
            if (m.kind != PlotMarkKind::Value) {
                open = false;
                continue;
            }
            if (open) line.lineTo(at);
            else line.moveTo(at);
            open = true;
        }
        p.setPen(QPen(colour, 1.5, style));
        // A path is filled with the current brush as well as outlined; with no brush the space
        // under a bent curve stays empty.
        p.setBrush(Qt::NoBrush);
        p.drawPath(line);
        p.setBrush(colour);
        for (const PlotMark& m : marks) {
            const QPointF at(xAt(m.x), yAt(axis, m.y));
            if (m.kind == PlotMarkKind::Value) {
                p.setPen(Qt::NoPen);
                p.drawEllipse(at, 2.5, 2.5);
                continue;
            }
            // The tip lies on the mark's position and the base 8 pixels further into the plot.
            // With the tip at y = 100, a mark at the top has its base at 108 and points up, one at
            // the bottom has it at 92 and points down.
            const double d = m.kind == PlotMarkKind::OverTop ? 1 : -1;
            QPolygonF mark;
            mark << at << QPointF(at.x() - 5, at.y() + 8 * d) << QPointF(at.x() + 5, at.y() + 8 * d);
            p.setPen(QPen(OverColour, 1));
            p.setBrush(OverColour);
            p.drawPolygon(mark);
            // The next value's dot needs the curve's colour again after the red triangle.
            p.setBrush(colour);
        }
    };
    // Id and Ig of one curve share its colour and are told apart by line style and axis. The
    // legend below uses the same index, so both have to count the curves alike.
    for (std::size_t c = 0; c < model_.curves.size(); ++c) {
        drawMarks(model_.curves[c].id, model_.y, CurveColour(c), Qt::SolidLine);
        if (model_.showIg) drawMarks(model_.curves[c].ig, model_.y2, CurveColour(c), Qt::DashLine);
    }
    p.setClipping(false);

    // The legend, top left inside the plot.
    int row = 0;
    const int legendWidth = [&] {
        int widest = metrics.horizontalAdvance(QStringLiteral("over range"));
        for (const PlotCurve& c : model_.curves) widest = std::max(widest, metrics.horizontalAdvance(c.label));
        return widest + 30;
    }();
    const int rows = static_cast<int>(model_.curves.size()) + 1;
    const QRect legend(area.left() + 8, area.top() + 8, legendWidth + 8, rows * text + 8);
    p.setPen(QPen(GridColour, 0));
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawRect(legend);
    // Runs one step past the last curve for the "over range" row: two curves give three rows. In
    // that extra step c is no valid index, so the curve's label may be read only when "over" is
    // false.
    for (std::size_t c = 0; c <= model_.curves.size(); ++c, ++row) {
        const int y = legend.top() + 4 + row * text + text / 2;
        const bool over = c == model_.curves.size();
        const QColor colour = over ? OverColour : CurveColour(c);
        p.setPen(QPen(colour, 1.5));
        p.setBrush(colour);
        if (over) {
            QPolygonF mark;
            mark << QPointF(legend.left() + 14, y - 4) << QPointF(legend.left() + 9, y + 4)
                 << QPointF(legend.left() + 19, y + 4);
            p.drawPolygon(mark);
        } else {
            p.drawLine(legend.left() + 4, y, legend.left() + 24, y);
        }
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRect(legend.left() + 30, y - text / 2, legendWidth, text), Qt::AlignLeft | Qt::AlignVCenter,
                   over ? QStringLiteral("over range") : model_.curves[c].label);
    }
}

// Builds the controls first, then fills them from the record, and connects the change handlers and
// the engine's callbacks last.
IVSweepF::IVSweepF(QWidget* parent)
    : QWidget(parent,
              // Like the monitor: sizeable, out of the task bar, no minimize button (it
              // follows the main window's minimize).
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowCloseButtonHint),
      sweep_(std::make_unique<Sweep>(road_)) {
    setObjectName(QStringLiteral("IVSweepF"));
    platform::KeepUnminimized(*this);
    setWindowTitle(Title);
    setWindowIcon(platform::ProgramIcon());
    setFont(platform::SansFont(8.25, false));

    auto* settings = new QWidget(this);
    settings->setObjectName(QStringLiteral("Settings"));
    auto* column = new QVBoxLayout(settings);
    column->setContentsMargins(0, 0, 0, 0);

    auto* vd = new QGroupBox(QStringLiteral("Drain voltage"), settings);
    auto* vdForm = new QFormLayout(vd);
    VdStart = VoltsBox(vd, "VdStart");
    VdStop = VoltsBox(vd, "VdStop");
    VdStep = VoltsBox(vd, "VdStep");
    // Replaces the range that VoltsBox gave: the step is a size without a sign, and the widest
    // span, from -5 V to 5 V, is 10 V.
    VdStep->setRange(0.0, 10.0);
    VdStep->setSingleStep(0.01);
    VdStep->setToolTip(QStringLiteral("Its size; it steps from start towards stop"));
    ThereAndBack = new QCheckBox(QStringLiteral("&There and back"), vd);
    ThereAndBack->setObjectName(QStringLiteral("ThereAndBack"));
    SettleMs = new QSpinBox(vd);
    SettleMs->setObjectName(QStringLiteral("SettleMs"));
    SettleMs->setRange(0, 60000);
    SettleMs->setSuffix(QStringLiteral(" ms"));
    Average = new QSpinBox(vd);
    Average->setObjectName(QStringLiteral("Average"));
    Average->setRange(1, 1000);
    Autorange = new QCheckBox(QStringLiteral("A&uto-ranging"), vd);
    Autorange->setObjectName(QStringLiteral("Autorange"));
    vdForm->addRow(QStringLiteral("St&art"), VdStart);
    vdForm->addRow(QStringLiteral("St&op"), VdStop);
    vdForm->addRow(QStringLiteral("St&ep"), VdStep);
    vdForm->addRow(ThereAndBack);
    vdForm->addRow(QStringLiteral("Settle ti&me"), SettleMs);
    vdForm->addRow(QStringLiteral("Readings avera&ged"), Average);
    vdForm->addRow(Autorange);
    column->addWidget(vd);

    auto* outer = new QGroupBox(QStringLiteral("Outer source (optional)"), settings);
    auto* outerForm = new QFormLayout(outer);
    // The placeholder is only a grey example in an empty field; it is not part of the field's
    // text, so an untouched address still counts as no outer source.
    const auto line = [outer](const char* name, const char* placeholder) {
        auto* edit = new QLineEdit(outer);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setPlaceholderText(QString::fromLatin1(placeholder));
        return edit;
    };
    OuterAddress = line("OuterAddress", "TCPIP::host::5025::SOCKET");
    OuterCommand = line("OuterCommand", "VOLT {value}");
    OuterValues = line("OuterValues", "2; 3; 4");
    OuterStart = line("OuterStart", "OUTP ON");
    OuterEnd = line("OuterEnd", "VOLT 0; OUTP OFF");
    outerForm->addRow(QStringLiteral("Add&ress"), OuterAddress);
    outerForm->addRow(QStringLiteral("Comma&nd"), OuterCommand);
    outerForm->addRow(QStringLiteral("&Values"), OuterValues);
    outerForm->addRow(QStringLiteral("At its start"), OuterStart);
    outerForm->addRow(QStringLiteral("At its end"), OuterEnd);
    column->addWidget(outer);

    auto* plotBox = new QGroupBox(QStringLiteral("Plot"), settings);
    auto* plotColumn = new QVBoxLayout(plotBox);
    PlotLog = new QCheckBox(QStringLiteral("&Logarithmic |I|"), plotBox);
    PlotLog->setObjectName(QStringLiteral("PlotLog"));
    PlotIg = new QCheckBox(QStringLiteral("Show &Ig"), plotBox);
    PlotIg->setObjectName(QStringLiteral("PlotIg"));
    plotColumn->addWidget(PlotLog);
    plotColumn->addWidget(PlotIg);
    column->addWidget(plotBox);
    column->addStretch(1);

    Plot = new SweepPlot(this);
    StartBtn = new QPushButton(QStringLiteral("&Start"), this);
    StartBtn->setObjectName(QStringLiteral("StartBtn"));
    StopBtn = new QPushButton(QStringLiteral("Sto&p"), this);
    StopBtn->setObjectName(QStringLiteral("StopBtn"));
    SaveDataBtn = new QPushButton(QStringLiteral("Save &Data..."), this);
    SaveDataBtn->setObjectName(QStringLiteral("SaveDataBtn"));
    SavePictureBtn = new QPushButton(QStringLiteral("Save Pi&cture..."), this);
    SavePictureBtn->setObjectName(QStringLiteral("SavePictureBtn"));
    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    // A range of 0 to 0 would make Qt show a moving busy bar, so the empty bar counts to 1.
    Progress->setRange(0, 1);
    Progress->setValue(0);
    Progress->setFormat(QStringLiteral("%v of %m points"));
    TimeLeft = new QLabel(this);
    TimeLeft->setObjectName(QStringLiteral("TimeLeft"));
    StatusLine = new QLabel(QStringLiteral("Ready."), this);
    StatusLine->setObjectName(QStringLiteral("StatusLine"));
    StatusLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    StatusLine->setWordWrap(true);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {StartBtn, StopBtn, SaveDataBtn, SavePictureBtn}) buttons->addWidget(b);
    buttons->addWidget(Progress, 1);
    buttons->addWidget(TimeLeft);
    auto* right = new QVBoxLayout;
    right->addWidget(Plot, 1);
    right->addLayout(buttons);
    right->addWidget(StatusLine);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(settings, 0);
    layout->addLayout(right, 1);

    // Ticks once a second to keep the time left moving between two points that are far apart;
    // ShowRunning starts and stops it.
    clock_ = new QTimer(this);
    clock_->setInterval(1000);
    connect(clock_, &QTimer::timeout, this, &IVSweepF::ShowProgress);

    // The order counts: Replot reads the plot's check boxes, so the record has to be shown before
    // it. The handlers are connected after this, so filling the controls here writes nothing back.
    ShowSetup(gSweepSetup);
    ShowRunning(false);
    Replot();

    // Every change goes into the record at once, so that the configuration saves what is
    // shown even when no sweep ran.
    const auto keep = [this] {
        // While ShowSetup fills the controls one after another, each of them signals a change;
        // taking the setup then would mix new values with those not yet replaced, and overwrite
        // the record with it.
        if (showing_) return;
        SweepSetup setup;
        QString why;
        // A list of outer values that is only half typed may not parse. The record then keeps the
        // last setup that did, and changes to other fields wait until the list parses again.
        if (TakeSetup(setup, why)) gSweepSetup = setup;
    };
    for (QDoubleSpinBox* box : {VdStart, VdStop, VdStep})
        connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), this, keep);
    for (QSpinBox* box : {SettleMs, Average}) connect(box, qOverload<int>(&QSpinBox::valueChanged), this, keep);
    for (QCheckBox* box : {ThereAndBack, Autorange}) connect(box, &QCheckBox::toggled, this, keep);
    for (QLineEdit* edit : {OuterAddress, OuterCommand, OuterValues, OuterStart, OuterEnd})
        connect(edit, &QLineEdit::textChanged, this, keep);
    for (QCheckBox* box : {PlotLog, PlotIg}) {
        // The record comes first because Replot takes its setup from there as long as no sweep has
        // been run.
        connect(box, &QCheckBox::toggled, this, [this, keep] {
            keep();
            Replot();
        });
    }
    connect(StartBtn, &QPushButton::clicked, this, &IVSweepF::StartBtn_Click);
    connect(StopBtn, &QPushButton::clicked, this, &IVSweepF::StopBtn_Click);
    connect(SaveDataBtn, &QPushButton::clicked, this, &IVSweepF::SaveData_Click);
    connect(SavePictureBtn, &QPushButton::clicked, this, &IVSweepF::SavePicture_Click);

    sweep_->OnPoint = [this](const SweepPoint& point) { PointRead(point); };
    sweep_->OnEnd = [this] { Ended(); };
    resize(platform::TwipsToPixelsX(ClientWidthTwips), platform::TwipsToPixelsY(ClientHeightTwips));
}

IVSweepF::~IVSweepF() {
    // The engine's callbacks reach into this window.
    sweep_->OnPoint = nullptr;
    // Members are destroyed after this body, so both callbacks have to be gone before the engine
    // itself goes.
    sweep_->OnEnd = nullptr;
}

// Fills the controls from a setup. The flag is up for the whole filling, since the setters emit
// the same signals as a change by the user.
void IVSweepF::ShowSetup(const SweepSetup& s) {
    showing_ = true;
    VdStart->setValue(s.VdStart);
    VdStop->setValue(s.VdStop);
    // The box holds only the size, so a stored step of -0.05 is shown as 0.05 and goes back into
    // the record without its sign at the next change.
    VdStep->setValue(std::fabs(s.VdStep));
    ThereAndBack->setChecked(s.ThereAndBack);
    SettleMs->setValue(s.SettleMs);
    Average->setValue(s.Average);
    Autorange->setChecked(s.Autorange);
    OuterAddress->setText(QString::fromStdString(s.OuterAddress));
    OuterCommand->setText(QString::fromStdString(s.OuterCommand));
    OuterValues->setText(ValueListText(s.OuterValues));
    OuterStart->setText(CommandListText(s.OuterStartCommands));
    OuterEnd->setText(CommandListText(s.OuterEndCommands));
    PlotLog->setChecked(s.PlotLog);
    PlotIg->setChecked(s.PlotIg);
    showing_ = false;
}

// Reads the controls into s. Only the list of outer values can fail here; s is then filled in
// part, with the commands and plot options not yet taken, so a caller must drop it when the answer
// is false. Whether the values make a sweep that can run is left to the engine's Start.
bool IVSweepF::TakeSetup(SweepSetup& s, QString& why) const {
    s.VdStart = VdStart->value();
    s.VdStop = VdStop->value();
    s.VdStep = VdStep->value();
    s.ThereAndBack = ThereAndBack->isChecked();
    s.SettleMs = SettleMs->value();
    s.Average = Average->value();
    s.Autorange = Autorange->isChecked();
    // Trimmed, so that an address of nothing but spaces counts as empty and no outer source is
    // made for it.
    s.OuterAddress = OuterAddress->text().trimmed().toStdString();
    s.OuterCommand = OuterCommand->text().trimmed().toStdString();
    if (!ParseValueList(OuterValues->text(), s.OuterValues)) {
        why = QStringLiteral("The outer values \"") + OuterValues->text() +
              QStringLiteral("\" are not numbers separated by \";\".");
        return false;
    }
    s.OuterStartCommands = ParseCommandList(OuterStart->text());
    s.OuterEndCommands = ParseCommandList(OuterEnd->text());
    s.PlotLog = PlotLog->isChecked();
    s.PlotIg = PlotIg->isChecked();
    return true;
}

// Puts the text on the status line, and for an error also into a box that does not wait for its
// answer.
void IVSweepF::Tell(const QString& text, bool error) {
    StatusLine->setText(text);
    if (!error) return;
    platform::MessageBoxRequest box;
    box.title = Title;
    box.text = text;
    box.icon = platform::MsgIcon::Error;
    box.buttons = platform::MsgButtons::Ok;
    // A sweep that ends on its own holds up nothing while the box is shown.
    platform::ShowMessageBoxModeless(box);
}

// Both ways to fail, a setup that cannot be read and a start that the engine refuses, leave their
// reason in "why" and meet at the message below; only a started sweep returns before it.
void IVSweepF::StartBtn_Click() {
    if (sweep_->Running()) return;
    SweepSetup setup;
    QString why;
    if (TakeSetup(setup, why)) {
        gSweepSetup = setup;
        // Calling an empty std::function would throw, so without a connected source of meters the
        // sweep is handed an empty set.
        const SweepMeters meters = gSweepMeters ? gSweepMeters() : SweepMeters{};
        std::shared_ptr<platform::Meter> outer;
        if (!setup.OuterAddress.empty()) {
            // The outer source waits for an answer as long as the meters do.
            platform::MeterOptions options;
            options.timeoutMs = meters.Settings.timeoutMs;
            outer = platform::MakeMeter(setup.OuterAddress, options);
        }
        // The header is taken now: it says what the sweep was run with.
        header_ = {};
        // Qt writes a local time without its offset, so it is turned into one with a fixed offset
        // first: "14:00:00+02:00" instead of "14:00:00".
        header_.Date = QDateTime::currentDateTime()
                           .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                           .toString(Qt::ISODate)
                           .toStdString();
        header_.Version = "QLXBox " QLX_VERSION;
        header_.Serial = gLink.SerialNumber.toStdString();
        header_.Driver = DriverInUse().toStdString();
        // An empty answer means the sweep is running; any other text is the reason why not. Only a
        // sweep that runs clears the saved mark.
        const std::string started = sweep_->Start(setup, meters, outer);
        if (started.empty()) {
            saved_ = false;
            // Kept so that Ended can still ask these meters for their identity.
            meters_ = meters;
            for (const auto& [role, meter] : {std::pair<const char*, platform::Meter*>{"Id meter", meters.Id.get()},
                                              {"Ig meter", meters.Ig.get()}}) {
                // The identity stays empty until Ended fills it in. It finds the instrument by its
                // role, so the role texts here and there have to be the same.
                if (meter) header_.Instruments.push_back({role, meter->address(), {}});
            }
            if (outer) header_.Instruments.push_back({"outer source", setup.OuterAddress, {}});
            ShowRunning(true);
            Replot();
            ShowProgress();
            Tell(QStringLiteral("Sweeping: ") + QString::number(sweep_->TotalPoints()) + QStringLiteral(" points."),
                 false);
            return;
        }
        why = QStringLiteral("The sweep is not started: ") + QString::fromStdString(started) + QLatin1Char('.');
    }
    StatusLine->setText(why);
    platform::MessageBoxRequest box;
    box.title = Title;
    box.text = why;
    box.icon = platform::MsgIcon::Error;
    box.buttons = platform::MsgButtons::Ok;
    // Unlike the box in Tell this one is modal: it answers a click, and no sweep has been started
    // that it could hold up.
    platform::ShowMessageBox(box);
}

// The engine may end within Stop or only after the point under way. The second look at Running
// tells which, so the note is not added to the closing text of a sweep that is already over.
void IVSweepF::StopBtn_Click() {
    if (!sweep_->Running()) return;
    sweep_->Stop();
    if (sweep_->Running()) StatusLine->setText(StatusLine->text() + QStringLiteral(" Stopping after this point."));
}

// Called by the engine for each point it has read. The plot is built anew from all points so far,
// not extended by the new one.
void IVSweepF::PointRead(const SweepPoint& p) {
    StatusLine->setText(QStringLiteral("Point %1 of %2: Vd %3, %4, %5")
                            .arg(p.Index)
                            .arg(sweep_->TotalPoints())
                            .arg(SiText(p.VdSet, QStringLiteral("V")))
                            .arg(RangeText(p.Reading.id, "Id"))
                            .arg(RangeText(p.Reading.ig, "Ig")));
    Replot();
    ShowProgress();
}

// Called by the engine when a sweep is over, whatever the reason. Identities and ending go into
// the header before the save buttons are enabled, so that a file saved from then on carries them.
void IVSweepF::Ended() {
    // The instruments' answers to *IDN? are known once they were asked.
    for (SweepInstrument& i : header_.Instruments) {
        if (i.Role == "outer source") i.Identity = sweep_->OuterIdentity();
        else if (i.Role == "Id meter" && meters_.Id) i.Identity = meters_.Id->identity();
        else if (i.Role == "Ig meter" && meters_.Ig) i.Identity = meters_.Ig->identity();
    }
    header_.Ending = EndingText(*sweep_).toStdString();
    ShowRunning(false);
    ShowProgress();
    Replot();
    const QString points = QString::number(sweep_->Points().size()) + QStringLiteral(" of ") +
                           QString::number(sweep_->TotalPoints()) + QStringLiteral(" points");
    const QString restored = QStringLiteral("; Vd is back at ") +
                             SiText(sweep_->Before().VdVolts, QStringLiteral("V")) + QStringLiteral(", IgRange ") +
                             QString::number(sweep_->Before().IgRange) + QStringLiteral(", IdRange ") +
                             QString::number(sweep_->Before().IdRange) + QLatin1Char('.');
    // Only a failure raises a box; the other endings follow from something the user did or
    // expected and stay on the status line.
    switch (sweep_->End()) {
    case SweepEnd::Finished: Tell(QStringLiteral("Finished: ") + points + restored, false); break;
    case SweepEnd::Stopped: Tell(QStringLiteral("Stopped after ") + points + restored, false); break;
    case SweepEnd::Closed:
        StatusLine->setText(QStringLiteral("Ended by closing QLXBox after ") + points + restored);
        break;
    case SweepEnd::Failed:
        Tell(QStringLiteral("The sweep failed after ") + points + QStringLiteral(": ") +
                 QString::fromStdString(sweep_->Error()) + restored,
             true);
        break;
    case SweepEnd::None: break;
    }
}

// The two plot check boxes are left out of the list on purpose: they change only the drawing and
// stay usable during a sweep. Everything that makes up the setup is locked, so the controls keep
// showing what is being run.
void IVSweepF::ShowRunning(bool running) {
    StartBtn->setEnabled(!running);
    StopBtn->setEnabled(running);
    SaveDataBtn->setEnabled(!running);
    SavePictureBtn->setEnabled(!running);
    for (QWidget* w :
         std::initializer_list<QWidget*>{VdStart, VdStop, VdStep, ThereAndBack, SettleMs, Average, Autorange,
                                         OuterAddress, OuterCommand, OuterValues, OuterStart, OuterEnd})
        w->setEnabled(!running);
    if (running) clock_->start();
    else clock_->stop();
}

void IVSweepF::Replot() {
    // A sweep under way is drawn with what it runs with; otherwise with what is shown.
    SweepSetup setup = sweep_->TotalPoints() > 0 ? sweep_->Setup() : gSweepSetup;
    // The check boxes are passed on their own, beside the setup, so that switching them also
    // redraws a sweep that was started with other plot options.
    Plot->SetModel(BuildPlotModel(setup, sweep_->Points(), PlotLog->isChecked(), PlotIg->isChecked()));
}

void IVSweepF::ShowProgress() {
    // At least 1, for the same reason as in the constructor, when no sweep has been run yet.
    const int total = std::max(1, sweep_->TotalPoints());
    const int done = static_cast<int>(sweep_->Points().size());
    Progress->setRange(0, total);
    Progress->setValue(std::min(done, total));
    if (!sweep_->Running()) {
        TimeLeft->setText(sweep_->TotalPoints() > 0 ? DurationText(sweep_->ElapsedSeconds()) + QStringLiteral(" taken")
                                                    : QString());
        return;
    }
    // Without a point there is no average yet, and the division below would be by zero.
    if (done == 0) {
        TimeLeft->setText(QStringLiteral("time left -"));
        return;
    }
    // The time so far, settling and all, is spread over the points read: 10 of 40 points in 30 s
    // are 3 s each, so 30 more take 90 s.
    const double perPoint = sweep_->ElapsedSeconds() / done;
    TimeLeft->setText(QStringLiteral("time left ") + DurationText(perPoint * (sweep_->TotalPoints() - done)));
}

// Works on a copy of the header, so that the "running" put in for an unfinished sweep does not
// stay in the window's own one.
std::string IVSweepF::CsvText() const {
    SweepCsvHeader header = header_;
    if (sweep_->Running()) header.Ending = "running";
    return SweepCsvText(header, sweep_->Setup(), sweep_->Points());
}

// Answers with an empty text when the file is written, otherwise with the path and the reason. The
// points count as saved only after the commit, so a failed attempt leaves them to be written by
// EndForExit.
QString IVSweepF::SaveDataTo(const QString& path) {
    platform::AtomicFile file(path);
    if (!file.open() || !file.write(QByteArray::fromStdString(CsvText())) || !file.commit()) {
        // Taken before the discard, which may do file work of its own and change the error.
        const int error = file.error();
        file.discard();
        return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
    }
    saved_ = true;
    return {};
}

// The ending of the name chooses the format: ".pdf" in upper or lower case gives a PDF, and
// everything else a PNG, even "curve.jpg", because the format is named when the image is saved.
// The answer is empty on success, as for the data.
QString IVSweepF::SavePictureTo(const QString& path) {
    if (path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
        QPdfWriter writer(path);
        writer.setTitle(Title);
        writer.setCreator(QStringLiteral("QLXBox " QLX_VERSION));
        writer.setPageOrientation(QPageLayout::Landscape);
        writer.setResolution(150);
        QPainter painter;
        if (!painter.begin(&writer)) return path + QStringLiteral(": the PDF file cannot be written");
        // The painter's origin already lies inside the page margins, so only the size of the
        // printable area is used and the rectangle starts at 0, 0.
        Plot->Draw(painter, QRect(QPoint(0, 0), writer.pageLayout().paintRectPixels(writer.resolution()).size()));
        painter.end();
        return {};
    }
    QImage image(PictureWidth, PictureHeight, QImage::Format_RGB32);
    {
        // The block ends the painter before the image is saved. A new QImage holds no defined
        // pixels, which does no harm as Draw fills the whole rectangle.
        QPainter painter(&image);
        QFont font = painter.font();
        // Draw measures the font, so this also widens the margins and the legend to suit the
        // larger picture.
        font.setPixelSize(18);
        painter.setFont(font);
        Plot->Draw(painter, image.rect());
    }
    if (!image.save(path, "PNG")) return path + QStringLiteral(": the PNG file cannot be written");
    return {};
}

void IVSweepF::SaveData_Click() {
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save Data"), QString(), QStringLiteral("CSV files (*.csv)"),
                                     nullptr, QFileDialog::DontUseNativeDialog);
    // An empty path means the dialog was cancelled; the status line keeps its text.
    if (path.isEmpty()) return;
    const QString failed = SaveDataTo(path);
    Tell(failed.isEmpty() ? QStringLiteral("Data saved to ") + path : QStringLiteral("Not saved: ") + failed,
         !failed.isEmpty());
}

void IVSweepF::SavePicture_Click() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Picture"), QString(),
                                                      QStringLiteral("PNG pictures (*.png);;PDF files (*.pdf)"),
                                                      nullptr, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return;
    const QString failed = SavePictureTo(path);
    Tell(failed.isEmpty() ? QStringLiteral("Picture saved to ") + path : QStringLiteral("Not saved: ") + failed,
         !failed.isEmpty());
}

// Run at shut-down. A running sweep is ended first, so that the question whether the data is
// saved, and the text written, concern its final points and ending. Answers with the path of the
// file written, or with an empty text both when there was nothing to save and when saving failed;
// only the status line tells these apart.
QString IVSweepF::EndForExit() {
    if (sweep_->Running()) sweep_->EndNow();
    if (DataSaved()) return {};
    const QString state = platform::UserStateHome();
    if (state.isEmpty()) {
        StatusLine->setText(QStringLiteral("The points were not saved: no home folder is known."));
        return {};
    }
    const QString folder = state + QStringLiteral("/QLXBox/sweeps");
    // Milliseconds keep two files of the same second apart, and the time is written with hyphens
    // instead of colons.
    const QString name =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss-zzz")) + QStringLiteral(".csv");
    const QString failed = platform::WriteNewPrivateFile(state, folder, name, QByteArray::fromStdString(CsvText()));
    if (!failed.isEmpty()) {
        StatusLine->setText(QStringLiteral("The points were not saved: ") + failed);
        return {};
    }
    // Reached only when the file was written; both failures above return with the mark unchanged.
    saved_ = true;
    const QString path = folder + QLatin1Char('/') + name;
    StatusLine->setText(QStringLiteral("The points were saved to ") + path);
    return path;
}

// Nothing here stops the engine, so a sweep under way is not ended by the user's close.
void IVSweepF::closeEvent(QCloseEvent* event) { HideOnUserClose(*this, *event); }

// The window takes its first values from the global setup as it stands when it is built, so the
// configuration has to be loaded before the first use for its values to be shown.
QWidget& LoadIVSweepF() {
    return BuildOnFirstUse(gWindows.Sweep, [] { return new IVSweepF; });
}

}  // namespace qlxbox::windows
