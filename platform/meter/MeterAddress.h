// Where a meter is: a VISA resource text read into its transport and parameters, and the
// lookup of a USB meter's usbtmc device file through sysfs. Pure but for the lookup, whose
// roots are parameters so that tests give it a tree of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class MeterTransport {
    TcpSocket,  // TCPIP::host::port::SOCKET, the raw SCPI socket
    Serial,     // ASRL/dev/tty...::INSTR with its line settings
    UsbTmc,     // USB::vendor::product::serial::INSTR or /dev/usbtmcN, the kernel's usbtmc driver
};

enum class SerialParity { None, Even, Odd };

// Line settings of a serial meter; the terminator ends every line sent and every answer.
struct SerialSettings {
    int baud = 9600;
    int dataBits = 8;
    SerialParity parity = SerialParity::None;
    int stopBits = 1;
    std::string terminator = "\n";
};

struct MeterAddress {
    MeterTransport transport = MeterTransport::TcpSocket;
    std::string text;  // the address as given, without surrounding blanks
    // TcpSocket
    std::string host;
    std::uint16_t port = 0;
    // Serial: the tty path. UsbTmc: the device file when given as one, else empty.
    std::string device;
    SerialSettings serial;
    // UsbTmc by identity
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serialNumber;
    std::optional<int> interfaceNumber;
};

struct MeterAddressParse {
    std::optional<MeterAddress> address;
    std::string error;  // names the address and what is wrong with it, when there is none
};

// Keywords (TCPIP, SOCKET, ASRL, INSTR, USB) in any letter case, an optional board number
// after them (TCPIP0, USB0). Serial settings follow the resource as ",key=value" items:
// baud (positive), bits (5..8), parity (none, even, odd), stop (1, 2), term (lf, cr, crlf).
MeterAddressParse ParseMeterAddress(std::string_view text);

struct UsbTmcLookup {
    std::string device;  // the device file, such as /dev/usbtmc0, when found
    std::string error;   // what was not found, without the address
};

// The usbtmc device whose USB device has the address's vendor, product and serial number
// (and interface, when the address names one), found under
// sysRoot/class/usbmisc/usbtmc*/device and given as devRoot/usbtmcN. An address that is
// a device file already comes back as it is.
UsbTmcLookup FindUsbTmcDevice(const MeterAddress& address, const std::string& sysRoot = "/sys",
                              const std::string& devRoot = "/dev");

}  // namespace platform
