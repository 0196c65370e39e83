// The white space that names and request fields are trimmed of, the same on every system.
#pragma once

#include <string_view>

namespace corvane::safety {

// ASCII white space only: every name Corvane compares against is ASCII.
inline constexpr std::string_view BLANKS = " \t\n\v\f\r";

constexpr std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace corvane::safety
