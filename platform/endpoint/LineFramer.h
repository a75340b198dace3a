// Cuts a client's byte stream into the endpoint's requests: the bytes up to a LF, one CR
// right before the LF dropped, at most MaxLineBytes bytes each. How the stream arrives
// (one byte at a time or all at once) never changes the requests it gives.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstddef>
#include <vector>

namespace platform {

class LineFramer {
public:
    static constexpr qsizetype MaxLineBytes = 4096;

    enum class Next {
        Line,      // *line holds the next request
        NeedMore,  // no complete request yet
        TooLong,   // a request text is longer than MaxLineBytes; nothing after it counts
        Ended,     // input ended; bytes after the last LF are no request and are dropped
    };

    void append(const char* data, qsizetype size);
    // The client shut down its sending side.
    void endInput() { inputEnded_ = true; }
    // TooLong and Ended are final: every later call gives them again. The view points
    // into the framer's own storage and holds until the next call of append or next.
    Next next(QByteArrayView* line);
    Next next(QByteArray* line);

private:
    void discardInput();

    // Keeps its capacity: once it has held the longest burst, framing allocates nothing.
    std::vector<char> input_;
    std::size_t start_ = 0;    // input_ before this was handed out already
    std::size_t scanned_ = 0;  // input_ from start_ to this holds no LF
    bool inputEnded_ = false;
    bool refused_ = false;
};

}  // namespace platform
