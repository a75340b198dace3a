// System information: query results and the label/value lines made from them.
#include "qlxbox/windows/SysinfoM.h"

#include "qlxbox/config/ConfigM.h"

#include <algorithm>

namespace qlxbox::windows {

using config::ConfigurationFileText;

namespace {

// One function-local static holds the replacement query, so it is built on the first call whatever
// the order of static initialisation. The reference returned lets InstallSystemQuery assign to it
// and QuerySystem call it; until something is installed it is empty.
SystemQueryFn& InstalledQuery() {
    static SystemQueryFn query;
    return query;
}

// The trailing spaces are the gap before the bracket that FormatSystemInfo appends. With any other
// id the text is empty and the version line starts at the bracket itself.
QString PlatformText(std::int32_t id) {
    if (id == 1) return QStringLiteral("Windows9x   ");
    if (id == 2) return QStringLiteral("Windows NT   ");
    return {};
}

// An unlisted type, 0 included, gives an empty value; the line is still printed with its label.
QString ProcessorText(std::int32_t type) {
    switch (type) {
    case 386: return QStringLiteral("386 Class");
    case 486: return QStringLiteral("486 Class");
    case 586: return QStringLiteral("Pentium Class");
    case 4000: return QStringLiteral("MIPS R4000");
    case 8664: return QStringLiteral("AMD x86/64");
    case 21064: return QStringLiteral("Alpha 21064");
    default: return {};
    }
}

// The default also takes the 0 that KeyboardCodesForModel returns for a model it does not list.
QString KeyboardText(std::int32_t type) {
    switch (type) {
    case 1: return QStringLiteral("PC 83 key keyboard");
    case 3: return QStringLiteral("AT 84 key keyboard");
    case 4: return QStringLiteral("Enhanced 101 or 102 key keyboard");
    default: return QStringLiteral("Special keyboard");
    }
}

// Two 32-bit halves, each unsigned, to whole MiB (halves away from zero), grouped by
// thousands with the locale's separator whatever its number options say.
QString MebibytesText(std::int32_t low, std::int32_t high, const QLocale& locale) {
    // Each half passes through an unsigned 32-bit type before it is widened. Widened directly, a
    // negative low half would be sign-extended and set all the upper 32 bits.
    const std::uint64_t bytes =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | static_cast<std::uint32_t>(low);
    // Bit 19 is worth half a MiB, so adding it rounds up from the half: 1572864 bytes are 1 whole
    // MiB with bit 19 set, giving 2. Rounding after the shift cannot overflow, as adding half a
    // MiB to the bytes first could.
    const std::uint64_t mib = (bytes >> 20) + ((bytes >> 19) & 1u);
    QLocale grouped(locale);
    grouped.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return grouped.toString(static_cast<qulonglong>(mib)) + QStringLiteral(" MB");
}

// Caps at the largest signed 32-bit value, so a big count stays large instead of turning negative
// in the cast.
std::int32_t Clamp32(std::uint64_t value) {
    return static_cast<std::int32_t>(std::min<std::uint64_t>(value, 0x7FFFFFFF));
}

}  // namespace

SysInfoLines FormatSystemInfo(const SystemQueries& q, const QLocale& locale) {
    // Only the low 16 bits of the build are shown, so 70000 appears as 4464. Platform 0, version
    // 5.15 and build 0 give "[5.15 Build 0]".
    const QString version = PlatformText(q.PlatformId) + QLatin1Char('[') + QString::number(q.MajorVersion) +
                            QLatin1Char('.') + QString::number(q.MinorVersion) + QStringLiteral(" Build ") +
                            QString::number(static_cast<std::uint32_t>(q.BuildNumber) & 0xFFFFu) + QLatin1Char(']');
    // The window prints the lines in this order and takes its height from the array's size, so a
    // new line also needs a larger SysInfoLines.
    return {{
        {QStringLiteral("WinDIR:"), q.WindowsDirectory},
        {QStringLiteral("SysDir:"), q.SystemDirectory},
        {QStringLiteral("EXEName:"), q.ModuleFileName},
        {QStringLiteral("WinVer:"), version},
        {QStringLiteral("Processor:"), ProcessorText(q.ProcessorType)},
        {QStringLiteral("Cores:"), QString::number(q.NumberOfProcessors)},
        {QStringLiteral("PhysMem:"), MebibytesText(q.TotalPhysLow, q.TotalPhysHigh, locale)},
        {QStringLiteral("FreeMem: "), MebibytesText(q.AvailPhysLow, q.AvailPhysHigh, locale)},
        {QStringLiteral("KBType:"), KeyboardText(q.KeyboardType)},
        {QStringLiteral("FKeys:"), QString::number(q.FunctionKeys)},
        {QStringLiteral("CfgFile:"), q.ConfigurationFile},
    }};
}

// The codes returned must be ones ProcessorText knows. Case is ignored, i686 shares the code of
// i586, and an unknown machine gives 0, which is shown as an empty value.
std::int32_t ProcessorTypeForMachine(const QString& machine) {
    const QString m = machine.toLower();
    if (m == QLatin1String("x86_64") || m == QLatin1String("amd64")) return 8664;
    if (m == QLatin1String("i386")) return 386;
    if (m == QLatin1String("i486")) return 486;
    if (m == QLatin1String("i586") || m == QLatin1String("i686")) return 586;
    if (m.startsWith(QLatin1String("mips"))) return 4000;
    if (m.startsWith(QLatin1String("alpha"))) return 21064;
    return 0;
}

KeyboardCodes KeyboardCodesForModel(const QString& xkbModel) {
    // The PC models with 101 to 105 keys are the enhanced keyboard with twelve function
    // keys; for any other model the desktop does not tell, and no count is claimed.
    static const QStringList enhanced = {QStringLiteral("pc101"),    QStringLiteral("pc102"),
                                         QStringLiteral("pc104"),    QStringLiteral("pc105"),
                                         QStringLiteral("pc104alt"), QStringLiteral("pc105alt")};
    if (enhanced.contains(xkbModel.trimmed().toLower())) return {4, 12};
    return {0, 0};
}

// Fills every field but ConfigurationFile, which is no fact of the host; QuerySystem adds it
// afterwards.
SystemQueries SystemQueriesFromHost(const platform::HostFacts& facts) {
    SystemQueries q;
    q.WindowsDirectory = facts.OsFolder;
    q.SystemDirectory = facts.SystemLibraryFolder;
    q.ModuleFileName = facts.ExecutablePath;
    const platform::KernelVersion kernel = platform::ParseKernelRelease(facts.KernelRelease);
    q.MajorVersion = Clamp32(kernel.Major);
    q.MinorVersion = Clamp32(kernel.Minor);
    // No clamp is needed here: the formatter reads only the low 16 bits, and the cast keeps those.
    q.BuildNumber = static_cast<std::int32_t>(kernel.Build);
    q.PlatformId = 0;  // neither of the two Windows families
    // The byte counts are cut into halves that MebibytesText joins again. 6 GiB becomes high 1 and
    // low 0x80000000, which is negative as a signed field but reads back correctly as unsigned.
    q.TotalPhysLow = static_cast<std::int32_t>(static_cast<std::uint32_t>(facts.TotalPhysicalBytes));
    q.TotalPhysHigh = static_cast<std::int32_t>(static_cast<std::uint32_t>(facts.TotalPhysicalBytes >> 32));
    q.AvailPhysLow = static_cast<std::int32_t>(static_cast<std::uint32_t>(facts.AvailablePhysicalBytes));
    q.AvailPhysHigh = static_cast<std::int32_t>(static_cast<std::uint32_t>(facts.AvailablePhysicalBytes >> 32));
    q.NumberOfProcessors = Clamp32(facts.OnlineProcessors);
    q.ProcessorType = ProcessorTypeForMachine(facts.Machine);
    const KeyboardCodes keyboard = KeyboardCodesForModel(facts.KeyboardModel);
    q.KeyboardType = keyboard.Type;
    q.FunctionKeys = keyboard.FunctionKeys;
    return q;
}

void InstallSystemQuery(SystemQueryFn query) { InstalledQuery() = std::move(query); }

// An installed query's result is returned untouched, so it has to supply its own
// ConfigurationFile. The window calls this from its paint event, so whatever is installed runs at
// each repaint.
SystemQueries QuerySystem() {
    if (InstalledQuery()) return InstalledQuery()();
    SystemQueries q = SystemQueriesFromHost(platform::QueryHostFacts());
    q.ConfigurationFile = ConfigurationFileText();
    return q;
}

}  // namespace qlxbox::windows
