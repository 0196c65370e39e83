// The fixed process table that the fuzz programs' fake process layer answers from.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/failure.hpp"
#include "platform/processes.hpp"

namespace corvane::fuzz {

struct fake_process {
    platform::pid_type pid;
    std::string_view name;
    std::string_view executable;
    double create_time;
    bool marked_critical = false;
    std::optional<platform::failure_kind> open_failure;  // opening it fails so
};

// The one process that may be ended, and the ids whose opening fails.
inline constexpr fake_process VICTIM{4242,          "Victim.exe", "C:\\Users\\me\\Apps\\victim.exe",
                                     1700000000.25, false,        std::nullopt};
inline constexpr platform::pid_type DENIED_PID = 600;
inline constexpr platform::pid_type FAILING_PID = 700;
// The fake's own id, which the service must refuse as itself.
inline constexpr platform::pid_type OWN_PID = 77;

// Every process the fake knows; any other id is gone.
const std::vector<fake_process>& fake_table();

// One call of terminate_if: the id it was asked for and whether the request went out.
struct termination_call {
    platform::pid_type pid;
    bool sent;
};

// The calls since the last time this was asked, oldest first. Safe from any thread.
std::vector<termination_call> take_termination_calls();

}  // namespace corvane::fuzz
