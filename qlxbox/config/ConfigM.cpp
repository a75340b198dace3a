#include "qlxbox/config/ConfigM.h"

#include "platform/desktop/MessageBox.h"
#include "platform/desktop/Twips.h"
#include "platform/desktop/WindowFrame.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/ReadAccess.h"
#include "qlxbox/config/ConfigPlace.h"
#include "qlxbox/core/MeterSettings.h"
#include "qlxbox/core/Numbers.h"
#include "qlxbox/core/ProtectM.h"
#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/core/StringM.h"
#include "qlxbox/core/SweepSetup.h"
#include "qlxbox/link/CommLogM.h"
#include "qlxbox/link/FT_D2XXM.h"

#include <QLocale>
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <vector>

namespace qlxbox::config {

using core::CommLogOn;
using core::DdeWait;
using core::FindFirstOf;
using core::FormatFixed;
using core::gGate;
using core::gLink;
using core::gMeterSettings;
using core::gProtection;
using core::gSettings;
using core::gSweepSetup;
using core::LeadingNumber;
using core::MaxAverage;
using core::MaxFullScale;
using core::MaxMeterTimeoutMs;
using core::MaxSettleMs;
using core::MeterSettings;
using core::MinFullScale;
using core::MinMeterTimeoutMs;
using core::RunTimeError;
using core::SweepSetup;
using core::ToInt16;
using core::ToInt32;
using core::TrimSpaces;
using core::ValidVdLimit;
using core::ValidVdSlew;
using link::SetCommLog;
using link::SetUsbDriver;
using link::UsbDriverChoice;
using link::UsbDriverFromName;
using link::UsbDriverName;

namespace {

enum class Section { None, Windows, Settings, Usb, Advisor, Meters, Sweep };

// Whether the line begins with key, in any letter case. A line is taken by the first key of
// its section that it begins with: "IGRANGE" also takes "IgRangeMax = 1", and nothing after
// the key is looked at (files of the earlier program may carry anything there). So a new key
// must not begin with a key of its section that is already there; ConfigTest's
// NoWrittenKeyBeginsWithAnotherKeyOfItsSection holds the writer's keys to that.
bool HasKey(const QString& line, const char* key) {
    const QString k = QString::fromLatin1(key);
    return line.left(k.size()).toUpper() == k;
}

// The text after the first "=", or the whole line when it has none.
QString ValueText(const QString& line) {
    const std::int32_t eq = FindFirstOf(line, QStringLiteral("="));
    return eq == 0 ? line : line.mid(eq);
}

double ValueNumber(const QString& line) { return LeadingNumber(TrimSpaces(ValueText(line))); }

// A window keeps this much of itself on the screen, and is never smaller, in twips both ways.
constexpr std::int32_t MinimumTwips = 500;

// A window coordinate kept clear of the screen's far edge, read or written.
double ClampToScreen(double value, double screen) {
    if (value < 0) return 0;
    if (value <= screen - MinimumTwips) return value;
    return screen > MinimumTwips ? screen - MinimumTwips : 0;
}

// Lines end at CR LF, at a CR alone or at a LF alone (files edited by hand on Linux).
QStringList SplitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) continue;
        lines.append(text.mid(start, i - start));
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.append(text.mid(start));
    return lines;
}

Section HeaderSection(const QString& line) {
    Section section = Section::None;
    const auto has = [&](const char* name) { return line.contains(QLatin1String(name), Qt::CaseInsensitive); };
    if (has("[WINDOWS]")) section = Section::Windows;
    if (has("[QLXBOX]")) section = Section::Settings;
    if (has("[USB]")) section = Section::Usb;
    if (has("[ADVISOR]")) section = Section::Advisor;
    if (has("[METERS]")) section = Section::Meters;
    if (has("[SWEEP]")) section = Section::Sweep;
    return section;
}

void ReadLine(Section section, const QString& line) {
    switch (section) {
    case Section::None: break;
    case Section::Windows: ReadWindowsLine(line); break;
    case Section::Settings: ReadSettingsLine(line); break;
    case Section::Usb: ReadUsbLine(line); break;
    case Section::Advisor: ReadAdvisorLine(line); break;
    case Section::Meters: ReadMetersLine(line); break;
    case Section::Sweep: ReadSweepLine(line); break;
    }
}

void WriteLine(platform::AtomicFile& file, const QString& text) { file.write(text.toLatin1() + "\r\n"); }

QString Integer(std::int32_t value) { return QString::number(value); }

// A whole number that rounds to zero from below is written 0, not -0.
QString WholeNumber(double value) {
    const QString text = FormatFixed(value, 0);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

const WindowTable& Windows() { return gConfigPeers.Windows; }
// The first row is the parameter window.
QWidget* MainWindow() { return Windows().Count > 0 ? Windows().Rows[0].Built() : nullptr; }
bool IsPlaced(const WindowRow& row) { return row.LastPlaceField != NotPlaced; }
// A window's key is its class name, recognised in any letter case.
bool HasWindowKey(const QString& line, const WindowRow& row) {
    const QLatin1String key(row.Name);
    return line.left(key.size()).compare(key, Qt::CaseInsensitive) == 0;
}

// What the file said of a window not built while it was read: the place is kept for the
// window when it is built, and written back as it was read while it never is.
struct ReadPlace {
    bool read = false;
    bool visible = false;
    bool everVisible = false;  // a line showed it, perhaps hidden again by a later one
    platform::FramePlace asked;
};
std::vector<ReadPlace> gReadPlaces;

ReadPlace& ReadPlaceOf(const WindowRow& row) {
    const auto index = static_cast<std::size_t>(&row - Windows().Rows);
    if (gReadPlaces.size() <= index) gReadPlaces.resize(index + 1);
    return gReadPlaces[index];
}

const WindowRow* RowOf(const QWidget& window) {
    for (const WindowRow& row : Windows())
        if (row.Built() == &window) return &row;
    return nullptr;
}

void Merge(platform::FramePlace& into, const platform::FramePlace& place) {
    if (place.left) into.left = place.left;
    if (place.top) into.top = place.top;
    if (place.width) into.width = place.width;
    if (place.height) into.height = place.height;
}

// Takes a window line's fields as the reader splits them (empty fields between commas
// vanish), giving take() each field's index and value, up to lastFieldIndex. A value too
// large for its integer raises, after the fields before it were taken.
template <typename Take>
void ForEachWindowField(const QString& line, std::int32_t lastFieldIndex, Take take) {
    const std::int32_t eq = FindFirstOf(line, QStringLiteral("="));
    if (eq != 0 && eq == line.size()) return;
    QString rest = ValueText(line);
    for (std::int32_t index = 0; index <= lastFieldIndex; ++index) {
        rest = TrimSpaces(rest);
        while (rest.startsWith(QLatin1Char(','))) rest = TrimSpaces(rest.mid(1));

        qsizetype cut = 0;
        while (cut < rest.size() && rest.at(cut) != QLatin1Char(',') && rest.at(cut) != QLatin1Char(' ')) ++cut;
        const QString field = rest.left(cut);
        rest = cut < rest.size() ? rest.mid(cut + 1) : QString();
        if (field.isEmpty()) continue;
        take(index, ToInt32(LeadingNumber(field)));
    }
}

// The part of the frame that field index 1..4 sets, in pixels, kept on the screen.
platform::FramePlace FieldPlace(std::int32_t index, std::int32_t value) {
    switch (index) {
    case 1: return {{}, platform::TwipsToPixelsY(ClampToScreen(value, platform::ScreenHeightTwips())), {}, {}};
    case 2: return {platform::TwipsToPixelsX(ClampToScreen(value, platform::ScreenWidthTwips())), {}, {}, {}};
    case 3: return {{}, {}, {}, platform::TwipsToPixelsY(std::max(value, MinimumTwips))};
    case 4: return {{}, {}, platform::TwipsToPixelsX(std::max(value, MinimumTwips)), {}};
    default: return {};
    }
}

// Keeps a line's fields for a window not built.
void KeepWindowFields(const QString& line, ReadPlace& place, std::int32_t lastFieldIndex) {
    place.read = true;
    ForEachWindowField(line, lastFieldIndex, [&](std::int32_t index, std::int32_t value) {
        if (index == 0) {
            place.visible = value != 0;
            place.everVisible = place.everVisible || place.visible;
        } else {
            Merge(place.asked, FieldPlace(index, value));
        }
    });
}

// One window line: the name, the visible value, and fields 1..lastFieldIndex of frame.
void WritePlaceLine(platform::AtomicFile& file, const QString& name, bool visible, const QRect& frame,
                    std::int32_t lastFieldIndex);

// The fields of a frame never shown that were asked for, from the top on: what the file
// did not give is left out, so that the next run keeps the designed place and size.
std::int32_t GivenFields(const platform::FramePlace& asked, std::int32_t lastFieldIndex) {
    const std::array<bool, 4> given = {asked.top.has_value(), asked.left.has_value(), asked.height.has_value(),
                                       asked.width.has_value()};
    std::int32_t known = 0;
    while (known < lastFieldIndex && given[static_cast<std::size_t>(known)]) ++known;
    return known;
}

QRect WithAsked(QRect frame, const platform::FramePlace& asked) {
    if (asked.left) frame.moveLeft(*asked.left);
    if (asked.top) frame.moveTop(*asked.top);
    if (asked.width) frame.setWidth(*asked.width);
    if (asked.height) frame.setHeight(*asked.height);
    return frame;
}

QString Shortest(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

std::vector<std::string> SplitCommands(const QString& text) {
    std::vector<std::string> lines;
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!part.trimmed().isEmpty()) lines.push_back(part.trimmed().toStdString());
    return lines;
}

QString JoinCommands(const std::vector<std::string>& lines) {
    QStringList parts;
    for (const std::string& line : lines) parts << QString::fromStdString(line);
    return parts.join(QStringLiteral("; "));
}

// Why the file that start-up found could not be read (an errno), 0 when it was read or
// was not there. Such a file is never replaced: it holds settings this run never saw.
int gUnreadableAtLoad = 0;
// The seed start-up read instead of the file in use; empty when it read the file itself.
QString gSeedRead;
// Why start-up did not read the file at this path: a place of another user's. The save
// refuses it for the same reason, even when the place was mended meanwhile: the file there
// holds settings this run never saw.
QString gRefusedPath;
platform::PlaceRefusal gRefusedAtLoad;

}  // namespace

QString ConfigurationPath() { return ChooseConfigurationPath(); }

QString ConfigurationFileText() {
    const QString path = ConfigurationPath();
    if (gSeedRead.isEmpty() || gSeedRead == path) return path;
    return path + QStringLiteral(" (read from ") + gSeedRead + QLatin1Char(')');
}

void LoadConfiguration() {
    const QString path = ConfigurationPath();
    gUnreadableAtLoad = 0;
    gSeedRead.clear();
    gReadPlaces.clear();
    // A place of another user's is not read at all; the save says why.
    gRefusedPath = path;
    gRefusedAtLoad = CheckConfigurationPlace(path);
    if (gRefusedAtLoad.refused()) return;
    const QString seed = ConfigurationSeedPath();
    const QString source = seed.isEmpty() ? path : seed;
    platform::SmallFile file = platform::ReadSmallFile(source, ConfigurationReadLimit);
    switch (file.outcome) {
    case platform::SmallFileRead::Missing:
    case platform::SmallFileRead::NotRegular: return;  // a FIFO or a device: the save replaces it
    case platform::SmallFileRead::Unopened:
        if (source == path) gUnreadableAtLoad = file.error;
        return;
    case platform::SmallFileRead::TooLarge:
        // Read as far as the bound, as a failed read is, and never replaced by this run.
        if (source == path) gUnreadableAtLoad = EFBIG;
        [[fallthrough]];
    case platform::SmallFileRead::Failed:
        // Only the lines that arrived whole are used.
        file.bytes.truncate(std::max(file.bytes.lastIndexOf('\r'), file.bytes.lastIndexOf('\n')) + 1);
        break;
    case platform::SmallFileRead::Whole: break;
    }
    if (source != path) gSeedRead = source;

    Section section = Section::None;
    try {
        for (const QString& raw : SplitLines(QString::fromLatin1(file.bytes))) {
            const QString line = TrimSpaces(raw);
            if (line.startsWith(QLatin1Char('['))) section = HeaderSection(line);
            else ReadLine(section, line);
        }
    } catch (...) {
        // Reading ends at the first line that fails; what came before stays applied.
    }
    // A window the file shows is built now, with the rest of the file read.
    for (const WindowRow& row : Windows()) {
        if (!IsPlaced(row) || row.Built() || !ReadPlaceOf(row).everVisible) continue;
        QWidget& window = row.Load();
        window.setVisible(true);
        window.setVisible(ReadPlaceOf(row).visible);
    }
}

void ReadWindowsLine(const QString& line) {
    for (const WindowRow& row : Windows()) {
        if (!IsPlaced(row) || !HasWindowKey(line, row)) continue;
        QWidget* window = row.Built();
        if (window || &row == Windows().Rows) ApplyWindowFields(line, window, row.LastPlaceField);
        else KeepWindowFields(line, ReadPlaceOf(row), row.LastPlaceField);
        return;
    }
}

void PlaceAsRead(QWidget& window) {
    const WindowRow* row = RowOf(window);
    if (!row || !IsPlaced(*row)) return;
    const platform::FramePlace& asked = ReadPlaceOf(*row).asked;
    if (asked.left || asked.top || asked.width || asked.height) platform::PlaceFrame(window, asked);
}

void ApplyWindowFields(const QString& line, QWidget* window, std::int32_t lastFieldIndex) {
    const bool isMain = window != nullptr && window == MainWindow();
    ForEachWindowField(line, lastFieldIndex, [&](std::int32_t index, std::int32_t value) {
        if (!window) return;
        // The main window is shown by start-up itself, wherever the file says.
        if (index == 0) {
            if (!isMain) window->setVisible(value != 0);
        } else {
            platform::PlaceFrame(*window, FieldPlace(index, value));
        }
    });
}

void ReadSettingsLine(const QString& line) {
    const auto range = [](double number) {
        const std::int32_t value = ToInt32(number);
        return value < 0 || value > 2 ? 2 : value;
    };
    if (HasKey(line, "IGRANGE")) {
        gSettings.IgRange = range(ValueNumber(line));
    } else if (HasKey(line, "IDRANGE")) {
        gSettings.IdRange = range(ValueNumber(line));
    } else if (HasKey(line, "VDVOLTS")) {
        const double volts = ValueNumber(line);
        gSettings.VdVolts = volts < -5 || volts > 5 ? 0 : volts;
    } else if (HasKey(line, "DACZERO")) {
        const double counts = ValueNumber(line);
        gSettings.DacZero = counts < -10 || counts > 10 ? 0 : counts;
    } else if (HasKey(line, "VDLIMIT")) {
        gProtection.VdLimit = ValidVdLimit(ValueNumber(line));
    } else if (HasKey(line, "VDSLEW")) {
        gProtection.VdSlew = ValidVdSlew(ValueNumber(line));
    }
}

void ReadUsbLine(const QString& line) {
    if (HasKey(line, "USB_PORT_NUMBER")) gLink.PortNumber = ToInt16(ValueNumber(line));
    else if (HasKey(line, "USB_SERIAL_NUMBER")) gLink.SerialNumber = TrimSpaces(ValueText(line));
    else if (HasKey(line, "USB_DRIVER")) SetUsbDriver(UsbDriverFromName(TrimSpaces(ValueText(line))));
}

void ReadAdvisorLine(const QString& line) {
    if (HasKey(line, "DDE_MODE")) {
        const std::int32_t mode = ToInt32(LeadingNumber(ValueText(line)));
        if (gConfigPeers.SetDdeMode) gConfigPeers.SetDdeMode(mode);
    } else if (HasKey(line, "COMMUNICATION_LOG")) {
        SetCommLog(ToInt32(LeadingNumber(ValueText(line))) != 0);
    }
}

void ReadSweepLine(const QString& line) {
    SweepSetup& s = gSweepSetup;
    const double n = ValueNumber(line);
    const QString text = TrimSpaces(ValueText(line));
    const auto flag = [&] { return ToInt32(n) != 0; };
    const auto volts = [&](double& into) {
        if (n >= -5 && n <= 5) into = n;
    };
    if (HasKey(line, "VD_START")) volts(s.VdStart);
    else if (HasKey(line, "VD_STOP")) volts(s.VdStop);
    else if (HasKey(line, "VD_STEP")) {
        if (n > 0 && n <= 10) s.VdStep = n;
    } else if (HasKey(line, "THERE_AND_BACK")) s.ThereAndBack = flag();
    else if (HasKey(line, "SETTLE_MS")) {
        if (n >= 0 && n <= 60000) s.SettleMs = ToInt32(n);
    } else if (HasKey(line, "AVERAGE")) {
        if (n >= 1 && n <= 1000) s.Average = ToInt32(n);
    } else if (HasKey(line, "AUTORANGE")) s.Autorange = flag();
    else if (HasKey(line, "OUTER_ADDRESS")) s.OuterAddress = text.toStdString();
    else if (HasKey(line, "OUTER_COMMAND")) s.OuterCommand = text.toStdString();
    else if (HasKey(line, "OUTER_VALUES")) {
        // A list with one value that is not a number is not taken at all: a gate supply
        // must never be told a value the user did not write.
        std::vector<double> values;
        bool ok = true;
        for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            bool number = false;
            const double v = QLocale::c().toDouble(part.trimmed(), &number);
            ok = ok && number && std::isfinite(v);
            values.push_back(v);
        }
        if (ok) s.OuterValues = values;
    } else if (HasKey(line, "OUTER_START")) s.OuterStartCommands = SplitCommands(text);
    else if (HasKey(line, "OUTER_END")) s.OuterEndCommands = SplitCommands(text);
    else if (HasKey(line, "PLOT_LOG")) s.PlotLog = flag();
    else if (HasKey(line, "PLOT_IG")) s.PlotIg = flag();
}

void SaveConfiguration() {
    platform::AtomicFile file(ConfigurationPath());
    // A place of another user's is not written; the message names why.
    const platform::PlaceRefusal refusal = gRefusedAtLoad.refused() && gRefusedPath == file.path()
                                               ? gRefusedAtLoad
                                               : PrepareConfigurationFolder(file.path());
    int error = refusal.error;
    // A file that is there but cannot be read is kept as it is; the message says why.
    if (error == 0) error = gUnreadableAtLoad != 0 ? gUnreadableAtLoad : platform::ReadAccessError(file.path());
    if (error == 0 && file.open()) {
        try {
            WriteWindowsSection(file);
            WriteSettingsSection(file);
            WriteUsbSection(file);
            WriteAdvisorSection(file);
            WriteMetersSection(file);
            WriteSweepSection(file);
            file.commit();
            error = file.error();
        } catch (const RunTimeError& e) {
            error = e.Number;
        }
    } else if (error == 0) {
        error = file.error();
    }
    if (error == 0) return;
    file.discard();

    platform::MessageBoxRequest box;
    box.title = QStringLiteral("ConfigMSbrSave");
    box.text = QStringLiteral("Error Saving Configuration File.") + QLatin1Char('\n') + file.path() +
               QLatin1Char('\n') + QString::number(error);
    if (!refusal.reason.isEmpty()) box.text += QLatin1Char('\n') + refusal.reason;
    box.icon = platform::MsgIcon::Error;
    box.buttons = platform::MsgButtons::Ok;
    platform::ShowMessageBox(box);
}

void WriteWindowsSection(platform::AtomicFile& file) {
    WriteLine(file, QStringLiteral("[WINDOWS]"));
    WriteLine(file, QStringLiteral("|------| = Visible, Top, Left [, Height, Width]"));
    for (const WindowRow& row : Windows()) {
        if (!IsPlaced(row)) continue;
        const QString name = QLatin1String(row.Name);
        if (QWidget* window = row.Built()) {
            WriteWindowLine(file, name, window, row.LastPlaceField);
        } else if (&row != Windows().Rows && (row.LineAlwaysWritten || ReadPlaceOf(row).read)) {
            // Never built, so never shown: hidden, at the place it was read with.
            const platform::FramePlace& asked = ReadPlaceOf(row).asked;
            WritePlaceLine(file, name, false, WithAsked(QRect(), asked), GivenFields(asked, row.LastPlaceField));
        }
    }
    WriteLine(file, QString());
}

void WriteWindowLine(platform::AtomicFile& file, const QString& name, QWidget* window, std::int32_t lastFieldIndex) {
    if (!window) return;
    // A frame not drawn yet stands where it was asked to stand, in the size asked for.
    const platform::FramePlace asked = platform::PendingPlace(*window);
    const QRect frame = WithAsked(platform::FrameRect(*window), asked);
    // A window never shown has only the place the file gave it.
    if (platform::NeverShown(*window)) lastFieldIndex = GivenFields(asked, lastFieldIndex);
    WritePlaceLine(file, name, window == MainWindow() || window->isVisible(), frame, lastFieldIndex);
}

namespace {

void WritePlaceLine(platform::AtomicFile& file, const QString& name, bool visible, const QRect& frame,
                    std::int32_t lastFieldIndex) {
    const auto onScreen = [](double twips, double screen) { return ToInt32(ClampToScreen(ToInt32(twips), screen)); };
    const auto size = [](double twips) { return std::max(ToInt32(twips), MinimumTwips); };

    QString text = name + QStringLiteral(" = ") + QLatin1String(visible ? "1" : "0");
    for (std::int32_t index = 1; index <= lastFieldIndex; ++index) {
        std::int32_t value = 0;
        switch (index) {
        case 1: value = onScreen(platform::PixelsToTwipsY(frame.top()), platform::ScreenHeightTwips()); break;
        case 2: value = onScreen(platform::PixelsToTwipsX(frame.left()), platform::ScreenWidthTwips()); break;
        case 3: value = size(platform::PixelsToTwipsY(frame.height())); break;
        case 4: value = size(platform::PixelsToTwipsX(frame.width())); break;
        default: break;
        }
        text += QStringLiteral(", ") + Integer(value);
    }
    WriteLine(file, text);
}

}  // namespace

void WriteSettingsSection(platform::AtomicFile& file) {
    WriteLine(file, QStringLiteral("[QLXBOX]"));
    WriteLine(file, QStringLiteral("IgRange = ") + Integer(gSettings.IgRange));
    WriteLine(file, QStringLiteral("IdRange = ") + Integer(gSettings.IdRange));
    WriteLine(file, QStringLiteral("VdVolts = ") + FormatFixed(gSettings.VdVolts, 3));
    WriteLine(file, QStringLiteral("DacZero = ") + WholeNumber(gSettings.DacZero));
    WriteLine(file, QStringLiteral("VdLimit = ") + FormatFixed(gProtection.VdLimit, 3));
    WriteLine(file, QStringLiteral("VdSlew = ") + FormatFixed(gProtection.VdSlew, 3));
    WriteLine(file, QString());
}

void WriteUsbSection(platform::AtomicFile& file) {
    WriteLine(file, QStringLiteral("[USB]"));
    WriteLine(file, QStringLiteral("USB_PORT_NUMBER   = ") + Integer(gLink.PortNumber));
    WriteLine(file, QStringLiteral("USB_SERIAL_NUMBER = ") + gLink.SerialNumber);
    WriteLine(file, QStringLiteral("USB_DRIVER        = ") + UsbDriverName(UsbDriverChoice()));
    WriteLine(file, QString());
}

void WriteAdvisorSection(platform::AtomicFile& file) {
    WriteLine(file, QStringLiteral("[ADVISOR]"));
    WriteLine(file, QStringLiteral("DDE_Mode = ") + QLatin1String(gGate.DdeMode == DdeWait ? "0" : "1"));
    WriteLine(file, QStringLiteral("Communication_Log = ") + QLatin1String(CommLogOn() ? "1" : "0"));
    WriteLine(file, QString());
}

// No key begins with another of the section: the reader matches by prefix.
void ReadMetersLine(const QString& line) {
    MeterSettings& m = gMeterSettings;
    const MeterSettings defaults;
    const auto text = [&] { return TrimSpaces(ValueText(line)); };
    const auto whole = [&](std::int32_t low, std::int32_t high, std::int32_t fallback) {
        const double number = ValueNumber(line);
        return number >= low && number <= high ? ToInt32(number) : fallback;
    };
    if (HasKey(line, "ID_METER")) m.IdMeter = text();
    else if (HasKey(line, "IG_METER")) m.IgMeter = text();
    else if (HasKey(line, "READ_COMMAND")) m.ReadCommand = text().isEmpty() ? defaults.ReadCommand : text();
    else if (HasKey(line, "SETUP_COMMANDS")) m.SetupCommands = text();
    else if (HasKey(line, "TIMEOUT_MS")) m.TimeoutMs = whole(MinMeterTimeoutMs, MaxMeterTimeoutMs, defaults.TimeoutMs);
    else if (HasKey(line, "FULL_SCALE")) {
        const double volts = ValueNumber(line);
        m.FullScale = volts >= MinFullScale && volts <= MaxFullScale ? volts : defaults.FullScale;
    } else if (HasKey(line, "SETTLE_MS")) m.SettleMs = whole(0, MaxSettleMs, defaults.SettleMs);
    else if (HasKey(line, "AVERAGE")) m.Average = whole(1, MaxAverage, defaults.Average);
    else if (HasKey(line, "AUTORANGE")) m.Autorange = ValueNumber(line) != 0;
}

void WriteMetersSection(platform::AtomicFile& file) {
    const MeterSettings& m = gMeterSettings;
    WriteLine(file, QStringLiteral("[METERS]"));
    WriteLine(file, QStringLiteral("Id_Meter       = ") + m.IdMeter);
    WriteLine(file, QStringLiteral("Ig_Meter       = ") + m.IgMeter);
    WriteLine(file, QStringLiteral("Read_Command   = ") + m.ReadCommand);
    WriteLine(file, QStringLiteral("Setup_Commands = ") + m.SetupCommands);
    WriteLine(file, QStringLiteral("Timeout_ms     = ") + Integer(m.TimeoutMs));
    WriteLine(file, QStringLiteral("Full_Scale     = ") + FormatFixed(m.FullScale, 3));
    WriteLine(file, QStringLiteral("Settle_ms      = ") + Integer(m.SettleMs));
    WriteLine(file, QStringLiteral("Average        = ") + Integer(m.Average));
    WriteLine(file, QStringLiteral("Autorange      = ") + QLatin1String(m.Autorange ? "1" : "0"));
    WriteLine(file, QString());
}

void WriteSweepSection(platform::AtomicFile& file) {
    const SweepSetup& s = gSweepSetup;
    const auto flag = [](bool on) { return QLatin1String(on ? "1" : "0"); };
    QStringList values;
    for (double v : s.OuterValues) values << Shortest(v);
    WriteLine(file, QStringLiteral("[SWEEP]"));
    WriteLine(file, QStringLiteral("Vd_Start = ") + FormatFixed(s.VdStart, 3));
    WriteLine(file, QStringLiteral("Vd_Stop = ") + FormatFixed(s.VdStop, 3));
    WriteLine(file, QStringLiteral("Vd_Step = ") + FormatFixed(std::fabs(s.VdStep), 3));
    WriteLine(file, QStringLiteral("There_And_Back = ") + flag(s.ThereAndBack));
    WriteLine(file, QStringLiteral("Settle_ms = ") + Integer(s.SettleMs));
    WriteLine(file, QStringLiteral("Average = ") + Integer(s.Average));
    WriteLine(file, QStringLiteral("Autorange = ") + flag(s.Autorange));
    WriteLine(file, QStringLiteral("Outer_Address = ") + QString::fromStdString(s.OuterAddress));
    WriteLine(file, QStringLiteral("Outer_Command = ") + QString::fromStdString(s.OuterCommand));
    WriteLine(file, QStringLiteral("Outer_Values = ") + values.join(QStringLiteral("; ")));
    WriteLine(file, QStringLiteral("Outer_Start = ") + JoinCommands(s.OuterStartCommands));
    WriteLine(file, QStringLiteral("Outer_End = ") + JoinCommands(s.OuterEndCommands));
    WriteLine(file, QStringLiteral("Plot_Log = ") + flag(s.PlotLog));
    WriteLine(file, QStringLiteral("Plot_Ig = ") + flag(s.PlotIg));
    WriteLine(file, QString());
}

}  // namespace qlxbox::config
