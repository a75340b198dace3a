#include "platform/endpoint/LineFramer.h"

#include <cstring>

namespace platform {

namespace {

// Without a LF yet, the text is too long once it cannot end in time: more than
// MaxLineBytes bytes, not counting a last CR that may still be followed by the LF.
bool TooLongWithoutLf(const char* pending, std::size_t size) {
    const std::size_t max = LineFramer::MaxLineBytes;
    return size > max + 1 || (size == max + 1 && pending[size - 1] != '\r');
}

}  // namespace

void LineFramer::append(const char* data, qsizetype size) {
    if (refused_ || inputEnded_) return;
    // What was handed out goes first, in place.
    if (start_ > 0) {
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(start_));
        scanned_ -= start_;
        start_ = 0;
    }
    input_.insert(input_.end(), data, data + size);
}

void LineFramer::discardInput() {
    input_.clear();
    start_ = 0;
    scanned_ = 0;
}

LineFramer::Next LineFramer::next(QByteArrayView* line) {
    *line = {};
    if (refused_) return Next::TooLong;
    const char* const begin = input_.data();
    const void* const lf =
        scanned_ < input_.size() ? std::memchr(begin + scanned_, '\n', input_.size() - scanned_) : nullptr;
    if (!lf) {
        scanned_ = input_.size();
        if (TooLongWithoutLf(begin + start_, input_.size() - start_)) {
            refused_ = true;
        } else if (inputEnded_) {
            discardInput();
            return Next::Ended;
        } else {
            return Next::NeedMore;
        }
    } else {
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - begin);
        std::size_t size = end - start_;
        if (size > 0 && begin[end - 1] == '\r') --size;
        const char* const text = begin + start_;
        start_ = end + 1;
        scanned_ = start_;
        if (size <= static_cast<std::size_t>(MaxLineBytes)) {
            *line = QByteArrayView(text, static_cast<qsizetype>(size));
            return Next::Line;
        }
        refused_ = true;
    }
    discardInput();
    return Next::TooLong;
}

LineFramer::Next LineFramer::next(QByteArray* line) {
    QByteArrayView view;
    const Next result = next(&view);
    *line = view.toByteArray();
    return result;
}

}  // namespace platform
