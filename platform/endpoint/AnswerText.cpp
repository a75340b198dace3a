/*
 * Collects one answer line in a fixed buffer. The append calls fill it until a line break or the
 * end of the storage, and later text is dropped silently. Cutting to the limit happens only on
 * reading, in cutSize(), which both text() and wireLine() use.
 */
#include "platform/endpoint/AnswerText.h"

#include <QByteArray>
#include <algorithm>
#include <charconv>
#include <cstring>

namespace platform {

AnswerText& AnswerText::append(std::string_view utf8) {
    if (ended_) return *this;
    std::size_t take = utf8.find_first_of("\n\r");
    if (take == std::string_view::npos) take = utf8.size();
    else ended_ = true;
    // Without this bound the copy would run past the array.
    take = std::min(take, bytes_.size() - size_);
    std::memcpy(bytes_.data() + size_, utf8.data(), take);
    size_ += take;
    return *this;
}

AnswerText& AnswerText::append(QStringView text) {
    qsizetype i = 0;
    for (; i < text.size() && !ended_ && size_ < bytes_.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x80) {
            // The whole rest is converted at once, so surrogate pairs stay together.
            const QByteArray rest = text.mid(i).toUtf8();
            return append(std::string_view(rest.constData(), static_cast<std::size_t>(rest.size())));
        }
        const char byte = static_cast<char>(c);
        if (byte == '\n' || byte == '\r') ended_ = true;
        else bytes_[size_++] = byte;
    }
    return *this;
}

AnswerText& AnswerText::appendNumber(long long value) {
    char digits[24];
    const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
    return append(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

std::size_t AnswerText::cutSize() const {
    if (size_ <= MaxLineBytes) return size_;
    // If a two-byte character fills bytes 4095 and 4096, bytes_[4096] is a continuation byte and
    // the cut moves back to 4095.
    std::size_t cut = MaxLineBytes;
    // Back to the first byte of a character, so the line stays valid UTF-8.
    while (cut > 0 && (static_cast<unsigned char>(bytes_[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

std::string_view AnswerText::wireLine() {
    const std::size_t cut = cutSize();
    // cut is at most 4096, the array's last index, so the LF always fits.
    bytes_[cut] = '\n';
    ended_ = true;
    return {bytes_.data(), cut + 1};
}

}  // namespace platform
