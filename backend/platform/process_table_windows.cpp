// The system's process table in one NtQuerySystemInformation snapshot: every process's id,
// image name, times and working set, without opening any of them, so protected ones show too.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <system_error>

#include "platform/win32_windows.hpp"

// After windows.h, which the line above brings in.
#include <winternl.h>

namespace corvane::platform::win32 {
namespace {

constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH_CODE = static_cast<NTSTATUS>(0xC0000004L);

// The documented head of SYSTEM_PROCESS_INFORMATION, with the fields that winternl.h keeps
// reserved named; only the part up to WorkingSetSize is read.
struct process_information_head {
    ULONG NextEntryOffset;
    ULONG NumberOfThreads;
    LARGE_INTEGER Reserved[3];
    LARGE_INTEGER CreateTime;
    LARGE_INTEGER UserTime;
    LARGE_INTEGER KernelTime;
    UNICODE_STRING ImageName;
    LONG BasePriority;
    HANDLE UniqueProcessId;
    HANDLE InheritedFromUniqueProcessId;
    ULONG HandleCount;
    ULONG SessionId;
    ULONG_PTR UniqueProcessKey;
    SIZE_T PeakVirtualSize;
    SIZE_T VirtualSize;
    ULONG PageFaultCount;
    SIZE_T PeakWorkingSetSize;
    SIZE_T WorkingSetSize;
};

static_assert(sizeof(void*) != 8 || offsetof(process_information_head, ImageName) == 56);
static_assert(sizeof(void*) != 8 || offsetof(process_information_head, UniqueProcessId) == 80);
static_assert(sizeof(void*) != 8 || offsetof(process_information_head, WorkingSetSize) == 144);

// The table grows between the size query and the copy, so each retry asks for what the system
// last said it needs plus room for new processes.
std::vector<std::byte> snapshot() {
    std::vector<std::byte> buffer(256 * 1024);
    for (;;) {
        ULONG needed = 0;
        const NTSTATUS status = NtQuerySystemInformation(
            SystemProcessInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == STATUS_INFO_LENGTH_MISMATCH_CODE) {
            buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 64 * 1024));
            continue;
        }
        if (!NT_SUCCESS(status)) {
            throw std::system_error(static_cast<int>(RtlNtStatusToDosError(status)),
                                    std::system_category(),
                                    "NtQuerySystemInformation(SystemProcessInformation)");
        }
        return buffer;
    }
}

std::wstring image_name(const process_information_head& head, DWORD pid) {
    std::wstring name(head.ImageName.Buffer == nullptr ? L"" : head.ImageName.Buffer,
                      head.ImageName.Buffer == nullptr ? 0 : head.ImageName.Length / sizeof(WCHAR));
    // The idle process has no image; the system's own tools call it so.
    if (name.empty() && pid == 0) return L"System Idle Process";
    return name;
}

std::uint64_t positive_ticks(const LARGE_INTEGER& value) {
    return value.QuadPart < 0 ? 0 : static_cast<std::uint64_t>(value.QuadPart);
}

}  // namespace

std::vector<table_row> read_process_table() {
    const std::vector<std::byte> buffer = snapshot();
    std::vector<table_row> rows;
    std::size_t offset = 0;
    for (;;) {
        if (offset + sizeof(process_information_head) > buffer.size()) break;
        process_information_head head{};
        std::memcpy(&head, buffer.data() + offset, sizeof head);
        const auto pid = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(head.UniqueProcessId));
        rows.push_back(
            {.pid = pid,
             .name = image_name(head, pid),
             .create_ticks = positive_ticks(head.CreateTime),
             .cpu_ticks = positive_ticks(head.UserTime) + positive_ticks(head.KernelTime),
             .working_set = head.WorkingSetSize,
             .parent_pid = static_cast<DWORD>(
                 reinterpret_cast<ULONG_PTR>(head.InheritedFromUniqueProcessId))});
        if (head.NextEntryOffset == 0) break;
        offset += head.NextEntryOffset;
    }
    return rows;
}

}  // namespace corvane::platform::win32
