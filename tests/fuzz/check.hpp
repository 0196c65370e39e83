// Invariant checks for the fuzz programs: a violation ends the run as a crash, which libFuzzer
// reports with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace corvane::fuzz {

[[noreturn]] inline void violated(std::string_view what, std::string_view detail = {}) {
    std::fprintf(stderr, "\nInvariant violated: %.*s\n%.*s\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void require(bool holds, std::string_view what, std::string_view detail = {}) {
    if (!holds) violated(what, detail);
}

}  // namespace corvane::fuzz
