// The desktop shell: which process it is, and POST /restart-shell ending only that one and
// bringing it back. The suite may not end the desktop's real shell (Wine's does not come back
// on its own, nor from explorer.exe), so the route meets stand-ins: copies of the test child
// named explorer.exe, one of which the shell seam calls the shell.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/shell.hpp"
#include "platform/shell_seams_windows.hpp"
#include "platform/tray.hpp"
#include "platform/tray_windows.hpp"
#include "safety/restart_shell.hpp"
#include "support/log_capture.hpp"
#include "support/test_paths.hpp"
#include "windows/spawn.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(windows_shell, the_shell_is_the_process_of_the_taskbar) {
    const HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
    ASSERT_NE(taskbar, nullptr) << "no shell on this desktop";
    DWORD shell = 0;
    GetWindowThreadProcessId(taskbar, &shell);
    EXPECT_TRUE(platform::is_desktop_shell(shell));
    EXPECT_FALSE(platform::is_desktop_shell(GetCurrentProcessId()));
}

// The stand-in desktop: the copy it calls the shell now, and the copies a start made.
struct stand_in_desktop {
    std::mutex lock;
    fs::path folder = testing::fresh_temp_dir("shell");
    std::deque<testing::started_child> shells;  // the last one is the shell
    int starts = 0;

    testing::started_child& start_shell() {
        const std::lock_guard guard(lock);
        shells.push_back(
            testing::start_child_copy(folder / std::to_string(shells.size()), L"explorer.exe"));
        return shells.back();
    }
};

stand_in_desktop* desktop = nullptr;

std::optional<DWORD> stand_in_shell() {
    const std::lock_guard guard(desktop->lock);
    if (desktop->shells.empty()) return std::nullopt;
    const auto& shell = desktop->shells.back();
    if (!testing::still_running(shell.process.get())) return std::nullopt;
    return shell.pid;
}

platform::result<bool> start_stand_in() {
    desktop->start_shell();
    const std::lock_guard guard(desktop->lock);
    ++desktop->starts;
    return true;
}

bool not_elevated() {
    return false;
}

bool elevated() {
    return true;
}

BOOL shell_takes_every_icon(DWORD /*message*/, NOTIFYICONDATAW* /*data*/) {
    return TRUE;
}

http::response restart(const testing::started_child& process) {
    const json body = {{"pid", process.pid},
                       {"name", "explorer.exe"},
                       {"create_time", testing::start_time_of(process.process.get())},
                       {"confirmed", true}};
    const std::string text = body.dump();
    return safety::restart_shell(
        {.verb = http::method::post, .path = "/restart-shell", .body = text});
}

class windows_restart_shell : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop = &stand_in;
        real =
            platform::win32::replace_shell_seams({&stand_in_shell, &start_stand_in, &not_elevated});
    }
    void TearDown() override {
        platform::win32::replace_shell_seams(real);
        desktop = nullptr;
    }
    stand_in_desktop stand_in;
    platform::win32::shell_seams real{};
};

TEST_F(windows_restart_shell, ends_only_the_shell_then_starts_it_when_windows_does_not) {
    const testing::started_child& shell = stand_in.start_shell();
    // Another explorer.exe (a folder window's process) is not the shell.
    const testing::started_child other =
        testing::start_child_copy(stand_in.folder / "other", L"explorer.exe");
    const auto refused = restart(other);
    EXPECT_EQ(refused.status, 409u);
    EXPECT_EQ(refused.body,
              R"({"success":false,"error":"Not the Windows shell; refresh and review it again"})");
    EXPECT_TRUE(testing::still_running(other.process.get()));

    // No new taskbar is announced to this process (it has no icon) and none is there after
    // the wait: the route starts the shell itself.
    const auto answer = restart(shell);
    EXPECT_EQ(answer.body, R"({"success":true,"message":"Shell restarted"})");
    EXPECT_FALSE(testing::still_running(shell.process.get()));
    EXPECT_EQ(stand_in.starts, 1);
    ASSERT_TRUE(stand_in_shell().has_value());

    // Elevated, Corvane leaves the start to the user: a shell it started would run elevated.
    platform::win32::replace_shell_seams({&stand_in_shell, &start_stand_in, &elevated});
    const testing::log_capture log;
    const auto elevated_answer = restart(stand_in.shells.back());
    EXPECT_EQ(elevated_answer.status, 500u);
    EXPECT_EQ(elevated_answer.body,
              R"({"success":false,"error":"The shell has ended but did not start again; start )"
              R"(explorer.exe from Task Manager: File > Run new task"})");
    EXPECT_EQ(stand_in.starts, 1);
    EXPECT_NE(log.file_text().find(" ERROR Shell restart failed"), std::string::npos)
        << log.file_text();
}

TEST_F(windows_restart_shell, leaves_the_start_to_windows_when_a_new_taskbar_comes) {
    const auto real_notify = platform::tray::replace_notify_call(shell_takes_every_icon);
    ASSERT_TRUE(platform::start_tray(
        {.open_page = [] {}, .show_log = [] {}, .quit = [] {}, .end_session = [] {}}));
    const HWND icon = FindWindowExW(nullptr, nullptr, platform::tray::WINDOW_CLASS, nullptr);
    const testing::started_child& shell = stand_in.start_shell();
    // Windows' own restart, as the icon's window hears of it: once the old shell has ended.
    std::thread windows([&] {
        WaitForSingleObject(shell.process.get(), 60'000);
        PostMessageW(icon, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    });

    const auto answer = restart(shell);
    windows.join();
    platform::stop_tray();
    platform::tray::replace_notify_call(real_notify);
    EXPECT_EQ(answer.body, R"({"success":true,"message":"Shell restarted"})");
    EXPECT_EQ(stand_in.starts, 0);
}

}  // namespace
}  // namespace corvane
