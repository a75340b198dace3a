#include "platform/d2xx/SharedLibrary.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace platform {

namespace {

#ifdef Q_OS_WIN

class SystemLoader final : public SharedLibraryLoader {
public:
    LoadedLibrary load(const QString& fileName) override {
        HMODULE module = LoadLibraryW(reinterpret_cast<const wchar_t*>(fileName.utf16()));
        if (module) return {LoadOutcome::Loaded, module, {}};
        const DWORD code = GetLastError();
        // ERROR_MOD_NOT_FOUND also stands for a missing dependency; the library itself
        // is then reported as not found, which is what the user has to fix either way.
        const LoadOutcome outcome = code == ERROR_MOD_NOT_FOUND ? LoadOutcome::NotFound : LoadOutcome::LoadFailed;
        return {outcome, nullptr, QStringLiteral("Windows error %1").arg(code)};
    }
    void* symbol(void* handle, const char* name) override {
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
    }
    void unload(void* handle) override { FreeLibrary(static_cast<HMODULE>(handle)); }
};

#else

class SystemLoader final : public SharedLibraryLoader {
public:
    LoadedLibrary load(const QString& fileName) override {
        const QByteArray name = fileName.toLocal8Bit();
        void* handle = dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL);
        if (handle) return {LoadOutcome::Loaded, handle, {}};
        const char* text = dlerror();
        const QString error = text ? QString::fromLocal8Bit(text) : QString();
        // dlerror names the object it could not open first. Only when that is the library
        // itself and the cause is a missing file was the library not found; a missing
        // dependency names the dependency, and a bad file gives another cause.
        const bool notFound = error.startsWith(fileName + QLatin1String(": ")) &&
                              error.endsWith(QLatin1String("No such file or directory"));
        return {notFound ? LoadOutcome::NotFound : LoadOutcome::LoadFailed, nullptr, error};
    }
    void* symbol(void* handle, const char* name) override { return dlsym(handle, name); }
    void unload(void* handle) override { dlclose(handle); }
};

#endif

SharedLibraryLoader* gLoader = nullptr;

}  // namespace

SharedLibraryLoader& SystemLibraryLoader() {
    static SystemLoader loader;
    return loader;
}

SharedLibraryLoader& CurrentLibraryLoader() { return gLoader ? *gLoader : SystemLibraryLoader(); }

void SetLibraryLoader(SharedLibraryLoader* loader) { gLoader = loader; }

}  // namespace platform
