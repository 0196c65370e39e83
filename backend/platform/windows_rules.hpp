// Windows' own processes, programs and words, as the risk rules and the refusals name them.
// The Windows description is made of them; the Linux one uses them too (description_linux.cpp
// says why). Compiled on every system: nothing here calls Windows.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/description.hpp"

namespace corvane::platform {

extern const std::array<std::string_view, 12> SYSTEM_CRITICAL_NAMES;
extern const std::array<std::string_view, 12> KNOWN_USER_APPS;

namespace windows_rules {

inline constexpr std::string_view SHELL_NAME = "explorer.exe";
inline constexpr std::string_view CRITICAL_ADVICE =
    "Core Windows or sign-in component. Do not terminate.";
inline constexpr std::string_view SYSTEM_FOLDER_ADVICE =
    "Runs from Windows System32. Verify its purpose before stopping it.";
inline constexpr std::string_view SHELL_ADVICE =
    "Windows desktop shell. Stopping it can remove the taskbar and desktop until restarted.";
inline constexpr std::string_view CRITICAL_REFUSAL = "Blocked: critical Windows process";

// The Windows folder joined with System32, from WINDIR (C:\Windows when it is unset or empty)
// on every call.
std::string system32_folder();

// The same folder, and SysWOW64 beside it, where the 32-bit system programs live.
std::vector<std::string> system_program_folders();

// A description with Windows' name tables, words and folders; the ids and the kernel's
// threads are each system's own.
system_description described_as_windows();

}  // namespace windows_rules
}  // namespace corvane::platform
