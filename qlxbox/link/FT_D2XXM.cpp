// Binding of the D2XX calls: the vendor library is loaded at the first call that needs
// it, every symbol the system uses is resolved at once, and the table stays bound for
// the rest of the run. A failed attempt binds nothing, so the next use tries again (the
// library may have been installed or plugged in meanwhile).
#include "qlxbox/link/FT_D2XXM.h"

#include "platform/d2xx/SharedLibrary.h"
#include "qlxbox/core/RunTimeError.h"

#include <stdexcept>

namespace qlxbox {

namespace {

const d2xx::D2xxCalls* gInstalled = nullptr;
d2xx::D2xxCalls gBound;
bool gIsBound = false;

template <typename Fn>
bool Resolve(platform::SharedLibraryLoader& loader, void* handle, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(loader.Symbol(handle, name));
    return slot != nullptr;
}

bool ResolveAll(platform::SharedLibraryLoader& loader, void* handle, d2xx::D2xxCalls& t) {
    return Resolve(loader, handle, "FT_Open", t.Open) && Resolve(loader, handle, "FT_OpenEx", t.OpenEx) &&
           Resolve(loader, handle, "FT_Close", t.Close) &&
           Resolve(loader, handle, "FT_ResetDevice", t.ResetDevice) &&
           Resolve(loader, handle, "FT_SetLatencyTimer", t.SetLatencyTimer) &&
           Resolve(loader, handle, "FT_SetUSBParameters", t.SetUSBParameters) &&
           Resolve(loader, handle, "FT_SetFlowControl", t.SetFlowControl) &&
           Resolve(loader, handle, "FT_Write", t.Write) && Resolve(loader, handle, "FT_GetStatus", t.GetStatus) &&
           Resolve(loader, handle, "FT_CreateDeviceInfoList", t.CreateDeviceInfoList) &&
           Resolve(loader, handle, "FT_GetDeviceInfoDetail", t.GetDeviceInfoDetail);
}

bool Complete(const d2xx::D2xxCalls& t) {
    return t.Open && t.OpenEx && t.Close && t.ResetDevice && t.SetLatencyTimer && t.SetUSBParameters &&
           t.SetFlowControl && t.Write && t.GetStatus && t.CreateDeviceInfoList && t.GetDeviceInfoDetail;
}

void Bind() {
    platform::SharedLibraryLoader& loader = platform::CurrentLibraryLoader();
    const QString name = D2xxLibraryName();
    const platform::LoadedLibrary library = loader.Load(name);
    if (library.Outcome == platform::LoadOutcome::NotFound) throw FileNotFoundError(name);
    if (library.Outcome != platform::LoadOutcome::Loaded) throw LibraryLoadError(name);
    d2xx::D2xxCalls table;
    if (!ResolveAll(loader, library.Handle, table)) {
        loader.Unload(library.Handle);
        throw LibraryLoadError(name);
    }
    gBound = table;
    gIsBound = true;
}

}  // namespace

QString D2xxLibraryName() {
#ifdef Q_OS_WIN
    return QStringLiteral("FTD2XX.DLL");
#else
    return QStringLiteral("libftd2xx.so");
#endif
}

const d2xx::D2xxCalls& D2xx() {
    if (gInstalled) return *gInstalled;
    if (!gIsBound) Bind();
    return gBound;
}

void InstallD2xxCalls(const d2xx::D2xxCalls* calls) {
    // Callers reach every entry without a check, so a table with a gap is a programming error.
    if (calls && !Complete(*calls)) throw std::invalid_argument("InstallD2xxCalls: incomplete D2XX call table");
    gInstalled = calls;
    if (!calls) gIsBound = false;
}

}  // namespace qlxbox
