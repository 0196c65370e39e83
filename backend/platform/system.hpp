// Machine-wide figures and the few operating-system services that start-up needs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace corvane::platform {

// The machine's CPU time counters since boot, all CPUs together, in the system's own unit.
struct cpu_counters {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;  // busy plus idle
};

// Throws std::system_error when the counters cannot be read.
cpu_counters read_cpu_counters();

// Share of physical memory in use (total minus available), 0 to 100. Throws std::system_error.
double memory_used_percent();

// Total physical memory in bytes. Throws std::system_error on failure.
std::uint64_t total_memory_bytes();

// Absolute path of the running program file.
std::filesystem::path executable_path();

// What an error code means, in UTF-8: on Windows the message table's words for a system code
// (FormatMessageW), whatever the ANSI code page, which is UTF-8 only from Windows 10 1903 on;
// the category's own words otherwise.
std::string error_text(const std::error_code& code);

// An environment variable as UTF-8 text (read as wide text on Windows), or nothing when unset.
std::optional<std::string> environment(const char* name);

// An environment variable holding a folder, as a path (wide on Windows), or nothing when unset.
std::optional<std::filesystem::path> environment_path(const char* name);

// The user's home folder (HOME; USERPROFILE on Windows).
std::filesystem::path home_folder();

// Opens a file for appending in binary mode (wide path on Windows); nullptr with errno set.
std::FILE* open_for_append(const std::filesystem::path& file);

// Settings of the service's own runtime, made once before any thread starts: on Linux one
// malloc arena (each request thread would otherwise keep megabytes of freed listing buffers)
// and the descriptor limit raised to its hard maximum (the listing keeps descriptors open),
// and writes to a console without a reader failing instead of ending the process.
void tune_runtime();

// The local calendar time of `when`, thread-safe.
std::tm local_time(std::time_t when);

// Whether the peer of a connected socket has closed or reset it; looks without waiting and
// without taking any byte it sent.
bool peer_has_closed(std::intptr_t native_socket);

// Sets the socket options that make a listening socket hold its port exclusively, so a
// second instance fails to bind instead of sharing it. Called between open and bind; a socket
// that refuses them gives the system's error, since without them the port is not held alone.
std::error_code make_listener_exclusive(std::intptr_t native_socket);

}  // namespace corvane::platform
