// Termination on Windows. The facts are read and checked through a handle that may only
// query, so a process we may look at but not end still gets the answer its facts call for
// (changed, critical); the right to end it is asked for only after the checks have passed.
#include "platform/terminate_windows.hpp"

namespace corvane::platform {
namespace {

result<process_facts> facts_of(HANDLE process, const win32::critical_queries& queries) {
    const auto path = win32::image_path(process);
    if (!path) return std::unexpected(path.error());
    const auto created = win32::creation_ticks(process);
    if (!created) return std::unexpected(created.error());
    const auto critical = win32::marked_critical(process, queries);
    if (!critical) return std::unexpected(critical.error());
    process_facts facts;
    facts.name = win32::utf8(win32::file_name(*path));
    facts.create_time = win32::epoch_seconds(*created);
    const DWORD waited = WaitForSingleObject(process, 0);
    if (waited == WAIT_FAILED) return win32::fail_with(GetLastError(), "WaitForSingleObject");
    facts.same_instance = waited == WAIT_TIMEOUT;
    if (facts.same_instance) facts.executable = win32::utf8(*path);
    facts.marked_critical = *critical;
    return facts;
}

}  // namespace

namespace win32 {

result<bool> terminate_checked(pid_type pid,
                               const std::function<bool(const process_facts&)>& approve,
                               const critical_queries& queries) {
    if (!is_valid_pid(pid)) {
        return fail(failure_kind::other, ERROR_INVALID_PARAMETER, "process id out of range");
    }
    const auto id = static_cast<DWORD>(pid);
    const auto process = open_process(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, id);
    if (!process) return std::unexpected(process.error());
    const auto facts = facts_of(process->get(), queries);
    if (!facts) return std::unexpected(facts.error());
    if (!approve(*facts)) return false;
    // An exited process has nothing left to end; it counts as gone, like a zombie elsewhere.
    if (!facts->same_instance) {
        return fail(failure_kind::gone, 0, "process exited before the request");
    }
    // Windows gives no id to a new process while a handle to the old one is open, so with
    // `process` held the id still names the process checked; its start time confirms it.
    const auto ender = open_process(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, id);
    if (!ender) return std::unexpected(ender.error());
    const auto created = creation_ticks(ender->get());
    if (!created) return std::unexpected(created.error());
    if (epoch_seconds(*created) != facts->create_time) {
        return fail(failure_kind::gone, 0, "the id names another process");
    }
    if (!TerminateProcess(ender->get(), 1)) {
        return fail_on(ender->get(), GetLastError(), "TerminateProcess");
    }
    return true;
}

}  // namespace win32

result<bool> terminate_if(pid_type pid, const std::function<bool(const process_facts&)>& approve) {
    return win32::terminate_checked(pid, approve, win32::system_critical_queries());
}

}  // namespace corvane::platform
