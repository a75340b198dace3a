// One answer line of the endpoint in fixed storage, so that answering costs no allocation:
// at most MaxLineBytes bytes of UTF-8, cut before the first LF or CR (no answer can break
// or fake a line) and, when longer, at the last character boundary within MaxLineBytes.
#pragma once

#include <QStringView>
#include <array>
#include <cstddef>
#include <string_view>

namespace platform {

class AnswerText {
public:
    static constexpr std::size_t MaxLineBytes = 4096;

    void clear() {
        size_ = 0;
        ended_ = false;
    }
    // UTF-8 bytes; ASCII literals.
    AnswerText& append(std::string_view utf8);
    // Encoded as QString::toUtf8 does; only a text beyond ASCII takes that detour.
    AnswerText& append(QStringView text);
    AnswerText& appendNumber(long long value);

    // The line as cut, without its LF.
    std::string_view text() const { return {bytes_.data(), cutSize()}; }
    // The line as sent: the cut text and a LF. Nothing may be appended after it.
    std::string_view wireLine();

private:
    std::size_t cutSize() const;

    // One byte beyond the limit tells whether the cut falls inside a character.
    std::array<char, MaxLineBytes + 1> bytes_;
    std::size_t size_ = 0;
    bool ended_ = false;  // a LF or CR came: nothing after it counts
};

}  // namespace platform
