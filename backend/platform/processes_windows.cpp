// The process layer on Windows: the snapshot of the process table completed with each
// process's program file and owner, and the termination through one handle.
#include <algorithm>

#include "platform/processes.hpp"
#include "platform/win32_windows.hpp"

// After windows.h, which the line above brings in.
#include <winternl.h>

namespace corvane::platform {
namespace {

constexpr DWORD MAX_PID = 0xFFFFFFFF;

// NtQueryInformationProcess's class for the flag that IsProcessCritical reads.
constexpr auto PROCESS_BREAK_ON_TERMINATION = static_cast<PROCESSINFOCLASS>(29);

using is_process_critical_fn = BOOL(WINAPI*)(HANDLE, PBOOL);

std::string base_name(std::wstring_view path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return win32::utf8(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

// Path and owner need the process opened; denied or vanished, they stay absent. A process
// whose id was reused since the snapshot shows a different start time, and gets neither.
void add_opened_attributes(process_entry& entry, const win32::table_row& row) {
    const auto process = win32::open_process(PROCESS_QUERY_LIMITED_INFORMATION, row.pid);
    if (!process) return;
    const auto created = win32::creation_ticks(process->get());
    if (!created || *created != row.create_ticks) return;
    if (const auto path = win32::image_path(process->get())) entry.executable = win32::utf8(*path);
    entry.username = win32::owner_of(process->get());
}

process_entry entry_for(const win32::table_row& row) {
    process_entry entry{.pid = row.pid,
                        .name = win32::utf8(row.name),
                        .executable = std::nullopt,
                        .username = std::nullopt,
                        .create_time = std::nullopt,
                        .cpu_seconds = win32::tick_seconds(row.cpu_ticks),
                        .resident_bytes = row.working_set};
    if (row.create_ticks != 0) entry.create_time = win32::epoch_seconds(row.create_ticks);
    // The idle process and System name 0 as their creator; 0 is nobody's parent.
    if (row.parent_pid != 0 && row.parent_pid != row.pid) entry.parent_pid = row.parent_pid;
    add_opened_attributes(entry, row);
    return entry;
}

// A process marked critical takes the system down when it ends, whatever its name says.
// IsProcessCritical exists from Windows 8.1 on (Wine lacks it); the flag it reads is also
// answered by NtQueryInformationProcess. Where neither answers, the process is not marked.
bool marked_critical(HANDLE process) {
    static const auto is_process_critical =
        reinterpret_cast<is_process_critical_fn>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsProcessCritical")));
    if (is_process_critical != nullptr) {
        BOOL critical = FALSE;
        if (is_process_critical(process, &critical)) return critical != FALSE;
    }
    ULONG flag = 0;
    const NTSTATUS status = NtQueryInformationProcess(process, PROCESS_BREAK_ON_TERMINATION, &flag,
                                                      sizeof flag, nullptr);
    return NT_SUCCESS(status) && flag != 0;
}

result<process_facts> facts_of(HANDLE process) {
    const auto path = win32::image_path(process);
    if (!path) return std::unexpected(path.error());
    const auto created = win32::creation_ticks(process);
    if (!created) return std::unexpected(created.error());
    process_facts facts;
    facts.name = base_name(*path);
    facts.create_time = win32::epoch_seconds(*created);
    const DWORD waited = WaitForSingleObject(process, 0);
    if (waited == WAIT_FAILED) return win32::fail_with(GetLastError(), "WaitForSingleObject");
    facts.same_instance = waited == WAIT_TIMEOUT;
    if (facts.same_instance) facts.executable = win32::utf8(*path);
    facts.marked_critical = marked_critical(process);
    return facts;
}

}  // namespace

std::vector<process_entry> enumerate_processes() {
    std::vector<win32::table_row> rows = win32::read_process_table();
    std::ranges::sort(rows, {}, &win32::table_row::pid);
    std::vector<process_entry> entries;
    entries.reserve(rows.size());
    for (const auto& row : rows) entries.push_back(entry_for(row));
    return entries;
}

std::uint64_t total_memory_bytes() {
    return win32::memory_status().ullTotalPhys;
}

pid_type current_pid() {
    return GetCurrentProcessId();
}

// Windows has no process beside 0 and 4 whose id is fixed.
std::span<const pid_type> system_protected_pids() {
    return {};
}

bool is_valid_pid(pid_type pid) {
    return pid > 0 && pid <= MAX_PID;
}

result<bool> terminate_if(pid_type pid, const std::function<bool(const process_facts&)>& approve) {
    if (!is_valid_pid(pid)) {
        return fail(failure_kind::other, ERROR_INVALID_PARAMETER, "process id out of range");
    }
    const auto process =
        win32::open_process(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                            static_cast<DWORD>(pid));
    if (!process) return std::unexpected(process.error());
    const auto facts = facts_of(process->get());
    if (!facts) return std::unexpected(facts.error());
    if (!approve(*facts)) return false;
    // An exited process has nothing left to end; it counts as gone, like a zombie elsewhere.
    if (!facts->same_instance) {
        return fail(failure_kind::gone, 0, "process exited before the request");
    }
    if (!TerminateProcess(process->get(), 1)) {
        return win32::fail_on(process->get(), GetLastError(), "TerminateProcess");
    }
    return true;
}

}  // namespace corvane::platform
