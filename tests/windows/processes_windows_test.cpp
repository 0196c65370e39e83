// The Windows process layer against real processes: Wine's own services and children of ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "paths.hpp"
#include "platform/processes.hpp"
#include "safety/listing.hpp"
#include "support/test_paths.hpp"
#include "windows/spawn.hpp"

namespace corvane {
namespace {

using platform::process_entry;

const process_entry* find_pid(const std::vector<process_entry>& list, platform::pid_type pid) {
    const auto found = std::ranges::find(list, pid, &process_entry::pid);
    return found == list.end() ? nullptr : &*found;
}

const process_entry* find_name(const std::vector<process_entry>& list, std::string_view name) {
    const auto found = std::ranges::find_if(list, [&](const process_entry& e) {
        return testing::lowered(std::string(e.name.value_or(""))) == name;
    });
    return found == list.end() ? nullptr : &*found;
}

// Wine starts its services alongside the first programs of a session, so they may still be
// on their way when the test begins.
std::vector<process_entry> listing_with(std::initializer_list<std::string_view> names) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        auto list = platform::enumerate_processes();
        const bool all = std::ranges::all_of(
            names, [&](std::string_view n) { return find_name(list, n) != nullptr; });
        if (all || std::chrono::steady_clock::now() > deadline) return list;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

std::string own_account() {
    wchar_t name[256];
    DWORD size = 256;
    GetUserNameW(name, &size);
    return utf8_path(std::filesystem::path(std::wstring(name)));
}

std::string lowered_folder(UINT(WINAPI* folder_of)(LPWSTR, UINT)) {
    wchar_t folder[MAX_PATH];
    const UINT size = folder_of(folder, MAX_PATH);
    return testing::lowered(utf8_path(std::filesystem::path(std::wstring(folder, size)))) + "\\";
}

// Expectations by the kind of process, which hold on Windows and under Wine alike: the service
// manager is a program of the system folder run by some account (SYSTEM, under protection, on
// Windows), the shell one of the Windows folder (itself on Windows, System32 under Wine) run
// by the desktop's user, and our child exactly what we started.
TEST(windows_processes, lists_system_services_and_a_child_with_its_exact_start_time) {
    const auto child = testing::start_child();
    const auto list = listing_with({"services.exe", "explorer.exe"});
    const std::string system_folder = lowered_folder(&GetSystemDirectoryW);
    const std::string windows_folder = lowered_folder(&GetWindowsDirectoryW);
    const std::string account = testing::lowered(own_account());

    EXPECT_TRUE(std::ranges::is_sorted(list, {}, &process_entry::pid));
    const process_entry* services = find_name(list, "services.exe");
    ASSERT_NE(services, nullptr);
    EXPECT_EQ(testing::lowered(std::string(services->executable.value_or(""))),
              system_folder + "services.exe");
    EXPECT_TRUE(services->username.value_or("").contains('\\')) << services->username.value_or("");

    const process_entry* shell = find_name(list, "explorer.exe");
    ASSERT_NE(shell, nullptr);
    const std::string shell_path = testing::lowered(std::string(shell->executable.value_or("")));
    EXPECT_TRUE(shell_path.starts_with(windows_folder) && shell_path.ends_with("\\explorer.exe"))
        << shell_path;
    EXPECT_TRUE(
        testing::lowered(std::string(shell->username.value_or(""))).ends_with("\\" + account));

    for (const process_entry* service : {services, shell}) {
        SCOPED_TRACE(service->name.value_or(""));
        EXPECT_GT(service->create_time.value_or(0.0), 0.0);
        EXPECT_TRUE(service->cpu_seconds.has_value());
        EXPECT_GT(service->resident_bytes.value_or(0), 0u);
    }

    const process_entry* mine = find_pid(list, child.pid);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->name, "test_child.exe");
    EXPECT_EQ(testing::lowered(std::string(mine->executable.value_or(""))),
              testing::lowered(utf8_path(testing::child_program())));
    EXPECT_EQ(mine->create_time, testing::start_time_of(child.process.get()));
    EXPECT_TRUE(
        testing::lowered(std::string(mine->username.value_or(""))).ends_with("\\" + account));
}

// The WINDIR of this test makes a folder of ours the system folder, with letters beyond ASCII
// in it, so the listed path must come through UTF-16 to UTF-8 intact to meet rule 2.
TEST(windows_processes, listing_gives_rule_two_to_a_program_in_the_system_folder) {
    const auto windir = testing::fresh_temp_dir("windir") / L"Wïndøws";
    const auto child = testing::start_child_copy(windir / L"System32", L"prögram.exe");
    const wchar_t* previous = _wgetenv(L"WINDIR");
    const std::wstring saved = previous == nullptr ? L"" : previous;
    _wputenv_s(L"WINDIR", windir.c_str());
    const auto answer = safety::processes({});
    _wputenv_s(L"WINDIR", saved.c_str());

    ASSERT_EQ(answer.status, 200u);
    const auto listing = nlohmann::json::parse(http::body_of(answer));
    const auto record = std::ranges::find_if(
        listing, [&](const nlohmann::json& r) { return r["pid"] == child.pid; });
    ASSERT_NE(record, listing.end());
    EXPECT_EQ((*record)["name"], "prögram.exe");
    EXPECT_EQ(testing::lowered((*record)["executable"].get<std::string>()),
              testing::lowered(utf8_path(windir / L"System32" / L"prögram.exe")));
    EXPECT_EQ((*record)["risk_level"], "CAUTION");
    EXPECT_EQ((*record)["confidence"], "medium");
    EXPECT_EQ((*record)["risk_msg"],
              "Runs from Windows System32. Verify its purpose before stopping it.");
}

TEST(windows_processes, any_dword_is_a_valid_pid) {
    const std::pair<platform::pid_type, bool> cases[] = {
        {-4, false}, {0, false}, {1, true}, {6, true}, {0xFFFFFFFF, true}, {0x100000000, false}};
    for (const auto& [pid, valid] : cases) EXPECT_EQ(platform::is_valid_pid(pid), valid) << pid;
}

// The own id names this very program in the listing.
TEST(windows_processes, own_id_names_this_program) {
    wchar_t own_path[MAX_PATH];
    const DWORD size = GetModuleFileNameW(nullptr, own_path, MAX_PATH);
    const auto list = platform::enumerate_processes();
    const process_entry* own = find_pid(list, platform::current_pid());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(testing::lowered(std::string(own->executable.value_or(""))),
              testing::lowered(utf8_path(std::filesystem::path(std::wstring(own_path, size)))));
}

}  // namespace
}  // namespace corvane
