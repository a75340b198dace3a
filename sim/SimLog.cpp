// JSON lines for the virtual instrument's log.
#include "sim/SimLog.h"

#include "wire/BoxLines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qlxsim {
namespace {
constexpr char HexDigits[] = "0123456789ABCDEF";
}

// The object stays open here: text_ holds the brace and the members so far, and Finish closes only
// a copy, so the builder can go on after it.
JsonLine::JsonLine(std::string_view op) {
    text_ = "{";
    Text("op", op);
}

void JsonLine::Key(std::string_view key) {
    // A size of 1 means only the opening brace is there, so the first member gets no comma.
    if (text_.size() > 1) text_ += ',';
    text_ += JsonString(key);
    text_ += ':';
}

JsonLine& JsonLine::Add(std::string_view key, std::int64_t value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::Text(std::string_view key, std::string_view text) {
    Key(key);
    text_ += JsonString(text);
    return *this;
}

JsonLine& JsonLine::AddRaw(std::string_view key, std::string_view json) {
    Key(key);
    text_ += json;
    return *this;
}

std::string JsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                out += "\\u00";
                out += HexDigits[c >> 4];
                out += HexDigits[c & 15];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    out.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += HexDigits[bytes[i] >> 4];
        out += HexDigits[bytes[i] & 15];
    }
    return out;
}

std::string Volts(int code) {
    // One count is 25/10000 V, so the value has at most four decimals.
    const long long tenThousandths =
        (static_cast<long long>(code) - qlxwire::MidScaleCode) * qlxwire::TenThousandthVoltsPerCount;
    // Working on the magnitude keeps the division and remainder below free of signs; code 0 is
    // -51200 ten-thousandths, so 5 and 1200, printed as -5.12.
    const unsigned long long magnitude =
        static_cast<unsigned long long>(tenThousandths < 0 ? -tenThousandths : tenThousandths);
    // Adding 10000 and dropping the leading 1 keeps the zeros in front: 25 becomes 10025, then
    // "0025".
    std::string fraction = std::to_string(10000 + magnitude % 10000).substr(1);
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    // The sign is taken from the full value, because code 2047 (-0.0025 V) has a whole part of 0,
    // which carries no minus.
    return (tenThousandths < 0 ? "-" : "") + std::to_string(magnitude / 10000) + "." + fraction;
}

void AppendLine(const char* path, const std::string& line) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // Logging is best effort: a file that cannot be opened loses the line, and the caller is not
    // told.
    if (fd < 0) return;
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace qlxsim
