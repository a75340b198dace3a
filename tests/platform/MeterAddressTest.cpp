// VISA addresses read into transports, and the usbtmc lookup through a sysfs tree of the test's own.
#include "platform/meter/MeterAddress.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

namespace {

using platform::MeterTransport;
using platform::ParseMeterAddress;
using platform::SerialParity;

// Each row lists every field it expects, so those of the other transports must come back as "" or
// 0 rather than be left unchecked. The USB interface number and the serial settings have no
// column; tests of their own cover them.
struct GoodAddress {
    const char* text;
    MeterTransport transport;
    const char* host;
    int port;
    const char* device;
    int vendor, product;
    const char* serialNumber;
};

TEST(MeterAddress, GoodAddressesAreRead) {
    // The rows vary what the parser must tolerate: upper or lower case, a board number after the
    // prefix, blanks and a newline around the text, a missing ::INSTR on serial and USB addresses,
    // and brackets round an IPv6 host, which are dropped. Ports 1 and 65535 are the ends of the
    // range. The two USB rows name the same ids in hex and decimal: 0x2A8D is 8192 + 2560 + 128 +
    // 13 = 10893, and 0x0101 is 257.
    const GoodAddress cases[] = {
        {"TCPIP::192.168.1.20::5025::SOCKET", MeterTransport::TcpSocket, "192.168.1.20", 5025, "", 0, 0, ""},
        {"tcpip0::meter.lab::5025::socket", MeterTransport::TcpSocket, "meter.lab", 5025, "", 0, 0, ""},
        {"  TCPIP::127.0.0.1::1::SOCKET \n", MeterTransport::TcpSocket, "127.0.0.1", 1, "", 0, 0, ""},
        {"TCPIP::[::1]::65535::SOCKET", MeterTransport::TcpSocket, "::1", 65535, "", 0, 0, ""},
        {"ASRL/dev/ttyUSB0::INSTR", MeterTransport::Serial, "", 0, "/dev/ttyUSB0", 0, 0, ""},
        {"asrl/dev/pts/7", MeterTransport::Serial, "", 0, "/dev/pts/7", 0, 0, ""},
        {"USB::0x2A8D::0x0101::MY5400123::INSTR", MeterTransport::UsbTmc, "", 0, "", 0x2A8D, 0x0101, "MY5400123"},
        {"usb0::10893::257::MY5400123", MeterTransport::UsbTmc, "", 0, "", 0x2A8D, 0x0101, "MY5400123"},
        {"/dev/usbtmc0", MeterTransport::UsbTmc, "", 0, "/dev/usbtmc0", 0, 0, ""},
        {"/dev/usbtmc12", MeterTransport::UsbTmc, "", 0, "/dev/usbtmc12", 0, 0, ""},
    };
    for (const GoodAddress& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parse = ParseMeterAddress(c.text);
        // ASSERT rather than EXPECT, because the address is dereferenced below. A row that fails
        // here ends the whole test, so the rows after it are not tried.
        ASSERT_TRUE(parse.address) << parse.error;
        EXPECT_TRUE(parse.error.empty());
        const auto& a = *parse.address;
        EXPECT_EQ(a.transport, c.transport);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.device, c.device);
        EXPECT_EQ(a.vendorId, c.vendor);
        EXPECT_EQ(a.productId, c.product);
        EXPECT_EQ(a.serialNumber, c.serialNumber);
    }
}

// The first address gives no options and shows the defaults, 9600 baud 8N1 with a newline. The
// other two override them and differ in order, parity before term and then term before parity, so
// options may not be read by position.
TEST(MeterAddress, SerialSettingsFollowTheResource) {
    const auto plain = ParseMeterAddress("ASRL/dev/ttyS0::INSTR");
    ASSERT_TRUE(plain.address);
    EXPECT_EQ(plain.address->serial.baud, 9600);
    EXPECT_EQ(plain.address->serial.dataBits, 8);
    EXPECT_EQ(plain.address->serial.parity, SerialParity::None);
    EXPECT_EQ(plain.address->serial.stopBits, 1);
    EXPECT_EQ(plain.address->serial.terminator, "\n");

    // Options start at the first comma after the resource, and the device must still end before
    // ::INSTR. PARITY=Even checks that neither the key nor the value depends on case.
    const auto set = ParseMeterAddress("ASRL/dev/ttyUSB1::INSTR,baud=115200,bits=7,PARITY=Even,stop=2,term=crlf");
    ASSERT_TRUE(set.address) << set.error;
    EXPECT_EQ(set.address->device, "/dev/ttyUSB1");
    EXPECT_EQ(set.address->serial.baud, 115200);
    EXPECT_EQ(set.address->serial.dataBits, 7);
    EXPECT_EQ(set.address->serial.parity, SerialParity::Even);
    EXPECT_EQ(set.address->serial.stopBits, 2);
    // The address holds the word crlf; the settings hold the two characters it stands for.
    EXPECT_EQ(set.address->serial.terminator, "\r\n");

    const auto cr = ParseMeterAddress("ASRL/dev/ttyUSB1::INSTR,term=cr,parity=odd");
    ASSERT_TRUE(cr.address);
    EXPECT_EQ(cr.address->serial.terminator, "\r");
    EXPECT_EQ(cr.address->serial.parity, SerialParity::Odd);
}

// An interface number that was not given stays unset and does not become 0. The difference matters
// to the lookup: unset matches a device on whichever interface it has, while 0 would rule out one
// on interface 1.
TEST(MeterAddress, UsbInterfaceNumberIsKept) {
    const auto parse = ParseMeterAddress("USB::0x0957::0x0607::MY47000419::1::INSTR");
    ASSERT_TRUE(parse.address) << parse.error;
    ASSERT_TRUE(parse.address->interfaceNumber);
    EXPECT_EQ(*parse.address->interfaceNumber, 1);
    EXPECT_FALSE(ParseMeterAddress("USB::0x0957::0x0607::MY47000419::INSTR").address->interfaceNumber);
}

// Only a fragment of the message is compared, enough to tell which rule refused the address while
// the rest of the wording stays free.
struct BadAddress {
    const char* text;
    const char* says;  // part of the error
};

TEST(MeterAddress, BadAddressesAreRefusedWithTheReason) {
    // Many rows sit just past a limit or one field away from a good address. Ports 0 and 65536
    // flank the range 1 to 65535, and 0x12345 does not fit the 16 bits of a USB id. A USB address
    // with too few or too many fields gets the message about the general form; one with the right
    // number of fields gets a message about the field that is wrong, such as the empty serial
    // number or the interface x.
    const BadAddress cases[] = {
        {"", "empty"},
        {"   ", "empty"},
        {"TCPIP::10.0.0.1::INSTR", "raw socket"},
        {"TCPIP::10.0.0.1::inst0::INSTR", "raw socket"},
        {"TCPIP::10.0.0.1", "raw socket"},
        {"TCPIP::10.0.0.1::5025", "raw socket"},
        {"TCPIP::::5025::SOCKET", "no host"},
        {"TCPIP::a b::5025::SOCKET", "blank"},
        {"TCPIP::10.0.0.1::0::SOCKET", "port"},
        {"TCPIP::10.0.0.1::65536::SOCKET", "port"},
        {"TCPIP::10.0.0.1::50x5::SOCKET", "port"},
        {"TCPIP::10.0.0.1::-1::SOCKET", "port"},
        {"TCPIPX::10.0.0.1::5025::SOCKET", "not a meter address"},
        {"TCPIP::10.0.0.1::5025::SOCKET,baud=9600", "serial addresses only"},
        {"ASRL1::INSTR", "path"},
        {"ASRL::INSTR", "path"},
        {"ASRL/dev/ttyS0::SOCKET", "::INSTR"},
        {"ASRL/dev/ttyS0::INSTR,baud", "no '='"},
        {"ASRL/dev/ttyS0::INSTR,baud=0", "baud=N"},
        {"ASRL/dev/ttyS0::INSTR,baud=fast", "baud=N"},
        {"ASRL/dev/ttyS0::INSTR,bits=9", "bits"},
        {"ASRL/dev/ttyS0::INSTR,parity=mark", "parity"},
        {"ASRL/dev/ttyS0::INSTR,stop=3", "stop"},
        {"ASRL/dev/ttyS0::INSTR,term=nul", "term"},
        {"ASRL/dev/ttyS0::INSTR,flow=rtscts", "flow=rtscts"},
        {"USB::0x2A8D::0x0101::INSTR", "USB::vendor"},
        {"USB::0x2A8D::0x0101::::INSTR", "serial number"},
        {"USB::0x12345::0x0101::SN::INSTR", "vendor and product"},
        {"USB::0xZZ::0x0101::SN::INSTR", "vendor and product"},
        {"USB::0x2A8D::0x0101::SN::x::INSTR", "interface"},
        {"USB::0x2A8D::0x0101::SN::1::2::INSTR", "USB::vendor"},
        {"/dev/usbtmc", "usbtmc"},
        {"/dev/usbtmcA", "usbtmc"},
        {"GPIB0::22::INSTR", "not a meter address"},
        {"192.168.1.20:5025", "not a meter address"},
    };
    for (const BadAddress& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parse = ParseMeterAddress(c.text);
        // Address and error exclude each other: a good address leaves the error empty, and a
        // refused one leaves the address unset.
        EXPECT_FALSE(parse.address);
        EXPECT_NE(parse.error.find(c.says), std::string::npos) << parse.error;
        // The message names the address as the user wrote it.
        EXPECT_EQ(parse.error.rfind("meter address '", 0), 0u) << parse.error;
    }
}

// A sysfs tree as the kernel lays it out: class/usbmisc/usbtmcN/device links to the USB
// interface, whose parent folder is the device with its idVendor, idProduct and serial.
class UsbTmcTree : public ::testing::Test {
protected:
    // For usbtmc2 on path 1-3 with interface 01 this makes the device folder usb1/1-3, the
    // interface folder 1-3:1.01 inside it, and a class entry usbtmc2 whose device link points to
    // that interface folder. The ids are given as sysfs prints them, in hex without 0x.
    void AddDevice(const std::string& name, const std::string& usbPath, const char* vendor, const char* product,
                   const char* serial, const char* interface = "00") {
        namespace fs = std::filesystem;
        const fs::path root(dir_.path().toStdString());
        const fs::path device = root / "sys/devices/pci0000:00/usb1" / usbPath;
        const fs::path iface = device / (usbPath + ":1." + interface);
        // This also makes the device folder above the interface. It has to come before the writes,
        // since an ofstream does not create folders and would fail without a word.
        fs::create_directories(iface);
        Write(device / "idVendor", vendor);
        Write(device / "idProduct", product);
        Write(device / "serial", serial);
        Write(iface / "bInterfaceNumber", interface);
        fs::create_directories(root / "sys/class/usbmisc" / name);
        // The parent that holds idVendor is that of the link's target. Going up from the link by
        // its text alone would end in class/usbmisc/usbtmcN, where there are no ids.
        fs::create_symlink(iface, root / "sys/class/usbmisc" / name / "device");
    }
    // The newline matches real sysfs attributes, so a lookup that compared the text untrimmed
    // would fail here. The temporary stream closes at the end of the statement, which puts the
    // text on disk before the lookup runs.
    static void Write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path) << text << "\n";
    }
    std::string Sys() const { return dir_.filePath("sys").toStdString(); }
    // GoogleTest builds a new fixture for each test, so every test starts with an empty folder and
    // no devices.
    QTemporaryDir dir_;
};

// usbtmc1 and usbtmc2 share vendor and product, so only the serial number tells them apart. The
// tree has 2a8d where the addresses have 0x2A8D, so the match must not depend on how the hex is
// written.
TEST_F(UsbTmcTree, FindsTheDeviceOfThatVendorProductAndSerial) {
    AddDevice("usbtmc0", "1-1", "0957", "0607", "MY47000419");
    AddDevice("usbtmc1", "1-2", "2a8d", "0101", "MY5400123");
    AddDevice("usbtmc2", "1-3", "2a8d", "0101", "MY5400999", "01");
    const auto find = [&](const char* text) {
        const auto parse = ParseMeterAddress(text);
        EXPECT_TRUE(parse.address) << parse.error;
        // Nothing creates /devroot: the device path is put together from this folder and the name
        // of the class entry.
        return platform::FindUsbTmcDevice(*parse.address, Sys(), "/devroot");
    };
    EXPECT_EQ(find("USB::0x2A8D::0x0101::MY5400123::INSTR").device, "/devroot/usbtmc1");
    EXPECT_EQ(find("USB::0x0957::0x0607::MY47000419::INSTR").device, "/devroot/usbtmc0");
    EXPECT_EQ(find("USB::0x2A8D::0x0101::MY5400999::1::INSTR").device, "/devroot/usbtmc2");
    // An address that already names its device node comes back unchanged, although the tree has no
    // usbtmc5 and the device folder passed in is another one.
    EXPECT_EQ(find("/dev/usbtmc5").device, "/dev/usbtmc5");

    // Each address differs from an existing device in one field: serial number, product, interface
    // and vendor in turn. The third asks for interface 0 of the device that sits on interface 1.
    for (const char* missing : {"USB::0x2A8D::0x0101::NOSUCH::INSTR", "USB::0x2A8D::0x0102::MY5400123::INSTR",
                                "USB::0x2A8D::0x0101::MY5400999::0::INSTR", "USB::0x2A8E::0x0101::MY5400123::INSTR"}) {
        SCOPED_TRACE(missing);
        const auto lookup = find(missing);
        EXPECT_TRUE(lookup.device.empty());
        EXPECT_NE(lookup.error.find("no usbtmc device"), std::string::npos);
        // The count is of all devices the tree holds, not of those that matched in part.
        EXPECT_NE(lookup.error.find("3 usbtmc devices"), std::string::npos) << lookup.error;
    }
}

// No device is added, so even the sys folder is absent. That must be reported as zero devices and
// not escape as a filesystem exception.
TEST_F(UsbTmcTree, NoUsbTmcFolderFindsNothing) {
    const auto parse = ParseMeterAddress("USB::0x2A8D::0x0101::MY5400123::INSTR");
    const auto lookup = platform::FindUsbTmcDevice(*parse.address, Sys(), "/dev");
    EXPECT_TRUE(lookup.device.empty());
    EXPECT_NE(lookup.error.find("0 usbtmc devices"), std::string::npos) << lookup.error;
}

}  // namespace
