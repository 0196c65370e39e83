// Whether the system itself marks a process critical (its end stops the machine), read behind
// a seam: systems differ in which of the two documented queries they have, and only a failing
// query, which no real process can be made to give, shows that the check fails closed.
#pragma once

#include "platform/win32_windows.hpp"

// After windows.h, which the line above brings in.
#include <winternl.h>

namespace corvane::platform::win32 {

using is_process_critical_fn = BOOL(WINAPI*)(HANDLE process, PBOOL critical);
using break_on_termination_fn = NTSTATUS (*)(HANDLE process, ULONG* flag);

struct critical_queries {
    is_process_critical_fn is_process_critical;    // null where kernel32 lacks it
    break_on_termination_fn break_on_termination;  // NtQueryInformationProcess's class
};

// IsProcessCritical where kernel32 exports it, and ProcessBreakOnTermination beside it.
const critical_queries& system_critical_queries();

// The flag through `queries`: IsProcessCritical's answer where it exists, otherwise the class's.
// A system that has neither (no export, the class unknown) marks nothing critical; any other
// failure is a failure, so a process whose flag cannot be read is never ended.
result<bool> marked_critical(HANDLE process, const critical_queries& queries);

}  // namespace corvane::platform::win32
