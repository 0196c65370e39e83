// The audit trail: one INFO record for every change Corvane makes or tries to make for the
// user (a termination sent, a close posted, Start with Windows or a startup entry switched),
// naming what it acted on and how it went, so that whatever was done through it can be traced
// in the log.
#pragma once

#include <optional>
#include <string_view>

#include "platform/processes.hpp"

namespace corvane::audit {

// "Audit: <action> \"name\" (PID n, started ...): <outcome>"; the name as the system gives it
// (the logger marks what could disguise it).
void process_action(std::string_view action, std::string_view name, platform::pid_type pid,
                    std::optional<double> create_time, std::string_view outcome);

// "Audit: <setting>: <outcome>".
void setting_change(std::string_view setting, std::string_view outcome);

}  // namespace corvane::audit
