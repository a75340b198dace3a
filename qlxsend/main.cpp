// qlxbox-send: sends request lines to a running QLXBox over its automation endpoint and
// prints each answer, for shell scripts and for a terminal.
#include "platform/endpoint/EndpointClient.h"
#include "platform/endpoint/EndpointPath.h"
#include "qlxsend/Answers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

// Ordered by severity, because Sender::Fail keeps the largest status seen. A new status must take
// its place in that order.
constexpr int AllAnswered = 0;
constexpr int ErrorAnswer = 1;
constexpr int Unreachable = 2;

constexpr double DefaultConfirmSeconds = 2.0;  // as the Python client's confirm_timeout
// The pause between two State? queries while the box is busy.
constexpr int PollMs = 10;

// Repeats values set in code: the default of DefaultConfirmSeconds, the 4096 of MaxAnswerBytes and
// the three exit statuses. Change them together.
const char* const HelpText =
    "Usage: qlxbox-send [--socket PATH] [--confirm [--confirm-timeout SECONDS]] [-q] [LINE...] [-]\n"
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
    "  --confirm      after each command, ask until the box holds its value and no\n"
    "                 command is pending, sending it again when QLXBox dropped it busy,\n"
    "                 then ask 'Device?' whether the frame reached the box. Only commands\n"
    "                 of the form 'VdVolts = 1.25' (a plain number) are taken; a drain\n"
    "                 voltage is confirmed within QLXBox's limit, after its ramp\n"
    "  --confirm-timeout SECONDS\n"
    "                 how long --confirm tries for each command (default 2)\n"
    "  --help         show this text\n"
    "  --             every argument after it is a LINE\n"
    "Lines, -q and - may be mixed; they are sent in the order given.\n"
    "\n"
    "Exit status:\n"
    "  0  every line was answered OK or with a value (with --confirm: and the box\n"
    "     holds every command's value)\n"
    "  1  a line was answered with ERR (the other lines are still sent), an answer was\n"
    "     malformed, a line could not be sent as one line, or the arguments were wrong;\n"
    "     with --confirm also a command whose value the box does not hold in time, or\n"
    "     whose frame did not reach the box (no device open, a failed write)\n"
    "  2  QLXBox cannot be reached: not running, access refused (the endpoint is not\n"
    "     yours), the connection was closed, an answer line was longer than 4096 bytes,\n"
    "     or no whole answer came within 5 seconds\n";

struct Options {
    QString socketPath;  // empty: the endpoint QLXBox serves for this user
    bool confirm = false;
    double confirmSeconds = DefaultConfirmSeconds;
    // Remembered apart from the value, so that the check after the loop works whichever of the two
    // options comes first.
    bool confirmTimeoutGiven = false;
    // Each request in order; nullopt stands for standard input.
    std::vector<std::optional<QString>> requests;
};

// Gives nullopt after saying on stderr what was wrong. Requests are collected in the order given,
// whatever options stand between them.
std::optional<Options> ParseArguments(const QStringList& arguments, bool* help) {
    Options options;
    bool endOfOptions = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (endOfOptions) {
            options.requests.emplace_back(argument);
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            *help = true;
            // Leaves before the checks after the loop, so --help needs no LINE. A wrong argument
            // before it has already ended the parsing.
            return options;
        } else if (argument == QLatin1String("--socket")) {
            // Takes the next argument whatever it looks like: in "--socket -q" the path is "-q".
            if (++i >= arguments.size()) {
                std::cerr << "qlxbox-send: --socket needs a PATH\n";
                return std::nullopt;
            }
            options.socketPath = arguments[i];
        } else if (argument.startsWith(QLatin1String("--socket="))) {
            // 9 is the length of "--socket=". An empty rest leaves the path empty, which selects
            // the default endpoint.
            options.socketPath = argument.mid(9);
        } else if (argument == QLatin1String("--confirm")) {
            options.confirm = true;
        } else if (argument == QLatin1String("--confirm-timeout") ||
                   argument.startsWith(QLatin1String("--confirm-timeout="))) {
            QString seconds;
            if (argument.contains(QLatin1Char('='))) {
                seconds = argument.mid(argument.indexOf(QLatin1Char('=')) + 1);
            } else if (++i < arguments.size()) {
                seconds = arguments[i];
            }
            bool ok = false;
            options.confirmSeconds = seconds.toDouble(&ok);
            if (!ok || !std::isfinite(options.confirmSeconds) || options.confirmSeconds <= 0 ||
                options.confirmSeconds > 86400) {
                std::cerr << "qlxbox-send: --confirm-timeout needs SECONDS, a number above 0\n";
                return std::nullopt;
            }
            options.confirmTimeoutGiven = true;
        } else if (argument == QLatin1String("-q")) {
            // Becomes an ordinary request, so it keeps its place among the lines and is printed
            // like any other query.
            options.requests.emplace_back(QStringLiteral("State?"));
        } else if (argument == QLatin1String("-")) {
            options.requests.emplace_back(std::nullopt);
        } else if (argument == QLatin1String("--")) {
            endOfOptions = true;
        } else if (argument.startsWith(QLatin1Char('-'))) {
            // Must stay behind the tests for "-", "--" and the known options, which begin with a
            // dash as well. A LINE that starts with "-" can be given only after "--".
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
    if (options.confirmTimeoutGiven && !options.confirm) {
        std::cerr << "qlxbox-send: --confirm-timeout needs --confirm\n";
        return std::nullopt;
    }
    return options;
}

// Waits in an event loop instead of sleeping, so that the application's events are still handled.
// The timer can fire only once exec runs, so its quit is not lost.
void Nap(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Sends the requests one at a time, each answered before the next goes out, and gathers the exit
// status. Methods that talk to QLXBox tell two kinds of failure apart: unreachable, which ends the
// whole run, and a bad answer, which is reported and counted while later lines go on.
class Sender {
public:
    // Keeps a reference to the options, so they must outlive the sender.
    explicit Sender(const Options& options) : options_(options) {
        // Without --socket, the folder is checked before anything connects to it.
        client_ = MakeClient();
    }

    // False when QLXBox cannot be reached and nothing more should be tried.
    bool Send(const QString& line) {
        // Requests are separated by line breaks; one inside the text would make several requests
        // out of a line for which a single answer is read. Nothing was sent, so the following
        // lines can still go.
        if (line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r'))) {
            std::cerr << "qlxbox-send: not sent, a line may not hold a line break\n";
            Fail(ErrorAnswer);
            return true;
        }
        // Only commands are confirmed; a query takes the plain path even with --confirm.
        if (options_.confirm && !qlxsend::IsQuery(line)) return SendAndConfirm(line);
        const std::optional<qlxsend::AnswerCheck> check = Exchange(line);
        if (!check) return false;
        Print(*check);
        return true;
    }

    int Status() const { return status_; }

private:
    // The timeout is given when a client is made, which is why a longer wait needs a client of its
    // own.
    std::unique_ptr<platform::EndpointClient> MakeClient(int timeoutMs = platform::DefaultLinkTimeoutMs) const {
        auto client = options_.socketPath.isEmpty()
                          ? std::make_unique<platform::EndpointClient>(QStringLiteral("QLXBox"),
                                                                       QStringLiteral("QLXBoxF"), timeoutMs)
                          : std::make_unique<platform::EndpointClient>(
                                platform::EndpointClient::SocketPath{options_.socketPath}, timeoutMs);
        client->quietRefusals();
        return client;
    }

    // Never lowers the status: after Unreachable, an ErrorAnswer leaves it at 2.
    void Fail(int status) { status_ = std::max(status_, status); }

    // The checked answer; nullopt when QLXBox cannot be reached (said on stderr). A
    // command that ramps is answered (in Wait mode) after its last frame: extraMs more.
    std::optional<qlxsend::AnswerCheck> Exchange(const QString& line, qint64 extraMs = 0) {
        // Made again after "ERR line too long" dropped it. It is needed even when the longer
        // client below does the sending, because Explain takes the path from it.
        if (!client_) client_ = MakeClient();
        QByteArray answer;
        // Set only for a ramping command, used for this one request and closed on return. The sum
        // is capped at a day, so it fits an int.
        std::unique_ptr<platform::EndpointClient> longer;
        if (extraMs > 0)
            longer =
                MakeClient(static_cast<int>(std::min<qint64>(platform::DefaultLinkTimeoutMs + extraMs, 86'400'000)));
        const platform::LinkResult result = (longer ? *longer : *client_).request(line, &answer);
        if (!result.ok()) {
            std::cerr << "qlxbox-send: " << Explain(result).toStdString() << '\n';
            Fail(Unreachable);
            return std::nullopt;
        }
        // Any answer counts as reached, even a malformed one; the verdict tells the caller which
        // it was.
        qlxsend::AnswerCheck check = qlxsend::CheckAnswer(line, answer);
        // QLXBox closes the connection after this answer; the next line needs a new one.
        if (check.text == QLatin1String("ERR line too long")) client_.reset();
        return check;
    }

    // An answer goes to standard output; a malformed one is only quoted, on stderr.
    void Print(const qlxsend::AnswerCheck& check) {
        if (check.verdict == qlxsend::Verdict::Malformed) {
            std::cerr << "qlxbox-send: " << check.text.toStdString() << '\n';
            Fail(ErrorAnswer);
            return;
        }
        // Flushed at once, so that a script reading through a pipe sees each answer before the
        // next request is made.
        std::cout << check.text.toStdString() << '\n' << std::flush;
        // An ERR answer still goes to standard output, where the answers are expected, and only
        // the exit status marks it.
        if (check.verdict != qlxsend::Verdict::Answered) Fail(ErrorAnswer);
    }

    // Asks a query whose answer must parse; nullopt when it did not (said, status set).
    template <class Parsed>
    std::optional<Parsed> Ask(const QString& query, std::optional<Parsed> (*parse)(const QString&), bool* reachable) {
        // Three outcomes: no connection sets *reachable to false, a useless answer leaves it true
        // with nullopt, otherwise the parsed value comes back. Callers return *reachable to decide
        // whether later lines are sent.
        const std::optional<qlxsend::AnswerCheck> check = Exchange(query);
        *reachable = check.has_value();
        if (!check) return std::nullopt;
        // CheckAnswer has already held a State? or Device? answer to the pattern that parse uses,
        // and State? to its voltage range too, so parse finds a value here.
        if (check->verdict == qlxsend::Verdict::Answered) return parse(check->text);
        if (check->text == QLatin1String("ERR unknown query")) {
            std::cerr << "qlxbox-send: QLXBox does not answer " << query.toStdString()
                      << ", so nothing tells that the box took the command\n";
        } else {
            std::cerr << "qlxbox-send: "
                      << (check->verdict == qlxsend::Verdict::Malformed
                              ? check->text
                              : query + QStringLiteral(" answered ") + check->text)
                             .toStdString()
                      << '\n';
        }
        Fail(ErrorAnswer);
        return std::nullopt;
    }

    // QLXBox's limits; nullopt when the answers gave none to go by (said, status set).
    std::optional<qlxsend::Protection> AskProtection(bool* reachable) {
        // Starts at 5 V and slew 0, which stand when a query is unknown to QLXBox: the full range
        // and no ramp.
        qlxsend::Protection protection;
        // Each name is paired with a pointer into protection, so the loop fills the two fields in
        // place.
        for (const auto& [name, value] : {std::pair{QStringLiteral("VdLimit"), &protection.vdLimit},
                                          std::pair{QStringLiteral("VdSlew"), &protection.vdSlew}}) {
            const std::optional<qlxsend::AnswerCheck> check = Exchange(name + QLatin1Char('?'));
            *reachable = check.has_value();
            if (!check) return std::nullopt;
            // A QLXBox from before the limits has none.
            if (check->text == QLatin1String("ERR unknown query")) continue;
            const std::optional<double> parsed = check->verdict == qlxsend::Verdict::Answered
                                                     ? qlxsend::ParseProtectionValue(check->text, name)
                                                     : std::nullopt;
            // Reached for an ERR answer, a malformed one and a limit above 5. Going on with a
            // guessed limit could confirm the wrong voltage.
            if (!parsed) {
                std::cerr << "qlxbox-send: " << name.toStdString() << "? answered " << check->text.toStdString()
                          << '\n';
                Fail(ErrorAnswer);
                return std::nullopt;
            }
            *value = *parsed;
        }
        return protection;
    }

    // Waits until the box is idle, asks the limits for a drain voltage, sends the command, then
    // polls State? until the value is held or time runs out. The result is that of Send: false
    // only when QLXBox cannot be reached.
    bool SendAndConfirm(const QString& line) {
        std::optional<qlxsend::Setting> setting = qlxsend::ParseCommand(line);
        // Refused before anything is sent, since without a number there is nothing to compare the
        // state with.
        if (!setting) {
            std::cerr << "qlxbox-send: not sent: --confirm takes only IgRange = N, IdRange = N and VdVolts = V "
                         "with a plain number, not '"
                      << line.toStdString() << "'\n";
            Fail(ErrorAnswer);
            return true;
        }
        // Starts before the first query, so waiting for a busy box uses up the same time. Rounding
        // up keeps a tiny value such as 0.0004 s at 1 ms instead of 0.
        QDeadlineTimer deadline(static_cast<qint64>(std::ceil(options_.confirmSeconds * 1000)));
        bool reachable = true;
        // A command that meets a busy box is dropped; the last one's send may still drain.
        std::optional<qlxsend::BoxState> state = Ask(QStringLiteral("State?"), qlxsend::ParseState, &reachable);
        // If the time runs out while the box is still busy, the command is sent once all the same
        // and the loop further down decides.
        while (state && state->busy && !deadline.hasExpired()) {
            Nap(PollMs);
            state = Ask(QStringLiteral("State?"), qlxsend::ParseState, &reachable);
        }
        if (!state) return reachable;
        // The box holds a drain voltage within QLXBox's limit, and reaches it after the ramp.
        qint64 rampMs = 0;
        if (setting->name == qlxsend::Setting::Name::VdVolts) {
            const std::optional<qlxsend::Protection> protection = AskProtection(&reachable);
            if (!protection) return reachable;
            // Changes only the value to compare with; the line goes out as given. With a limit of
            // 1.000, "VdVolts = 3" is sent unchanged and 1 V counts as held.
            setting = qlxsend::WithinLimit(*setting, *protection);
            // A loaded machine runs QLXBox's ramp timer late: a late frame makes the ramp
            // slower, never its steps larger, so its length is allowed twice.
            rampMs = 2 * qlxsend::RampMilliseconds(state->vdVolts, setting->value, *protection);
            // The ramp is added to what is left: 1400 ms and a doubled 130 ms ramp give 1660 ms.
            // An expired deadline has 0 left, so the ramp still gets its time.
            deadline = QDeadlineTimer(deadline.remainingTime() + rampMs);
        }
        std::optional<qlxsend::AnswerCheck> answer = Exchange(line, rampMs);
        if (!answer) return false;
        Print(*answer);
        // An ERR answer is printed and counted by Print; polling for a value that was refused
        // would only use up the time.
        if (answer->verdict != qlxsend::Verdict::Answered) return true;
        for (;;) {
            state = Ask(QStringLiteral("State?"), qlxsend::ParseState, &reachable);
            if (!state) return reachable;
            // Tested before the deadline, so a value that arrives at the last moment still counts.
            // Busy must be over too, as a pending command could still change what is held.
            if (qlxsend::Holds(*setting, *state) && !state->busy) {
                // The returned value is not needed: DeviceFine reports and counts a failure
                // itself, and only reachable matters here.
                DeviceFine(line, &reachable);
                return reachable;
            }
            if (deadline.hasExpired()) {
                std::cerr << "qlxbox-send: not confirmed within "
                          << options_.confirmSeconds + static_cast<double>(rampMs) / 1000.0 << " s: asked for '"
                          << line.toStdString() << "', the box holds "
                          << qlxsend::HeldText(*setting, *state).toStdString()
                          << "; another client's commands may have kept QLXBox busy\n";
                Fail(ErrorAnswer);
                return true;
            }
            if (!state->busy) {
                // Either the frame did not reach the box (the queries answer the last frame
                // it took), or QLXBox was busy with another command and dropped ours: then
                // it is sent again.
                const std::optional<bool> deviceFine = DeviceFine(line, &reachable);
                // Sending again helps only against a dropped command. With a failed device, or no
                // usable answer about it, the attempt ends with what DeviceFine or Ask reported.
                if (!deviceFine || !*deviceFine) return reachable;
                // An OK to a repeated command is not printed, so standard output keeps one line
                // for each command; only an answer other than OK is shown.
                answer = Exchange(line, rampMs);
                if (!answer) return false;
                if (answer->verdict != qlxsend::Verdict::Answered) {
                    Print(*answer);
                    return true;
                }
                // Skips the pause and asks State? at once, since the command has just been
                // answered.
                continue;
            }
            Nap(PollMs);
        }
    }

    // Whether Device? tells that the last frame reached the box: the queries answer the
    // settings held even when none did. A failure is said and counted; nullopt when
    // Device? gave no answer to go by.
    std::optional<bool> DeviceFine(const QString& line, bool* reachable) {
        const std::optional<qlxsend::DeviceReport> device =
            Ask(QStringLiteral("Device?"), qlxsend::ParseDevice, reachable);
        if (!device) return std::nullopt;
        // An empty text means no reason was found, so the frame counts as having reached the box.
        const QString failure = qlxsend::DeviceFailure(*device);
        if (failure.isEmpty()) return true;
        std::cerr << "qlxbox-send: '" << line.toStdString() << "' did not reach the box: " << failure.toStdString()
                  << '\n';
        Fail(ErrorAnswer);
        return false;
    }

    // The most specific text wins: a refusal's own detail, then any other detail with the path,
    // then a sentence for the error code. client_ must be set, which Exchange sees to before its
    // request.
    QString Explain(const platform::LinkResult& result) const {
        const QString path = client_->path();
        if (result.accessRefused()) return result.detail;
        if (!result.detail.isEmpty()) return QStringLiteral("QLXBox at %1: %2").arg(path, result.detail);
        switch (result.error) {
        case platform::linkerror::NoResponder:
            return QStringLiteral("QLXBox is not running: nothing answers at %1").arg(path);
        case platform::linkerror::ServerQuit:
            return QStringLiteral("QLXBox closed the connection at %1 before answering").arg(path);
        case platform::linkerror::Timeout:
            return QStringLiteral("no answer from QLXBox at %1 within 5 seconds").arg(path);
        default: return QStringLiteral("%1 (%2, %3)").arg(result.description).arg(result.error).arg(path);
        }
    }

    const Options& options_;
    // Kept open from line to line; null only between a "line too long" answer and the next
    // Exchange.
    std::unique_ptr<platform::EndpointClient> client_;
    int status_ = AllAnswered;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool help = false;
    const std::optional<Options> options = ParseArguments(QCoreApplication::arguments(), &help);
    // Tested before the options, because --help also returns a value, possibly without any request
    // in it.
    if (help) {
        std::cout << HelpText;
        return AllAnswered;
    }
    if (!options) return ErrorAnswer;

    Sender sender(*options);
    for (const std::optional<QString>& request : options->requests) {
        if (request) {
            // Once QLXBox cannot be reached the remaining requests are dropped, so they do not
            // each wait and fail in turn.
            if (!sender.Send(*request)) break;
            continue;
        }
        std::string line;
        bool reachable = true;
        // Each line is sent and answered before the next is read, so input typed by hand or
        // arriving slowly works. A second "-" finds the stream already at its end and sends
        // nothing.
        while (reachable && std::getline(std::cin, line)) {
            // getline takes off only the LF, so the CR of a CRLF file would stay and make Send
            // refuse the line. An empty line is passed on as well.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            reachable = sender.Send(QString::fromStdString(line));
        }
        // Leaves the outer loop too; the inner one ends both at the end of input and on a lost
        // connection, and only the latter stops the run.
        if (!reachable) break;
    }
    return sender.Status();
}
