// Program paths without a handle: NT device paths to drive paths, the device map that is read
// again for a device it lacks, and the system's own sources on this machine.
#include <gtest/gtest.h>

#include <algorithm>

#include "paths.hpp"
#include "platform/program_paths_windows.hpp"
#include "support/test_paths.hpp"
#include "windows/spawn.hpp"

namespace corvane {
namespace {

using platform::failure_kind;
using namespace platform::win32;

const device_map DEVICES = {
    {.drive = L"C:", .device = L"\\Device\\HarddiskVolume3"},
    {.drive = L"D:", .device = L"\\Device\\HarddiskVolume1"},
    {.drive = L"E:", .device = L"\\Device\\HarddiskVolume10"},
    {.drive = L"F:", .device = L"\\Device\\CdRom0"},
};

TEST(windows_program_paths, device_paths_become_drive_paths) {
    const std::wstring deep = L"\\Program Files\\" + std::wstring(280, L'd') + L"\\tool.exe";
    const std::pair<std::wstring, std::optional<std::wstring>> cases[] = {
        {L"\\Device\\HarddiskVolume3\\Windows\\System32\\svchost.exe",
         L"C:\\Windows\\System32\\svchost.exe"},
        {L"\\device\\HARDDISKVOLUME3\\Windows\\explorer.exe", L"C:\\Windows\\explorer.exe"},
        // Volume10 must not be taken for Volume1 with a 0 after it.
        {L"\\Device\\HarddiskVolume10\\Games\\game.exe", L"E:\\Games\\game.exe"},
        {L"\\Device\\HarddiskVolume1\\a.exe", L"D:\\a.exe"},
        {L"\\Device\\HarddiskVolume3" + deep, L"C:" + deep},
        {L"\\Device\\Mup\\server\\share\\tools\\app.exe", L"\\\\server\\share\\tools\\app.exe"},
        {L"\\Device\\Mup\\", std::nullopt},
        {L"\\Device\\HarddiskVolume3", std::nullopt},
        {L"\\Device\\HarddiskVolume9\\x.exe", std::nullopt},
        {L"\\Device\\HarddiskVolume", std::nullopt},
        {L"Registry", std::nullopt},
        {L"", std::nullopt},
    };
    for (const auto& [nt_path, expected] : cases) {
        EXPECT_EQ(drive_path(nt_path, DEVICES), expected) << utf8(nt_path);
    }
}

TEST(windows_program_paths, the_device_map_is_read_again_once_a_listing_for_an_unknown_device) {
    int reads = 0;
    device_cache cache{.read =
                           [&] {
                               ++reads;
                               device_map devices = {DEVICES[0]};
                               if (reads > 1) devices.push_back(DEVICES[2]);
                               return devices;
                           },
                       .lock = {},
                       .devices = std::nullopt};
    bool may_reread = true;
    const auto path = [&](const wchar_t* nt_path) {
        return drive_path(cache, nt_path, may_reread);
    };

    EXPECT_EQ(path(L"\\Device\\HarddiskVolume3\\a.exe"), L"C:\\a.exe");
    EXPECT_EQ(reads, 1);
    // Read moments ago: not read again at once.
    EXPECT_EQ(path(L"\\Device\\HarddiskVolume8\\b.exe"), std::nullopt);
    EXPECT_EQ(reads, 1);

    may_reread = true;  // the next listing
    EXPECT_EQ(path(L"\\Device\\HarddiskVolume3\\a.exe"), L"C:\\a.exe");
    EXPECT_EQ(path(L"Memory Compression"), std::nullopt);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(path(L"\\Device\\HarddiskVolume10\\c.exe"), L"E:\\c.exe");
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(path(L"\\Device\\HarddiskVolume8\\b.exe"), std::nullopt);
    EXPECT_EQ(reads, 2);

    may_reread = true;
    EXPECT_EQ(path(L"\\Device\\HarddiskVolume10\\c.exe"), L"E:\\c.exe");
    EXPECT_EQ(path(L"\\Device\\HarddiskVolume8\\b.exe"), std::nullopt);
    EXPECT_EQ(reads, 3);
}

std::wstring windows_folder() {
    std::wstring folder(MAX_PATH, L'\0');
    folder.resize(GetWindowsDirectoryW(folder.data(), MAX_PATH));
    return folder;
}

// The map of this machine names the Windows folder's drive, and turns its device back into it.
TEST(windows_program_paths, this_machines_device_map_leads_back_to_the_windows_folder) {
    const std::wstring windir = windows_folder();
    const device_map devices = read_device_map();
    const auto drive = std::ranges::find_if(
        devices, [&](const device_drive& d) { return same_name(d.drive, windir.substr(0, 2)); });
    ASSERT_NE(drive, devices.end());
    EXPECT_TRUE(drive->device.starts_with(L"\\Device\\")) << utf8(drive->device);
    EXPECT_EQ(drive_path(drive->device + windir.substr(2), devices), windir);
}

// A system with the class names the child's program, which the map turns into its path; one
// without it (Wine) says the class is unsupported, not that the process is gone.
TEST(windows_program_paths, the_image_path_by_id_is_the_childs_program_or_unsupported) {
    const auto child = testing::start_child();
    const auto nt_path = nt_image_path(child.pid);
    if (!nt_path) {
        EXPECT_EQ(nt_path.error().kind, failure_kind::other) << nt_path.error().detail;
        return;
    }
    const auto path = drive_path(*nt_path, read_device_map());
    ASSERT_TRUE(path.has_value()) << utf8(*nt_path);
    EXPECT_EQ(testing::lowered(utf8(*path)), testing::lowered(utf8_path(testing::child_program())));
}

}  // namespace
}  // namespace corvane
