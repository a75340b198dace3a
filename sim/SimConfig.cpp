// Parsing of the device list and the fault list.
#include "sim/SimConfig.h"

#include <cctype>

namespace qlxsim {
namespace {

// A fixed set, so the result does not depend on the locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns a view into the same text, which must outlive it; a text of spaces only becomes empty.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts are needed because tolower is undefined for negative values, which a plain
        // char can hold.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// 99 lies above both bases in use, so the caller rejects a bad character and a digit too large for
// the base with one comparison.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// Digits only, no sign, no spaces; fails on an empty text or a value above 32 bits.
std::optional<FT_DWORD> ParseDigits(std::string_view s, unsigned base) {
    // This also refuses a bare "0x", whose prefix was taken off before.
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        const int d = DigitValue(c);
        if (d >= static_cast<int>(base)) return std::nullopt;
        value = value * base + static_cast<unsigned>(d);
        // Checked after each digit, so value is below 2^32 before the next multiplication and 64
        // bits cannot overflow, however long the text is.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<FT_DWORD>(value);
}

bool HasHexPrefix(std::string_view s) { return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }

// Decimal, or hexadecimal after 0x.
std::optional<FT_DWORD> ParseNumber(std::string_view s) {
    // A leading zero does not mean octal: "010" is ten.
    if (HasHexPrefix(s)) return ParseDigits(s.substr(2), 16);
    return ParseDigits(s, 10);
}

// Device IDs are always hexadecimal; the 0x is optional.
std::optional<FT_DWORD> ParseId(std::string_view s) {
    if (HasHexPrefix(s)) s.remove_prefix(2);
    return ParseDigits(s, 16);
}

// Splits on sep where it is not escaped by a backslash; the backslashes that escape
// are kept, so that the fields can be split the same way and then unescaped.
std::vector<std::string_view> SplitEscaped(std::string_view s, char sep) {
    // The result has at least one part, even for an empty text, so a caller may use the first
    // without a check. For example, a\;b;c gives a\;b and c.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\') {
            // Steps over the escaped character, whatever it is. After a backslash at the very end
            // this passes the end and the loop stops.
            ++i;
        } else if (s[i] == sep) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    // What follows the last separator, possibly nothing.
    parts.push_back(s.substr(start));
    return parts;
}

std::string Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A lone backslash at the end has nothing to escape and is kept.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        out.push_back(s[i]);
    }
    return out;
}

// Cuts to limit bytes with a warning. A text of exactly limit bytes passes whole, filling its D2XX
// buffer without a NUL. The cut counts bytes, so it may split a multibyte character.
std::string Fitted(std::string text, std::size_t limit, const char* what, std::size_t entry,
                   std::vector<std::string>& warnings) {
    if (text.size() > limit) {
        warnings.push_back("device " + std::to_string(entry) + ": " + what + " cut to " + std::to_string(limit) +
                           " bytes");
        text.resize(limit);
    }
    return text;
}

}  // namespace

// An unset or blank text gives one default device, "none" gives no device, and anything else is
// read as serial|description|ID entries parted by semicolons. Problems become warnings, and the
// entry concerned is still listed.
DeviceList ParseDevices(const char* text) {
    DeviceList list;
    if (text == nullptr || Trim(text).empty()) {
        list.devices.push_back({DefaultSerial, DefaultSerial, DefaultDeviceId});
        return list;
    }
    // Counts only as the whole text: in "none;A" it is the serial number of a first device.
    if (EqualsNoCase(Trim(text), "none")) return list;

    // Numbers the entries for the warnings, from 1 and without the blank ones: in ";A;;B" A is 1
    // and B is 2.
    std::size_t entry = 0;
    for (std::string_view item : SplitEscaped(text, ';')) {
        // Lets a trailing semicolon pass. A text of nothing but semicolons therefore gives an
        // empty list, not the default device.
        if (Trim(item).empty()) continue;
        ++entry;
        const std::vector<std::string_view> fields = SplitEscaped(item, '|');
        DeviceSpec device;
        // Not trimmed, so spaces around a serial number are part of it.
        device.serial = Fitted(Unescape(fields[0]), d2xx::SerialBufferSize, "serial number", entry, list.warnings);
        // Without a second field the serial number, already cut, serves as the description. A
        // field that is there but empty counts: "A|" has an empty description.
        device.description = fields.size() > 1 ? Fitted(Unescape(fields[1]), d2xx::DescriptionBufferSize, "description",
                                                        entry, list.warnings)
                                               : device.serial;
        if (fields.size() > 2 && !Trim(fields[2]).empty()) {
            // A missing, blank or bad ID leaves the value that DeviceSpec starts with.
            if (const auto id = ParseId(Trim(fields[2]))) {
                device.id = *id;
            } else {
                list.warnings.push_back("device " + std::to_string(entry) + ": ID '" + std::string(fields[2]) +
                                        "' is not hexadecimal");
            }
        }
        if (fields.size() > 3) {
            list.warnings.push_back("device " + std::to_string(entry) + ": fields after the ID are ignored");
        }
        list.devices.push_back(std::move(device));
    }
    return list;
}

const char* OpName(Op op) {
    // Must follow the order of Op, whose value is the index. A name too many does not compile, but
    // one too few leaves a null pointer at the end. ParseFaults accepts these names too, after
    // "fail=".
    static constexpr std::array<const char*, OpCount> names = {"open", "close", "reset",     "latency",    "usb",
                                                               "flow", "write", "getstatus", "createlist", "detail"};
    return names[static_cast<std::size_t>(op)];
}

namespace {

std::optional<Op> OpFromName(std::string_view name) {
    for (std::size_t i = 0; i < OpCount; ++i) {
        // Goes through OpName, so a call added there is accepted here without another change; the
        // names below are further spellings.
        if (EqualsNoCase(name, OpName(static_cast<Op>(i)))) return static_cast<Op>(i);
    }
    if (EqualsNoCase(name, "openex")) return Op::Open;
    if (EqualsNoCase(name, "usbparameters")) return Op::Usb;
    if (EqualsNoCase(name, "flowcontrol")) return Op::Flow;
    return std::nullopt;
}

// A failing call returns this unless the fault gives its own status: an open that fails
// reports the device as not opened, every other call an I/O error.
FT_STATUS DefaultFailure(Op op) { return op == Op::Open ? d2xx::FT_DEVICE_NOT_OPENED : d2xx::FT_IO_ERROR; }

}  // namespace

// Reads the tokens from left to right into one set. A bad token adds a warning and changes
// nothing, while the others still count. For the same setting the later token wins: "writefail:4
// writefail:5" leaves 5.
FaultList ParseFaults(std::string_view text) {
    FaultList list;
    FaultSet& f = list.faults;
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsSpace(text[i]) || text[i] == ',' || text[i] == ';') {
            ++i;
            continue;
        }
        // The character at i is no separator here, so a token has at least one character and the
        // outer loop always moves on.
        std::size_t end = i;
        while (end < text.size() && !IsSpace(text[end]) && text[end] != ',' && text[end] != ';') ++end;
        const std::string_view token = text.substr(i, end - i);
        // Moved on before the token is examined, so that each continue below goes to the next
        // token.
        i = end;

        // name[=argument][:status]
        std::string_view name = token;
        std::string_view argument;
        std::string_view statusText;
        bool hasArgument = false;
        bool hasStatus = false;
        // The status is cut off first, so an argument never contains it: "fail=write:4" gives
        // status 4, then name "fail" and argument "write". The flag tells "openfail:" from
        // "openfail": the first has an empty status and is refused.
        if (const auto colon = name.find(':'); colon != std::string_view::npos) {
            statusText = name.substr(colon + 1);
            name = name.substr(0, colon);
            hasStatus = true;
        }
        if (const auto equals = name.find('='); equals != std::string_view::npos) {
            argument = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasArgument = true;
        }
        // Only records the warning, with the whole token as written; leaving the token is up to
        // the code that calls it.
        const auto bad = [&](const std::string& why) {
            list.warnings.push_back("fault '" + std::string(token) + "': " + why);
        };

        std::optional<FT_STATUS> status;
        if (hasStatus) {
            status = ParseNumber(statusText);
            // Zero means success in D2XX, so it cannot stand for a failure. This check comes
            // before the name is looked at, so an unknown name with a bad status gets only this
            // warning.
            if (!status || *status == 0) {
                bad("the status must be a non-zero number");
                continue;
            }
        }
        // Returns true when there is no argument, so that a condition both tests and warns. Joined
        // by &&, the two checks give at most one warning.
        const auto noArgument = [&] {
            if (hasArgument) bad("takes no '=' value");
            return !hasArgument;
        };
        const auto noStatus = [&] {
            if (hasStatus) bad("takes no ':' status");
            return !hasStatus;
        };

        if (EqualsNoCase(name, "nodevice")) {
            if (noArgument() && noStatus()) f.noDevice = true;
        } else if (EqualsNoCase(name, "denied")) {
            if (noArgument() && noStatus()) f.denied = true;
        } else if (EqualsNoCase(name, "openfail") || EqualsNoCase(name, "writefail")) {
            // Short forms of "fail=open" and "fail=write": they fill the same slots, so either
            // spelling overrides the other.
            const Op op = EqualsNoCase(name, "openfail") ? Op::Open : Op::Write;
            if (noArgument()) f.failing[static_cast<std::size_t>(op)] = status.value_or(DefaultFailure(op));
        } else if (EqualsNoCase(name, "fail")) {
            // A "fail" without an argument arrives here with an empty name and is refused as an
            // unknown call.
            const auto op = OpFromName(argument);
            if (!op) {
                bad("unknown call '" + std::string(argument) + "'");
                continue;
            }
            f.failing[static_cast<std::size_t>(*op)] = status.value_or(DefaultFailure(*op));
        } else if (EqualsNoCase(name, "shortwrite")) {
            if (!noStatus()) continue;
            // "shortwrite" alone and "shortwrite=0" differ: the first has no limit, the second a
            // limit of zero bytes.
            if (hasArgument) {
                const auto limit = ParseNumber(argument);
                if (!limit) {
                    bad("the byte count must be a number");
                    continue;
                }
                f.shortWriteLimit = *limit;
            } else {
                // Drops a limit that an earlier token set.
                f.shortWriteLimit.reset();
            }
            // Reached only with a usable count, so a bad one does not switch the fault on.
            f.shortWrite = true;
        } else if (EqualsNoCase(name, "txstuck")) {
            if (noArgument() && noStatus()) f.txStuck = true;
        } else if (EqualsNoCase(name, "slowdrain")) {
            if (!noStatus()) continue;
            // Without an argument the drain is 1 byte; "slowdrain=0x10" makes it 16. An unreadable
            // number and zero are refused alike.
            const auto rate = hasArgument ? ParseNumber(argument) : std::optional<FT_DWORD>(1);
            if (!rate || *rate == 0) {
                bad("the drain must be a positive byte count");
                continue;
            }
            f.drainPerPoll = *rate;
        } else if (EqualsNoCase(name, "unplugged")) {
            // Takes a status but no argument: "unplugged:4" stores 4, and "unplugged" alone the
            // I/O error, even after an earlier token with a status.
            if (!noArgument()) continue;
            f.unplugged = true;
            f.unpluggedStatus = status.value_or(d2xx::FT_IO_ERROR);
        } else {
            bad("unknown fault");
        }
    }
    return list;
}

}  // namespace qlxsim
