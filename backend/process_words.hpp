// How a log record names a process: the same words for the audit trail and for refusals.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/processes.hpp"

namespace corvane {

// "\"notepad.exe\" (PID 1234, started 2026-12-20 21:13:20 local, 1766300000.12)": the name
// as the system gives it (the logger marks what could disguise it), the pid, and the start
// time both readable and as the API gives it, so that a record can be matched with a listing.
std::string process_words(std::string_view name, platform::pid_type pid,
                          std::optional<double> create_time);

}  // namespace corvane
