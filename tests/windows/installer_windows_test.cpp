// The Setup program, run silently as a deployment tool would: Corvane in the user's programs
// folder, a Start-menu shortcut and an Apps & features entry; the installed program serves;
// its uninstaller leaves nothing of that behind, nor the Start with Windows value, but keeps
// the log folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/service_copy.hpp"
#include "support/test_paths.hpp"
#include "support/test_server.hpp"
#include "windows/desktop_launch.hpp"

// After windows.h, which the headers above bring in.
#include <shlobj.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr wchar_t UNINSTALL_KEY[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane";
constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    SHGetKnownFolderPath(id, 0, nullptr, &path);
    fs::path folder = path != nullptr ? fs::path(path) : fs::path();
    CoTaskMemFree(path);
    return folder;
}

std::optional<std::wstring> registry_text(const wchar_t* key, const wchar_t* name) {
    wchar_t value[2048];
    DWORD bytes = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, value, &bytes) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

// Runs a program with arguments and returns its exit status once it has ended.
std::optional<DWORD> run(const fs::path& program, const std::wstring& arguments) {
    std::wstring command = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
        return std::nullopt;
    }
    CloseHandle(info.hThread);
    const testing::child_handle process(info.hProcess, &testing::end_and_close);
    return testing::exit_status_within(process.get(), 2min);
}

// The uninstaller hands its work to a copy of itself in the temporary folder and ends at once;
// the work is done when the program's folder has gone.
// The uninstaller runs on from a copy of itself after the started one exits; its last step
// removes the uninstall entry, so that is the event to wait for.
bool uninstalled_within_a_minute() {
    const auto deadline = std::chrono::steady_clock::now() + 1min;
    while (registry_text(UNINSTALL_KEY, L"DisplayName")) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TEST(windows_installer, installs_per_user_serves_and_uninstalls_all_but_the_log_folder) {
    const fs::path setup = testing::test_program_dir().parent_path() / CORVANE_INSTALLER_NAME;
    ASSERT_TRUE(fs::exists(setup)) << "build it first: cpack -G NSIS in the build folder";
    const fs::path installed = known_folder(FOLDERID_LocalAppData) / "Programs" / "Corvane";
    const fs::path shortcut = known_folder(FOLDERID_Programs) / "Corvane.lnk";
    const fs::path logs = known_folder(FOLDERID_LocalAppData) / "Brenlow" / "Corvane" / "logs";

    ASSERT_EQ(run(setup, L"/S"), 0u);
    EXPECT_TRUE(fs::exists(installed / "corvane.exe"));
    EXPECT_TRUE(fs::exists(installed / "frontend" / "index.html"));
    EXPECT_TRUE(fs::exists(installed / "Uninstall.exe"));
    EXPECT_TRUE(fs::exists(shortcut));
    EXPECT_EQ(registry_text(UNINSTALL_KEY, L"DisplayName"), L"Corvane");
    EXPECT_EQ(registry_text(UNINSTALL_KEY, L"DisplayVersion"), L"1.0.0");
    EXPECT_EQ(registry_text(UNINSTALL_KEY, L"Publisher"), L"Brenlow");
    EXPECT_EQ(registry_text(UNINSTALL_KEY, L"UninstallString"),
              L"\"" + (installed / "Uninstall.exe").wstring() + L"\"");

    {
        // The installed program is a packaged run: its log goes under the user's own folder.
        auto service = testing::start_desktop(
            installed / "corvane.exe",
            {.environment = {{L"CORVANE_NO_BROWSER", L"1"},
                             {L"CORVANE_PORT", std::to_wstring(testing::service_port())}},
             .own_console = false,
             .output = testing::fresh_temp_dir("installed") / "said.txt"});
        ASSERT_TRUE(testing::wait_until_listening(
            {.pid = service.child.pid,
             .keeper = std::shared_ptr<void>(service.child.process.get(), [](void*) {})}));
        EXPECT_EQ(testing::get(testing::service_port(), "/health").status, 200u);
    }
    EXPECT_TRUE(fs::exists(logs / "backend.log"));

    // Start with Windows was on.
    const std::wstring command = L"\"" + (installed / "corvane.exe").wstring() + L"\"";
    RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Corvane", REG_SZ, command.c_str(),
                    static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));

    ASSERT_EQ(run(installed / "Uninstall.exe", L"/S"), 0u);
    ASSERT_TRUE(uninstalled_within_a_minute());
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_FALSE(fs::exists(shortcut));
    EXPECT_EQ(registry_text(RUN_KEY, L"Corvane"), std::nullopt);
    EXPECT_TRUE(fs::exists(logs / "backend.log"));
}

}  // namespace
}  // namespace corvane
