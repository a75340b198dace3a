/*
 * Carries bytes to and from a meter over TCP, a serial line or a device file, behind one
 * interface. The factory picks the channel by transport; open() then starts it, and the outcome
 * arrives through the opened or failed callback. The socket and the serial port learn of data from
 * Qt signals, while the device file is looked at by a timer that runs between setAwaiting(true)
 * and setAwaiting(false). A failure is reported once per channel. Outcomes known while open() or
 * write() is still running on the serial or file channel are posted to the event loop, so the
 * caller is not called back from inside its own call.
 */
#include "platform/meter/MeterChannels.h"

#include <QHostAddress>
#include <QSerialPort>
#include <QTcpSocket>
#include <QTimer>

#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Runs f from the event loop, unless the channel that holds alive is gone by then.
template <typename F>
void Later(const std::shared_ptr<int>& alive, F f) {
    // The lambda holds a weak pointer, so a posted call does not keep the channel alive. The token
    // dies with the channel, lock() then gives null, and f, which captured the channel's this, is
    // not run.
    QTimer::singleShot(0, [weak = std::weak_ptr<int>(alive), f = std::move(f)] {
        if (weak.lock()) f();
    });
}

class TcpChannel final : public MeterChannel {
public:
    TcpChannel(const MeterAddress& address, Events events) : address_(address), events_(std::move(events)) {}
    ~TcpChannel() override {
        if (socket_) {
            // Signals are cut first, because abort() can emit disconnected, which would call
            // fail() on a channel being destroyed. deleteLater leaves the socket in place until
            // the event loop runs again, in case it is still emitting a signal.
            socket_->disconnect();
            socket_->abort();
            socket_->deleteLater();
        }
    }

    void open() override {
        socket_ = new QTcpSocket;
        // The handlers are connected before connectToHost, so that no early result is missed.
        QObject::connect(socket_, &QTcpSocket::connected, socket_, [this] {
            // Set-up commands go out back to back: no waiting for an acknowledgement between them.
            socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            events_.opened();
        });
        QObject::connect(socket_, &QTcpSocket::readyRead, socket_, [this] {
            const QByteArray bytes = socket_->readAll();
            // The view points into bytes and ends with this call; a receiver that needs the data
            // longer must copy it. TCP keeps no message borders, so one answer may come in several
            // pieces.
            events_.received(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        });
        QObject::connect(socket_, &QTcpSocket::errorOccurred, socket_,
                         [this](QAbstractSocket::SocketError error) { fail(describe(error)); });
        // When the meter closes the connection, Qt emits errorOccurred and then disconnected. Both
        // lead to fail(), which lets the first one through.
        QObject::connect(socket_, &QTcpSocket::disconnected, socket_,
                         [this] { fail("connection closed by the meter"); });
        socket_->connectToHost(QString::fromStdString(address_.host), address_.port);
    }

    void write(const std::string& bytes) override {
        // The socket buffers the bytes and sends them from the event loop; before open() there is
        // no socket and they are dropped.
        if (socket_) socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

private:
    std::string describe(QAbstractSocket::SocketError error) const {
        const std::string where = address_.host + ":" + std::to_string(address_.port);
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError: return "connection refused by " + where;
        case QAbstractSocket::HostNotFoundError: return "host '" + address_.host + "' not found";
        case QAbstractSocket::RemoteHostClosedError: return "connection closed by the meter";
        default: return "connection to " + where + " failed: " + socket_->errorString().toStdString();
        }
    }

    void fail(const std::string& why) {
        if (failed_) return;
        failed_ = true;
        events_.failed(why);
    }

    MeterAddress address_;
    Events events_;
    QTcpSocket* socket_ = nullptr;
    bool failed_ = false;
};

class SerialChannel final : public MeterChannel {
public:
    SerialChannel(const MeterAddress& address, Events events) : address_(address), events_(std::move(events)) {}
    ~SerialChannel() override {
        if (port_) {
            // Disconnected before closing, so that an error raised by close() does not reach a
            // channel that is going away.
            port_->disconnect();
            port_->close();
            port_->deleteLater();
        }
    }

    void open() override {
        port_ = new QSerialPort;
        port_->setPortName(QString::fromStdString(address_.device));
        const SerialSettings& s = address_.serial;
        port_->setBaudRate(s.baud);
        // The enumerators Data5 to Data8 have the values 5 to 8, so the cast holds for the range
        // the address parser lets through.
        port_->setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits));
        port_->setParity(s.parity == SerialParity::None   ? QSerialPort::NoParity
                         : s.parity == SerialParity::Even ? QSerialPort::EvenParity
                                                          : QSerialPort::OddParity);
        port_->setStopBits(s.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
        port_->setFlowControl(QSerialPort::NoFlowControl);
        // The port opens at once, not later as a socket does, so both outcomes go through Later.
        // The signals are connected after this point, so an error raised by open() itself is not
        // also reported from inside the call.
        if (!port_->open(QIODevice::ReadWrite)) {
            const std::string why = "cannot open " + address_.device + ": " + port_->errorString().toStdString();
            Later(alive_, [this, why] { fail(why); });
            return;
        }
        QObject::connect(port_, &QSerialPort::readyRead, port_, [this] {
            const QByteArray bytes = port_->readAll();
            events_.received(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        });
        QObject::connect(port_, &QSerialPort::errorOccurred, port_, [this](QSerialPort::SerialPortError error) {
            // The signal is also emitted with NoError when the error state is cleared, and that is
            // no failure.
            if (error == QSerialPort::NoError) return;
            fail(address_.device + " failed: " + port_->errorString().toStdString());
        });
        Later(alive_, [this] { events_.opened(); });
    }

    void write(const std::string& bytes) override {
        if (port_ && port_->isOpen()) port_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

private:
    void fail(const std::string& why) {
        if (failed_) return;
        failed_ = true;
        events_.failed(why);
    }

    MeterAddress address_;
    Events events_;
    QSerialPort* port_ = nullptr;
    bool failed_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>();
};

// The kernel's usbtmc driver (or anything that reads and writes like it). A read blocks
// until the instrument answers, so the channel looks first, every few milliseconds and
// only while an answer is awaited: at the status byte's message-available bit (USB488
// instruments), or with poll() on a file that is no usbtmc device at all. A usbtmc device
// without a status byte can only be read outright: that read blocks the event loop until
// the instrument answers, at most the time-out, which the driver is given.
class FileChannel final : public MeterChannel {
public:
    static constexpr int LookIntervalMs = 2;
    // Bit 4 of the status byte: 0x50 has it set and an answer is waiting, 0x40 has not.
    static constexpr unsigned char MessageAvailable = 0x10;

    FileChannel(const std::string& device, int timeoutMs, Events events)
        : device_(device), timeoutMs_(timeoutMs), events_(std::move(events)) {}
    ~FileChannel() override {
        if (timer_) {
            timer_->stop();
            timer_->deleteLater();
        }
        // fd_ is -1 until open() succeeds, and 0 is a valid descriptor, hence the test for >= 0.
        if (fd_ >= 0) ::close(fd_);
    }

    void open() override {
        // Created but not started: looking begins with setAwaiting(true).
        timer_ = new QTimer;
        timer_->setInterval(LookIntervalMs);
        QObject::connect(timer_, &QTimer::timeout, timer_, [this] { look(); });
        fd_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            // The text is built here because errno may have changed by the time the posted call
            // runs.
            const std::string why = "cannot open " + device_ + ": " + std::strerror(errno);
            Later(alive_, [this, why] { fail(why); });
            return;
        }
        // Not a usbtmc device (ENOTTY) or an old driver: nothing to set.
        unsigned int timeout = static_cast<unsigned int>(timeoutMs_);
        ::ioctl(fd_, USBTMC_IOCTL_SET_TIMEOUT, &timeout);
        Later(alive_, [this] { events_.opened(); });
    }

    void write(const std::string& bytes) override {
        std::size_t done = 0;
        while (fd_ >= 0 && done < bytes.size()) {
            // A write may take part of the bytes, so the loop goes on from done. EINTR means that
            // a signal came before anything was written, and the same piece is tried again.
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const std::string why = "writing to " + device_ + " failed: " + std::strerror(errno);
                Later(alive_, [this, why] { fail(why); });
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }

    void setAwaiting(bool awaiting) override {
        // Ignored before open() and after an open that failed, when there is nothing to look at.
        if (!timer_ || fd_ < 0) return;
        if (awaiting) {
            timer_->start();
        } else {
            timer_->stop();
        }
    }

private:
    // How to tell that an answer is there. It starts at StatusByte and is lowered at most once, by
    // the first status request that fails; it does not go back.
    enum class Watch { StatusByte, Poll, ReadOutright };

    bool ready() {
        if (watch_ == Watch::StatusByte) {
            unsigned char status = 0;
            if (::ioctl(fd_, USBTMC488_IOCTL_READ_STB, &status) == 0) return status & MessageAvailable;
            // ENOTTY says that the file does not know the request, so it is no usbtmc device and
            // poll() will do. With another error the driver is there but gives no status byte,
            // which leaves the plain read. The lines below act on the new choice in this same
            // call.
            watch_ = errno == ENOTTY ? Watch::Poll : Watch::ReadOutright;
        }
        if (watch_ == Watch::ReadOutright) return true;
        pollfd p{fd_, POLLIN, 0};
        // A time-out of 0 makes this a glance, not a wait. It is also positive on a hang-up or an
        // error, so the read that follows finds and reports it.
        return ::poll(&p, 1, 0) > 0;
    }

    void look() {
        if (failed_ || fd_ < 0 || !ready()) return;
        char buffer[4096];
        // An answer longer than the buffer arrives in pieces, one per look, for as long as the
        // timer runs.
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            events_.received(std::string_view(buffer, static_cast<std::size_t>(n)));
        } else if (n == 0) {
            fail(device_ + " was closed");
        } else if (errno != EAGAIN && errno != EINTR) {
            // EAGAIN and EINTR mean no data this time; the next tick looks again.
            fail("reading " + device_ + " failed: " + std::strerror(errno));
        }
    }

    void fail(const std::string& why) {
        if (failed_) return;
        failed_ = true;
        // Stopped before the callback, so that no further tick follows a failure.
        if (timer_) timer_->stop();
        events_.failed(why);
    }

    std::string device_;
    int timeoutMs_;
    Events events_;
    QTimer* timer_ = nullptr;
    int fd_ = -1;
    Watch watch_ = Watch::StatusByte;
    bool failed_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>();
};

}  // namespace

// The channel comes back unopened, and the caller owns it. device and timeoutMs matter to the file
// channel alone; the serial channel opens the path in the address.
std::unique_ptr<MeterChannel> MakeMeterChannel(const MeterAddress& address, const std::string& device, int timeoutMs,
                                               MeterChannel::Events events) {
    switch (address.transport) {
    case MeterTransport::TcpSocket: return std::make_unique<TcpChannel>(address, std::move(events));
    case MeterTransport::Serial: return std::make_unique<SerialChannel>(address, std::move(events));
    case MeterTransport::UsbTmc: return std::make_unique<FileChannel>(device, timeoutMs, std::move(events));
    }
    return nullptr;
}

}  // namespace platform
