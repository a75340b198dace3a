#include "qlxbox/measure/MeasureM.h"

#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/commands/BoxRunsM.h"
#include "qlxbox/commands/CommandLogM.h"
#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/link/FrameTapM.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace qlxbox {

namespace {

class Measuring : public QObject {
public:
    using QObject::QObject;
    CommandRoad road;
    Measurement measurement{road};
    // What the meters were made from.
    std::optional<MeterSettings> madeFrom;
    std::shared_ptr<platform::Meter> idMeter;
    std::shared_ptr<platform::Meter> igMeter;
};

QPointer<Measuring>& TheMeasuring() {
    static QPointer<Measuring> measuring;
    return measuring;
}

Measuring& Service() {
    if (!TheMeasuring()) TheMeasuring() = new Measuring(QCoreApplication::instance());
    return *TheMeasuring();
}

bool SameMeters(const MeterSettings& a, const MeterSettings& b) {
    return a.IdMeter == b.IdMeter && a.IgMeter == b.IgMeter && a.TimeoutMs == b.TimeoutMs &&
           a.SetupCommands == b.SetupCommands;
}

std::shared_ptr<platform::Meter> MeterAt(const QString& address, const platform::MeterOptions& options) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) return nullptr;
    return platform::MakeMeter(trimmed.toStdString(), options);
}

}  // namespace

bool CommandRoad::Idle() {
    // A sweep holds the gate between its points without a command pending; its own
    // frames are sent before it reads.
    if ((gGate.Busy != False && !SweepHoldsBox()) || gGate.PendingCode != 0) return false;
    if (gExerciserRunning && gExerciserRunning()) return false;
    if (!gLink.Handle) return true;
    FT_DWORD rx = 0, tx = 0, events = 0;
    try {
        // A chip that cannot say whether its queue drained is not idle.
        if (D2xx().GetStatus(gLink.Handle, &rx, &tx, &events) != 0) return false;
    } catch (const RunTimeError&) {
        return false;
    }
    return tx == 0;
}

int CommandRoad::RangeInForce(Amplifier amplifier) {
    const FrameSettings sent = LastSentSettings();
    return amplifier == Amplifier::Id ? sent.IdRange : sent.IgRange;
}

bool CommandRoad::SubmitRange(Amplifier amplifier, int option) {
    const bool gateFree = gGate.Busy == False;
    const QString text =
        QString::fromLatin1(AmplifierName(amplifier)) + QStringLiteral("Range = ") + QString::number(option);
    const Submission submission = SubmitParameterCommand(text, {CommandSource::Measure, 0});
    return gateFree && submission.Stopped.isEmpty();
}

bool CommandRoad::MayChangeRanges() { return !SweepHoldsBox(); }

MeasureSettings MeasureSettingsOf(const MeterSettings& settings) {
    MeasureSettings out;
    out.readCommand =
        settings.ReadCommand.trimmed().isEmpty() ? out.readCommand : settings.ReadCommand.trimmed().toStdString();
    out.timeoutMs = settings.TimeoutMs;
    out.fullScaleVolts = settings.FullScale;
    out.settleMs = settings.SettleMs;
    out.average = std::max(1, settings.Average);
    out.autorange = settings.Autorange;
    return out;
}

platform::MeterOptions MeterOptionsOf(const MeterSettings& settings) {
    platform::MeterOptions options;
    options.timeoutMs = settings.TimeoutMs;
    for (const QString& command : settings.SetupCommands.split(QLatin1Char(';'))) {
        const QString trimmed = command.trimmed();
        if (!trimmed.isEmpty()) options.setupCommands.push_back(trimmed.toStdString());
    }
    return options;
}

Measurement& ProgramMeasurement() { return Service().measurement; }

void ApplyMeterSettings() {
    Measuring& service = Service();
    const MeterSettings& settings = gMeterSettings;
    service.measurement.SetSettings(MeasureSettingsOf(settings));
    if (service.madeFrom && SameMeters(*service.madeFrom, settings)) return;
    const platform::MeterOptions options = MeterOptionsOf(settings);
    service.idMeter = MeterAt(settings.IdMeter, options);
    service.igMeter = MeterAt(settings.IgMeter, options);
    service.measurement.SetMeters(service.idMeter, service.igMeter);
    service.madeFrom = settings;
}

std::shared_ptr<platform::Meter> ProgramMeter(Amplifier amplifier) {
    return amplifier == Amplifier::Id ? Service().idMeter : Service().igMeter;
}

std::optional<MeasureWhat> MeasureQuery(QByteArrayView line) {
    const auto trimmed = [](QByteArrayView text) {
        while (!text.isEmpty() && text.front() == ' ') text = text.sliced(1);
        while (!text.isEmpty() && text.back() == ' ') text.chop(1);
        return text;
    };
    line = trimmed(line);
    if (!line.endsWith('?')) return std::nullopt;
    const QByteArrayView keyword = trimmed(line.chopped(1));
    const auto is = [&](const char* name) { return keyword.compare(QByteArrayView(name), Qt::CaseInsensitive) == 0; };
    if (is("MEASURE")) return MeasureWhat::Both;
    if (is("ID")) return MeasureWhat::Id;
    if (is("IG")) return MeasureWhat::Ig;
    return std::nullopt;
}

bool TakeMeasureQuery(const QByteArray& line, CommandOrigin (*origin)(), const DeferredReply& reply) {
    const std::optional<MeasureWhat> what = MeasureQuery(line);
    if (!what) return false;
    ProgramMeasurement().Measure(
        *what, [what = *what, text = QString::fromUtf8(line), from = origin(), reply](const MeasureResult& result) {
            std::string answer;
            if (!result.ok) answer = FormatMeasureError(result.error);
            else if (what == MeasureWhat::Both) answer = FormatMeasureAnswer(result);
            else answer = FormatAmplifierAnswer(what == MeasureWhat::Id ? Amplifier::Id : Amplifier::Ig, result);
            const QString answerLine = QString::fromStdString(answer);
            LogQuery(from, text, answerLine);
            reply(answerLine);
        });
    return true;
}

}  // namespace qlxbox
