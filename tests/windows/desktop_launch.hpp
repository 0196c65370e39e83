// Starts the service as a desktop user would: with a console of its own when asked, its
// console output in a file and its standard input on a pipe the test writes to.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "windows/spawn.hpp"

namespace corvane::testing {

struct desktop_start {
    std::map<std::wstring, std::wstring> environment;
    bool own_console = false;      // as Explorer starts it; otherwise like a terminal
    std::filesystem::path output;  // standard output and error go here
};

struct desktop_process {
    started_child child;
    platform::win32::owned_handle input{nullptr, &::CloseHandle};  // "\r\n" here presses Enter
};

desktop_process start_desktop(const std::filesystem::path& program, const desktop_start& how);

// The process's exit status once it has ended within `limit`, or nothing.
std::optional<DWORD> exit_status_within(HANDLE process, std::chrono::milliseconds limit);

// The file's text once it holds `wanted`, or what it holds when a minute has passed.
std::string wait_for_text(const std::filesystem::path& file, const std::string& wanted);

}  // namespace corvane::testing
