// Private to the Windows layer: the mark that Task Manager's Startup tab and Settings' Startup
// apps keep for a startup entry they switched, in a value of the entry's own name under
// Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\<list>. The entry itself
// (a Run value, a shortcut of the Startup folder) stays as it is; Windows skips it at sign-in
// while the mark says off.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

namespace corvane::platform::startup_approved {

// The value is REG_BINARY of 12 bytes: byte 0 the state (even: on, odd: off), bytes 1 to 3
// zero, bytes 4 to 11 the FILETIME of the switch to off (zero in an on mark).
inline constexpr std::size_t MARK_SIZE = 12;
using mark_bytes = std::array<std::byte, MARK_SIZE>;

struct mark {
    bool enabled = true;
    std::uint64_t switched_ticks = 0;  // FILETIME ticks; 0 when the value holds none
    bool operator==(const mark&) const = default;
};

// The mark held in a value's bytes; nothing for an empty value. Bytes past the twelfth are
// not read, and a value too short for the time reads it as 0.
std::optional<mark> parse_mark(std::span<const std::byte> bytes);

// The bytes Task Manager writes: state 3 and the time of the switch; state 2 and no time.
mark_bytes disabled_mark(std::uint64_t switched_ticks);
mark_bytes enabled_mark();

// The lists the marks are kept in: the Run key of the 64-bit view, the machine's 32-bit Run
// key (WOW6432Node), and the Startup folder (marks named after the shortcut's file name).
enum class list { run, run32, startup_folder };
enum class scope { user, machine };

// The key of `which` under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE.
std::wstring_view key_of(list which);

// The mark Windows holds for the entry `name`; nothing when it holds none, or none it reads
// as a mark (a value of another type), so that the entry starts. The system's error otherwise.
std::expected<std::optional<mark>, std::error_code> read_mark(scope where, list which,
                                                              std::wstring_view name);

// Writes the mark for the user's own entry `name` as Task Manager does, the time of a switch
// to off being now. The system's error when it cannot be written.
std::error_code write_mark(list which, std::wstring_view name, bool enabled);

// Switches the user's entry `name` back on where a mark holds it off, with the on mark
// written over it as Task Manager does; no mark, or one that is on, is left as it is.
std::error_code clear_mark(list which, std::wstring_view name);

}  // namespace corvane::platform::startup_approved
