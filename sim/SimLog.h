// The virtual instrument's log: one JSON object per line, appended to the file that
// QLXSIM_LOG names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qlxsim {

// Builds one JSON object, keys in the order added.
class JsonLine {
public:
    explicit JsonLine(std::string_view op);
    JsonLine& Add(std::string_view key, std::int64_t value);
    JsonLine& Text(std::string_view key, std::string_view text);    // escaped as a JSON string
    JsonLine& AddRaw(std::string_view key, std::string_view json);  // already valid JSON
    std::string Finish() const { return text_ + "}\n"; }

private:
    void Key(std::string_view key);
    std::string text_;
};

// A JSON string literal for text. Bytes are taken as Latin-1, so any input, even
// invalid UTF-8, gives valid JSON: controls, quotes, backslashes and bytes from 0x7F up
// are escaped as \uXXXX or their short forms.
std::string JsonString(std::string_view text);

// "1F 3F 2F": upper-case hexadecimal bytes separated by spaces.
std::string HexBytes(const std::uint8_t* bytes, std::size_t count);

// Converter volts as a JSON number: (code - 2048) * 0.0025, exact, with at least one
// decimal ("0.0", "1.25", "-5.12"); no locale is involved.
std::string Volts(int code);

// Appends line to the file at path. The file is opened for each line with O_APPEND and
// the line goes out in one write, so several processes can share one log.
void AppendLine(const char* path, const std::string& line);

}  // namespace qlxsim
