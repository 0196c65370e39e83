// The system's process table in one NtQuerySystemInformation snapshot: every process's id,
// image name, times and working set, without opening any of them, so protected ones show too.
// The parser reads a byte span on its own, so it can be tested on buffers built by hand.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <system_error>

#include "platform/nt_status_windows.hpp"

namespace corvane::platform::win32 {
namespace {

// SYSTEM_PROCESS_INFORMATION as NtQuerySystemInformation's page documents it, up to the last
// field read, which is the end of its fixed part. Its Reserved1[48] holds three spare values and
// then the creation, user and kernel times, as the Terminal Services protocol's
// TS_SYS_PROCESS_INFORMATION spells out.
struct process_information_head {
    ULONG NextEntryOffset;
    ULONG NumberOfThreads;
    LARGE_INTEGER SpareLi[3];
    LARGE_INTEGER CreateTime;
    LARGE_INTEGER UserTime;
    LARGE_INTEGER KernelTime;
    UNICODE_STRING ImageName;
    LONG BasePriority;
    HANDLE UniqueProcessId;
    HANDLE InheritedFromUniqueProcessId;
    ULONG HandleCount;
    ULONG SessionId;
    PVOID Reserved3;
    SIZE_T PeakVirtualSize;
    SIZE_T VirtualSize;
    ULONG Reserved4;
    SIZE_T PeakWorkingSetSize;
    SIZE_T WorkingSetSize;
    PVOID Reserved5;
    SIZE_T QuotaPagedPoolUsage;
    PVOID Reserved6;
    SIZE_T QuotaNonPagedPoolUsage;
    SIZE_T PagefileUsage;
    SIZE_T PeakPagefileUsage;
    SIZE_T PrivatePageCount;
    // Reserved7[6] of the documented layout: the process's I/O counters (IO_COUNTERS: read,
    // write and other operations, then read, write and other bytes), as the processes'
    // "I/O read bytes" and "I/O write bytes" show them.
    LARGE_INTEGER ReadOperationCount;
    LARGE_INTEGER WriteOperationCount;
    LARGE_INTEGER OtherOperationCount;
    LARGE_INTEGER ReadTransferCount;
    LARGE_INTEGER WriteTransferCount;
    LARGE_INTEGER OtherTransferCount;
};

// Every offset read, against the documented 64-bit layout (the only build there is).
static_assert(sizeof(void*) == 8, "the layout below is the 64-bit one");
static_assert(offsetof(process_information_head, NextEntryOffset) == 0);
static_assert(offsetof(process_information_head, CreateTime) == 32);
static_assert(offsetof(process_information_head, UserTime) == 40);
static_assert(offsetof(process_information_head, KernelTime) == 48);
static_assert(offsetof(process_information_head, ImageName) == 56);
static_assert(offsetof(UNICODE_STRING, Length) == 0);
static_assert(offsetof(UNICODE_STRING, Buffer) == 8);
static_assert(offsetof(process_information_head, UniqueProcessId) == 80);
static_assert(offsetof(process_information_head, InheritedFromUniqueProcessId) == 88);
static_assert(offsetof(process_information_head, WorkingSetSize) == 144);
static_assert(offsetof(process_information_head, PrivatePageCount) == 200);
static_assert(offsetof(process_information_head, ReadTransferCount) == 232);
static_assert(offsetof(process_information_head, WriteTransferCount) == 240);
static_assert(sizeof(process_information_head) == 256);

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

// The name's characters live in the same buffer, at an address the system gave; one that
// points outside it gives no name rather than a read beyond it.
std::wstring image_name(std::span<const std::byte> buffer, std::uintptr_t base,
                        const UNICODE_STRING& text, DWORD pid) {
    const auto address = reinterpret_cast<std::uintptr_t>(text.Buffer);
    const std::size_t bytes = text.Length - text.Length % sizeof(WCHAR);
    std::wstring name;
    if (address >= base && address - base <= buffer.size() &&
        bytes <= buffer.size() - (address - base)) {
        name.resize(bytes / sizeof(WCHAR));
        std::memcpy(name.data(), buffer.data() + (address - base), bytes);
    }
    // The idle process has no image; the system's own tools call it so.
    if (name.empty() && pid == 0) return L"System Idle Process";
    return name;
}

std::uint64_t non_negative(const LARGE_INTEGER& value) {
    return value.QuadPart < 0 ? 0 : static_cast<std::uint64_t>(value.QuadPart);
}

}  // namespace

std::vector<table_row> parse_process_table(std::span<const std::byte> buffer, std::uintptr_t base) {
    std::vector<table_row> rows;
    std::size_t offset = 0;
    while (offset <= buffer.size() && sizeof(process_information_head) <= buffer.size() - offset) {
        process_information_head head{};
        std::memcpy(&head, buffer.data() + offset, sizeof head);
        const auto pid = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(head.UniqueProcessId));
        rows.push_back({.pid = pid,
                        .name = image_name(buffer, base, head.ImageName, pid),
                        .create_ticks = non_negative(head.CreateTime),
                        .cpu_ticks = non_negative(head.UserTime) + non_negative(head.KernelTime),
                        .working_set = head.WorkingSetSize,
                        .private_bytes = head.PrivatePageCount,
                        .read_transfer = non_negative(head.ReadTransferCount),
                        .write_transfer = non_negative(head.WriteTransferCount),
                        .parent_pid = static_cast<DWORD>(
                            reinterpret_cast<ULONG_PTR>(head.InheritedFromUniqueProcessId))});
        if (head.NextEntryOffset == 0) break;
        offset += head.NextEntryOffset;
    }
    return rows;
}

std::vector<table_row> read_process_table() {
    const std::vector<std::byte> buffer = snapshot();
    return parse_process_table(buffer, reinterpret_cast<std::uintptr_t>(buffer.data()));
}

}  // namespace corvane::platform::win32
