// The icon's window in this process, with the shell's notify call replaced by a recorder: an
// add the taskbar refuses is tried again, Enter opens the page, the menu hands the focus back,
// the session's end and the quit message stop the service with the icon taken down first.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/tray.hpp"
#include "platform/tray_windows.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
namespace tray = platform::tray;

constexpr auto PATIENCE = 60s;

// What the window asked of the shell and did, in order; the shell refuses the first
// `refused_adds` adds and changes, as it does before the taskbar exists.
struct recorder {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    int refused_adds = 0;
    int icon_width = 0;

    void record(std::string event) {
        {
            const std::lock_guard guard(lock);
            events.push_back(std::move(event));
        }
        changed.notify_all();
    }
    // Whether `event` has happened `times` times, once it has; false after PATIENCE.
    bool wait_for(const std::string& event, std::ptrdiff_t times = 1) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, PATIENCE,
                                [&] { return std::ranges::count(events, event) >= times; });
    }
    std::vector<std::string> seen() {
        const std::lock_guard guard(lock);
        return events;
    }
};

recorder* current = nullptr;

BOOL record_notify(DWORD message, NOTIFYICONDATAW* data) {
    switch (message) {
        case NIM_ADD:
        case NIM_MODIFY: {
            const std::lock_guard guard(current->lock);
            if (current->refused_adds > 0) {
                if (message == NIM_MODIFY) --current->refused_adds;
                return FALSE;
            }
            ICONINFO info{};
            if (GetIconInfo(data->hIcon, &info)) {
                BITMAP bitmap{};
                GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap,
                           &bitmap);
                current->icon_width = bitmap.bmWidth;
                DeleteObject(info.hbmColor);
                DeleteObject(info.hbmMask);
            }
            break;
        }
        default: break;
    }
    const char* name = message == NIM_ADD        ? "add"
                       : message == NIM_MODIFY   ? "modify"
                       : message == NIM_DELETE   ? "delete"
                       : message == NIM_SETFOCUS ? "focus"
                                                 : "version";
    current->record(name);
    return TRUE;
}

class windows_tray : public ::testing::Test {
  protected:
    void SetUp() override {
        current = &shell;
        real = tray::replace_notify_call(record_notify);
    }
    void TearDown() override {
        platform::stop_tray();
        tray::replace_notify_call(real);
        current = nullptr;
    }

    // The icon's window of this process, with actions that say what they were asked.
    HWND start() {
        const bool started =
            platform::start_tray({.open_page = [this] { shell.record("open page"); },
                                  .show_log = [this] { shell.record("show log"); },
                                  .quit = [this] { shell.record("quit"); },
                                  .end_session = [this] { shell.record("end session"); }});
        EXPECT_TRUE(started);
        return FindWindowExW(nullptr, nullptr, tray::WINDOW_CLASS, nullptr);
    }

    recorder shell;
    tray::notify_call real = nullptr;
};

TEST_F(windows_tray, an_icon_the_taskbar_refuses_at_first_is_added_once_it_takes_it) {
    shell.refused_adds = 2;
    const HWND window = start();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(shell.wait_for("version"));
    // Two refused adds, each followed by a refused change, then the add that the shell took.
    EXPECT_EQ(shell.seen(), (std::vector<std::string>{"add", "version"}));
    // The small icon for the window's DPI, not a fixed 16 px one.
    EXPECT_EQ(shell.icon_width, GetSystemMetricsForDpi(SM_CXSMICON, GetDpiForWindow(window)));

    // A new taskbar (Explorer restarted) gets the icon again, and says that it came.
    const std::uint64_t before = tray::taskbars_announced();
    PostMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(tray::wait_for_taskbar_after(before, PATIENCE));
    EXPECT_TRUE(shell.wait_for("version", 2));
}

TEST_F(windows_tray, keyboard_menu_quit_and_the_sessions_end_reach_their_actions) {
    const HWND window = start();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(shell.wait_for("version"));

    PostMessageW(window, tray::ICON_EVENT, 0, MAKELPARAM(NIN_KEYSELECT, 1));
    EXPECT_TRUE(shell.wait_for("open page"));

    // The menu, cancelled: the focus goes back to the notification area.
    PostMessageW(window, tray::ICON_EVENT, MAKEWPARAM(10, 10), MAKELPARAM(WM_CONTEXTMENU, 1));
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    HWND menu = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (menu == nullptr && std::chrono::steady_clock::now() < deadline) {
        for (HWND w = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); w != nullptr;
             w = FindWindowExW(nullptr, w, L"#32768", nullptr)) {
            if (GetWindowThreadProcessId(w, nullptr) == thread && IsWindowVisible(w)) menu = w;
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(menu, nullptr);
    PostMessageW(window, WM_CANCELMODE, 0, 0);
    EXPECT_TRUE(shell.wait_for("focus"));

    // A session that is only asked may still go on: nothing is stopped for the question, nor
    // for an end that was cancelled.
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    // The session's end: the icon goes before the service stops, and the answer waits for it.
    SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    const auto ended = shell.seen();
    ASSERT_GE(ended.size(), 2u);
    EXPECT_EQ((std::vector<std::string>(ended.end() - 2, ended.end())),
              (std::vector<std::string>{"delete", "end session"}));
    EXPECT_EQ(std::ranges::count(ended, "end session"), 1);

    // Setup's quit message and taskkill's WM_CLOSE both quit as the menu's Quit does.
    PostMessageW(window, RegisterWindowMessageW(tray::QUIT_MESSAGE), 0, 0);
    EXPECT_TRUE(shell.wait_for("quit"));
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(shell.wait_for("quit", 2));
    EXPECT_TRUE(IsWindow(window));
}

}  // namespace
}  // namespace corvane
