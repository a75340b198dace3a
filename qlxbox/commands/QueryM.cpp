#include "qlxbox/commands/QueryM.h"

#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/core/Numbers.h"
#include "qlxbox/core/ProtectM.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/core/StringM.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/link/FrameTapM.h"

namespace qlxbox {

namespace {

QString IgRangeText(const FrameSettings& s) { return QStringLiteral("IgRange = ") + QString::number(s.IgRange); }
QString IdRangeText(const FrameSettings& s) { return QStringLiteral("IdRange = ") + QString::number(s.IdRange); }
// Three decimals, as the configuration file writes the drain voltage.
QString VdVoltsText(const FrameSettings& s) { return QStringLiteral("VdVolts = ") + FormatFixed(s.VdVolts, 3); }
QString BusyText() { return QStringLiteral("Busy = ") + (gGate.Busy != False ? QLatin1Char('1') : QLatin1Char('0')); }

// Whether a box holds the settings: the device, the library, the serial asked for, the
// last frame write and whether the pump still applies commands.
QString DeviceText() {
    QString text = QStringLiteral("Device = ") + (gLink.Handle ? QLatin1Char('1') : QLatin1Char('0'));
    text += QStringLiteral("; Driver = ") + DriverInUse();
    text += QStringLiteral("; Serial = ") + gLink.SerialNumber;
    text += QStringLiteral("; LastStatus = ") + QString::number(gSent.Writes != 0 ? gSent.Status : 0);
    text += QStringLiteral("; LastWritten = ");
    if (gSent.Writes == 0) text += QStringLiteral("none");
    else text += QString::number(gSent.Written) + QStringLiteral(" of ") + QString::number(gSent.Count);
    text += QStringLiteral("; Pump = ") + (gPump.Aborted ? QStringLiteral("aborted") : QStringLiteral("running"));
    return text;
}

QString AsciiUpper(QString text) {
    for (QChar& c : text)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 'a' + 'A');
    return text;
}

}  // namespace

std::optional<QString> AnswerQuery(const QString& text) {
    // Blanks only are trimmed, as for commands; every line with "=" stays a command.
    const QString line = TrimSpaces(text);
    if (line.contains(QLatin1Char('=')) || !line.endsWith(QLatin1Char('?'))) return std::nullopt;
    const QString keyword = AsciiUpper(TrimSpaces(line.chopped(1)));
    const FrameSettings sent = LastSentSettings();
    if (keyword == QLatin1String("IGRANGE")) return IgRangeText(sent);
    if (keyword == QLatin1String("IDRANGE")) return IdRangeText(sent);
    if (keyword == QLatin1String("VDVOLTS")) return VdVoltsText(sent);
    if (keyword == QLatin1String("BUSY")) return BusyText();
    if (keyword == QLatin1String("DEVICE")) return DeviceText();
    // Answered, never set: a script that could raise the limit would defeat it.
    if (keyword == QLatin1String("VDLIMIT")) return QStringLiteral("VdLimit = ") + FormatFixed(gProtection.VdLimit, 3);
    if (keyword == QLatin1String("VDSLEW")) return QStringLiteral("VdSlew = ") + FormatFixed(gProtection.VdSlew, 3);
    if (keyword == QLatin1String("STATE"))
        return IgRangeText(sent) + QStringLiteral("; ") + IdRangeText(sent) + QStringLiteral("; ") + VdVoltsText(sent) +
               QStringLiteral("; ") + BusyText();
    return QStringLiteral("ERR unknown query");
}

}  // namespace qlxbox
