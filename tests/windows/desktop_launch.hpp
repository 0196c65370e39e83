// Starts the service as a desktop user would: from a script, its output in a file; or as
// Explorer, the Start menu and the Run value start it, with no console and no standard handles.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "windows/spawn.hpp"

namespace corvane::testing {

struct desktop_start {
    std::map<std::wstring, std::wstring> environment{};
    std::wstring arguments{};        // after the program's quoted path
    std::filesystem::path output{};  // standard output and error; empty: none, as from Explorer
};

started_child start_desktop(const std::filesystem::path& program, const desktop_start& how);

// The process's exit status once it has ended within `limit`, or nothing.
std::optional<DWORD> exit_status_within(HANDLE process, std::chrono::milliseconds limit);

// The file's text once it holds `wanted`, or what it holds when a minute has passed.
std::string wait_for_text(const std::filesystem::path& file, const std::string& wanted);

// The first top-level window of `pid` with the class `name`, once it is there (nothing after a
// minute).
HWND window_of(DWORD pid, const wchar_t* name);

}  // namespace corvane::testing
