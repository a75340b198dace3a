// System information: the query results the window shows, read from this computer or
// from a stand-in that tests install, and the label/value lines made from them: the ten
// facts of the computer, then the configuration file in use.
#pragma once

#include "platform/system/HostFacts.h"

#include <QLocale>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

namespace qlxbox::windows {

// The fields of the three system records and the keyboard queries, 32-bit as the
// records hold them: the formatter takes the memory halves and the build as unsigned.
struct SystemQueries {
    QString WindowsDirectory;
    QString SystemDirectory;
    QString ModuleFileName;
    std::int32_t MajorVersion = 0;
    std::int32_t MinorVersion = 0;
    std::int32_t BuildNumber = 0;
    std::int32_t PlatformId = 0;  // 1 Windows9x, 2 Windows NT, other: none of them
    std::int32_t TotalPhysLow = 0, TotalPhysHigh = 0;
    std::int32_t AvailPhysLow = 0, AvailPhysHigh = 0;
    std::int32_t NumberOfProcessors = 0;
    std::int32_t ProcessorType = 0;  // 386, 486, 586, 4000, 8664, 21064
    std::int32_t KeyboardType = 0;   // 1, 3, 4; other: a special keyboard
    std::int32_t FunctionKeys = 0;
    QString ConfigurationFile;  // the file in use, shown after the ten system lines
};

struct SysInfoLine {
    QString Label;
    QString Value;
};
using SysInfoLines = std::array<SysInfoLine, 11>;

SysInfoLines FormatSystemInfo(const SystemQueries& q, const QLocale& locale);

// The mapping from this platform's facts to the records' codes.
std::int32_t ProcessorTypeForMachine(const QString& machine);
struct KeyboardCodes {
    std::int32_t Type = 0;
    std::int32_t FunctionKeys = 0;
};
KeyboardCodes KeyboardCodesForModel(const QString& xkbModel);
SystemQueries SystemQueriesFromHost(const platform::HostFacts& facts);

// What the window asks each time it paints; tests replace it. An empty function goes
// back to this computer's own queries.
using SystemQueryFn = std::function<SystemQueries()>;
void InstallSystemQuery(SystemQueryFn query);
SystemQueries QuerySystem();

}  // namespace qlxbox::windows
