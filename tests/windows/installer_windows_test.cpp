// The Setup program, run silently as a deployment tool would: Corvane in the user's programs
// folder, a Start-menu shortcut and an Apps & features entry with its size; the installed
// program serves. Setup and the uninstaller over a running copy ask it to quit and wait for
// it, or change nothing when it will not; the uninstaller leaves nothing of its own behind,
// removes the Start with Windows value only when it names the installed program, and keeps
// the log folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/tray_windows.hpp"
#include "support/frontend_fixture.hpp"
#include "support/service_copy.hpp"
#include "support/test_paths.hpp"
#include "support/test_server.hpp"
#include "windows/desktop_launch.hpp"
#include "windows/run_key.hpp"

// After windows.h, which the headers above bring in.
#include <shlobj.h>
#include <tlhelp32.h>

namespace corvane {
namespace {

using testing::RUN_KEY;
using testing::set_run_value;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr wchar_t UNINSTALL_KEY[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane";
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

// Runs a program with arguments, with the rights of `token` when one is given, and returns its
// exit status once it has ended; `pid` gets its process id. A Corvane it starts listens on the
// test's port.
std::optional<DWORD> run(const fs::path& program, const std::wstring& arguments,
                         HANDLE token = nullptr, DWORD* pid = nullptr) {
    std::wstring command = L"\"" + program.wstring() + L"\" " + arguments;
    std::wstring environment =
        testing::environment_block({{L"CORVANE_PORT", std::to_wstring(testing::service_port())}});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const BOOL started = token != nullptr
                             ? CreateProcessAsUserW(token, program.c_str(), command.data(), nullptr,
                                                    nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                                                    environment.data(), nullptr, &startup, &info)
                             : CreateProcessW(program.c_str(), command.data(), nullptr, nullptr,
                                              FALSE, CREATE_UNICODE_ENVIRONMENT, environment.data(),
                                              nullptr, &startup, &info);
    if (!started) return std::nullopt;
    CloseHandle(info.hThread);
    if (pid != nullptr) *pid = info.dwProcessId;
    const testing::child_handle process(info.hProcess, &testing::end_and_close);
    return testing::exit_status_within(process.get(), 2min);
}

platform::win32::owned_handle token_of(HANDLE process) {
    HANDLE token = nullptr;
    OpenProcessToken(process, TOKEN_QUERY, &token);
    return {token, &::CloseHandle};
}

bool elevated(HANDLE process) {
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token_of(process).get(), TokenElevation, &elevation,
                               sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

// The other half of this elevated administrator's pair: the token the same user has without
// elevation, as an ordinary start from the shell gets it.
platform::win32::owned_handle unelevated_token() {
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    GetTokenInformation(token_of(GetCurrentProcess()).get(), TokenLinkedToken, &linked,
                        sizeof linked, &size);
    return {linked.LinkedToken, &::CloseHandle};
}

DWORD parent_of(DWORD pid) {
    const platform::win32::owned_handle processes(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0),
                                                  &::CloseHandle);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(processes.get(), &entry); more;
         more = Process32NextW(processes.get(), &entry)) {
        if (entry.th32ProcessID == pid) return entry.th32ParentProcessID;
    }
    return 0;
}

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

std::optional<DWORD> registry_number(const wchar_t* key, const wchar_t* name) {
    DWORD value = 0;
    DWORD bytes = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

// Stops or lets go on every thread of a process, so it hears nothing meanwhile: a copy that
// will not quit.
void hold_threads(DWORD pid, bool hold) {
    const platform::win32::owned_handle threads(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0),
                                                &::CloseHandle);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(threads.get(), &entry); more;
         more = Thread32Next(threads.get(), &entry)) {
        if (entry.th32OwnerProcessID != pid) continue;
        const platform::win32::owned_handle thread(
            OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID), &::CloseHandle);
        if (thread.get() == nullptr) continue;
        if (hold) {
            SuspendThread(thread.get());
        } else {
            ResumeThread(thread.get());
        }
    }
}

class windows_installer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(setup)) << "build it first: cpack -G NSIS in the build folder";
        RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Corvane");
    }
    void TearDown() override {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Corvane");
        if (!fs::exists(installed / "Uninstall.exe")) return;
        run(installed / "Uninstall.exe", L"/S");
        uninstalled_within_a_minute();
    }

    // The installed program, started as a script would, listening on the test's port.
    testing::started_child start_installed() {
        auto service = testing::start_desktop(
            installed / "corvane.exe",
            {.environment = {{L"CORVANE_NO_BROWSER", L"1"},
                             {L"CORVANE_PORT", std::to_wstring(testing::service_port())}},
             .output = testing::fresh_temp_dir("installed") / "said.txt"});
        EXPECT_TRUE(testing::wait_until_listening(
            {.pid = service.pid,
             .keeper = std::shared_ptr<void>(service.process.get(), [](void*) {})}));
        // Setup finds a running copy by its icon's window, which comes a moment after the port.
        EXPECT_NE(testing::window_of(service.pid, platform::tray::WINDOW_CLASS), nullptr);
        return service;
    }

    // The installed program running, once it is there within `limit`, found as Setup finds a
    // running copy: by its icon's window and its program file.
    struct running_copy {
        testing::child_handle process{nullptr, &testing::end_and_close};
        DWORD pid = 0;
        HWND window = nullptr;
    };
    std::optional<running_copy> installed_copy(std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const auto program = (installed / "corvane.exe").wstring();
        do {
            for (HWND window =
                     FindWindowExW(nullptr, nullptr, platform::tray::WINDOW_CLASS, nullptr);
                 window != nullptr;
                 window = FindWindowExW(nullptr, window, platform::tray::WINDOW_CLASS, nullptr)) {
                DWORD pid = 0;
                GetWindowThreadProcessId(window, &pid);
                testing::child_handle process(
                    OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                                FALSE, pid),
                    &testing::end_and_close);
                wchar_t image[MAX_PATH];
                DWORD length = MAX_PATH;
                if (process != nullptr &&
                    QueryFullProcessImageNameW(process.get(), 0, image, &length) &&
                    CompareStringOrdinal(image, -1, program.c_str(), -1, TRUE) == CSTR_EQUAL) {
                    return running_copy{std::move(process), pid, window};
                }
                // Another program's window: only the handle goes.
                CloseHandle(process.release());
            }
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    const fs::path setup = testing::test_program_dir().parent_path() / CORVANE_INSTALLER_NAME;
    const fs::path installed = known_folder(FOLDERID_LocalAppData) / "Programs" / "Corvane";
    const fs::path shortcut = known_folder(FOLDERID_Programs) / "Corvane.lnk";
    const fs::path logs = known_folder(FOLDERID_LocalAppData) / "Brenlow" / "Corvane" / "logs";
};

std::uintmax_t folder_bytes(const fs::path& folder) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) bytes += entry.file_size();
    }
    return bytes;
}

TEST_F(windows_installer, installs_per_user_and_replaces_a_running_copy_only_once_it_quit) {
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
    // The size Apps & features shows, in KiB, of what was installed.
    const auto size = registry_number(UNINSTALL_KEY, L"EstimatedSize");
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, folder_bytes(installed) / 1024) << folder_bytes(installed);

    // Nothing ran before, so nothing is started.
    EXPECT_FALSE(installed_copy(0ms));

    // An upgrade over a copy that runs: it quits, the page's files are replaced whole, and the
    // new program runs again with the user's rights: an elevated Setup has the shell start it,
    // an ordinary one starts it itself.
    ASSERT_TRUE(elevated(GetCurrentProcess())) << "the suite runs as Wine's elevated user";
    const auto ordinary = unelevated_token();
    ASSERT_NE(ordinary.get(), nullptr);
    const struct {
        const char* what;
        HANDLE token;
        bool started_by_setup;
    } upgrades[] = {
        {"from an elevated Setup", nullptr, false},
        {"from an ordinary Setup", ordinary.get(), true},
    };
    for (const auto& upgrade : upgrades) {
        SCOPED_TRACE(upgrade.what);
        auto running = start_installed();
        EXPECT_EQ(testing::get(testing::service_port(), "/health").status, 200u);
        testing::write_file(installed / "frontend" / "stale.js", "left by an older version");
        DWORD setup_pid = 0;
        ASSERT_EQ(run(setup, L"/S", upgrade.token, &setup_pid), 0u);
        EXPECT_EQ(testing::exit_status_within(running.process.get(), 1min), 0u);
        EXPECT_FALSE(fs::exists(installed / "frontend" / "stale.js"));
        EXPECT_TRUE(fs::exists(installed / "frontend" / "index.html"));
        EXPECT_TRUE(fs::exists(logs / "backend.log"));

        const auto again = installed_copy(1min);
        ASSERT_TRUE(again) << "Setup did not start the new copy";
        EXPECT_NE(again->pid, running.pid);
        EXPECT_EQ(parent_of(again->pid) == setup_pid, upgrade.started_by_setup);
        // The shell's start has the shell's environment, whose port the test does not choose.
        if (upgrade.started_by_setup) {
            EXPECT_FALSE(elevated(again->process.get()));
            EXPECT_EQ(testing::get(testing::service_port(), "/health").status, 200u);
        }
        PostMessageW(again->window, RegisterWindowMessageW(platform::tray::QUIT_MESSAGE), 0, 0);
        EXPECT_EQ(testing::exit_status_within(again->process.get(), 1min), 0u);
    }

    // A copy that will not quit (it hears nothing): Setup says so, fails, and changes nothing.
    auto stuck = start_installed();
    testing::write_file(installed / "frontend" / "stale.js", "left by an older version");
    hold_threads(stuck.pid, true);
    EXPECT_EQ(run(setup, L"/S"), 2u);
    hold_threads(stuck.pid, false);
    EXPECT_TRUE(fs::exists(installed / "frontend" / "stale.js"));
    EXPECT_TRUE(testing::still_running(stuck.process.get()));
}

TEST_F(windows_installer, uninstalls_a_running_copy_and_only_its_own_start_with_windows_value) {
    const struct {
        const char* what;
        std::wstring run_value;
        bool removed;
    } cases[] = {
        {"the installed program's",
         L"\"" + (installed / "corvane.exe").wstring() + L"\" --background", true},
        {"a portable copy's elsewhere", L"\"C:\\Portable\\Corvane\\corvane.exe\" --background",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(run(setup, L"/S"), 0u);
        // Once over a copy that runs: it quits before anything of it is removed.
        std::optional<testing::started_child> running;
        if (c.removed) running = start_installed();
        set_run_value(c.run_value);

        ASSERT_EQ(run(installed / "Uninstall.exe", L"/S"), 0u);
        ASSERT_TRUE(uninstalled_within_a_minute());
        if (running) {
            EXPECT_EQ(testing::exit_status_within(running->process.get(), 1min), 0u);
        }
        EXPECT_FALSE(fs::exists(installed));
        EXPECT_FALSE(fs::exists(shortcut));
        EXPECT_EQ(registry_text(RUN_KEY, L"Corvane").has_value(), !c.removed);
        EXPECT_TRUE(fs::exists(logs / "backend.log"));
    }
}

}  // namespace
}  // namespace corvane
