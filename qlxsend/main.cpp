// qlxbox-send: sends request lines to a running QLXBox over its automation endpoint and
// prints each answer, for shell scripts and for a terminal.
#include "platform/endpoint/EndpointClient.h"
#include "platform/endpoint/EndpointPath.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int AllAnswered = 0;
constexpr int ErrorAnswer = 1;
constexpr int Unreachable = 2;

const char* const HelpText =
    "Usage: qlxbox-send [--socket PATH] [-q] [LINE...] [-]\n"
    "\n"
    "Sends each LINE to a running QLXBox as one request line and prints each answer on\n"
    "a line of its own, in order: OK for a command, the value for a query such as\n"
    "'VdVolts?' ('VdVolts = 1.250'), or an ERR answer.\n"
    "\n"
    "  qlxbox-send 'VdVolts = 1.25' 'IgRange = 2'\n"
    "  qlxbox-send -q\n"
    "  printf 'IdRange = 1\\nState?\\n' | qlxbox-send -\n"
    "\n"
    "Options:\n"
    "  -q             ask for the state: 'State?' (IgRange, IdRange, VdVolts, Busy)\n"
    "  -              send standard input, line by line (a CR before the LF is dropped)\n"
    "  --socket PATH  talk to the socket at PATH, for example one forwarded by ssh -L,\n"
    "                 instead of $XDG_RUNTIME_DIR/QLXBox/QLXBoxF\n"
    "                 (/tmp/QLXBox-<uid>/QLXBoxF without XDG_RUNTIME_DIR)\n"
    "  --help         show this text\n"
    "  --             every argument after it is a LINE\n"
    "Lines, -q and - may be mixed; they are sent in the order given.\n"
    "\n"
    "Exit status:\n"
    "  0  every line was answered OK or with a value\n"
    "  1  a line was answered with ERR (the other lines are still sent), a line could\n"
    "     not be sent as one line, or the arguments were wrong\n"
    "  2  QLXBox cannot be reached: not running, the connection was refused or closed,\n"
    "     or no answer came within 5 seconds\n";

struct Options {
    QString socketPath;
    // Each request in order; nullopt stands for standard input.
    std::vector<std::optional<QString>> requests;
};

std::optional<Options> ParseArguments(const QStringList& arguments, bool* help) {
    Options options;
    bool endOfOptions = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (endOfOptions) {
            options.requests.emplace_back(argument);
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            *help = true;
            return options;
        } else if (argument == QLatin1String("--socket")) {
            if (++i >= arguments.size()) {
                std::cerr << "qlxbox-send: --socket needs a PATH\n";
                return std::nullopt;
            }
            options.socketPath = arguments[i];
        } else if (argument.startsWith(QLatin1String("--socket="))) {
            options.socketPath = argument.mid(9);
        } else if (argument == QLatin1String("-q")) {
            options.requests.emplace_back(QStringLiteral("State?"));
        } else if (argument == QLatin1String("-")) {
            options.requests.emplace_back(std::nullopt);
        } else if (argument == QLatin1String("--")) {
            endOfOptions = true;
        } else if (argument.startsWith(QLatin1Char('-'))) {
            std::cerr << "qlxbox-send: unknown option " << argument.toStdString() << " (see --help)\n";
            return std::nullopt;
        } else {
            options.requests.emplace_back(argument);
        }
    }
    if (options.requests.empty()) {
        std::cerr << "qlxbox-send: nothing to send (see --help)\n";
        return std::nullopt;
    }
    if (options.socketPath.isEmpty())
        options.socketPath = platform::EndpointPath(QStringLiteral("QLXBox"), QStringLiteral("QLXBoxF"));
    return options;
}

class Sender {
public:
    explicit Sender(const QString& path) : path_(path) {}

    // False when QLXBox cannot be reached and nothing more should be tried.
    bool Send(const QString& line) {
        if (line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r'))) {
            std::cerr << "qlxbox-send: not sent, a line may not hold a line break\n";
            status_ = ErrorAnswer;
            return true;
        }
        if (!client_) client_ = std::make_unique<platform::EndpointClient>(platform::EndpointClient::SocketPath{path_});
        QString answer;
        const platform::LinkResult result = client_->Request(line, &answer);
        if (!result.ok()) {
            std::cerr << "qlxbox-send: " << Explain(result).toStdString() << '\n';
            status_ = Unreachable;
            return false;
        }
        std::cout << answer.toStdString() << '\n' << std::flush;
        if (answer.startsWith(QLatin1String("ERR")) && status_ == AllAnswered) status_ = ErrorAnswer;
        // QLXBox closes the connection after this answer; the next line needs a new one.
        if (answer == QLatin1String("ERR line too long")) client_.reset();
        return true;
    }

    int Status() const { return status_; }

private:
    QString Explain(const platform::LinkResult& result) const {
        switch (result.error) {
        case platform::linkerror::NoResponder:
            return QStringLiteral("QLXBox is not running: nothing answers at %1").arg(path_);
        case platform::linkerror::ServerQuit:
            return QStringLiteral("QLXBox closed the connection at %1 before answering").arg(path_);
        case platform::linkerror::Timeout:
            return QStringLiteral("no answer from QLXBox at %1 within 5 seconds").arg(path_);
        default: return QStringLiteral("%1 (%2, %3)").arg(result.description).arg(result.error).arg(path_);
        }
    }

    QString path_;
    std::unique_ptr<platform::EndpointClient> client_;
    int status_ = AllAnswered;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool help = false;
    const std::optional<Options> options = ParseArguments(QCoreApplication::arguments(), &help);
    if (help) {
        std::cout << HelpText;
        return AllAnswered;
    }
    if (!options) return ErrorAnswer;

    Sender sender(options->socketPath);
    for (const std::optional<QString>& request : options->requests) {
        if (request) {
            if (!sender.Send(*request)) break;
            continue;
        }
        std::string line;
        bool reachable = true;
        while (reachable && std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            reachable = sender.Send(QString::fromStdString(line));
        }
        if (!reachable) break;
    }
    return sender.Status();
}
