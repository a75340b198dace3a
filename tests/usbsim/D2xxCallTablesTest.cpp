// Every D2XX call the system makes (one entry of d2xx::D2xxCalls each) is set by every
// table that stands behind the port: the vendor binding and the libftdi1 backend (both bound
// to the virtual instrument, which must export the call), the tests' fake and the
// benchmarks' null table; and the check of an installed table refuses one that lacks any
// single call. A call added to D2xxCalls and missed in one of these places fails here.
#include "bench/NullD2xx.h"
#include "platform/d2xx/D2xxAbi.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "tests/support/FakeD2xx.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace qlxbox::link;

using Call = void (*)();
// The table holds function pointers alone, so it can be read as an array of them.
constexpr std::size_t kCallCount = sizeof(d2xx::D2xxCalls) / sizeof(Call);
static_assert(sizeof(d2xx::D2xxCalls) == kCallCount * sizeof(Call));
static_assert(std::is_trivially_copyable_v<d2xx::D2xxCalls>);

std::array<Call, kCallCount> Entries(const d2xx::D2xxCalls& table) {
    std::array<Call, kCallCount> entries{};
    std::memcpy(entries.data(), &table, sizeof table);
    return entries;
}

std::vector<std::size_t> UnsetEntries(const d2xx::D2xxCalls& table) {
    std::vector<std::size_t> unset;
    const std::array<Call, kCallCount> entries = Entries(table);
    for (std::size_t i = 0; i < kCallCount; ++i) {
        if (entries[i] == nullptr) unset.push_back(i);
    }
    return unset;
}

d2xx::D2xxCalls WithoutEntry(d2xx::D2xxCalls table, std::size_t index) {
    std::array<Call, kCallCount> entries = Entries(table);
    entries[index] = nullptr;
    std::memcpy(static_cast<void*>(&table), entries.data(), sizeof table);
    return table;
}

d2xx::D2xxCalls BoundTable(UsbDriver driver) {
    InstallD2xxCalls(nullptr);
    SetUsbDriver(driver);
    const d2xx::D2xxCalls table = D2xx();
    SetUsbDriver(UsbDriver::Auto);
    return table;
}

TEST(D2xxCallTables, EveryTableSetsEveryCall) {
    struct Case {
        const char* table;
        std::function<d2xx::D2xxCalls()> make;
    };
    const Case cases[] = {
        {"vendor binding (libftd2xx.so)", [] { return BoundTable(UsbDriver::D2xx); }},
        {"libftdi1 backend (libftdi1.so.2)", [] { return BoundTable(UsbDriver::Libftdi); }},
        {"tests' fake",
         [] {
             testsupport::FakeD2xx fake;
             return fake.table();
         }},
        {"benchmarks' null table", [] { return benchsupport::NullD2xxCalls(); }},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(UnsetEntries(c.make()), ::testing::IsEmpty()) << c.table;
    }
}

TEST(D2xxCallTables, AnInstalledTableLackingAnyOneCallIsRefused) {
    const d2xx::D2xxCalls complete = benchsupport::NullD2xxCalls();
    for (std::size_t index = 0; index < kCallCount; ++index) {
        const d2xx::D2xxCalls lacking = WithoutEntry(complete, index);
        EXPECT_THROW(InstallD2xxCalls(&lacking), std::invalid_argument) << "entry " << index;
    }
    InstallD2xxCalls(nullptr);
}

}  // namespace
