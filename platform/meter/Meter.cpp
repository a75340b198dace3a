/*
 * Serves queued requests to an SCPI instrument one at a time, over a channel opened when the first
 * request needs it. add queues a request, pump writes it once nothing is in flight, and takeLines
 * gives a complete line to the request in awaiting_ and pumps again. One timer bounds both
 * connecting and each wait for an answer. A time-out, an overlong answer or a channel that fails
 * during either goes to failAll, which fails what is pending and retires the channel. Results are
 * posted through finish, so the thread needs a running Qt event loop.
 */
#include "platform/meter/Meter.h"

#include "platform/meter/MeterChannels.h"

#include <QTimer>

#include <deque>
#include <optional>

namespace platform {

namespace {

// An answer longer than this is not an SCPI reading; the meter is talking nonsense.
constexpr std::size_t AnswerLimit = 65536;

// The kind tells pump what to do: Query, Identify and SetupQuery wait for a line, Send is finished
// once handed to the channel, and Identity writes nothing. done may be empty, as in the requests
// opened makes itself; finish then discards the answer.
struct Request {
    enum class Kind { Query, Send, Identity, Identify, SetupQuery };
    Kind kind = Kind::Query;
    std::string line;
    MeterCallback done;
};

class ScpiMeter final : public Meter {
public:
    ScpiMeter(const MeterAddress& address, const MeterOptions& options) : address_(address), options_(options) {
        timer_.setSingleShot(true);
        // Qt's default coarse timers may be off by about 5 %, which on 5000 ms is 250 ms either
        // way.
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { timedOut(); });
    }

    // A meter whose address could not be read: error says why, address and all.
    ScpiMeter(const std::string& text, const std::string& error) : addressError_(error) { address_.text = text; }

    const std::string& address() const override { return address_.text; }
    const std::string& identity() const override { return identity_; }

    void connect(MeterCallback done) override { add({Request::Kind::Identity, {}, std::move(done)}); }
    void query(const std::string& line, MeterCallback done) override {
        add({Request::Kind::Query, line, std::move(done)});
    }
    void send(const std::string& line, MeterCallback done) override {
        add({Request::Kind::Send, line, std::move(done)});
    }

private:
    // takeLines calls back() on this string, so a serial terminator must not be empty.
    const std::string& terminator() const {
        static const std::string lf = "\n";
        return address_.transport == MeterTransport::Serial ? address_.serial.terminator : lf;
    }

    void add(Request request) {
        // A break inside a request would reach the meter as two lines. "VOLT?\nCURR?" could bring
        // two answers for one request, and the second would be taken for the answer to whatever is
        // asked next.
        if (request.line.find_first_of("\r\n") != std::string::npos) {
            finish(std::move(request), failure("a request may not hold a line break"));
            return;
        }
        if (!addressError_.empty()) {
            MeterAnswer answer;
            answer.error = addressError_;
            finish(std::move(request), answer);
            return;
        }
        queue_.push_back(std::move(request));
        pump();
    }

    // Moves on to the next request while nothing is in flight.
    void pump() {
        // Send and Identity leave nothing in flight, so the loop goes on through them; it stops
        // after a request that waits for an answer.
        while (!awaiting_ && !connecting_ && !queue_.empty()) {
            // The request stays in the queue while the connection is made; opened calls pump again
            // to serve it.
            if (!channel_) {
                startConnecting();
                return;
            }
            Request request = std::move(queue_.front());
            queue_.pop_front();
            // On an open channel *IDN? was queued ahead of this request and has been answered by
            // now, so identity_ belongs to this connection.
            if (request.kind == Request::Kind::Identity) {
                MeterAnswer answer;
                answer.ok = true;
                answer.text = identity_;
                finish(std::move(request), answer);
                continue;
            }
            channel_->write(request.line + terminator());
            if (request.kind == Request::Kind::Send) {
                MeterAnswer answer;
                answer.ok = true;
                finish(std::move(request), answer);
                continue;
            }
            awaiting_ = std::move(request);
            channel_->setAwaiting(true);
            timer_.start(options_.timeoutMs);
            // Bytes that came before the line was sent are an answer to nothing: drop them.
            takeLines();
        }
    }

    void startConnecting() {
        std::string device = address_.device;
        if (address_.transport == MeterTransport::UsbTmc) {
            // Looked up for each connection, so a meter that comes back under another device name
            // can be found again.
            const UsbTmcLookup lookup = FindUsbTmcDevice(address_, options_.sysRoot, options_.devRoot);
            if (!lookup.error.empty()) {
                failAll(lookup.error);
                return;
            }
            device = lookup.device;
        }
        // State, channel and timer are set before open() is called, so an event reported from
        // inside that call would already find them in place.
        connecting_ = true;
        // Half a line or an identity from the previous connection must not pass for the new one's.
        received_.clear();
        identity_.clear();
        MeterChannel::Events events;
        // A channel let go of may still report on its way out: only the current one is heard.
        const auto current = [alive = std::weak_ptr<int>(alive_), this, generation = ++generation_] {
            return alive.lock() && generation == generation_;
        };
        events.opened = [this, current] {
            if (current()) opened();
        };
        events.received = [this, current](std::string_view bytes) {
            if (current()) received(bytes);
        };
        events.failed = [this, current](const std::string& why) {
            if (current()) channelFailed(why);
        };
        channel_ = MakeMeterChannel(address_, device, options_.timeoutMs, std::move(events));
        timer_.start(options_.timeoutMs);
        channel_->open();
    }

    void opened() {
        connecting_ = false;
        timer_.stop();
        // *IDN? first, then the set-up, ahead of whatever waits.
        std::deque<Request> first;
        first.push_back({Request::Kind::Identify, "*IDN?", nullptr});
        for (const std::string& command : options_.setupCommands) {
            const bool query = !command.empty() && command.back() == '?';
            first.push_back({query ? Request::Kind::SetupQuery : Request::Kind::Send, command, nullptr});
        }
        // With one query Q waiting and *RST as the set-up, the queue becomes *IDN?, *RST, Q. Q is
        // thus written after the identity has come and the set-up has been sent.
        queue_.insert(queue_.begin(), std::make_move_iterator(first.begin()), std::make_move_iterator(first.end()));
        pump();
    }

    void received(std::string_view bytes) {
        received_.append(bytes);
        takeLines();
        // Tested after takeLines, so a long answer that did end is delivered and no longer counts;
        // what remains is measured.
        if (received_.size() > AnswerLimit) {
            failAll("an answer of more than " + std::to_string(AnswerLimit) + " bytes with no line end (" +
                    QuotedAnswer(received_) + ")");
        }
    }

    void takeLines() {
        // Just the last character splits the bytes: a CR LF terminator cuts at LF, and the CR
        // before it is stripped below.
        const char end = terminator().back();
        for (std::size_t at; (at = received_.find(end)) != std::string::npos;) {
            std::string line = received_.substr(0, at);
            received_.erase(0, at + 1);
            // A meter that ends its lines in CR LF leaves the other end on the next line when
            // only one of them is the terminator.
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
            // With CR as the terminator, "1.5\r\n2.0\r" is cut into "1.5" and "\n2.0"; dropping
            // the leading LF leaves "2.0".
            const std::size_t first = line.find_first_not_of("\r\n");
            line.erase(0, first == std::string::npos ? line.size() : first);
            // A line that turns up while no answer is due is discarded.
            if (!awaiting_) continue;
            timer_.stop();
            channel_->setAwaiting(false);
            Request request = std::move(*awaiting_);
            // Must be empty before pump runs, which sends nothing while a request is awaited.
            awaiting_.reset();
            if (request.kind == Request::Kind::Identify) identity_ = line;
            MeterAnswer answer;
            answer.ok = true;
            answer.text = std::move(line);
            finish(std::move(request), answer);
            pump();
            return;
        }
    }

    // Goes into the error text before failAll is entered, because reset clears received_.
    std::string partial() const {
        return received_.empty() ? std::string() : " (got " + QuotedAnswer(received_) + " with no line end)";
    }

    void timedOut() {
        if (connecting_) {
            failAll("no connection within " + std::to_string(options_.timeoutMs) + " ms");
        } else if (awaiting_) {
            failAll("no answer to '" + awaiting_->line + "' within " + std::to_string(options_.timeoutMs) + " ms" +
                    partial());
        }
    }

    void channelFailed(const std::string& why) {
        if (awaiting_) {
            failAll(why + " while waiting for the answer to '" + awaiting_->line + "'" + partial());
        } else if (connecting_) {
            failAll(why);
        } else {
            // Nothing was asked: the next request connects again.
            reset();
        }
    }

    MeterAnswer failure(const std::string& why) const {
        MeterAnswer answer;
        answer.error = address_.text + ": " + why;
        return answer;
    }

    // Drops the connection and the awaited request without telling its caller, and leaves queue_
    // alone. Whoever needs callbacks to run must move the requests out first, as failAll does.
    void reset() {
        timer_.stop();
        // Makes the old channel's events stale: those made at generation 1 compare unequal once
        // this says 2, so a late report cannot disturb the next connection.
        ++generation_;
        // Reset runs inside the channel's own callbacks: it goes from the event loop.
        if (channel_) QTimer::singleShot(0, [retired = std::shared_ptr<MeterChannel>(std::move(channel_))] {});
        connecting_ = false;
        awaiting_.reset();
        received_.clear();
    }

    void failAll(const std::string& why) {
        const MeterAnswer answer = failure(why);
        std::deque<Request> failed;
        // The awaited request goes first, since it was asked before those in the queue, and
        // callbacks are posted in that order. It is moved out here because reset would destroy it
        // with its callback unanswered.
        if (awaiting_) failed.push_back(std::move(*awaiting_));
        for (Request& request : queue_) failed.push_back(std::move(request));
        queue_.clear();
        reset();
        for (Request& request : failed) finish(std::move(request), answer);
    }

    // Answers from the event loop, in order: a caller never hears back from inside its
    // own call, and a callback may delete the meter.
    void finish(Request request, const MeterAnswer& answer) {
        if (!request.done) return;
        // The answer is copied into the posted call. Once the meter is deleted the weak pointer no
        // longer locks, so callbacks still pending then are not run.
        QTimer::singleShot(0, [alive = std::weak_ptr<int>(alive_), done = std::move(request.done), answer] {
            if (alive.lock()) done(answer);
        });
    }

    MeterAddress address_;
    MeterOptions options_;
    std::string addressError_;
    std::unique_ptr<MeterChannel> channel_;
    unsigned generation_ = 0;
    std::deque<Request> queue_;
    // The one request written and not yet answered. A second is not written meanwhile, because an
    // answer line carries nothing that tells which request it belongs to.
    std::optional<Request> awaiting_;
    bool connecting_ = false;
    std::string received_;
    std::string identity_;
    QTimer timer_;
    // Declared last and so destroyed first: if the channel reports while it is being destroyed
    // with the meter, its events find this gone and do nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>();
};

}  // namespace

std::unique_ptr<Meter> MakeMeter(const MeterAddress& address, const MeterOptions& options) {
    return std::make_unique<ScpiMeter>(address, options);
}

std::unique_ptr<Meter> MakeMeter(const std::string& address, const MeterOptions& options) {
    const MeterAddressParse parse = ParseMeterAddress(address);
    if (!parse.address) return std::make_unique<ScpiMeter>(address, parse.error);
    return MakeMeter(*parse.address, options);
}

void QueryNumber(Meter& meter, const std::string& line, MeterReadingCallback done) {
    // line and the address are copied into the callback, which runs after this function has
    // returned, when the caller's string may be gone.
    meter.query(line, [line, address = meter.address(), done = std::move(done)](const MeterAnswer& answer) {
        MeterReading reading;
        reading.text = answer.text;
        if (!answer.ok) {
            reading.error = answer.error;
        } else {
            reading.number = ParseScpiNumber(answer.text);
            // Every kind but Junk counts as a reading, so callers must look at number.kind before
            // they use the value.
            reading.ok = reading.number.kind != ScpiNumber::Kind::Junk;
            if (!reading.ok)
                reading.error =
                    address + ": the answer to '" + line + "' is not a number: " + QuotedAnswer(answer.text);
        }
        done(reading);
    });
}

std::string QuotedAnswer(const std::string& text) {
    constexpr std::size_t Shown = 60;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "'";
    for (std::size_t i = 0; i < text.size() && i < Shown; ++i) {
        // Unsigned, because a negative char would give a negative index into hex. Byte 0xE9 gives
        // the digits at 14 and 9, shown as \xE9.
        const auto c = static_cast<unsigned char>(text[i]);
        // A backslash is escaped too, as \x5C, so that "\x" in the output is always an escape.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // The limit counts bytes of the answer, not of the output: 60 escaped bytes take 240
    // characters. An answer of exactly 60 bytes gets no dots.
    out += text.size() > Shown ? "'..." : "'";
    return out;
}

}  // namespace platform
