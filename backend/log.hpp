// The service's logger: one line format, an INFO threshold, a file sink and standard error.
#pragma once

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace corvane::log {

enum class level { debug, info, warning, error };

// Opens `file` for appending and makes it, together with standard error, the sinks of every
// record from now on. The file stays open for the life of the process.
std::error_code open(const std::filesystem::path& file);

// Writes through the given sinks instead (tests); either may be null.
void use_sinks(std::FILE* file, std::FILE* console);

// One record. `message` may hold one "%s", replaced by `argument`.
void write(level lvl, std::string_view message, std::string_view argument = {});

// One record followed by the failure's kind and description on the next line.
void write_failure(level lvl, std::string_view message, std::string_view argument,
                   std::string_view failure_kind, std::string_view failure_text);

// The same, with the kind and text taken from a caught exception.
void write_exception(level lvl, std::string_view message, std::string_view argument,
                     const std::exception_ptr& failure);

}  // namespace corvane::log
