#include "qlxbox/windows/QLXTestF.h"

#include "platform/desktop/DesignFonts.h"
#include "platform/desktop/FormColours.h"
#include "platform/desktop/MessageBox.h"
#include "platform/desktop/ProgramIcon.h"
#include "platform/desktop/Twips.h"
#include "platform/desktop/WindowState.h"
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/commands/BoxRunsM.h"
#include "qlxbox/core/Numbers.h"
#include "qlxbox/core/ProtectM.h"
#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FrameTapM.h"
#include "qlxbox/link/QLXPktM.h"
#include "qlxbox/link/USBPortM.h"
#include "qlxbox/windows/ExerciserLogM.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "wire/BoxLines.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cmath>

namespace qlxbox::windows {

using core::FormatFixed;
namespace ParameterCode = core::ParameterCode;
using commands::ApplyParameter;
using commands::CommandOutcome;
using commands::CommandSource;
using commands::gRuns;
using commands::LogCommand;
using core::gFrame;
using core::gProtection;
using core::gSettings;
using core::RunTimeError;
using core::VdLimitInForce;
using link::ConverterCodeOf;
using link::EncodeControlFrame;
using link::EncodedMeaningInBoxVolts;
using link::FrameOrigin;
using link::WriteFrame;

namespace {

constexpr double OptionLeft = 360;
constexpr double OptionTops[SweepCount] = {360, 840, 1320, 1800};
constexpr double OptionWidth = 1095;
constexpr double OptionHeight = 255;
constexpr double PictureLeft = 1560;
constexpr double PictureTop = 240;
constexpr double PictureWidth = 1575;
constexpr double PictureHeight = 1935;

// The tables swing between -SweepAmplitude and +SweepAmplitude volts; the ramps climb
// RampStep volts a sample, the full swing in half a table.
constexpr double SweepAmplitude = 5.0;
constexpr int HalfSweep = SweepLength / 2;
constexpr double RampStep = 0.02;
// The sine's period in samples and its 2 pi, as the tables have always been built, so
// that its frames stay the same.
constexpr double SinePeriodSamples = 1001.0;
constexpr double TwoPi = 6.28318;

// Each option's picture: two periods of its shape, each IconPeriodWidth twips wide, from
// these left edges, swinging IconAmplitude twips about the option's middle.
constexpr double IconPeriodLefts[] = {40.0, 790.0};
constexpr double IconPeriodWidth = 750.0;
constexpr double IconAmplitude = 150.0;
constexpr int SineIconPoints = 48;

const char* const Captions[SweepCount] = {"Square", "Sine", "Triangle", "Trapezoid"};

QLatin1String TableName(std::int32_t index) {
    return QLatin1String(Captions[static_cast<std::size_t>(index) % SweepCount]);
}

using platform::PlaceInTwips;

double BoxVolts(double volts, double dacZero) { return qlxwire::CodeVolts(ConverterCodeOf(volts, dacZero) & 0xFFF); }

// The checks before a run: a table beyond the drain-voltage limit is refused; one whose
// steps exceed the slew limit runs only when the user says so, since its frames are sent
// as they are.
bool MayStart(const SweepTable& table, std::int32_t index, const QString& title) {
    if (!VdLimitInForce() && gProtection.VdSlew <= 0) return true;
    platform::MessageBoxRequest box;
    box.title = title;
    double amplitude = 0;
    double step = 0;
    try {
        amplitude = TableAmplitude(table, gSettings.DacZero);
        step = TableLargestStep(table, gSettings.DacZero);
    } catch (const RunTimeError& e) {
        // A table that cannot be checked does not run.
        box.text = QStringLiteral("Run-Time Error ") + QString::number(e.Number) + QLatin1Char('\n') + e.Description;
        box.icon = platform::MsgIcon::Error;
        platform::ShowMessageBox(box);
        return false;
    }
    if (VdLimitInForce() && amplitude > gProtection.VdLimit) {
        box.text = QStringLiteral(
                       "The %1 table reaches %2 V, beyond the drain-voltage limit of %3 V.\n"
                       "The run is not started.")
                       .arg(TableName(index), FormatFixed(amplitude, 3), FormatFixed(gProtection.VdLimit, 3));
        box.icon = platform::MsgIcon::Error;
        platform::ShowMessageBox(box);
        return false;
    }
    if (gProtection.VdSlew <= 0 || step <= gProtection.VdSlew) return true;
    box.text = QStringLiteral(
                   "The %1 table steps the drain voltage by up to %2 V from one frame to the next, more "
                   "than the slew limit of %3 V.\nIts frames are sent as they are, without a ramp.")
                   .arg(TableName(index), FormatFixed(step, 3), FormatFixed(gProtection.VdSlew, 3));
    box.icon = platform::MsgIcon::Information;
    box.buttons = platform::MsgButtons::StartCancel;
    box.defaultAnswer = platform::MsgAnswer::Cancel;
    return platform::ShowMessageBox(box) == platform::MsgAnswer::Start;
}

}  // namespace

double TableAmplitude(const SweepTable& table, double dacZero) {
    double amplitude = 0;
    for (const double volts : table) amplitude = std::max(amplitude, std::fabs(BoxVolts(volts, dacZero)));
    return amplitude;
}

double TableLargestStep(const SweepTable& table, double dacZero) {
    double largest = 0;
    double previous = BoxVolts(table.back(), dacZero);
    for (const double volts : table) {
        const double now = BoxVolts(volts, dacZero);
        largest = std::max(largest, std::fabs(now - previous));
        previous = now;
    }
    return largest;
}

SweepTable BuildSweepTable(int index) {
    SweepTable t{};
    for (int k = 1; k <= SweepLength; ++k) {
        double v = 0;
        switch (index) {
        case 0: v = k <= HalfSweep ? -SweepAmplitude : SweepAmplitude; break;
        case 1: v = SweepAmplitude * std::sin(k / SinePeriodSamples * TwoPi); break;
        case 2: v = k <= HalfSweep ? k * RampStep - SweepAmplitude : SweepAmplitude - (k - HalfSweep) * RampStep; break;
        case 3: v = k * RampStep - SweepAmplitude; break;
        default: break;
        }
        t[static_cast<std::size_t>(k - 1)] = v;
    }
    return t;
}

std::vector<QPolygonF> IconPolylines(int index) {
    const double c = static_cast<float>(OptionTops[index] - PictureTop + OptionHeight / 2);
    std::vector<QPolygonF> periods;
    constexpr double w = IconPeriodWidth;
    constexpr double a = IconAmplitude;
    for (const double x0 : IconPeriodLefts) {
        QPolygonF p;
        switch (index) {
        case 0:
            p << QPointF(x0, c + a) << QPointF(x0 + w / 4, c + a) << QPointF(x0 + w / 4, c - a)
              << QPointF(x0 + w * 3 / 4, c - a) << QPointF(x0 + w * 3 / 4, c + a) << QPointF(x0 + w, c + a);
            break;
        case 1:
            for (int n = 0; n <= SineIconPoints; ++n)
                p << QPointF(x0 + w * n / SineIconPoints, c - a * std::sin(TwoPi * n / SineIconPoints));
            break;
        case 2:
            p << QPointF(x0, c) << QPointF(x0 + w / 4, c - a) << QPointF(x0 + w * 3 / 4, c + a) << QPointF(x0 + w, c);
            break;
        case 3:
            p << QPointF(x0, c - a / 2) << QPointF(x0 + w / 4, c - a) << QPointF(x0 + w / 4, c + a)
              << QPointF(x0 + w, c - a / 2);
            break;
        default: break;
        }
        periods.push_back(p);
    }
    return periods;
}

QLXTestF::QLXTestF(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("QLXTestF"));
    // No minimize button: nothing would bring it back from there.
    platform::KeepUnminimized(*this);
    setWindowTitle(QStringLiteral("QLXBox - Exercizer"));
    setWindowIcon(platform::ProgramIcon());
    platform::ApplyFormColours(*this);
    // The designer's default face, not bold, in the face the other windows draw in.
    setFont(platform::SansFont(8.25, false));
    setFixedSize(platform::TwipsToPixelsX(3615), platform::TwipsToPixelsY(3015));

    TestFrm = new QGroupBox(QStringLiteral("  Drain Voltage Exercizer  "), this);
    TestFrm->setObjectName(QStringLiteral("TestFrm"));
    PlaceInTwips(TestFrm, 120, 120, 3375, 2775);

    TestPicBox = new QLabel(TestFrm);
    TestPicBox->setObjectName(QStringLiteral("TestPicBox"));
    // Its background is the frame's own: the picture is drawn clear, so that where the
    // frame's top border runs behind the picture (fonts taller than the design's put it
    // there), the border stays whole.
    TestPicBox->setAutoFillBackground(false);
    PlaceInTwips(TestPicBox, PictureLeft, PictureTop, PictureWidth, PictureHeight);

    for (int i = 0; i < SweepCount; ++i) {
        const auto index = static_cast<std::size_t>(i);
        TstOpt[index] = new QRadioButton(QString::fromLatin1(Captions[i]), TestFrm);
        TstOpt[index]->setObjectName(QStringLiteral("TstOpt%1").arg(i));
        PlaceInTwips(TstOpt[index], OptionLeft, OptionTops[i], OptionWidth, OptionHeight);
        connect(TstOpt[index], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on) TstOpt_Click(i);
        });
    }
    StartBtn = new QPushButton(QStringLiteral("Start"), TestFrm);
    StartBtn->setObjectName(QStringLiteral("StartBtn"));
    PlaceInTwips(StartBtn, 600, 2280, 735, 255);
    StopBtn = new QPushButton(QStringLiteral("Stop"), TestFrm);
    StopBtn->setObjectName(QStringLiteral("StopBtn"));
    PlaceInTwips(StopBtn, 2040, 2280, 735, 255);
    connect(StartBtn, &QPushButton::clicked, this, &QLXTestF::StartBtn_Click);
    connect(StopBtn, &QPushButton::clicked, this, &QLXTestF::StopBtn_Click);

    setTabOrder(TstOpt[0], TstOpt[1]);
    setTabOrder(TstOpt[1], TstOpt[2]);
    setTabOrder(TstOpt[2], TstOpt[3]);
    setTabOrder(TstOpt[3], StartBtn);
    setTabOrder(StartBtn, StopBtn);

    // The picture keeps its drawing: the icons go into a pixmap that the label shows.
    const qreal ratio = devicePixelRatioF();
    QPixmap picture(TestPicBox->size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    TestPicBox->setPixmap(picture);
    for (int i = 0; i < SweepCount; ++i) {
        SweepTables[static_cast<std::size_t>(i)] = BuildSweepTable(i);
        DrawIcon(i);
    }
}

void QLXTestF::DrawIcon(int index) {
    QPixmap picture = TestPicBox->pixmap();
    {
        QPainter painter(&picture);
        painter.setPen(QPen(QApplication::palette().color(QPalette::WindowText), 0));
        painter.scale(platform::TwipsToPixelsX(PictureWidth) / PictureWidth,
                      platform::TwipsToPixelsY(PictureHeight) / PictureHeight);
        for (const QPolygonF& period : IconPolylines(index)) painter.drawPolyline(period);
    }
    TestPicBox->setPixmap(picture);
}

void QLXTestF::TstOpt_Click(int index) { SelectedTable = index; }

void QLXTestF::StopBtn_Click() { RunState = RunStates::StopRequested; }

namespace {

// The settings hold the user's drain voltage at every moment a handler can run: a sample
// stands in them only while its frame is encoded. So the pump's read-out, a query before
// any frame, the restore at the end of a run and the saved file never see a sample, and a
// command taken between two passes is what the run restores.
void EncodeSample(double volts) {
    const double commanded = gSettings.VdVolts;
    gSettings.VdVolts = volts;
    try {
        EncodeControlFrame();
    } catch (...) {
        gSettings.VdVolts = commanded;
        throw;
    }
    gSettings.VdVolts = commanded;
}

}  // namespace

void QLXTestF::PlayPass() {
    for (int k = 0; k < SweepLength; ++k) {
        EncodeSample(SweepTables.at(static_cast<std::size_t>(SelectedTable))[static_cast<std::size_t>(k)]);
        WriteFrame(FrameOrigin::Exerciser, gFrame.Buffer.data(), static_cast<std::uint32_t>(gFrame.Count),
                   EncodedMeaningInBoxVolts());
    }
}

void QLXTestF::StartBtn_Click() {
    if (gRuns.Sweep) {
        platform::MessageBoxRequest box;
        box.title = windowTitle();
        box.text = QStringLiteral("The exerciser is not started: a sweep is running.");
        box.icon = platform::MsgIcon::Error;
        box.buttons = platform::MsgButtons::Ok;
        platform::ShowMessageBox(box);
        return;
    }
    if (!MayStart(SweepTables.at(static_cast<std::size_t>(SelectedTable)), SelectedTable, windowTitle())) return;
    QPointer<QLXTestF> self(this);
    RunState = RunStates::Running;
    ++runsUnderWay_;
    gRuns.Exerciser = true;
    LogExerciserRun("start", TableName(SelectedTable));
    std::int64_t passes = 0;
    try {
        do {
            const QString table = TableName(SelectedTable);
            BeginExerciserPass();
            PlayPass();
            EndExerciserPass(++passes, table);
            // The only moment in a run when clicks, ticks and commands are handled.
            QCoreApplication::processEvents();
            if (!self) {
                gRuns.Exerciser = false;
                return;
            }
            if (runsUnderWay_ == 0) return;  // ended by EndRunNow, restored already
        } while (RunState == RunStates::Running);
        RunState = RunStates::Idle;
    } catch (const RunTimeError& e) {
        // The run cannot go on (no encoder result, no library): it ends as if stopped.
        EndExerciserPass(++passes, TableName(SelectedTable));
        RunState = RunStates::Idle;
        platform::MessageBoxRequest box;
        box.title = windowTitle();
        box.text = QStringLiteral("Run-Time Error ") + QString::number(e.Number) + QLatin1Char('\n') + e.Description;
        box.icon = platform::MsgIcon::Error;
        box.buttons = platform::MsgButtons::Ok;
        platform::ShowMessageBox(box);
    }
    --runsUnderWay_;
    gRuns.Exerciser = runsUnderWay_ > 0;
    LogExerciserRun("end", TableName(SelectedTable));
    RestoreUserVoltage();
}

void QLXTestF::RestoreUserVoltage() {
    // The settings already hold the user's voltage, exactly (the read-out shows two decimals).
    LogCommand({CommandSource::Exerciser},
               QStringLiteral("VdVolts = ") + QString::number(gSettings.VdVolts, 'g', QLocale::FloatingPointShortest),
               CommandOutcome::Applied);
    ApplyParameter(ParameterCode::VdVolts);
}

void QLXTestF::EndRunNow() {
    if (runsUnderWay_ == 0) return;
    runsUnderWay_ = 0;
    gRuns.Exerciser = false;
    RunState = RunStates::Idle;
    LogExerciserRun("end", TableName(SelectedTable));
    RestoreUserVoltage();
}

void QLXTestF::closeEvent(QCloseEvent* event) {
    RunState = RunStates::Idle;
    HideOnUserClose(*this, *event);
}

QWidget& LoadQLXTestF() {
    return BuildOnFirstUse(gWindows.Test, [] { return new QLXTestF; });
}

}  // namespace qlxbox::windows
