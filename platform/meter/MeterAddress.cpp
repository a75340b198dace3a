/*
 * Reads a meter's resource text into a transport with its parameters, and finds the device file of
 * a USB meter known by its identity alone. Parsing trims the text, chooses a branch by how it
 * starts and hands it, or its "::" fields, to a Parser method that ends in done() or fail(). The
 * fields are views into the text stored in the address, so that text must not change while they
 * are in use. The lookup takes a parsed address and compares it with sysfs attributes, reusing the
 * number helper. A text that does not parse and a device that is not found both come back as an
 * error string.
 */
#include "platform/meter/MeterAddress.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace platform {

namespace {

std::string Upper(std::string_view text) {
    std::string out(text);
    // toupper is defined for unsigned char values and EOF, so a negative char, such as a byte of a
    // UTF-8 letter, has to be cast first.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool AllDigits(std::string_view text) {
    // all_of is true for an empty range; the empty check is what refuses an empty port, or
    // /dev/usbtmc with no number after it.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Fields between "::"; a field in brackets ([::1], an IPv6 host) is taken whole.
std::vector<std::string_view> SplitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        // The search for "::" starts at the closing bracket: in "[::1]::5025::SOCKET" close is 4,
        // so the separator is found at 5 and the field is "[::1]". Without a closing bracket the
        // search starts at 0, as for an ordinary field.
        const std::size_t close = text.empty() || text.front() != '[' ? 0 : text.find(']');
        const std::size_t at = text.find("::", close == std::string_view::npos ? 0 : close);
        // When no separator is left, the rest is the last field. Even an empty text gives one
        // (empty) field, so callers may read fields[0] unchecked.
        fields.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return fields;
        text.remove_prefix(at + 2);
    }
}

// A keyword with an optional board number after it: TCPIP, TCPIP0, USB12.
bool IsKeyword(std::string_view field, std::string_view keyword) {
    const std::string upper = Upper(field);
    if (upper.compare(0, keyword.size(), keyword) != 0) return false;
    // What follows the keyword must be nothing or digits: USB0 passes, USBX does not.
    const std::string_view rest = std::string_view(upper).substr(keyword.size());
    return rest.empty() || AllDigits(rest);
}

// A decimal or 0x-hexadecimal number up to limit; -1 when the text is not one.
long Number(std::string_view text, long limit) {
    int base = 10;
    // A bare "0x" is too short to count as hexadecimal; it is read as decimal, fails at the x and
    // gives -1. The lookup below depends on this when it puts "0x" before an attribute it could
    // not read.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // The length is capped before the loop: ten hexadecimal digits come to at most 0xFFFFFFFFFF,
    // which a 64-bit long holds, so comparing with limit once at the end is enough.
    if (text.empty() || text.size() > 10) return -1;
    long value = 0;
    for (char c : text) {
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : (base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                                     ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                     : -1);
        if (digit < 0) return -1;
        value = value * base + digit;
    }
    return value > limit ? -1 : value;
}

// The state of one parse. A transport method fills address as it goes, and since result.address is
// set in done() alone, a branch that fails halfway returns no address, just the error.
struct Parser {
    MeterAddressParse result;
    MeterAddress address;

    MeterAddressParse fail(const std::string& why) {
        result.error = "meter address '" + address.text + "': " + why;
        return result;
    }
    MeterAddressParse done() {
        result.address = address;
        return result;
    }

    MeterAddressParse tcp(const std::vector<std::string_view>& fields) {
        address.transport = MeterTransport::TcpSocket;
        // The count is tested first, so fields[3] exists when it is read. An IPv6 host without
        // brackets splits into extra fields and is refused here.
        const bool socket = fields.size() == 4 && Upper(fields[3]) == "SOCKET";
        if (!socket) {
            return fail("only the raw socket is supported: write TCPIP::host::5025::SOCKET");
        }
        if (fields[1].empty()) return fail("no host");
        if (fields[1].find_first_of(" \t") != std::string_view::npos) return fail("a blank in the host name");
        // AllDigits comes first because Number would also take 0x1391 as a port. Port 0 is refused
        // by the same test as the -1 for "no number".
        const long port = AllDigits(fields[2]) ? Number(fields[2], 65535) : -1;
        if (port <= 0) return fail("the port must be a number from 1 to 65535");
        address.host = std::string(fields[1]);
        // [::1] is an IPv6 address written as URLs write it.
        if (address.host.size() > 2 && address.host.front() == '[' && address.host.back() == ']')
            address.host = address.host.substr(1, address.host.size() - 2);
        address.port = static_cast<std::uint16_t>(port);
        return done();
    }

    // Settings are cut off at the first comma before the "::" fields are split.
    // "ASRL/dev/ttyUSB0::INSTR,baud=115200" gives the path /dev/ttyUSB0 and the one item
    // baud=115200.
    MeterAddressParse serial(std::string_view text) {
        address.transport = MeterTransport::Serial;
        std::string_view options;
        if (const std::size_t comma = text.find(','); comma != std::string_view::npos) {
            options = text.substr(comma + 1);
            text = text.substr(0, comma);
        }
        const std::vector<std::string_view> fields = SplitFields(text);
        // The caller has checked the four letters ASRL, so substr(4) stays in range. A numbered
        // port such as ASRL1::INSTR leaves "1", which is refused because it is no path.
        const std::string_view path = fields[0].substr(4);
        if (path.empty() || path.front() != '/')
            return fail("give the serial device's path, as in ASRL/dev/ttyUSB0::INSTR");
        if (fields.size() > 2 || (fields.size() == 2 && Upper(fields[1]) != "INSTR"))
            return fail("a serial address ends in ::INSTR");
        address.device = std::string(path);
        // One item is taken per pass, and options is empty once no comma is left. Settings that
        // are not named keep their defaults, and a key given twice takes its later value.
        while (!options.empty()) {
            const std::size_t comma = options.find(',');
            const std::string_view item = options.substr(0, comma);
            options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
            const std::size_t equals = item.find('=');
            if (equals == std::string_view::npos) return fail("serial setting '" + std::string(item) + "' has no '='");
            const std::string key = Lower(item.substr(0, equals));
            const std::string value = Lower(item.substr(equals + 1));
            // A word such as "even" gives -1, which the ranges of baud, bits and stop all refuse.
            // The limit keeps a baud rate well inside an int.
            const long number = AllDigits(value) ? Number(value, 100000000) : -1;
            SerialSettings& s = address.serial;
            if (key == "baud" && number > 0) {
                s.baud = static_cast<int>(number);
            } else if (key == "bits" && number >= 5 && number <= 8) {
                s.dataBits = static_cast<int>(number);
            } else if (key == "stop" && (number == 1 || number == 2)) {
                s.stopBits = static_cast<int>(number);
            } else if (key == "parity" && (value == "none" || value == "even" || value == "odd")) {
                s.parity = value == "none"   ? SerialParity::None
                           : value == "even" ? SerialParity::Even
                                             : SerialParity::Odd;
            } else if (key == "term" && (value == "lf" || value == "cr" || value == "crlf")) {
                s.terminator = value == "lf" ? "\n" : value == "cr" ? "\r" : "\r\n";
            } else {
                // An unknown key and a known key with an unusable value both end here.
                return fail("serial setting '" + std::string(item) +
                            "' is not one of baud=N, bits=5..8, parity=none|even|odd, stop=1|2, term=lf|cr|crlf");
            }
        }
        return done();
    }

    MeterAddressParse usb(const std::vector<std::string_view>& fields) {
        address.transport = MeterTransport::UsbTmc;
        std::vector<std::string_view> rest(fields.begin() + 1, fields.end());
        // The closing INSTR is optional. Once it is gone, three fields are vendor, product and
        // serial number, and a fourth is the interface number.
        if (!rest.empty() && Upper(rest.back()) == "INSTR") rest.pop_back();
        if (rest.size() != 3 && rest.size() != 4)
            return fail("write USB::vendor::product::serial::INSTR, such as USB::0x2A8D::0x0101::MY123::INSTR");
        // Both IDs may be decimal or hexadecimal: 0x2A8D and 10893 name the same vendor.
        const long vendor = Number(rest[0], 0xFFFF);
        const long product = Number(rest[1], 0xFFFF);
        if (vendor < 0 || product < 0) return fail("the vendor and product IDs must be numbers up to 0xFFFF");
        if (rest[2].empty()) return fail("no serial number");
        address.vendorId = static_cast<std::uint16_t>(vendor);
        address.productId = static_cast<std::uint16_t>(product);
        address.serialNumber = std::string(rest[2]);
        // Without a fourth field interfaceNumber stays unset, which the lookup takes as any
        // interface.
        if (rest.size() == 4) {
            const long number = AllDigits(rest[3]) ? Number(rest[3], 255) : -1;
            if (number < 0) return fail("the interface number must be a number up to 255");
            address.interfaceNumber = static_cast<int>(number);
        }
        return done();
    }
};

std::string Trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Reads the first line of a sysfs attribute. A file that cannot be opened gives an empty string,
// which callers see as a mismatch.
std::string ReadLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return Trimmed(line);
}

}  // namespace

MeterAddressParse ParseMeterAddress(std::string_view text) {
    Parser parser;
    // Stored before anything else, because fail() quotes it and the fields below are views into
    // it.
    parser.address.text = Trimmed(text);
    const std::string& address = parser.address.text;
    if (address.empty()) return parser.fail("empty");
    constexpr std::string_view UsbTmcPath = "/dev/usbtmc";
    if (address.compare(0, UsbTmcPath.size(), UsbTmcPath) == 0) {
        if (!AllDigits(std::string_view(address).substr(UsbTmcPath.size())))
            return parser.fail("a usbtmc device file is /dev/usbtmc followed by its number");
        parser.address.transport = MeterTransport::UsbTmc;
        parser.address.device = address;
        return parser.done();
    }
    // The path follows ASRL directly, so IsKeyword, which allows just digits after the keyword,
    // would refuse it. This also has to come before the comma test, since serial addresses carry
    // settings.
    if (Upper(address.substr(0, 4)) == "ASRL") return parser.serial(address);
    if (address.find(',') != std::string::npos) return parser.fail("settings after ',' are for serial addresses only");
    const std::vector<std::string_view> fields = SplitFields(address);
    if (IsKeyword(fields[0], "TCPIP")) return parser.tcp(fields);
    if (IsKeyword(fields[0], "USB")) return parser.usb(fields);
    return parser.fail(
        "not a meter address: write TCPIP::host::port::SOCKET, ASRL/dev/tty...::INSTR, "
        "USB::vendor::product::serial::INSTR or /dev/usbtmcN");
}

UsbTmcLookup FindUsbTmcDevice(const MeterAddress& address, const std::string& sysRoot, const std::string& devRoot) {
    namespace fs = std::filesystem;
    UsbTmcLookup lookup;
    // A device file named by the address is passed on without a look at whether it exists.
    if (!address.device.empty()) {
        lookup.device = address.device;
        return lookup;
    }
    const fs::path classDir = fs::path(sysRoot) / "class" / "usbmisc";
    std::error_code error;
    std::vector<std::string> names;
    // With an error_code a missing class folder does not throw: the loop does not run and the
    // lookup reports 0 usbtmc devices.
    for (fs::directory_iterator it(classDir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Devices of other USB drivers can stand in this folder too, so the name must be usbtmc
        // and a number.
        if (name.compare(0, 6, "usbtmc") == 0 && AllDigits(std::string_view(name).substr(6))) names.push_back(name);
    }
    // Directory order is unspecified; sorting makes the choice repeatable when several devices
    // match. The order is that of text, so usbtmc10 comes before usbtmc2.
    std::sort(names.begin(), names.end());
    const auto matches = [&](const std::string& name) {
        // device links to the USB interface; its parent folder is the USB device.
        std::error_code ignored;
        const fs::path interface = fs::canonical(classDir / name / "device", ignored);
        if (ignored) return false;
        const fs::path usbDevice = interface.parent_path();
        // sysfs writes the IDs in hexadecimal without a prefix: "2a8d" becomes "0x2a8d", which is
        // 10893. A missing attribute gives -1, which no 16-bit ID equals.
        if (Number("0x" + ReadLine(usbDevice / "idVendor"), 0xFFFF) != address.vendorId) return false;
        if (Number("0x" + ReadLine(usbDevice / "idProduct"), 0xFFFF) != address.productId) return false;
        if (ReadLine(usbDevice / "serial") != address.serialNumber) return false;
        if (!address.interfaceNumber) return true;
        return Number("0x" + ReadLine(interface / "bInterfaceNumber"), 255) == *address.interfaceNumber;
    };
    for (const std::string& name : names) {
        if (matches(name)) {
            lookup.device = (fs::path(devRoot) / name).string();
            return lookup;
        }
    }
    lookup.error = "no usbtmc device with that vendor, product and serial number is attached (" +
                   std::to_string(names.size()) + " usbtmc device" + (names.size() == 1 ? "" : "s") + " under " +
                   classDir.string() + ")";
    return lookup;
}

}  // namespace platform
