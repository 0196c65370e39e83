// UTF-8 text to and from filesystem paths, the same on every system (wide paths on Windows).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

inline std::string utf8_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace corvane
