// Loading a shared library by file name through the system's search path, and finding
// its symbols. The D2XX binding goes through this seam so that tests can make loading fail.
#pragma once

#include <QString>

namespace platform {

enum class LoadOutcome {
    Loaded,
    NotFound,    // no file of that name on the search path
    LoadFailed,  // a file was found but could not be loaded (bad format, missing dependency)
};

struct LoadedLibrary {
    LoadOutcome Outcome = LoadOutcome::NotFound;
    void* Handle = nullptr;  // set when Loaded
    QString Error;           // the system's own text when not Loaded
};

class SharedLibraryLoader {
public:
    virtual ~SharedLibraryLoader() = default;
    virtual LoadedLibrary load(const QString& fileName) = 0;
    // nullptr when the library has no such symbol.
    virtual void* symbol(void* handle, const char* name) = 0;
    virtual void unload(void* handle) = 0;
};

// dlopen/dlsym (LoadLibrary/GetProcAddress on Windows).
SharedLibraryLoader& SystemLibraryLoader();

// The loader in use; tests install their own, nullptr goes back to the system's.
SharedLibraryLoader& CurrentLibraryLoader();
void SetLibraryLoader(SharedLibraryLoader* loader);

}  // namespace platform
