// Children the Windows tests start with CreateProcessW and end through their own handle, and
// the few comparisons the tests make on what the system reports about them.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

// Brings <windows.h> in the way the Windows layer itself includes it.
#include "platform/win32_windows.hpp"

namespace corvane::testing {

// Ends the process through this handle if it still runs, waits for it, and closes the handle,
// so a failing test never leaves its child behind.
void end_and_close(HANDLE process);

using child_handle = std::unique_ptr<void, decltype(&end_and_close)>;

struct started_child {
    child_handle process{nullptr, &end_and_close};
    DWORD pid = 0;
};

// Starts `program` with one argument; `environment` adds or replaces variables of ours.
started_child start_program(const std::filesystem::path& program, const std::wstring& argument = {},
                            const std::map<std::wstring, std::wstring>& environment = {});

// test_child.exe, sleeping.
started_child start_child();

// A copy of test_child.exe under `folder` with the file name `name`, started.
started_child start_child_copy(const std::filesystem::path& folder, const std::wstring& name);

// Lets anyone who opens the process afresh only query it and wait for it, as Windows lets an
// ordinary user treat an elevated program; the handle given keeps its rights.
void allow_only_queries(HANDLE process);

bool still_running(HANDLE process);

// Whether the process ends within `limit`.
bool ends_within(HANDLE process, std::chrono::milliseconds limit);

// GetProcessTimes' creation time as Unix epoch seconds.
double start_time_of(HANDLE process);

// ASCII letters lowered, for names and paths that Windows compares without letter case.
std::string lowered(std::string text);

}  // namespace corvane::testing
