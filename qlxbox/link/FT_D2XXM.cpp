// Binding of the D2XX calls: the library is loaded at the first call that needs it,
// every symbol the system uses is resolved at once, and the table stays bound for the
// rest of the run (or until the driver choice changes). A failed attempt binds nothing,
// so the next use tries again (the library may have been installed or plugged in
// meanwhile).
#include "qlxbox/link/FT_D2XXM.h"

#include "platform/d2xx/LibFtdiD2xx.h"
#include "platform/d2xx/SharedLibrary.h"
#include "qlxbox/core/RunTimeError.h"

#include <stdexcept>

namespace qlxbox::link {

using core::FileNotFoundError;
using core::LibraryLoadError;
using core::RunTimeError;

namespace {

enum class Bound { None, D2xx, Libftdi };

using FT_GetLibraryVersionFn = FT_STATUS (*)(FT_DWORD* version);

const d2xx::D2xxCalls* gInstalled = nullptr;
QString gInstalledName;
d2xx::D2xxCalls gBound;
Bound gBoundTo = Bound::None;
QString gBoundName;  // what DriverInUse reports for the library bound, made once per binding
UsbDriver gChoice = UsbDriver::Auto;
FT_GetLibraryVersionFn gD2xxVersion = nullptr;

template <typename Fn>
bool Resolve(platform::SharedLibraryLoader& loader, void* handle, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(loader.symbol(handle, name));
    return slot != nullptr;
}

// In the list's order, up to the first symbol that is missing.
bool ResolveAll(platform::SharedLibraryLoader& loader, void* handle, d2xx::D2xxCalls& t) {
#define QLX_D2XX_RESOLVE(name, parameters) &&Resolve(loader, handle, "FT_" #name, t.name)
    return true QLX_D2XX_CALLS(QLX_D2XX_RESOLVE);
#undef QLX_D2XX_RESOLVE
}

platform::LoadedLibrary LoadOrRaise(platform::SharedLibraryLoader& loader, const QString& name) {
    const platform::LoadedLibrary library = loader.load(name);
    if (library.Outcome == platform::LoadOutcome::NotFound) throw FileNotFoundError(name);
    if (library.Outcome != platform::LoadOutcome::Loaded) throw LibraryLoadError(name);
    return library;
}

// The vendor's version word holds three two-digit hexadecimal fields: 0x00010427 is 1.04.27.
QString D2xxVersionText() {
    FT_DWORD version = 0;
    if (!gD2xxVersion || gD2xxVersion(&version) != 0) return {};
    return QStringLiteral(" %1.%2.%3")
        .arg(version >> 16 & 0xFF, 0, 16)
        .arg(version >> 8 & 0xFF, 2, 16, QLatin1Char('0'))
        .arg(version & 0xFF, 2, 16, QLatin1Char('0'))
        .toUpper();
}

void BindD2xx() {
    platform::SharedLibraryLoader& loader = platform::CurrentLibraryLoader();
    const QString name = D2xxLibraryName();
    const platform::LoadedLibrary library = LoadOrRaise(loader, name);
    d2xx::D2xxCalls table;
    if (!ResolveAll(loader, library.Handle, table)) {
        loader.unload(library.Handle);
        throw LibraryLoadError(name);
    }
    // Only the report asks for the version; a library without the call still serves.
    gD2xxVersion = reinterpret_cast<FT_GetLibraryVersionFn>(loader.symbol(library.Handle, "FT_GetLibraryVersion"));
    gBound = table;
    gBoundTo = Bound::D2xx;
    gBoundName = QStringLiteral("libftd2xx") + D2xxVersionText();
}

void BindLibftdi() {
    platform::SharedLibraryLoader& loader = platform::CurrentLibraryLoader();
    const QString name = platform::LibFtdiLibraryName();
    const platform::LoadedLibrary library = LoadOrRaise(loader, name);
    libftdi::Calls calls;
    if (!platform::ResolveLibFtdi(loader, library.Handle, calls)) {
        loader.unload(library.Handle);
        throw LibraryLoadError(name);
    }
    platform::UseLibFtdi(calls);
    gBound = platform::LibFtdiD2xxCalls();
    gBoundTo = Bound::Libftdi;
    gBoundName = QStringLiteral("libftdi1 ") + platform::LibFtdiVersion();
}

void Bind() {
    switch (gChoice) {
    case UsbDriver::D2xx: BindD2xx(); break;
    case UsbDriver::Libftdi: BindLibftdi(); break;
    case UsbDriver::Auto: try { BindD2xx();
        } catch (const RunTimeError&) {
            BindLibftdi();
        }
        break;
    }
}

}  // namespace

QString D2xxLibraryName() {
#ifdef Q_OS_WIN
    return QStringLiteral("FTD2XX.DLL");
#else
    return QStringLiteral("libftd2xx.so");
#endif
}

void SetUsbDriver(UsbDriver driver) {
    if (driver == gChoice) return;
    gChoice = driver;
    gBoundTo = Bound::None;
}

UsbDriver UsbDriverChoice() { return gChoice; }

QString UsbDriverName(UsbDriver driver) {
    switch (driver) {
    case UsbDriver::D2xx: return QStringLiteral("d2xx");
    case UsbDriver::Libftdi: return QStringLiteral("libftdi");
    case UsbDriver::Auto: break;
    }
    return QStringLiteral("auto");
}

UsbDriver UsbDriverFromName(const QString& name) {
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("d2xx")) return UsbDriver::D2xx;
    if (n == QLatin1String("libftdi")) return UsbDriver::Libftdi;
    return UsbDriver::Auto;
}

const d2xx::D2xxCalls& D2xx() {
    if (gInstalled) return *gInstalled;
    if (gBoundTo == Bound::None) Bind();
    return gBound;
}

QString DriverInUse() {
    if (gInstalled) return gInstalledName;
    try {
        D2xx();
    } catch (const RunTimeError&) {
        return QStringLiteral("none");
    }
    return gBoundName;
}

QString DriverDeviceNote(FT_DWORD index) {
    return !gInstalled && gBoundTo == Bound::Libftdi ? platform::LibFtdiDeviceNote(index) : QString();
}

QString DriverLastError() {
    return !gInstalled && gBoundTo == Bound::Libftdi ? platform::LibFtdiLastError() : QString();
}

void InstallD2xxCalls(const d2xx::D2xxCalls* calls, const QString& name) {
    // Callers reach every entry without a check, so a table with a gap is a programming error.
    if (calls && !Complete(*calls)) throw std::invalid_argument("InstallD2xxCalls: incomplete D2XX call table");
    gInstalled = calls;
    gInstalledName = name;
    if (!calls) gBoundTo = Bound::None;
}

QString D2xxStatusText(std::int32_t status) {
    // The names of the library's FT_STATUS values, in their order from 0.
    static const char* const Texts[] = {
        "OK",
        "invalid handle",
        "device not found",
        "device not opened",
        "I/O error",
        "insufficient resources",
        "invalid parameter",
        "invalid baud rate",
        "device not opened for erase",
        "device not opened for write",
        "failed to write device",
        "EEPROM read failed",
        "EEPROM write failed",
        "EEPROM erase failed",
        "EEPROM not present",
        "EEPROM not programmed",
        "invalid arguments",
        "not supported",
        "other error",
        "device list not ready",
    };
    constexpr auto Known = static_cast<std::int32_t>(sizeof Texts / sizeof Texts[0]);
    if (status >= 0 && status < Known) return QString::fromLatin1(Texts[status]);
    return QStringLiteral("status ") + QString::number(status);
}

}  // namespace qlxbox::link
