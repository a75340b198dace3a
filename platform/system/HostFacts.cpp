// Facts about this computer as the operating system reports them.
#include "platform/system/HostFacts.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>

#include <dlfcn.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <xcb/xcb.h>

namespace platform {

namespace {

QString ReadSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Files in /proc report a size of 0, so the read is bounded by a fixed 1 MiB and not by the
    // file's size. A file that cannot be opened gives an empty text, in which the parsers below
    // find nothing.
    return QString::fromLocal8Bit(file.read(1 << 20));
}

QString ExecutablePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink neither ends the text with a zero nor reports that it was cut short. A result
        // that fills the buffer may be incomplete, so it is read again with twice the room.
        if (static_cast<std::size_t>(n) < buffer.size()) return QString::fromLocal8Bit(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

// The folder that holds the C library this process runs on: the counterpart of a
// system folder full of the operating system's shared libraries.
QString SystemLibraryFolder() {
    Dl_info info{};
    // dladdr names the file that holds getpid. That could be something other than the C library,
    // such as the program itself when linked statically, so the file name is checked before its
    // folder is used.
    if (::dladdr(reinterpret_cast<void*>(&::getpid), &info) != 0 && info.dli_fname) {
        const QFileInfo library(QString::fromLocal8Bit(info.dli_fname));
        const QString folder = library.canonicalPath();
        if (!folder.isEmpty() && library.fileName().startsWith(QLatin1String("libc"))) return folder;
    }
    return QStringLiteral("/usr/lib");
}

QString XkbModelFromDisplay() {
    // There is no X11 interface without a GUI application or on another platform such as Wayland;
    // the model then stays empty. The connection belongs to Qt and must not be closed here.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return {};
    xcb_connection_t* c = x11->connection();
    const char name[] = "_XKB_RULES_NAMES";
    // The 1 asks for an atom that already exists, so a server without this property answers
    // XCB_ATOM_NONE and no new name is created. Replies are allocated by xcb and have to be freed
    // by the caller.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    if (!atom) return {};
    const xcb_atom_t rules = atom->atom;
    std::free(atom);
    if (rules == XCB_ATOM_NONE) return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return {};
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, rules, XCB_ATOM_STRING, 0, 1024), nullptr);
    if (!reply) return {};
    // The array copies the bytes, so the reply can be freed before they are parsed.
    const QByteArray value(static_cast<const char*>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    std::free(reply);
    return XkbModelFromRulesNames(value);
}

}  // namespace

// Takes up to three leading numbers, and missing ones stay 0: "6.1.0-18-amd64" gives 6, 1, 0 and
// "6.8-rc1" gives 6, 8, 0. A number too large for 32 bits is held at the maximum instead of
// wrapping around.
KernelVersion ParseKernelRelease(const QString& release) {
    std::uint32_t parts[3] = {0, 0, 0};
    const QStringList fields = release.split(QLatin1Char('.'));
    for (int i = 0; i < 3 && i < fields.size(); ++i) {
        const QString& field = fields.at(i);
        qsizetype digits = 0;
        std::uint64_t n = 0;
        for (; digits < field.size() && field.at(digits) >= QLatin1Char('0') && field.at(digits) <= QLatin1Char('9');
             ++digits)
            n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(field.at(digits).unicode() - '0'),
                                        0xFFFFFFFFu);
        parts[i] = static_cast<std::uint32_t>(n);
        // After a field with a suffix ("0-18-amd64", "8-rc1") the text is no longer the version.
        if (digits < field.size() || digits == 0) break;
    }
    return {parts[0], parts[1], parts[2]};
}

// "MemAvailable: 16384 kB" gives 16777216. The result is -1 when the line is missing or its number
// does not fit, so that a true 0 can be told apart.
std::int64_t MemAvailableBytes(const QString& meminfo) {
    static const QRegularExpression line(QStringLiteral("^MemAvailable:\\s*(\\d+)\\s*kB"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(meminfo);
    if (!m.hasMatch()) return -1;
    bool ok = false;
    const qint64 kib = m.captured(1).toLongLong(&ok);
    return ok ? kib * 1024 : -1;
}

QString XkbModelFromRulesNames(const QByteArray& rulesNames) {
    // The property holds names separated by zero bytes, rules first and model second: "evdev",
    // "pc105", "us" gives pc105. An empty property splits into one field and gives an empty model.
    const QList<QByteArray> fields = rulesNames.split('\0');
    return fields.size() > 1 ? QString::fromLatin1(fields.at(1)).trimmed() : QString();
}

QString XkbModelFromKeyboardFile(const QString& text) {
    // The quotes are optional, and a line that starts with # does not match.
    static const QRegularExpression line(QStringLiteral("^\\s*XKBMODEL\\s*=\\s*\"?([^\"\\s]*)\"?"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

HostFacts QueryHostFacts() {
    HostFacts facts;
    facts.OsFolder = QStringLiteral("/usr");
    facts.SystemLibraryFolder = SystemLibraryFolder();
    facts.ExecutablePath = ExecutablePath();

    struct utsname names {};
    if (::uname(&names) == 0) {
        facts.KernelRelease = QString::fromLocal8Bit(names.release);
        facts.Machine = QString::fromLocal8Bit(names.machine);
    }

    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 when it cannot tell; 0 then stands for an unknown count.
    facts.OnlineProcessors = online > 0 ? static_cast<std::uint32_t>(online) : 0;

    struct sysinfo memory {};
    if (::sysinfo(&memory) == 0) {
        // sysinfo counts in units of mem_unit bytes. A unit of 0 is taken as 1, so that the totals
        // are not wiped out.
        const std::uint64_t unit = memory.mem_unit ? memory.mem_unit : 1;
        facts.TotalPhysicalBytes = static_cast<std::uint64_t>(memory.totalram) * unit;
        facts.AvailablePhysicalBytes = static_cast<std::uint64_t>(memory.freeram) * unit;
    }
    // MemAvailable also counts the caches the kernel gives back on demand.
    const std::int64_t available = MemAvailableBytes(ReadSmallFile(QStringLiteral("/proc/meminfo")));
    // Replaces the free memory from sysinfo, which stays as the fallback when /proc/meminfo gives
    // no figure.
    if (available >= 0) facts.AvailablePhysicalBytes = static_cast<std::uint64_t>(available);

    // The display is asked first; the system-wide keyboard file is read when it yields no model.
    facts.KeyboardModel = XkbModelFromDisplay();
    if (facts.KeyboardModel.isEmpty())
        facts.KeyboardModel = XkbModelFromKeyboardFile(ReadSmallFile(QStringLiteral("/etc/default/keyboard")));
    return facts;
}

}  // namespace platform
