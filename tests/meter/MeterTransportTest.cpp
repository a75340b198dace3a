// The meter seam against qlxsim-meter: the TCP socket, the serial line on its
// pseudo-terminal, a usbtmc device found through a sysfs tree of the test's own; and each
// failure (refused, time-out, closed, garbage) as an error that names the address and
// what came back, while the event loop keeps running.
#include "tests/meter/VirtualMeters.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <filesystem>
#include <fstream>

namespace {

using metertest::Ask;
using metertest::AskNumber;
using metertest::VirtualMeters;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts event-loop turns while a failure is awaited: a wait that blocked would count none.
class LoopTicks {
public:
    LoopTicks() {
        // At 5 ms a time-out of 200 or 300 ms spans dozens of turns, so asking for more than zero
        // ticks holds on a slow machine too.
        timer_.setInterval(5);
        // The slot holds this object's address, so the counter has to stay where it was built. The
        // timer is declared after ticks and is destroyed first, so no tick can reach a counter
        // that is gone.
        QObject::connect(&timer_, &QTimer::timeout, [this] { ++ticks; });
        timer_.start();
    }
    int ticks = 0;

private:
    QTimer timer_;
};

TEST(MeterTransport, TcpSocketIdentifiesSetsUpAndReads) {
    VirtualMeters bench({"--listen", "id", "--device", "resistor:10k"});
    const std::string address = bench.Address("id");
    ASSERT_FALSE(address.empty());
    platform::MeterOptions options;
    // One command the instrument knows, one it does not, and one query whose reply has to be read
    // and dropped. Without that drop the reply "1" would be taken as the answer to the next
    // request.
    options.setupCommands = {"CONF:VOLT:DC 10", "BOGUS:SETUP", "*OPC?"};
    auto meter = platform::MakeMeter(address, options);
    EXPECT_EQ(meter->address(), address);

    std::optional<platform::MeterAnswer> identity;
    // The callback fills a local variable by reference, so the test has to wait here before it
    // reads the identity or leaves the scope.
    meter->connect([&](const platform::MeterAnswer& a) { identity = a; });
    metertest::WaitFor([&] { return identity.has_value(); });
    ASSERT_TRUE(identity->ok) << identity->error;
    EXPECT_EQ(identity->text, "QLXSim,qlxsim-meter id,0,1.0");
    EXPECT_EQ(meter->identity(), identity->text);

    // The set-up went out after *IDN?: the one it did not know is in its error queue,
    // and the query among them had its answer taken, not handed to the next request.
    const auto error = Ask(*meter, "SYST:ERR?");
    ASSERT_TRUE(error.ok) << error.error;
    EXPECT_EQ(error.text, "-113,\"Undefined header\"");
    // The first SYST:ERR? took the entry out of the queue. An empty queue now shows that
    // BOGUS:SETUP was the only set-up command refused.
    EXPECT_EQ(Ask(*meter, "SYST:ERR?").text, "+0,\"No error\"");

    const auto reading = AskNumber(*meter, "READ?");
    ASSERT_TRUE(reading.ok) << reading.error;
    EXPECT_TRUE(reading.number.valid());
    EXPECT_EQ(reading.number.value, 0.0);  // no box: the amplifiers give nothing
}

TEST(MeterTransport, RequestsAreAnsweredInOrder) {
    VirtualMeters bench({"--listen", "gate"});
    auto meter = platform::MakeMeter(bench.Address("gate"));
    std::vector<std::string> answers;
    // A failed request puts its error text in the same list, so it shows up as a mismatch in the
    // final comparison. A successful send has no text and adds an empty string.
    const auto keep = [&](const platform::MeterAnswer& a) { answers.push_back(a.ok ? a.text : a.error); };
    // The five requests are issued without waiting in between, so they queue up. Each VOLT? must
    // see the value of the send just before it: 1.5 first, then -2.
    meter->send("VOLT 1.5", keep);
    meter->query("VOLT?", keep);
    meter->send("VOLT -2", keep);
    meter->query("VOLT?", keep);
    meter->query("*IDN?", keep);
    // Sends are called back as well as queries, which is why five answers are expected from three
    // queries.
    metertest::WaitFor([&] { return answers.size() == 5; });
    EXPECT_EQ(answers, (std::vector<std::string>{"", "+1.50000000E+00", "", "-2.00000000E+00",
                                                 "QLXSim,qlxsim-meter gate,0,1.0"}));
}

TEST(MeterTransport, SerialLineOnThePseudoTerminal) {
    VirtualMeters bench({"--pty", "gate"});
    const std::string address = bench.Address("gate");
    // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
    // number of the pseudo-terminal differs from run to run.
    ASSERT_EQ(address.rfind("ASRL/dev/", 0), 0u) << address;
    // The settings are appended after the address proper. A pseudo-terminal has no real line
    // speed, so the baud rates only have to be accepted, while the terminator changes the bytes
    // that are sent. The empty string takes the defaults.
    for (const char* settings : {"", ",baud=115200,term=crlf", ",baud=9600,parity=even,bits=7,term=cr"}) {
        SCOPED_TRACE(settings);
        // The meter lives for one pass of the loop, so the device is closed before the next pass
        // opens it with other settings.
        auto meter = platform::MakeMeter(address + settings);
        EXPECT_EQ(Ask(*meter, "*IDN?").text, "QLXSim,qlxsim-meter gate,0,1.0");
        std::optional<platform::MeterAnswer> sent;
        meter->send("VOLT 0.75", [&](const platform::MeterAnswer& a) { sent = a; });
        const auto reading = AskNumber(*meter, "READ?");
        ASSERT_TRUE(reading.ok) << reading.error;
        EXPECT_EQ(reading.number.value, 0.75);
        // No separate wait is needed: requests complete in order, so the send was called back
        // before the reading that followed it. READ? on the gate gives back the voltage just set.
        EXPECT_TRUE(sent && sent->ok);
    }
}

TEST(MeterTransport, UsbTmcDeviceFoundThroughSysfs) {
    namespace fs = std::filesystem;
    VirtualMeters bench({"--pty", "id"});
    const std::string serialAddress = bench.Address("id");
    ASSERT_FALSE(serialAddress.empty());
    // Cuts the device path out of the address: in "ASRL/dev/pts/3::INSTR" the "::" is at 14, so 14
    // - 4 = 10 characters from position 4 give "/dev/pts/3".
    const std::string pty = serialAddress.substr(4, serialAddress.find("::") - 4);

    // The usbtmc device file stands in as a link to the pseudo-terminal: it reads and
    // writes as the driver's file does, and has no status byte, as a plain file would not.
    QTemporaryDir dir;
    const fs::path root(dir.path().toStdString());
    // The tree copies the kernel's layout: the ids and the serial number lie in the device
    // directory 1-4, but the class entry's link leads to the interface directory 1-4:1.0 inside
    // it. The search has to follow the link and then go up a level.
    const fs::path usb = root / "sys/devices/pci0000:00/usb1/1-4";
    fs::create_directories(usb / "1-4:1.0");
    // sysfs writes ids in lower-case hex without 0x and with a line end, while the address below
    // says 0x2A8D, so the two cannot be compared as plain text.
    std::ofstream(usb / "idVendor") << "2a8d\n";
    std::ofstream(usb / "idProduct") << "0101\n";
    std::ofstream(usb / "serial") << "MY5400123\n";
    fs::create_directories(root / "sys/class/usbmisc/usbtmc3");
    fs::create_symlink(usb / "1-4:1.0", root / "sys/class/usbmisc/usbtmc3/device");
    fs::create_directories(root / "dev");
    // The node must bear the name of the class entry, usbtmc3, since that name is what ties the
    // entry found in sysfs to a file under the device root.
    fs::create_symlink(pty, root / "dev/usbtmc3");

    platform::MeterOptions options;
    options.sysRoot = (root / "sys").string();
    options.devRoot = (root / "dev").string();
    auto meter = platform::MakeMeter("USB0::0x2A8D::0x0101::MY5400123::INSTR", options);
    const auto identity = Ask(*meter, "*IDN?");
    ASSERT_TRUE(identity.ok) << identity.error;
    EXPECT_EQ(identity.text, "QLXSim,qlxsim-meter id,0,1.0");
    const auto reading = AskNumber(*meter, "MEAS:VOLT:DC?");
    ASSERT_TRUE(reading.ok) << reading.error;
    EXPECT_TRUE(reading.number.valid());

    // Vendor and product match the device in the tree and only the serial number differs, so a
    // match on the ids alone would wrongly open it. The address is also written with USB in place
    // of USB0.
    auto missing = platform::MakeMeter("USB::0x2A8D::0x0101::OTHER::INSTR", options);
    const auto error = Ask(*missing, "*IDN?");
    EXPECT_FALSE(error.ok);
    EXPECT_EQ(error.error.rfind("USB::0x2A8D::0x0101::OTHER::INSTR: no usbtmc device", 0), 0u) << error.error;
}

TEST(MeterFailures, RefusedConnection) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // The port has to be read while the server listens, as closing resets it. Listening and then
    // closing yields a port the system had free, with nothing behind it to accept the connection.
    const int port = server.serverPort();
    server.close();
    const std::string address = "TCPIP::127.0.0.1::" + std::to_string(port) + "::SOCKET";
    auto meter = platform::MakeMeter(address);
    const auto answer = Ask(*meter, "READ?");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, address + ": connection refused by 127.0.0.1:" + std::to_string(port));
}

TEST(MeterFailures, NoAnswerIsATimeout) {
    VirtualMeters bench({"--listen", "id", "--fault", "noanswer"});
    platform::MeterOptions options;
    options.timeoutMs = 300;
    auto meter = platform::MakeMeter(bench.Address("id"), options);
    LoopTicks loop;
    const auto answer = Ask(*meter, "READ?");
    EXPECT_FALSE(answer.ok);
    // *IDN? goes first on a new connection, so it is the one left unanswered.
    EXPECT_EQ(answer.error, bench.Address("id") + ": no answer to '*IDN?' within 300 ms");
    EXPECT_GT(loop.ticks, 0);
}

TEST(MeterFailures, EachFaultOfAnOpenConnection) {
    QTemporaryDir dir;
    const QString control = dir.filePath("faults");
    // Both instruments run in one process and share the control file; the 2 matches the two
    // --listen arguments.
    VirtualMeters bench({"--listen", "id", "--listen", "ig", "--control", control}, 2);
    platform::MeterOptions options;
    options.timeoutMs = 300;
    struct Case {
        const char* fault;
        std::string error;  // after "<address>: "
        bool waits;         // the error comes only at the time-out
    };
    const Case cases[] = {
        {"id:noanswer", "no answer to 'READ?' within 300 ms", true},
        {"id:close", "connection closed by the meter while waiting for the answer to 'READ?'", false},
        {"id:garbage", "the answer to 'READ?' is not a number: '#!garbage\\x01'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        auto meter = platform::MakeMeter(bench.Address("id"), options);
        QFile::remove(control);
        // The identity is asked for while no fault is set, so the connection is open and past its
        // *IDN? when the fault starts. Otherwise the error would name '*IDN?' and not 'READ?'.
        ASSERT_TRUE(Ask(*meter, "*IDN?").ok);
        {
            // The inner scope closes the file, which flushes the fault to disk before READ? is
            // sent.
            QFile file(control);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.fault);
        }
        LoopTicks loop;
        const auto reading = AskNumber(*meter, "READ?");
        EXPECT_FALSE(reading.ok);
        EXPECT_EQ(reading.error, bench.Address("id") + ": " + c.error);
        // The other faults can come back in less than one 5 ms tick, so turns of the loop are
        // demanded only where the whole time-out passes.
        if (c.waits) {
            EXPECT_GT(loop.ticks, 0);
        }
        // The other instrument of the process is untouched by a fault meant for id.
        auto ig = platform::MakeMeter(bench.Address("ig"), options);
        EXPECT_TRUE(AskNumber(*ig, "READ?").ok);
        // Once the fault is gone, the next request connects again and is answered.
        QFile::remove(control);
        const auto again = AskNumber(*meter, "READ?");
        EXPECT_TRUE(again.ok) << again.error;
    }
}

TEST(MeterFailures, AFailureFailsEveryWaitingRequestAndTheNextOneConnectsAgain) {
    QTemporaryDir dir;
    const QString control = dir.filePath("faults");
    VirtualMeters bench({"--listen", "id", "--control", control});
    platform::MeterOptions options;
    options.timeoutMs = 200;
    auto meter = platform::MakeMeter(bench.Address("id"), options);
    ASSERT_TRUE(Ask(*meter, "*IDN?").ok);
    {
        QFile file(control);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Without an instrument name before it the fault is not tied to one; this process has a
        // single instrument anyway.
        file.write("noanswer");
    }
    std::vector<platform::MeterAnswer> answers;
    // The three queries are queued before the loop gets a turn, so two of them are still waiting
    // when the first goes unanswered. Each must be called back with the same error, or the wait
    // below would not reach three.
    for (int i = 0; i < 3; ++i) meter->query("READ?", [&](const platform::MeterAnswer& a) { answers.push_back(a); });
    metertest::WaitFor([&] { return answers.size() == 3; });
    for (const auto& a : answers) {
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, bench.Address("id") + ": no answer to 'READ?' within 200 ms");
    }
    QFile::remove(control);
    const auto again = Ask(*meter, "*IDN?");
    EXPECT_TRUE(again.ok) << again.error;
}

TEST(MeterFailures, ASerialMeterThatDoesNotAnswer) {
    VirtualMeters bench({"--pty", "id", "--fault", "noanswer"});
    platform::MeterOptions options;
    options.timeoutMs = 200;
    auto meter = platform::MakeMeter(bench.Address("id") + ",baud=19200", options);
    LoopTicks loop;
    const auto answer = Ask(*meter, "READ?");
    EXPECT_FALSE(answer.ok);
    // The error repeats the address as it was given, settings included, so the text can be matched
    // to what the user typed.
    EXPECT_EQ(answer.error, bench.Address("id") + ",baud=19200: no answer to '*IDN?' within 200 ms");
    EXPECT_GT(loop.ticks, 0);
}

TEST(MeterFailures, ABadAddressFailsEveryRequest) {
    // An address that cannot be used still yields a meter; the problem is reported through the
    // callback of a request, like other failures. The message says what to write instead.
    auto meter = platform::MakeMeter("TCPIP::10.0.0.1::INSTR");
    const auto answer = Ask(*meter, "*IDN?");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error,
              "meter address 'TCPIP::10.0.0.1::INSTR': only the raw socket is supported: write "
              "TCPIP::host::5025::SOCKET");
}

TEST(MeterFailures, ASerialDeviceThatIsNotThere) {
    auto meter = platform::MakeMeter("ASRL/dev/qlx-no-such-tty::INSTR");
    const auto answer = Ask(*meter, "*IDN?");
    EXPECT_FALSE(answer.ok);
    // Only the start is compared, as the reason that follows comes from opening the device.
    EXPECT_EQ(answer.error.rfind("ASRL/dev/qlx-no-such-tty::INSTR: cannot open /dev/qlx-no-such-tty", 0), 0u)
        << answer.error;
}

TEST(MeterFailures, ALineBreakInARequestIsRefused) {
    auto meter = platform::MakeMeter("TCPIP::127.0.0.1::5025::SOCKET");
    // A line feed ends a command on the wire, so this text would arrive as two commands and
    // answers could fall out of step with their requests. The error must speak of the line break,
    // not of the connection.
    const auto answer = Ask(*meter, "READ?\n*RST");
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(Has(answer.error, "line break")) << answer.error;
}

}  // namespace
