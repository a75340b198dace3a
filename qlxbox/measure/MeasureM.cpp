/*
 * Joins the measuring to the rest of the program: its settings, its command gate and the
 * endpoint's queries. One service object, made on first use, holds the command road, the
 * measurement that runs on it and the two meters. ApplyMeterSettings fills it from gMeterSettings;
 * until that has run there are no meters to read. A query line is matched to a kind, then either
 * queued as a measurement or answered by asking the meters who they are, and both ways reply later
 * from the event loop. Everything runs on callbacks, so what a reply needs is captured when the
 * request comes in.
 */
#include "qlxbox/measure/MeasureM.h"

#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/commands/BoxRunsM.h"
#include "qlxbox/commands/CommandLogM.h"
#include "qlxbox/commands/KeywordM.h"
#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/link/FrameTapM.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

namespace qlxbox::measure {

using commands::CommandOrigin;
using commands::CommandSource;
using commands::DeferredQuery;
using commands::DeferredQueryOf;
using commands::DeferredReply;
using commands::LogQuery;
using commands::Submission;
using commands::SubmitParameterCommand;
using commands::SweepHoldsBox;
using core::False;
using core::gGate;
using core::gLink;
using core::gMeterSettings;
using core::MeterSettings;
using core::RunTimeError;
using link::D2xx;
using link::FrameSettings;
using link::LastSentSettings;

namespace {

// Keeps the road, the measurement and the meters together so that they share one lifetime.
class Measuring : public QObject {
public:
    using QObject::QObject;
    // Must be declared before measurement, which is built with a reference to it.
    CommandRoad road;
    Measurement measurement{road};
    // What the meters were made from.
    std::optional<MeterSettings> madeFrom;
    // The same pointers the measurement was given, kept so that ProgramMeter can hand them to a
    // sweep.
    std::shared_ptr<platform::Meter> idMeter;
    std::shared_ptr<platform::Meter> igMeter;
};

// A QPointer turns null by itself when the application object deletes its child, so the static
// never points at a deleted service.
QPointer<Measuring>& TheMeasuring() {
    static QPointer<Measuring> measuring;
    return measuring;
}

// The application object becomes the owner, so it has to exist before the first call.
Measuring& Service() {
    if (!TheMeasuring()) TheMeasuring() = new Measuring(QCoreApplication::instance());
    return *TheMeasuring();
}

// Compares just what a meter is built from. A change to Average or Autorange leaves the meters the
// same, a change to TimeoutMs does not.
bool SameMeters(const MeterSettings& a, const MeterSettings& b) {
    return a.IdMeter == b.IdMeter && a.IgMeter == b.IgMeter && a.TimeoutMs == b.TimeoutMs &&
           a.SetupCommands == b.SetupCommands;
}

// An address that is blank after trimming means the amplifier has no meter, which is a null
// pointer from here on.
std::shared_ptr<platform::Meter> MeterAt(const QString& address, const platform::MeterOptions& options) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) return nullptr;
    return platform::MakeMeter(trimmed.toStdString(), options);
}

// What a deferred query measures; nothing for Meters?, which only names the meters.
std::optional<MeasureWhat> MeasureWhatOf(DeferredQuery query) {
    switch (query) {
    case DeferredQuery::Measure: return MeasureWhat::Both;
    case DeferredQuery::Id: return MeasureWhat::Id;
    case DeferredQuery::Ig: return MeasureWhat::Ig;
    case DeferredQuery::None:
    case DeferredQuery::Meters: break;
    }
    return std::nullopt;
}

using IdentityDone = std::function<void(const platform::MeterAnswer&)>;

// Connects the meter when it is not (one that is answers with the identity it gave); no
// meter gives an empty identity.
void ConnectForIdentity(const std::shared_ptr<platform::Meter>& meter, IdentityDone done) {
    // Without a meter, done runs at once inside this call and counts as a success, so that the
    // other meter is still asked.
    if (!meter) {
        platform::MeterAnswer none;
        none.ok = true;
        done(none);
        return;
    }
    // The meter stays alive until it answered, also when the settings replace it meanwhile.
    meter->connect([meter, done = std::move(done)](const platform::MeterAnswer& answer) { done(answer); });
}

std::string AddressOf(const std::shared_ptr<platform::Meter>& meter) {
    return meter ? meter->address() : std::string();
}

// Asks the Id meter first and the Ig meter from within its answer, so the two connects never
// overlap. The first failure ends the chain with an error line, and each path through it logs and
// replies once.
void AnswerMetersQuery(const QString& text, const CommandOrigin& from, const DeferredReply& reply) {
    const auto answerWith = [text, from, reply](const std::string& answer) {
        const QString answerLine = QString::fromStdString(answer);
        LogQuery(from, text, answerLine);
        reply(answerLine);
    };
    Measurement& measurement = ProgramMeasurement();
    // Taken now and carried through the callbacks, so the addresses in the answer belong to the
    // meters that gave the identities, even if the settings change in between.
    const std::shared_ptr<platform::Meter> idMeter = measurement.IdMeter();
    const std::shared_ptr<platform::Meter> igMeter = measurement.IgMeter();
    // From the event loop: the reply must not come from inside the request.
    QTimer::singleShot(0, &Service(), [idMeter, igMeter, answerWith] {
        ConnectForIdentity(idMeter, [idMeter, igMeter, answerWith](const platform::MeterAnswer& id) {
            if (!id.ok) return answerWith(FormatMeasureError(id.error));
            ConnectForIdentity(igMeter, [idMeter, igMeter, id, answerWith](const platform::MeterAnswer& ig) {
                if (!ig.ok) return answerWith(FormatMeasureError(ig.error));
                answerWith(FormatMetersAnswer(AddressOf(idMeter), id.text, AddressOf(igMeter), ig.text));
            });
        });
    });
}

}  // namespace

// The answer separates its fields with ";", so one inside a field would split it. For example,
// "A;B" with a line feed at its end becomes "A,B".
std::string IdentityField(const std::string& identity) {
    // As text, so that a control character beyond ASCII goes too.
    QString field;
    for (const QChar ch : QString::fromStdString(identity)) {
        if (ch.category() == QChar::Other_Control) continue;
        field.append(ch == QLatin1Char(';') ? QLatin1Char(',') : ch);
    }
    return field.toStdString();
}

std::string FormatMetersAnswer(const std::string& idAddress, const std::string& idIdentity,
                               const std::string& igAddress, const std::string& igIdentity) {
    return "IdMeter = " + IdentityField(idAddress) + "; IdIdn = " + IdentityField(idIdentity) +
           "; IgMeter = " + IdentityField(igAddress) + "; IgIdn = " + IdentityField(igIdentity);
}

bool CommandRoad::Idle() {
    // A sweep holds the gate between its points without a command pending; its own
    // frames are sent before it reads.
    if ((gGate.Busy != False && !SweepHoldsBox()) || gGate.PendingCode != 0) return false;
    // With no hook connected, no exerciser run is assumed.
    if (gExerciserRunning && gExerciserRunning()) return false;
    if (!gLink.Handle) return true;
    FT_DWORD rx = 0, tx = 0, events = 0;
    try {
        // A chip that cannot say whether its queue drained is not idle.
        if (D2xx().GetStatus(gLink.Handle, &rx, &tx, &events) != 0) return false;
    } catch (const RunTimeError&) {
        // A status call that throws counts as not idle, like one that returns an error, so the
        // caller looks again until its own time-out.
        return false;
    }
    return tx == 0;
}

int CommandRoad::RangeInForce(Amplifier amplifier) {
    const FrameSettings sent = LastSentSettings();
    return amplifier == Amplifier::Id ? sent.IdRange : sent.IgRange;
}

bool CommandRoad::SubmitRange(Amplifier amplifier, int option) {
    // Noted before the command is submitted, so that the result speaks of the gate as the command
    // met it. True needs both a free gate and a submission that was not stopped.
    const bool gateFree = gGate.Busy == False;
    const QString text =
        QString::fromLatin1(AmplifierName(amplifier)) + QStringLiteral("Range = ") + QString::number(option);
    const Submission submission = SubmitParameterCommand(text, {CommandSource::Measure, 0});
    return gateFree && submission.Stopped.isEmpty();
}

bool CommandRoad::MayChangeRanges() { return !SweepHoldsBox(); }

// A blank read command keeps the default of MeasureSettings, and an average of 0 or less becomes
// 1, so that each reading takes at least one sample.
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
    // Setup commands are separated by ";" and blank pieces are skipped: "A; ;B" gives the two
    // commands "A" and "B", in that order.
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
    // Set before the comparison below, so that settings which leave the meters alone still take
    // effect.
    service.measurement.SetSettings(MeasureSettingsOf(settings));
    if (service.madeFrom && SameMeters(*service.madeFrom, settings)) return;
    const platform::MeterOptions options = MeterOptionsOf(settings);
    service.idMeter = MeterAt(settings.IdMeter, options);
    service.igMeter = MeterAt(settings.IgMeter, options);
    // A measurement under way holds its own pointers to the old meters and finishes on them; the
    // next one to start gets these.
    service.measurement.SetMeters(service.idMeter, service.igMeter);
    // A copy, since the next call has to compare gMeterSettings with the values it had now.
    service.madeFrom = settings;
}

std::shared_ptr<platform::Meter> ProgramMeter(Amplifier amplifier) {
    return amplifier == Amplifier::Id ? Service().idMeter : Service().igMeter;
}

std::optional<MeasureWhat> MeasureQuery(QByteArrayView line) { return MeasureWhatOf(DeferredQueryOf(line)); }

// Returns false for a line that is not one of these queries, without calling origin or reply. For
// the others the origin is asked for at once, since by the time the answer is ready another
// request may have come in.
bool TakeMeasureQuery(const QByteArray& line, CommandOrigin (*origin)(), const DeferredReply& reply) {
    const DeferredQuery query = DeferredQueryOf(line);
    if (query == DeferredQuery::Meters) {
        AnswerMetersQuery(QString::fromUtf8(line), origin(), reply);
        return true;
    }
    const std::optional<MeasureWhat> what = MeasureWhatOf(query);
    if (!what) return false;
    // Only queues the measurement; the callback runs when its turn is over. The text and the reply
    // are captured by value because this call has returned by then.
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

}  // namespace qlxbox::measure
