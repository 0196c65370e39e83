// WINDIR set for one case, and put back as it was when the test ends.
#pragma once

#include <cstdlib>
#include <deque>
#include <optional>
#include <string>

#include "platform/system.hpp"

namespace corvane::testing {

// putenv keeps the very text it is given on some systems, so every setting stays allocated.
// An empty value unsets the variable on Windows and counts as unset for the classification.
inline void set_windir(const std::string& value) {
    static std::deque<std::string> settings;
    settings.push_back("WINDIR=" + value);
    putenv(settings.back().data());
}

struct windir_guard {
    std::optional<std::string> saved = platform::environment("WINDIR");
    windir_guard() = default;
    windir_guard(const windir_guard&) = delete;
    windir_guard& operator=(const windir_guard&) = delete;
    ~windir_guard() { set_windir(saved.value_or("")); }
};

}  // namespace corvane::testing
