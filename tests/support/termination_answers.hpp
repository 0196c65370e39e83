// Answers of POST /terminate that suites on both systems expect, byte for byte.
#pragma once

namespace corvane::testing {

inline constexpr const char* PROTECTED =
    R"({"success":false,"error":"Blocked: protected process"})";
inline constexpr const char* GONE = R"({"success":false,"error":"Process no longer exists"})";

}  // namespace corvane::testing
