// Facts about this computer as the operating system reports them: folders, the
// executable, the kernel version, processors, memory and the keyboard model.
#pragma once

#include <QString>
#include <cstdint>

namespace platform {

struct HostFacts {
    QString OsFolder;             // where the operating system's own files live
    QString SystemLibraryFolder;  // the folder of the C library
    QString ExecutablePath;
    QString KernelRelease;  // for example "6.1.0-18-amd64"
    QString Machine;        // the architecture, for example "x86_64"
    std::uint32_t OnlineProcessors = 0;
    std::uint64_t TotalPhysicalBytes = 0;
    std::uint64_t AvailablePhysicalBytes = 0;
    QString KeyboardModel;  // the XKB model, for example "pc105"; empty when unknown
};

HostFacts QueryHostFacts();

struct KernelVersion {
    std::uint32_t Major = 0, Minor = 0, Build = 0;
};
// The first three dot-separated numbers of a kernel release; a missing one is 0.
KernelVersion ParseKernelRelease(const QString& release);

// MemAvailable of a /proc/meminfo text, in bytes; -1 when the line is missing.
std::int64_t MemAvailableBytes(const QString& meminfo);

// The model field of an _XKB_RULES_NAMES value (NUL-separated: rules, model, layout, ...).
QString XkbModelFromRulesNames(const QByteArray& rulesNames);
// XKBMODEL of a keyboard configuration file such as /etc/default/keyboard.
QString XkbModelFromKeyboardFile(const QString& text);

}  // namespace platform
