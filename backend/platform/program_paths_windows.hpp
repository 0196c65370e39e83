// Program paths read without a handle to the process: the image path the system keeps for
// every id, in the form of an NT device path, turned into the drive path a user knows.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32_windows.hpp"

namespace corvane::platform::win32 {

// The program file of process `pid` as an NT path ("\Device\HarddiskVolume3\Windows\..."),
// asked of the system by id (NtQuerySystemInformation, SystemProcessIdInformation), which
// needs no right on the process at all.
result<std::wstring> nt_image_path(DWORD pid);

// One drive and the NT device it stands for ("C:", "\Device\HarddiskVolume3").
struct device_drive {
    std::wstring drive;
    std::wstring device;
};

using device_map = std::vector<device_drive>;

// Every drive letter's device, from QueryDosDeviceW.
device_map read_device_map();

// `nt_path` with its device replaced by the drive that names it, and the network redirector's
// "\Device\Mup\server\share" as "\\server\share"; nothing for a device no drive names, or for
// a name that is no device path at all ("Registry").
std::optional<std::wstring> drive_path(std::wstring_view nt_path, const device_map& devices);

// The device map that listings share. Drive letters seldom change, so it is read when first
// needed and again only when a path names a device it lacks (a drive attached since).
struct device_cache {
    std::function<device_map()> read;
    std::mutex lock;
    std::optional<device_map> devices;
};

// drive_path through `cache`. A device unknown to the map has it read again when
// `may_reread` allows; any read clears it, so one listing reads the map at most once whatever
// devices its paths name.
std::optional<std::wstring> drive_path(device_cache& cache, std::wstring_view nt_path,
                                       bool& may_reread);

}  // namespace corvane::platform::win32
