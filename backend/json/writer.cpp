// JSON output: shortest round-trip floats and UTF-8 that is repaired rather than rejected.
#include "json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace corvane::json {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at `text[i]`, or 0 when it is not one
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
    }
    return length;
}

void write_escaped_control(std::string& out, unsigned char c) {
    constexpr std::string_view hex = "0123456789abcdef";
    out += "\\u00";
    out += hex[c >> 4];
    out += hex[c & 0xF];
}

// Hands each ASCII byte to `ascii` and each valid sequence beyond ASCII to `multibyte`, with
// U+FFFD in place of every byte that begins none.
template <class Ascii, class Multibyte>
void for_each_repaired(std::string_view text, Ascii ascii, Multibyte multibyte) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ascii(c);
            ++i;
            continue;
        }
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            multibyte(REPLACEMENT);
            ++i;
            continue;
        }
        multibyte(text.substr(i, length));
        i += length;
    }
}

void write_escaped(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        default:
            if (c < 0x20 || c == 0x7F) {
                write_escaped_control(out, c);
                return;
            }
            out += static_cast<char>(c);
    }
}

// A byte that stands in JSON as it is and begins no UTF-8 sequence.
bool is_plain(char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
    out += '"';
    // Names and paths are mostly plain: their plain start goes out in one append.
    const std::size_t plain =
        static_cast<std::size_t>(std::ranges::find_if_not(text, is_plain) - text.begin());
    out.append(text.substr(0, plain));
    for_each_repaired(
        text.substr(plain), [&](unsigned char c) { write_escaped(out, c); },
        [&](std::string_view sequence) { out += sequence; });
    out += '"';
}

std::string repaired_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_repaired(
        text, [&](unsigned char c) { out += static_cast<char>(c); },
        [&](std::string_view sequence) { out += sequence; });
    return out;
}

void write_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Most figures of an idle desktop are zero, and the shortest form costs some hundred
    // instructions even for it.
    if (value == 0.0 && !std::signbit(value)) {
        out += "0.0";
        return;
    }
    std::array<char, 32> digits{};
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    const std::string_view text(digits.data(), static_cast<std::size_t>(end - digits.data()));
    out += text;
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void write_number(std::string& out, std::int64_t value) {
    std::array<char, 24> digits{};
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), end);
}

void write_bool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

}  // namespace corvane::json
