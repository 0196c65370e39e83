// A process's command line on Windows, from the system's copy of it, with no read of the
// process's own memory.
#include <vector>

#include "platform/processes.hpp"
#include "platform/win32_windows.hpp"

// After windows.h, which the line above brings in.
#include <winternl.h>

namespace corvane::platform {
namespace {

// NtQueryInformationProcess's class for the command line (Windows 8.1 on), which needs no
// more than PROCESS_QUERY_LIMITED_INFORMATION; it answers a UNICODE_STRING and its text.
constexpr auto PROCESS_COMMAND_LINE_INFORMATION = static_cast<PROCESSINFOCLASS>(60);
constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH_CODE = static_cast<NTSTATUS>(0xC0000004L);

result<std::wstring> query_command_line(HANDLE process) {
    // Vector storage from operator new is aligned well enough for the UNICODE_STRING head.
    std::vector<std::byte> buffer(4096);
    for (int attempt = 0;; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status =
            NtQueryInformationProcess(process, PROCESS_COMMAND_LINE_INFORMATION, buffer.data(),
                                      static_cast<ULONG>(buffer.size()), &needed);
        // The program may rewrite its command line between the two calls; once more suffices.
        if (status == STATUS_INFO_LENGTH_MISMATCH_CODE && attempt < 2 && needed > buffer.size()) {
            buffer.resize(needed);
            continue;
        }
        if (!NT_SUCCESS(status)) {
            return win32::fail_on(process, RtlNtStatusToDosError(status),
                                  "NtQueryInformationProcess(ProcessCommandLineInformation)");
        }
        const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
        if (text->Buffer == nullptr) return std::wstring();
        return std::wstring(text->Buffer, text->Length / sizeof(WCHAR));
    }
}

}  // namespace

result<command_line_read> read_command_line(pid_type pid) {
    if (!is_valid_pid(pid)) {
        return fail(failure_kind::other, ERROR_INVALID_PARAMETER, "process id out of range");
    }
    const auto process =
        win32::open_process(PROCESS_QUERY_LIMITED_INFORMATION, static_cast<DWORD>(pid));
    if (!process) return std::unexpected(process.error());
    const auto created = win32::creation_ticks(process->get());
    if (!created) return std::unexpected(created.error());
    const auto text = query_command_line(process->get());
    if (!text) return std::unexpected(text.error());
    return command_line_read{.create_time = win32::epoch_seconds(*created),
                             .text = win32::utf8(*text)};
}

}  // namespace corvane::platform
