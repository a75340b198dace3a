// Binding the D2XX calls: what a missing or broken library raises, and when tables switch.
#include "platform/d2xx/SharedLibrary.h"
#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "tests/link/FakeLoader.h"
#include "tests/support/FakeD2xx.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using platform::LoadOutcome;
using testsupport::FakeLoader;
using testsupport::kSymbols;

// Turns function pointers of different signatures into one comparable type, so that table entries
// can be checked against the loader's plain addresses.
template <typename Fn>
void* Raw(Fn fn) {
    return reinterpret_cast<void*>(fn);
}

// Returns a copy of the error so that callers can check its number and text. If nothing is raised,
// the test is marked failed and number 0 comes back, which matches neither 48 nor 53. Exceptions
// of other types pass through.
qlxbox::core::RunTimeError RaisedByD2xx() {
    try {
        qlxbox::link::D2xx();
    } catch (const qlxbox::core::RunTimeError& e) {
        return e;
    }
    ADD_FAILURE() << "D2xx() raised nothing";
    return {0, {}};
}

TEST(D2xxBinding, LibraryNotFoundRaises53WithTheLibraryName) {
    FakeLoader loader;
    loader.outcome = LoadOutcome::NotFound;
    const qlxbox::core::RunTimeError e = RaisedByD2xx();
    EXPECT_EQ(e.Number, 53);
    EXPECT_TRUE(e.Description.contains(QStringLiteral("libftd2xx.so"))) << e.Description.toStdString();
    // One load and no second attempt under another name: the FakeLoader constructor has already
    // selected the D2xx driver.
    ASSERT_EQ(loader.loaded.size(), 1u);
    EXPECT_EQ(loader.loaded[0], QStringLiteral("libftd2xx.so"));  // a bare name: the normal search path
}

TEST(D2xxBinding, LibraryThatFailsToLoadRaises48WithTheLibraryName) {
    FakeLoader loader;
    loader.outcome = LoadOutcome::LoadFailed;
    const qlxbox::core::RunTimeError e = RaisedByD2xx();
    EXPECT_EQ(e.Number, 48);
    EXPECT_TRUE(e.Description.contains(QStringLiteral("libftd2xx.so"))) << e.Description.toStdString();
    // No handle was obtained, so there is nothing to release.
    EXPECT_TRUE(loader.unloaded.empty());
}

// Takes away one symbol at a time. Here the library itself did load, so the failed binding has to
// give back that same handle, exactly once.
TEST(D2xxBinding, AnyMissingCallRaises48AndReleasesTheLibrary) {
    for (const std::string& symbol : kSymbols) {
        SCOPED_TRACE(symbol);
        // A new loader for each symbol: its destructor removes any bound table, so every round
        // binds from nothing.
        FakeLoader loader;
        loader.missing = {symbol};
        const qlxbox::core::RunTimeError e = RaisedByD2xx();
        EXPECT_EQ(e.Number, 48);
        EXPECT_TRUE(e.Description.contains(QStringLiteral("libftd2xx.so")));
        ASSERT_EQ(loader.unloaded.size(), 1u);
        EXPECT_EQ(loader.unloaded[0], &loader.libraryHandle);
    }
}

TEST(D2xxBinding, BindsEveryCallOnceAndKeepsTheTable) {
    FakeLoader loader;
    // Each symbol has its own address in the fake, so an entry bound to a neighbour's symbol would
    // show up. The addresses are only compared; calling one would be invalid.
    const d2xx::D2xxCalls& t = qlxbox::link::D2xx();
    EXPECT_EQ(Raw(t.Open), loader.Address("FT_Open"));
    EXPECT_EQ(Raw(t.OpenEx), loader.Address("FT_OpenEx"));
    EXPECT_EQ(Raw(t.Close), loader.Address("FT_Close"));
    EXPECT_EQ(Raw(t.ResetDevice), loader.Address("FT_ResetDevice"));
    EXPECT_EQ(Raw(t.SetLatencyTimer), loader.Address("FT_SetLatencyTimer"));
    EXPECT_EQ(Raw(t.SetUSBParameters), loader.Address("FT_SetUSBParameters"));
    EXPECT_EQ(Raw(t.SetFlowControl), loader.Address("FT_SetFlowControl"));
    EXPECT_EQ(Raw(t.Write), loader.Address("FT_Write"));
    EXPECT_EQ(Raw(t.GetStatus), loader.Address("FT_GetStatus"));
    EXPECT_EQ(Raw(t.CreateDeviceInfoList), loader.Address("FT_CreateDeviceInfoList"));
    EXPECT_EQ(Raw(t.GetDeviceInfoDetail), loader.Address("FT_GetDeviceInfoDetail"));
    // Further uses have to return the kept table, so the load count below stays at 1.
    qlxbox::link::D2xx();
    qlxbox::link::D2xx();
    EXPECT_EQ(loader.loaded.size(), 1u);
    EXPECT_TRUE(loader.unloaded.empty());
}

// A failure is not remembered. The three uses fail with 53, fail with 48 and then succeed, and
// each one loads the library anew, which gives the count of 3.
TEST(D2xxBinding, AFailedBindingIsTriedAgainAtTheNextUse) {
    FakeLoader loader;
    loader.outcome = LoadOutcome::NotFound;
    EXPECT_EQ(RaisedByD2xx().Number, 53);
    loader.outcome = LoadOutcome::Loaded;
    loader.missing = {"FT_Write"};
    EXPECT_EQ(RaisedByD2xx().Number, 48);
    loader.missing.clear();
    EXPECT_EQ(Raw(qlxbox::link::D2xx().Write), loader.Address("FT_Write"));
    EXPECT_EQ(loader.loaded.size(), 3u);
}

TEST(D2xxBinding, AnInstalledTableReplacesTheLibraryUntilRemoved) {
    FakeLoader loader;
    // With a library that cannot be found, D2xx() can succeed only through the installed table.
    // The error after the inner block shows that the table went away with the fake.
    loader.outcome = LoadOutcome::NotFound;
    {
        testsupport::FakeD2xx fake;
        EXPECT_EQ(qlxbox::link::D2xx().Write, fake.table().Write);
        EXPECT_TRUE(loader.loaded.empty());
    }
    EXPECT_EQ(RaisedByD2xx().Number, 53);
}

TEST(D2xxBinding, RemovingAnInstalledTableRebindsTheLibrary) {
    FakeLoader loader;
    // Binds the library first. Installing and then removing a table also drops this binding, so
    // the next use loads again and meets the new outcome; a kept binding would raise nothing.
    qlxbox::link::D2xx();
    { testsupport::FakeD2xx fake; }
    loader.outcome = LoadOutcome::LoadFailed;
    EXPECT_EQ(RaisedByD2xx().Number, 48);
}

TEST(D2xxBinding, AnIncompleteTableIsRefused) {
    testsupport::FakeD2xx fake;
    d2xx::D2xxCalls partial = fake.table();
    // One null entry is enough for refusal. The refusal comes before anything is replaced, so the
    // fake's table stays in force.
    partial.GetDeviceInfoDetail = nullptr;
    EXPECT_THROW(qlxbox::link::InstallD2xxCalls(&partial), std::invalid_argument);
    EXPECT_EQ(qlxbox::link::D2xx().GetDeviceInfoDetail, fake.table().GetDeviceInfoDetail);
}

// The version is read as hex digit pairs: 0x00010427 gives 1, 04 and 27, and 0x0003010F ends in
// 0F, not 15. Only the first part loses its leading zero. If the version call fails or does not
// exist, the name stands alone and the binding still succeeds.
TEST(D2xxBinding, TheDriverIsNamedWithTheVendorVersion) {
    struct Case {
        FT_STATUS (*version)(FT_DWORD*);
        const char* named;
    };
    const Case cases[] = {
        {[](FT_DWORD* v) -> FT_STATUS {
             *v = 0x00010427;
             return 0;
         },
         "libftd2xx 1.04.27"},
        {[](FT_DWORD* v) -> FT_STATUS {
             *v = 0x0003010F;
             return 0;
         },
         "libftd2xx 3.01.0F"},
        {[](FT_DWORD*) -> FT_STATUS { return 4; }, "libftd2xx"},
        {nullptr, "libftd2xx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        FakeLoader loader;
        loader.version = c.version;
        EXPECT_EQ(qlxbox::link::DriverInUse().toStdString(), c.named);
        EXPECT_TRUE(qlxbox::link::DriverLastError().isEmpty());
        EXPECT_TRUE(qlxbox::link::DriverDeviceNote(0).isEmpty());
    }
    // Asking for the driver's name does not raise when the library cannot be found; it answers
    // "none". An installed table then takes precedence over the failing loader.
    FakeLoader loader;
    loader.outcome = LoadOutcome::NotFound;
    EXPECT_EQ(qlxbox::link::DriverInUse(), QStringLiteral("none"));
    testsupport::FakeD2xx fake;
    EXPECT_EQ(qlxbox::link::DriverInUse(), QStringLiteral("installed table"));
}

// The words a script reads after "ERR device: ": the library's own names for its statuses.
TEST(D2xxStatus, EachStatusItsText) {
    // A number without a name falls back to "status" and its signed decimal value, as 20 and -4
    // show. The last row is 18 again, written in hex.
    const struct {
        std::int32_t status;
        const char* text;
    } cases[] = {
        {0, "OK"},
        {1, "invalid handle"},
        {2, "device not found"},
        {3, "device not opened"},
        {4, "I/O error"},
        {5, "insufficient resources"},
        {6, "invalid parameter"},
        {10, "failed to write device"},
        {17, "not supported"},
        {18, "other error"},
        {19, "device list not ready"},
        {20, "status 20"},
        {-4, "status -4"},
        {0x12, "other error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qlxbox::link::D2xxStatusText(c.status), QString::fromLatin1(c.text)) << c.status;
}

}  // namespace
