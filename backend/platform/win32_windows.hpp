// Private to the Windows layer: text and time conversions, owned handles, and the one mapping
// of Win32 error codes onto the three failure kinds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/failure.hpp"

// The Windows headers come after the standard and project headers, and without min/max macros.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace corvane::platform::win32 {

// UTF-16 from the system to UTF-8; unpaired surrogates become U+FFFD.
std::string utf8(std::wstring_view text);

// UTF-8 to UTF-16 for the system; invalid bytes become U+FFFD.
std::wstring wide(std::string_view text);

// A count of the system's 100 ns ticks as seconds.
double tick_seconds(std::uint64_t ticks);

// A FILETIME-style count of 100 ns ticks since 1601 as Unix epoch seconds, fraction kept.
double epoch_seconds(std::uint64_t ticks);

std::uint64_t ticks_of(const FILETIME& time);

// The last component of a path, after its last backslash or slash.
std::wstring_view file_name(std::wstring_view path);

// `text` with its environment variables (%NAME%) replaced, as the shell runs a command;
// unchanged when that fails.
std::wstring expanded_environment(std::wstring_view text);

// Whether two names are the same to Windows, which ignores letter case in file names.
bool same_name(std::wstring_view left, std::wstring_view right);

using owned_handle = std::unique_ptr<void, decltype(&::CloseHandle)>;

// The Run key of the current user and of the machine: the programs that start at sign-in.
inline constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A registry call's status as an error code of the system's category.
inline std::error_code system_error(LSTATUS status) {
    return {static_cast<int>(status), std::system_category()};
}

// The kind that a Win32 error code stands for, with the code and what was being done.
std::unexpected<failure> fail_with(DWORD code, std::string detail);

// The same for a failure on an opened process: one that has exited while our handle keeps its
// object alive counts as gone, whatever code the failed call gave.
std::unexpected<failure> fail_on(HANDLE process, DWORD code, std::string detail);

result<owned_handle> open_process(DWORD access, DWORD pid);

// The full Win32 path of the process's program file (QueryFullProcessImageNameW).
result<std::wstring> image_path(HANDLE process);

// The start time of an opened process, in FILETIME ticks.
result<std::uint64_t> creation_ticks(HANDLE process);

// Physical memory figures. Throws std::system_error.
MEMORYSTATUSEX memory_status();

// One process as the system's process table holds it, read without opening the process.
struct table_row {
    DWORD pid = 0;
    std::wstring name;
    std::uint64_t create_ticks = 0;    // 0 for the idle process
    std::uint64_t cpu_ticks = 0;       // user plus kernel
    std::uint64_t working_set = 0;     // bytes
    std::uint64_t private_bytes = 0;   // committed memory of its own (PrivatePageCount), bytes
    std::uint64_t read_transfer = 0;   // bytes read by its I/O so far
    std::uint64_t write_transfer = 0;  // bytes written by its I/O so far
    DWORD parent_pid = 0;              // the creator's id at creation, since perhaps reused
};

// Every process of one snapshot, in the order the system gives them. Throws
// std::system_error when the table cannot be read.
std::vector<table_row> read_process_table();

// The rows of a snapshot buffer whose first byte the system placed at address `base` (its
// names point into it by address). A record or name that does not lie wholly inside the
// buffer is not read: a cut record ends the table, a cut name leaves its row without one.
std::vector<table_row> parse_process_table(std::span<const std::byte> buffer, std::uintptr_t base);

}  // namespace corvane::platform::win32
