// The command parser and the busy/pending gate. The input is command lines, each after a
// control byte that may first let the pump tick (which applies and releases the gate) or
// switch the DDE mode. Whatever the text: ranges stay 0..2, volts within -5..+5, a command
// that is dropped changes nothing, and a taken one changes only its own setting; a query
// changes nothing, and its bytes read as its text.
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/commands/KeywordM.h"
#include "qlxbox/commands/QueryM.h"
#include "qlxbox/core/Numbers.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/core/StringM.h"
#include "qlxbox/link/QLXPktM.h"
#include "tests/fuzz/StandIns.h"

#include <QByteArray>
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace qlxbox::core;
using namespace qlxbox::link;
using namespace qlxbox::commands;
using platform::AnswerText;

void Require(bool condition, const char* what, const QString& command) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s [%s]\n", what, command.toUtf8().toHex(' ').constData());
    std::abort();
}

struct State {
    InstrumentSettings settings;
    CommandGate gate;
};

State Now() { return {gSettings, gGate}; }

bool Same(const InstrumentSettings& a, const InstrumentSettings& b) {
    return a.IgRange == b.IgRange && a.IdRange == b.IdRange &&
           std::memcmp(&a.VdVolts, &b.VdVolts, sizeof a.VdVolts) == 0 &&
           std::memcmp(&a.DacZero, &b.DacZero, sizeof a.DacZero) == 0;
}

bool Same(const CommandGate& a, const CommandGate& b) {
    return a.Busy == b.Busy && a.PendingCode == b.PendingCode && a.DdeMode == b.DdeMode;
}

// The keyword the command names, as the language defines it: spaces (only) around the
// keyword and the value, ASCII letters in any case, a value that is not empty.
std::int32_t NamedCode(const QString& command, QString* value) {
    const qsizetype equals = command.indexOf(QLatin1Char('='));
    if (equals < 0) return 0;
    *value = TrimSpaces(command.mid(equals + 1));
    if (value->isEmpty()) return 0;
    const QString keyword = TrimSpaces(command.left(equals));
    const auto named = [&](const char* lower) {
        const qsizetype length = static_cast<qsizetype>(std::strlen(lower));
        if (keyword.size() != length) return false;
        for (qsizetype i = 0; i < length; ++i) {
            const char16_t c = keyword.at(i).unicode();
            const char16_t folded = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
            if (folded != static_cast<char16_t>(lower[i])) return false;
        }
        return true;
    };
    if (named("igrange")) return ParameterCode::IgRange;
    if (named("idrange")) return ParameterCode::IdRange;
    if (named("vdvolts")) return ParameterCode::VdVolts;
    return 0;
}

void CheckCommand(const QString& command) {
    const State before = Now();
    SubmitParameterCommand(command);
    const State after = Now();

    Require(after.settings.IgRange >= 0 && after.settings.IgRange <= 2, "Ig range 0..2", command);
    Require(after.settings.IdRange >= 0 && after.settings.IdRange <= 2, "Id range 0..2", command);
    Require(after.settings.VdVolts >= -5.0 && after.settings.VdVolts <= 5.0, "volts within -5..+5", command);

    QString value;
    const std::int32_t code = NamedCode(command, &value);
    if (code == 0 || before.gate.Busy != False) {
        Require(Same(after.settings, before.settings) && Same(after.gate, before.gate),
                "a dropped command changes nothing", command);
        return;
    }
    Require(after.gate.Busy == True && after.gate.PendingCode == -code && after.gate.DdeMode == before.gate.DdeMode,
            "a taken command holds the gate", command);
    InstrumentSettings expected = before.settings;
    const double n = LeadingNumber(value);
    switch (code) {
    case ParameterCode::IgRange: expected.IgRange = after.settings.IgRange; break;
    case ParameterCode::IdRange: expected.IdRange = after.settings.IdRange; break;
    default:
        expected.VdVolts = after.settings.VdVolts;
        Require(after.settings.VdVolts == std::fmin(5.0, std::fmax(-5.0, n)), "volts clamped, not changed", command);
        break;
    }
    Require(Same(after.settings, expected), "a taken command changes only its setting", command);
    if (code != ParameterCode::VdVolts && (n == 0 || n == 1 || n == 2)) {
        const std::int32_t range = code == ParameterCode::IgRange ? after.settings.IgRange : after.settings.IdRange;
        Require(range == static_cast<std::int32_t>(n), "a range option is taken as given", command);
    }
}

// A query by the language's own rule: no "=", and "?" last once the spaces around the
// line are gone. Answering one touches neither the gate nor the settings, and the bytes
// of a line, which the deferred road reads before they are decoded, name the deferred
// query the text names.
void CheckQuery(const QByteArray& bytes, const QString& text) {
    const State before = Now();
    AnswerText answer;
    const bool answered = WriteQueryAnswer(text, answer);
    const QString trimmed = TrimSpaces(text);
    Require(answered == (!trimmed.contains(QLatin1Char('=')) && trimmed.endsWith(QLatin1Char('?'))),
            "a query is a line without = that ends in ?", text);
    Require(Same(Now().settings, before.settings) && Same(Now().gate, before.gate), "a query changes nothing", text);
    const Request request = ReadRequest(text);
    const Keyword* const row = FindKeyword(request.KeywordText);
    const bool deferred = request.Form == RequestForm::Query && row && (row->Uses & AsDeferredQuery) != 0;
    Require(DeferredQueryOf(bytes) == (deferred ? row->Deferred : DeferredQuery::None),
            "the bytes name the deferred query their text names", text);
}

void Tick(const QString& command) {
    const bool pending = gGate.PendingCode != 0;
    const std::size_t framesBefore = fuzz::gSentFrames.size();
    CommandPumpTick();
    Require(gGate.Busy == False && gGate.PendingCode == 0, "a tick releases the gate", command);
    Require(fuzz::gSentFrames.size() == framesBefore + (pending ? 1 : 0), "a tick sends one frame per command",
            command);
    if (pending)
        Require(fuzz::gSentFrames.back().size() == static_cast<std::size_t>(FrameLength), "a whole frame", command);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // No window: each window step of a tick fails and is ignored, the frame is still sent.
    fuzz::RecordingMessageBoxes boxes(platform::MsgAnswer::Ignore);
    gSettings = {};
    gGate = {};
    gFrame = {};
    gPump = {};
    fuzz::gSentFrames.clear();

    const QByteArray all(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QByteArray& line : all.split('\n')) {
        if (line.isEmpty()) continue;
        const auto control = static_cast<std::uint8_t>(line.at(0));
        const QString command = QString::fromUtf8(line.mid(1));
        if (control & 1) Tick(command);
        if (control & 2) SetDdeMode(control & 4 ? 1 : 0);
        CheckQuery(line.mid(1), command);
        CheckCommand(command);
    }
    return 0;
}
