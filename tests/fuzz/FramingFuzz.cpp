// The endpoint's line framing: however the stream is cut into reads, the same requests
// come out, in order, and they are the lines of the whole stream.
#include "platform/endpoint/LineFramer.h"

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using platform::LineFramer;

struct Outcome {
    QList<QByteArray> requests;
    LineFramer::Next end = LineFramer::Next::NeedMore;
    bool operator==(const Outcome& other) const { return requests == other.requests && end == other.end; }
};

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// Takes every request the framer has; true once it gave a final answer.
bool Drain(LineFramer& framer, Outcome& outcome) {
    for (;;) {
        QByteArray line;
        const LineFramer::Next next = framer.next(&line);
        if (next == LineFramer::Next::Line) {
            outcome.requests.append(line);
            continue;
        }
        if (next == LineFramer::Next::NeedMore) return false;
        outcome.end = next;
        return true;
    }
}

// Feeds the stream in reads whose lengths come one by one from `lengths`, cycled.
Outcome Feed(const QByteArray& stream, const QByteArray& lengths) {
    LineFramer framer;
    Outcome outcome;
    qsizetype at = 0;
    for (qsizetype k = 0; at < stream.size(); ++k) {
        const qsizetype length = lengths.isEmpty()
                                     ? stream.size()
                                     : 1 + static_cast<std::uint8_t>(lengths.at(k % lengths.size())) * 37 % 5000;
        const qsizetype take = std::min(length, stream.size() - at);
        framer.append(stream.constData() + at, take);
        at += take;
        if (Drain(framer, outcome)) break;
    }
    framer.endInput();
    if (outcome.end == LineFramer::Next::NeedMore) Drain(framer, outcome);
    // Final answers stay final.
    QByteArray line;
    framer.append("x\n", 2);
    Require(framer.next(&line) == outcome.end, "a final answer stays");
    return outcome;
}

// The lines of the whole stream, read the plain way.
Outcome Lines(const QByteArray& stream) {
    Outcome outcome;
    QList<QByteArray> parts = stream.split('\n');
    const QByteArray tail = parts.takeLast();
    for (QByteArray part : parts) {
        if (part.endsWith('\r')) part.chop(1);
        if (part.size() > LineFramer::MaxLineBytes) {
            outcome.end = LineFramer::Next::TooLong;
            return outcome;
        }
        outcome.requests.append(part);
    }
    const bool crWaits = tail.endsWith('\r');
    outcome.end = tail.size() - (crWaits ? 1 : 0) > LineFramer::MaxLineBytes ? LineFramer::Next::TooLong
                                                                             : LineFramer::Next::Ended;
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first bytes, up to the first 0xFF, give the read lengths; the rest is the stream.
    const QByteArray all(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype cut = all.indexOf('\xff');
    const QByteArray lengths = cut < 0 ? QByteArray() : all.left(std::min<qsizetype>(cut, 64));
    const QByteArray stream = cut < 0 ? all : all.mid(cut + 1);

    const Outcome joined = Feed(stream, {});
    Require(joined == Lines(stream), "the requests are the stream's lines");
    Require(Feed(stream, lengths) == joined, "split reads give the same requests");
    Require(Feed(stream, QByteArray(1, '\0')) == joined, "byte by byte gives the same requests");
    for (const QByteArray& request : joined.requests)
        Require(request.size() <= LineFramer::MaxLineBytes && !request.contains('\n'), "a request is one short line");
    return 0;
}
