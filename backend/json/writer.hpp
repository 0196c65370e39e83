// JSON output written straight into one buffer: no temporary documents per field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::json {

// A quoted JSON string. Bytes that are not valid UTF-8 become U+FFFD; never fails.
void write_string(std::string& out, std::string_view text);

// `text` as write_string writes it, before the escapes: what a client reads back of it.
std::string repaired_utf8(std::string_view text);

// The shortest form that reads back to the same double, always as a float literal
// ("0.0", "100.0", "1e+300"); a value that is not finite is written as null.
void write_number(std::string& out, double value);

void write_number(std::string& out, std::int64_t value);

void write_bool(std::string& out, bool value);

}  // namespace corvane::json
