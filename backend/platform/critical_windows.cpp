// The system's critical flag, from IsProcessCritical (Windows 8.1 on) or the
// ProcessBreakOnTermination class that it reads, failing closed where the query fails.
#include "platform/critical_windows.hpp"

#include "platform/nt_status_windows.hpp"

namespace corvane::platform::win32 {
namespace {

// The class IsProcessCritical reads; 29 in the documented enumeration.
constexpr PROCESSINFOCLASS PROCESS_BREAK_ON_TERMINATION = ProcessBreakOnTermination;
static_assert(PROCESS_BREAK_ON_TERMINATION == 29);

NTSTATUS break_on_termination(HANDLE process, ULONG* flag) {
    return NtQueryInformationProcess(process, PROCESS_BREAK_ON_TERMINATION, flag, sizeof *flag,
                                     nullptr);
}

}  // namespace

const critical_queries& system_critical_queries() {
    static const critical_queries queries{
        .is_process_critical =
            reinterpret_cast<is_process_critical_fn>(reinterpret_cast<void (*)()>(
                GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsProcessCritical"))),
        .break_on_termination = &break_on_termination};
    return queries;
}

result<bool> marked_critical(HANDLE process, const critical_queries& queries) {
    if (queries.is_process_critical != nullptr) {
        BOOL critical = FALSE;
        if (queries.is_process_critical(process, &critical)) return critical != FALSE;
        return fail_on(process, GetLastError(), "IsProcessCritical");
    }
    ULONG flag = 0;
    const NTSTATUS status = queries.break_on_termination(process, &flag);
    if (NT_SUCCESS(status)) return flag != 0;
    // No export and no such class: this system has no critical flag to read.
    if (status == STATUS_INVALID_INFO_CLASS_CODE) return false;
    return fail_on(process, RtlNtStatusToDosError(status),
                   "NtQueryInformationProcess(ProcessBreakOnTermination)");
}

}  // namespace corvane::platform::win32
