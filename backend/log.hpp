// The service's logger: one line format, an INFO threshold, a file sink and standard error.
#pragma once

#include <chrono>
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

// Writes through the given sinks instead (tests); either may be null. Records still on their
// way to the previous console are written there first.
void use_sinks(std::FILE* file, std::FILE* console);

// Waits until the console has shown every record so far, or `limit` has passed: a console that
// stalls (text selected in it, output paused) delays no request, so records queue for it.
void drain_console(std::chrono::milliseconds limit);

// One record. `message` may hold one "%s", replaced by `argument`.
void write(level lvl, std::string_view message, std::string_view argument = {});

// A notice for the person at the console: shown there as `text` alone, and kept in the log
// file as a record of `lvl`.
void tell_user(level lvl, std::string_view text);

// One record followed by the failure's kind and description on the next line.
void write_failure(level lvl, std::string_view message, std::string_view argument,
                   std::string_view failure_kind, std::string_view failure_text);

// The same, with the kind and text taken from a caught exception.
void write_exception(level lvl, std::string_view message, std::string_view argument,
                     const std::exception_ptr& failure);

}  // namespace corvane::log
