// A process's command line on Windows, read from its process parameters in its own memory
// (the PEB's RTL_USER_PROCESS_PARAMETERS, as winternl.h documents them).
#include <vector>

#include "platform/processes.hpp"
#include "platform/win32_windows.hpp"

// After windows.h, which the line above brings in.
#include <winternl.h>

namespace corvane::platform {
namespace {

template <class T>
result<T> read_memory(HANDLE process, const void* address, const char* what) {
    T value{};
    if (!ReadProcessMemory(process, address, &value, sizeof value, nullptr)) {
        return win32::fail_on(process, GetLastError(), what);
    }
    return value;
}

// A process still starting has no parameters yet, and reads of its memory fail as other.
result<std::wstring> query_command_line(HANDLE process) {
    PROCESS_BASIC_INFORMATION basic{};
    const NTSTATUS status =
        NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr);
    if (!NT_SUCCESS(status)) {
        return win32::fail_on(process, RtlNtStatusToDosError(status),
                              "NtQueryInformationProcess(ProcessBasicInformation)");
    }
    const auto peb = read_memory<PEB>(process, basic.PebBaseAddress, "ReadProcessMemory(PEB)");
    if (!peb) return std::unexpected(peb.error());
    const auto parameters = read_memory<RTL_USER_PROCESS_PARAMETERS>(
        process, peb->ProcessParameters, "ReadProcessMemory(process parameters)");
    if (!parameters) return std::unexpected(parameters.error());
    const UNICODE_STRING& line = parameters->CommandLine;
    std::wstring text(line.Length / sizeof(WCHAR), L'\0');
    if (!text.empty() &&
        !ReadProcessMemory(process, line.Buffer, text.data(), line.Length, nullptr)) {
        return win32::fail_on(process, GetLastError(), "ReadProcessMemory(command line)");
    }
    return text;
}

}  // namespace

result<command_line_read> read_command_line(pid_type pid) {
    if (!is_valid_pid(pid)) {
        return fail(failure_kind::other, ERROR_INVALID_PARAMETER, "process id out of range");
    }
    const auto process = win32::open_process(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ,
                                             static_cast<DWORD>(pid));
    if (!process) return std::unexpected(process.error());
    const auto created = win32::creation_ticks(process->get());
    if (!created) return std::unexpected(created.error());
    const auto text = query_command_line(process->get());
    if (!text) return std::unexpected(text.error());
    return command_line_read{.create_time = win32::epoch_seconds(*created),
                             .text = win32::utf8(*text)};
}

}  // namespace corvane::platform
