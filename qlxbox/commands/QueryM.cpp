#include "qlxbox/commands/QueryM.h"

#include "qlxbox/core/Numbers.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/core/StringM.h"
#include "qlxbox/link/USBPortM.h"

namespace qlxbox {

namespace {

QString IgRangeText(const FrameSettings& s) { return QStringLiteral("IgRange = ") + QString::number(s.IgRange); }
QString IdRangeText(const FrameSettings& s) { return QStringLiteral("IdRange = ") + QString::number(s.IdRange); }
// Three decimals, as the configuration file writes the drain voltage.
QString VdVoltsText(const FrameSettings& s) { return QStringLiteral("VdVolts = ") + FormatFixed(s.VdVolts, 3); }
QString BusyText() { return QStringLiteral("Busy = ") + (gGate.Busy != False ? QLatin1Char('1') : QLatin1Char('0')); }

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
    if (keyword == QLatin1String("STATE"))
        return IgRangeText(sent) + QStringLiteral("; ") + IdRangeText(sent) + QStringLiteral("; ") + VdVoltsText(sent) +
               QStringLiteral("; ") + BusyText();
    return QStringLiteral("ERR unknown query");
}

}  // namespace qlxbox
