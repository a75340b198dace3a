#include "platform/endpoint/LineFramer.h"

namespace platform {

namespace {

// Without a LF yet, the text is too long once it cannot end in time: more than
// MaxLineBytes bytes, not counting a last CR that may still be followed by the LF.
bool TooLongWithoutLf(const QByteArray& pending) {
    const qsizetype max = LineFramer::MaxLineBytes;
    return pending.size() > max + 1 || (pending.size() == max + 1 && !pending.endsWith('\r'));
}

}  // namespace

void LineFramer::append(const char* data, qsizetype size) {
    if (refused_ || inputEnded_) return;
    input_.append(data, size);
}

LineFramer::Next LineFramer::next(QByteArray* line) {
    if (refused_) return Next::TooLong;
    const qsizetype lf = input_.indexOf('\n', scanned_);
    if (lf < 0) {
        scanned_ = input_.size();
        if (TooLongWithoutLf(input_)) {
            refused_ = true;
        } else if (inputEnded_) {
            input_.clear();
            scanned_ = 0;
            return Next::Ended;
        } else {
            return Next::NeedMore;
        }
    } else {
        *line = input_.left(lf);
        input_.remove(0, lf + 1);
        scanned_ = 0;
        if (line->endsWith('\r')) line->chop(1);
        if (line->size() <= MaxLineBytes) return Next::Line;
        refused_ = true;
    }
    input_.clear();
    scanned_ = 0;
    line->clear();
    return Next::TooLong;
}

}  // namespace platform
