// The termination through two handles, with the critical flag read through a seam.
#pragma once

#include "platform/critical_windows.hpp"
#include "platform/processes.hpp"

namespace corvane::platform::win32 {

// terminate_if with the critical flag read through `queries`.
result<bool> terminate_checked(pid_type pid,
                               const std::function<bool(const process_facts&)>& approve,
                               const critical_queries& queries);

}  // namespace corvane::platform::win32
