// qlxsim-meter: virtual lab meters and a gate supply on 127.0.0.1 and on pseudo-terminals,
// answering SCPI with the output of the box's amplifiers for a modelled device under
// test. The box's state (drain volts, ranges) comes from the virtual instrument's state
// file. One process, one device, several instruments.
#include "sim/BoxState.h"
#include "sim/SimLog.h"
#include "sim/meter/DeviceModel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qlxsim::BoxState;
using qlxsim::DeviceModel;

enum class Role { Id, Ig, Gate };

const char* RoleName(Role role) { return role == Role::Id ? "id" : role == Role::Ig ? "ig" : "gate"; }

// Names match in lower case only. On false, role is left as it was, so a caller must not read an
// uninitialised one.
bool ParseRole(const std::string& text, Role& role) {
    if (text == "id") role = Role::Id;
    else if (text == "ig") role = Role::Ig;
    else if (text == "gate") role = Role::Gate;
    else return false;
    return true;
}

// What to do wrong with one command: close drops the connection before the command runs, noAnswer
// runs it but withholds the answer, and garbage replaces an answer that would have been sent.
struct Faults {
    bool noAnswer = false;
    bool garbage = false;
    bool close = false;
};

// The state shared by all instruments of the process. A gate voltage set through one of them
// therefore changes the currents that the id and ig meters read next.
struct Bench {
    DeviceModel model;
    // Volts, applied to both signs: an amplifier's output is held within -fullScale..fullScale.
    double fullScale = 10.0;
    double noise = 0.0;  // volts, standard deviation at the amplifier's output
    double gateVolts = 0.0;
    // The fixed seed makes a run's noise repeatable; --seed replaces it.
    std::mt19937_64 random{1};
    // Null when no state file was named; the meters then read as if there were no box.
    std::unique_ptr<qlxsim::BoxStateReader> state;
    std::string staticFaults;
    std::string controlFile;
    std::string logPath;  // --log: one line per reading, beside the instrument's own lines

    // Fault tokens, each "fault" or "role:fault"; the control file, while it exists,
    // replaces the static list.
    Faults FaultsFor(Role role) const {
        // The control file is read again at each call, so faults can be switched while the process
        // runs. An existing but empty file clears the static list too.
        std::string text = staticFaults;
        if (!controlFile.empty()) {
            std::ifstream in(controlFile);
            if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        for (char& c : text) {
            if (c == ',' || c == ';' || std::isspace(static_cast<unsigned char>(c))) c = ' ';
        }
        Faults faults;
        std::istringstream tokens(text);
        // For "ig:close, garbage" the ig meter gets both faults and the id meter only garbage.
        // Tokens with an unknown role or fault name have no effect.
        for (std::string token; tokens >> token;) {
            const std::size_t colon = token.find(':');
            if (colon != std::string::npos) {
                Role only;
                if (!ParseRole(token.substr(0, colon), only) || only != role) continue;
                token = token.substr(colon + 1);
            }
            if (token == "noanswer") faults.noAnswer = true;
            if (token == "garbage") faults.garbage = true;
            if (token == "close") faults.close = true;
        }
        return faults;
    }

    // What the meter of role reads: the amplifier's output for the range in force.
    double Reading(Role role) {
        // The supply reads back its exact setting: no noise, no clamping and no log line.
        if (role == Role::Gate) return gateVolts;
        const std::optional<BoxState> box = state ? state->Read() : std::nullopt;
        const double volts = AmplifierVolts(role, box);
        if (!logPath.empty()) LogReading(role, box, volts);
        return volts;
    }

    // What the reading was taken of: the box's word and ranges as the state file held them.
    void LogReading(Role role, const std::optional<BoxState>& box, double volts) const {
        qlxsim::JsonLine line("read");
        line.Text("role", RoleName(role));
        // -1 in these three fields marks a reading taken without a box state.
        line.Add("code", box ? box->code : -1);
        line.Add("ig", box ? box->ig : -1);
        line.Add("id", box ? box->id : -1);
        char number[32];
        std::snprintf(number, sizeof number, "%.9g", volts);
        // JSON has no spelling for infinity or NaN, so such a value is logged as null.
        line.AddRaw("volts", std::isfinite(volts) ? number : "null");
        qlxsim::AppendLine(logPath.c_str(), line.Finish());
    }

    // With the default 10 kilohm resistor at 5 V the current is 0.5 mA: id option 1 (100 uA/V)
    // gives 5 V, while option 0 (10 uA/V) would give 50 V and is cut to the full scale of 10.
    double AmplifierVolts(Role role, const std::optional<BoxState>& box) {
        // No box (or nothing written yet): its amplifiers give nothing.
        if (!box) return Noisy(0.0);
        // NaN drain volts count as 0 V; otherwise the NaN would run through the model and the
        // clamp into the answer.
        const double drainVolts = std::isnan(box->volts) ? 0.0 : box->volts;
        const double amperes =
            role == Role::Id ? model.DrainAmperes(drainVolts, gateVolts) : model.GateAmperes(gateVolts);
        const double perVolt = role == Role::Id ? qlxsim::IdAmperesPerVolt(box->id) : qlxsim::IgAmperesPerVolt(box->ig);
        // Neither range line: the amplifier has no feedback and rails.
        const double volts = perVolt > 0 ? amperes / perVolt : std::copysign(HUGE_VAL, amperes == 0 ? 1.0 : amperes);
        // Clamping comes after the noise, so noise cannot carry a reading past full scale, and the
        // infinity of a railed amplifier becomes a finite full-scale value.
        return std::clamp(Noisy(volts), -fullScale, fullScale);
    }

    double Noisy(double volts) {
        // Without noise the generator is not advanced, and normal_distribution, which needs a
        // positive deviation, is not built.
        if (noise <= 0) return volts;
        return volts + std::normal_distribution<double>(0.0, noise)(random);
    }
};

// One endpoint's role and error queue. Clients connected to the same listener share it, so one can
// read or clear errors that another caused, and the errors outlast a connection.
struct Instrument {
    // As instruments do, the queue keeps the oldest errors when it is full.
    static constexpr std::size_t ErrorQueueLength = 20;
    Role role = Role::Id;
    std::deque<std::string> errors;

    void Error(const char* text) {
        if (errors.size() < ErrorQueueLength) errors.emplace_back(text);
    }
};

// Sign, nine significant digits and an exponent: 0.5 becomes "+5.00000000E-01".
std::string Scientific(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.8E", value);
    return text;
}

std::string Upper(std::string text) {
    // toupper is undefined for negative values other than EOF, hence the cast for bytes from 0x80
    // up.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Answers one command line; false when there is no answer line.
bool Answer(Bench& bench, Instrument& instrument, const std::string& line, std::string& answer) {
    std::string command = line;
    while (!command.empty() && std::isspace(static_cast<unsigned char>(command.back()))) command.pop_back();
    const std::size_t start = command.find_first_not_of(" \t");
    command = start == std::string::npos ? std::string() : command.substr(start);
    const std::size_t space = command.find_first_of(" \t");
    // Only the header is folded to upper case; without a blank it is the whole command and the
    // argument is empty.
    const std::string header = Upper(command.substr(0, space));
    const std::string argument = space == std::string::npos ? std::string() : command.substr(space + 1);
    if (header.empty()) return false;
    if (header == "*IDN?") {
        answer = std::string("QLXSim,qlxsim-meter ") + RoleName(instrument.role) + ",0,1.0";
        return true;
    }
    if (header == "*RST") {
        // The reset reaches the shared gate voltage from any role, and leaves the error queue
        // alone; *CLS clears that.
        bench.gateVolts = 0;
        return false;
    }
    if (header == "*CLS") {
        instrument.errors.clear();
        return false;
    }
    if (header == "*OPC?") {
        answer = "1";
        return true;
    }
    if (header == "READ?" || header == "MEAS:VOLT:DC?" || header == "MEAS:VOLT?" || header == "MEASURE:VOLTAGE:DC?") {
        answer = Scientific(bench.Reading(instrument.role));
        return true;
    }
    // Each query removes the error it reports, oldest first, so a client can repeat it until it
    // gets +0.
    if (header == "SYST:ERR?" || header == "SYSTEM:ERROR?") {
        if (instrument.errors.empty()) {
            answer = "+0,\"No error\"";
        } else {
            answer = instrument.errors.front();
            instrument.errors.pop_front();
        }
        return true;
    }
    if (header == "VOLT" || header == "SOUR:VOLT" || header == "SOURCE:VOLTAGE") {
        char* end = nullptr;
        const double volts = std::strtod(argument.c_str(), &end);
        // The whole argument must be a number: "VOLT 1.5" sets 1.5 V, while "VOLT 1.5V" stops at
        // the V, queues an error and keeps the old setting. The test for empty is needed because
        // strtod would read nothing and still end at the terminator, passing as 0 V.
        if (argument.empty() || *end != '\0' || !std::isfinite(volts)) {
            instrument.Error("-222,\"Data out of range\"");
        } else {
            bench.gateVolts = volts;
        }
        return false;
    }
    if (header == "VOLT?" || header == "SOUR:VOLT?") {
        answer = Scientific(bench.gateVolts);
        return true;
    }
    // Set-up commands are taken as they are.
    if (header.rfind("CONF", 0) == 0 || header.rfind("SENS", 0) == 0 || header.rfind("TRIG", 0) == 0 ||
        header == "OUTP" || header == "OUTPUT")
        return false;
    // As instruments do: an unknown command is queued as an error and a query gets no answer.
    instrument.Error("-113,\"Undefined header\"");
    return false;
}

struct Connection {
    int fd = -1;
    bool socket = true;  // false: a pseudo-terminal's master side
    // Not owned: it points into main's list of instruments, which must outlive the connection.
    Instrument* instrument = nullptr;
    // Bytes received whose line end has not arrived yet; a command may come in several reads.
    std::string pending;
};

// Returns nothing, so a caller cannot tell a dropped answer. On a pseudo-terminal's non-blocking
// master a full buffer gives EAGAIN, which ends the loop instead of stalling the other
// instruments.
void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the peer went away or stopped reading: drop the rest
        done += static_cast<std::size_t>(n);
    }
}

// Signal handlers may portably write only such a flag; the closing of descriptors is left to main.
volatile std::sig_atomic_t gStop = 0;

constexpr std::size_t LineLimit = 65536;

void Usage() {
    std::fprintf(stderr,
                 "usage: qlxsim-meter [--device MODEL] [--listen ROLE[=PORT]]... [--pty ROLE]...\n"
                 "                    [--state FILE] [--full-scale VOLTS] [--noise VOLTS] [--seed N]\n"
                 "                    [--fault LIST] [--control FILE] [--log FILE]\n"
                 "  ROLE: id, ig or gate. MODEL: resistor:10k, diode:is=1e-12,n=1.5,\n"
                 "  nmos:vth=1.0,k=2e-4,lambda=0.02[,rg=1e9]. FILE defaults to $QLXSIM_STATE.\n");
}

// Returns a listening descriptor that the caller owns, or -1. Port 0 lets the kernel pick a free
// port, which BoundPort then finds.
int ListenOn(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Address reuse lets a restarted process take the same port while old connections still linger
    // in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Bound to loopback, so only clients on this machine can connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A pseudo-terminal in raw mode; the slave side stays open here too, so that a client
// that closes it does not hang the master up.
bool OpenPty(int& master, int& slave, std::string& path) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of this process.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    const char* name = ::ptsname(master);
    if (!name) return false;
    // Copied at once, since ptsname returns a static buffer that its next call overwrites.
    path = name;
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return false;
    // In the default mode the terminal would echo each answer back to the master, where it would
    // be read as a command, and would hold input until a line end.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
}

}  // namespace

// Runs in three steps: options, then opening every endpoint and printing its address, then one
// poll loop. Being single-threaded, it runs one command at a time, so Bench needs no locks. Exit
// status is 2 for bad options, 1 for a failed endpoint or poll and 0 after a stop signal.
int main(int argc, char** argv) {
    Bench bench;
    std::string statePath;
    // Only a default: --state, read later, replaces it.
    if (const char* env = std::getenv("QLXSIM_STATE")) statePath = env;
    struct Listen {
        Role role;
        int port;
    };
    std::vector<Listen> listens;
    std::vector<Role> ptys;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        // Every option but help takes exactly one value; the extra step at the loop's end skips
        // it.
        const std::string value = hasValue ? argv[i + 1] : std::string();
        Role role;
        if (option == "--help" || option == "-h") {
            Usage();
            return 0;
        } else if (!hasValue) {
            Usage();
            return 2;
        } else if (option == "--device") {
            const auto parse = qlxsim::ParseDeviceModel(value);
            if (!parse.model) {
                std::fprintf(stderr, "qlxsim-meter: %s\n", parse.error.c_str());
                return 2;
            }
            bench.model = *parse.model;
        } else if (option == "--listen") {
            const std::size_t equals = value.find('=');
            // Without "=PORT" the port is 0, so the kernel chooses it.
            const int port = equals == std::string::npos ? 0 : std::atoi(value.c_str() + equals + 1);
            if (!ParseRole(value.substr(0, equals), role) || port < 0 || port > 65535) {
                std::fprintf(stderr, "qlxsim-meter: --listen ROLE[=PORT], ROLE id, ig or gate\n");
                return 2;
            }
            listens.push_back({role, port});
        } else if (option == "--pty") {
            if (!ParseRole(value, role)) {
                std::fprintf(stderr, "qlxsim-meter: --pty ROLE, ROLE id, ig or gate\n");
                return 2;
            }
            ptys.push_back(role);
        } else if (option == "--state") {
            statePath = value;
        } else if (option == "--full-scale") {
            bench.fullScale = std::atof(value.c_str());
        } else if (option == "--noise") {
            bench.noise = std::atof(value.c_str());
        } else if (option == "--seed") {
            bench.random.seed(std::strtoull(value.c_str(), nullptr, 10));
        } else if (option == "--fault") {
            bench.staticFaults = value;
        } else if (option == "--control") {
            bench.controlFile = value;
        } else if (option == "--log") {
            bench.logPath = value;
        } else {
            Usage();
            return 2;
        }
        ++i;
    }
    // With no endpoint asked for, an id meter on a free port is opened.
    if (listens.empty() && ptys.empty()) listens.push_back({Role::Id, 0});
    if (!statePath.empty()) bench.state = std::make_unique<qlxsim::BoxStateReader>(statePath);

    // Writing to a socket whose client has gone would otherwise kill the process; now write fails
    // with EPIPE and WriteAll gives up.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, [](int) { gStop = 1; });
    std::signal(SIGINT, [](int) { gStop = 1; });

    // Instruments live as long as the process; connections point at them.
    std::deque<Instrument> instruments;
    struct Listener {
        int fd;
        Instrument* instrument;
    };
    std::vector<Listener> listeners;
    std::vector<Connection> connections;
    std::vector<int> slaves;
    for (const Listen& listen : listens) {
        const int fd = ListenOn(listen.port);
        if (fd < 0) {
            std::fprintf(stderr, "qlxsim-meter: cannot listen on 127.0.0.1:%d: %s\n", listen.port,
                         std::strerror(errno));
            return 1;
        }
        // push_back on a deque does not move the elements already there, so the pointers held by
        // listeners and connections stay valid; a vector could move them.
        instruments.push_back({listen.role, {}});
        listeners.push_back({fd, &instruments.back()});
        std::printf("%s TCPIP::127.0.0.1::%d::SOCKET\n", RoleName(listen.role), BoundPort(fd));
    }
    for (Role role : ptys) {
        int master = -1, slave = -1;
        std::string path;
        if (!OpenPty(master, slave, path)) {
            std::fprintf(stderr, "qlxsim-meter: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
            return 1;
        }
        instruments.push_back({role, {}});
        // A pseudo-terminal has no accept step, so it is a connection from the start.
        connections.push_back({master, false, &instruments.back(), {}});
        slaves.push_back(slave);
        std::printf("%s ASRL%s::INSTR\n", RoleName(role), path.c_str());
    }
    // Into a pipe, stdout is fully buffered: without the flush, a program waiting for these
    // addresses would see nothing. All endpoints are open by now, so it may connect at once.
    std::fflush(stdout);

    while (!gStop) {
        // Rebuilt on each pass, listeners first and then connections in order; the index
        // arithmetic below relies on that layout.
        std::vector<pollfd> fds;
        for (const Listener& l : listeners) fds.push_back({l.fd, POLLIN, 0});
        for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
        // The timeout covers a signal that lands after gStop was tested but before poll starts to
        // wait: it is noticed within about 200 ms.
        if (::poll(fds.data(), fds.size(), 200) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            const int fd = ::accept4(listeners[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Answers are short single lines; with Nagle's algorithm off they go out without
            // waiting for earlier data to be acknowledged.
            const int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            connections.push_back({fd, true, listeners[i].instrument, {}});
        }
        std::vector<Connection> kept;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            // Connections accepted in this pass have no poll entry. With 2 listeners and 3 old
            // connections fds holds 5, so a new one at index 3 fails 3 < 3, gets no events and is
            // polled in the next pass.
            const short events = i < fds.size() - listeners.size() ? fds[listeners.size() + i].revents : 0;
            bool open = true;
            if (events & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                // One read per pass keeps a busy client from starving the others; poll reports any
                // remaining bytes again.
                const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
                if (n > 0) {
                    c.pending.append(buffer, static_cast<std::size_t>(n));
                    // A client that never ends its line gets no more of our memory.
                    if (c.pending.size() > LineLimit && c.pending.find_first_of("\r\n") == std::string::npos)
                        c.pending.clear();
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR && c.socket)) {
                    // End of file closes either kind, and a lasting read error closes a socket. A
                    // pseudo-terminal is kept through read errors, as nothing would reopen it.
                    open = false;
                }
            }
            // Either line end ends a command: serial clients may send CR alone.
            for (std::size_t end; open && (end = c.pending.find_first_of("\r\n")) != std::string::npos;) {
                // One read may hold several commands, taken in order: "READ?\r\nVOLT 2\n" yields
                // "READ?", an empty line and "VOLT 2".
                const std::string line = c.pending.substr(0, end);
                c.pending.erase(0, end + 1);
                // The empty line between CR and LF must not count as a command, or it would
                // trigger a close fault.
                if (line.find_first_not_of(" \t") == std::string::npos) continue;
                const Faults faults = bench.FaultsFor(c.instrument->role);
                if (faults.close) {
                    // The command is not run, and whatever else is pending goes with the
                    // connection.
                    open = false;
                    break;
                }
                std::string answer;
                // Answer runs before noAnswer is looked at, so the command keeps its effects: a
                // voltage is set, a reading logged, an error taken off the queue.
                if (!Answer(bench, *c.instrument, line, answer) || faults.noAnswer) continue;
                if (faults.garbage) answer = "#!garbage\x01";
                WriteAll(c.fd, answer + (c.socket ? "\n" : "\r\n"));
            }
            if (open) {
                // Survivors are gathered in a second vector because erasing from connections here
                // would shift the indices that match fds.
                kept.push_back(std::move(c));
            } else {
                ::close(c.fd);
            }
        }
        connections = std::move(kept);
    }
    for (const Connection& c : connections) ::close(c.fd);
    for (int slave : slaves) ::close(slave);
    return 0;
}
