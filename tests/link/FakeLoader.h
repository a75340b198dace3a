// A stand-in for dlopen/dlsym that scripts the outcome of loading the D2XX library.
#pragma once

#include "platform/d2xx/SharedLibrary.h"
#include "qlxbox/link/FT_D2XXM.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace testsupport {

// The library's symbols, in the order the loader asks for them.
inline const std::vector<std::string> kSymbols = {
#define QLX_D2XX_SYMBOL(name, parameters) "FT_" #name,
    QLX_D2XX_CALLS(QLX_D2XX_SYMBOL)
#undef QLX_D2XX_SYMBOL
};

// Stands in for dlopen/dlsym: scripted outcome, scripted missing symbols, a distinct
// address per symbol so that the bound table can be checked entry by entry.
class FakeLoader final : public platform::SharedLibraryLoader {
public:
    // The vendor library is asked for by name, so Auto's second try does not come into it.
    FakeLoader() {
        platform::SetLibraryLoader(this);
        qlxbox::link::SetUsbDriver(qlxbox::link::UsbDriver::D2xx);
    }
    ~FakeLoader() override {
        platform::SetLibraryLoader(nullptr);
        qlxbox::link::SetUsbDriver(qlxbox::link::UsbDriver::Auto);
        qlxbox::link::InstallD2xxCalls(nullptr);  // forget a table bound to this loader
    }

    platform::LoadedLibrary load(const QString& fileName) override {
        loaded.push_back(fileName);
        if (outcome != platform::LoadOutcome::Loaded) return {outcome, nullptr, QStringLiteral("scripted")};
        return {platform::LoadOutcome::Loaded, &libraryHandle, {}};
    }
    void* symbol(void* handle, const char* name) override {
        EXPECT_EQ(handle, &libraryHandle);
        if (name == std::string("FT_GetLibraryVersion")) return reinterpret_cast<void*>(version);
        if (missing.count(name)) return nullptr;
        return Address(name);
    }
    void unload(void* handle) override { unloaded.push_back(handle); }

    void* Address(const std::string& name) {
        for (std::size_t i = 0; i < kSymbols.size(); ++i)
            if (kSymbols[i] == name) return &addresses[i];
        ADD_FAILURE() << "unexpected symbol " << name;
        return nullptr;
    }

    platform::LoadOutcome outcome = platform::LoadOutcome::Loaded;
    // FT_GetLibraryVersion, which only the report asks for; none unless set.
    FT_STATUS (*version)(FT_DWORD*) = nullptr;
    std::set<std::string> missing;
    std::vector<QString> loaded;
    std::vector<void*> unloaded;
    int libraryHandle = 0;
    char addresses[d2xx::D2xxCallCount] = {};
};

}  // namespace testsupport
