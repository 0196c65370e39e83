// The plain JSON writing that both minimal readers share: what any listing must do at least.
#pragma once

#include <array>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

// Appends single JSON values to the end of a caller's string, which may already hold part of an
// answer. The functions share no state, so the order of calls is the order of the output. Keys,
// commas and brackets are left to the caller.
inline void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    out += '"';
}

inline void append_double(std::string& out, double value) {
    std::array<char, 32> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    const std::string_view text(digits.data(), static_cast<std::size_t>(result.ptr - digits.data()));
    out += text;
    // A whole value such as 3.0 comes out as "3"; the suffix makes it "3.0", so it still reads as
    // a double.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

inline void append_int(std::string& out, long value) {
    std::array<char, 24> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), result.ptr);
}

