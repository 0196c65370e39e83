// Program paths without a handle: the system's image path by id, and the NT device path turned
// into a drive path through the map of drive letters.
#include "platform/program_paths_windows.hpp"

#include <algorithm>
#include <cstddef>

#include "platform/nt_status_windows.hpp"

namespace corvane::platform::win32 {
namespace {

// Neither winternl.h nor Microsoft's pages describe this class; its number and structure are
// those that the public NT header collections agree on. Where they were wrong the call would
// answer STATUS_INVALID_INFO_CLASS or a length mismatch, and the path would stay absent.
constexpr ULONG SYSTEM_PROCESS_ID_INFORMATION_CLASS = 88;

struct process_id_information {
    HANDLE ProcessId;
    UNICODE_STRING ImageName;
};

static_assert(offsetof(process_id_information, ImageName) == 8);

// The documented prototype, with the class as the number it is.
using query_system_information_fn = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);

NTSTATUS query_system_information(ULONG information_class, void* data, ULONG size) {
    static const auto query =
        reinterpret_cast<query_system_information_fn>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    return query(information_class, data, size, nullptr);
}

// The name's length is a count of bytes in 16 bits, so no image path is longer than this.
constexpr std::size_t LONGEST_PATH = 0xFFFF / sizeof(WCHAR);

constexpr std::wstring_view DEVICE_PREFIX = L"\\Device\\";
constexpr std::wstring_view REDIRECTOR_PREFIX = L"\\Device\\Mup\\";

bool starts_with_name(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() && same_name(text.substr(0, prefix.size()), prefix);
}

}  // namespace

result<std::wstring> nt_image_path(DWORD pid) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        process_id_information info{
            .ProcessId = ULongToHandle(pid),
            .ImageName = {.Length = 0,
                          .MaximumLength = static_cast<USHORT>(path.size() * sizeof(WCHAR)),
                          .Buffer = path.data()}};
        const NTSTATUS status =
            query_system_information(SYSTEM_PROCESS_ID_INFORMATION_CLASS, &info, sizeof info);
        if (NT_SUCCESS(status)) {
            path.resize(info.ImageName.Length / sizeof(WCHAR));
            return path;
        }
        // Too small a buffer: the system has put the size it needs into MaximumLength.
        if (status == STATUS_INFO_LENGTH_MISMATCH_CODE && path.size() < LONGEST_PATH) {
            const std::size_t needed = info.ImageName.MaximumLength / sizeof(WCHAR);
            path.resize(std::min(std::max(needed, path.size() * 2), LONGEST_PATH));
            continue;
        }
        const DWORD code = RtlNtStatusToDosError(status);
        // A system without the class (Wine) must not read as a process that is gone.
        if (status == STATUS_INVALID_INFO_CLASS_CODE) {
            return fail(failure_kind::other, code, "SystemProcessIdInformation is not supported");
        }
        return fail_with(code, "NtQuerySystemInformation(SystemProcessIdInformation)");
    }
}

device_map read_device_map() {
    device_map devices;
    const DWORD drives = GetLogicalDrives();
    for (int letter = 0; letter < 26; ++letter) {
        if ((drives & (1u << letter)) == 0) continue;
        const std::wstring drive{static_cast<wchar_t>(L'A' + letter), L':'};
        // The first of the strings given is the device the drive names now.
        std::wstring target(1024, L'\0');
        if (QueryDosDeviceW(drive.c_str(), target.data(), static_cast<DWORD>(target.size())) == 0) {
            continue;
        }
        target.resize(wcslen(target.c_str()));
        devices.push_back({.drive = drive, .device = std::move(target)});
    }
    return devices;
}

std::optional<std::wstring> drive_path(std::wstring_view nt_path, const device_map& devices) {
    if (starts_with_name(nt_path, REDIRECTOR_PREFIX)) {
        const std::wstring_view share = nt_path.substr(REDIRECTOR_PREFIX.size());
        if (share.empty()) return std::nullopt;
        return L"\\\\" + std::wstring(share);
    }
    for (const auto& [drive, device] : devices) {
        // "\Device\HarddiskVolume1" is no prefix of "\Device\HarddiskVolume10\...".
        if (device.empty() || nt_path.size() <= device.size() || nt_path[device.size()] != L'\\' ||
            !starts_with_name(nt_path, device)) {
            continue;
        }
        return drive + std::wstring(nt_path.substr(device.size()));
    }
    return std::nullopt;
}

std::optional<std::wstring> drive_path(device_cache& cache, std::wstring_view nt_path,
                                       bool& may_reread) {
    const std::lock_guard guard(cache.lock);
    if (!cache.devices) {
        cache.devices = cache.read();
        may_reread = false;
    }
    if (auto path = drive_path(nt_path, *cache.devices)) return path;
    if (!may_reread || !starts_with_name(nt_path, DEVICE_PREFIX)) return std::nullopt;
    may_reread = false;
    cache.devices = cache.read();
    return drive_path(nt_path, *cache.devices);
}

}  // namespace corvane::platform::win32
