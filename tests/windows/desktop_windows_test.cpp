// corvane.exe on a desktop: a second start that finds the first, a start that cannot listen
// with a console of its own, and the notification-area icon with its menu. The shell's
// launchers are replaced by a program that records what it was asked to open.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <filesystem>
#include <thread>

#include "paths.hpp"
#include "platform/tray_windows.hpp"
#include "support/service_copy.hpp"
#include "support/test_paths.hpp"
#include "support/test_server.hpp"
#include "windows/desktop_launch.hpp"
#include "windows/screenshot.hpp"

// After windows.h, which the headers above bring in.
#include <shlwapi.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The copies run on the test's own port, so the page's address, the second start's probe and
// the refusal all show that they follow it.
std::string port_text() {
    return std::to_string(testing::service_port());
}
std::string root_url() {
    return "http://127.0.0.1:" + port_text() + "/";
}
std::string cannot_listen() {
    return "Cannot listen on 127.0.0.1:" + port_text() + ": ";
}

// One class's "open" command, set for the tests and put back afterwards. Windows reads the
// user's classes first; Wine reads only the machine's, which it lets a user write.
struct open_command_override {
    HKEY root;
    std::wstring key;
    std::optional<std::wstring> before;

    open_command_override(HKEY hive, std::wstring command_key, const std::wstring& command)
        : root(hive), key(std::move(command_key)) {
        wchar_t value[2048];
        DWORD bytes = sizeof value;
        if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &bytes) ==
            ERROR_SUCCESS) {
            before = value;
        }
        set(command);
    }
    open_command_override(const open_command_override&) = delete;
    open_command_override& operator=(const open_command_override&) = delete;
    ~open_command_override() {
        if (before) {
            set(*before);
        } else {
            RegDeleteKeyValueW(root, key.c_str(), nullptr);
        }
    }
    void set(const std::wstring& command) const {
        RegSetKeyValueW(root, key.c_str(), nullptr, REG_SZ, command.c_str(),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    }
};

// The command the shell runs to open things of this kind, as it resolves it.
std::wstring shell_open_command(const wchar_t* kind) {
    wchar_t command[2048];
    DWORD length = 2048;
    if (AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_COMMAND, kind, L"open", command, &length) != S_OK)
        return {};
    return command;
}

class windows_desktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const std::wstring command =
            L"\"" + (testing::test_program_dir() / "fake_launcher.exe").wstring() + L"\" \"%1\"";
        for (const HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            for (const wchar_t* name : {L"http", L"Directory", L"Folder"}) {
                overrides().emplace_back(
                    hive, std::wstring(L"Software\\Classes\\") + name + L"\\shell\\open\\command",
                    command);
            }
        }
    }
    static void TearDownTestSuite() { overrides().clear(); }
    static std::deque<open_command_override>& overrides() {
        static std::deque<open_command_override> kept;
        return kept;
    }

    void SetUp() override {
        // Never a real browser or file manager from a test.
        for (const wchar_t* kind : {L"http", L"Folder"}) {
            ASSERT_NE(shell_open_command(kind).find(L"fake_launcher.exe"), std::wstring::npos)
                << "the shell would not run the recording launcher for "
                << platform::win32::utf8(kind);
        }
        root = testing::unpack_service_copy("desktop");
        launches = root / "launches.txt";
        log_file = root / "appdata" / "Brenlow" / "Corvane" / "logs" / "backend.log";
    }

    testing::desktop_process start(const std::wstring& output, bool own_console,
                                   bool with_browser) {
        testing::desktop_start how{
            .environment = {{L"LOCALAPPDATA", (root / "appdata").wstring()},
                            {L"CORVANE_TEST_LAUNCHES", launches.wstring()},
                            {L"CORVANE_PORT", platform::win32::wide(port_text())}},
            .own_console = own_console,
            .output = root / output};
        if (!with_browser) how.environment[L"CORVANE_NO_BROWSER"] = L"1";
        return testing::start_desktop(root / "corvane.exe", how);
    }

    fs::path root;
    fs::path launches;
    fs::path log_file;
};

bool listening_within_a_minute(HANDLE service) {
    const auto deadline = std::chrono::steady_clock::now() + 1min;
    while (std::chrono::steady_clock::now() < deadline && testing::still_running(service)) {
        if (!testing::port_is_free(testing::service_port())) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST_F(windows_desktop, a_second_start_finds_the_first_and_ends_at_once_with_its_page_open) {
    auto first = start(L"first.txt", false, false);
    ASSERT_TRUE(listening_within_a_minute(first.child.process.get()));

    // A console of its own, as after a double-click, and still no wait for Enter.
    auto second = start(L"second.txt", true, true);
    EXPECT_EQ(testing::exit_status_within(second.child.process.get(), 1min), 1u);
    // A normal second start: one line at INFO, no failure. Under Wine, whose socket table names
    // no owner, the session's mark tells that the first is this account's.
    const std::string running = "Corvane is already running; its page is open in your browser";
    const std::string said = testing::wait_for_text(root / "second.txt", "already running");
    EXPECT_NE(said.find(running), std::string::npos) << said;
    EXPECT_EQ(said.find(cannot_listen()), std::string::npos) << said;
    EXPECT_EQ(said.find("Press Enter"), std::string::npos) << said;
    EXPECT_NE(testing::wait_for_text(launches, root_url()).find(root_url()), std::string::npos);
    const std::string logged = testing::wait_for_text(log_file, "INFO " + running);
    EXPECT_NE(logged.find("INFO " + running), std::string::npos) << logged;
    EXPECT_EQ(logged.find(" ERROR "), std::string::npos) << logged;

    EXPECT_EQ(testing::get(testing::service_port(), "/health").status, 200u);
    EXPECT_TRUE(testing::still_running(first.child.process.get()));
}

// Another program's web server on the port: it answers, but not as Corvane does.
struct foreign_server {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor{
        io, {boost::asio::ip::make_address("127.0.0.1"), testing::service_port()}};
    std::thread serving{[this] {
        boost::system::error_code ec;
        for (;;) {
            auto socket = acceptor.accept(ec);
            if (ec) return;
            boost::asio::write(socket,
                               boost::asio::buffer(std::string_view(
                                   "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")),
                               ec);
        }
    }};
    ~foreign_server() {
        boost::system::error_code ec;
        acceptor.close(ec);
        serving.join();
    }
};

TEST_F(windows_desktop, another_program_on_the_port_keeps_an_own_console_open_until_enter) {
    const struct {
        const char* what;
        bool own_console;
    } cases[] = {{"started from Explorer", true}, {"started from a terminal", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const foreign_server other;
        const std::wstring output = c.own_console ? L"own.txt" : L"shared.txt";
        auto refused = start(output, c.own_console, false);
        if (c.own_console) {
            const std::string said = testing::wait_for_text(root / output, "Press Enter to close");
            EXPECT_NE(said.find(cannot_listen()), std::string::npos) << said;
            EXPECT_NE(said.find("Press Enter to close"), std::string::npos) << said;
            EXPECT_TRUE(testing::still_running(refused.child.process.get()));
            DWORD written = 0;
            WriteFile(refused.input.get(), "\r\n", 2, &written, nullptr);
        }
        EXPECT_EQ(testing::exit_status_within(refused.child.process.get(), 1min), 1u);
        const std::string said = testing::wait_for_text(root / output, "Cannot listen");
        EXPECT_EQ(said.find("already running"), std::string::npos) << said;
        // Named where the table names owners; "another program" under Wine, which names none.
        EXPECT_NE(said.find("Port " + port_text() + " is used by "), std::string::npos) << said;
        EXPECT_EQ(said.find("Press Enter") != std::string::npos, c.own_console) << said;
    }
}

TEST_F(windows_desktop, a_program_without_its_frontend_folder_says_where_it_looked_and_what_to_do) {
    // Copied alone to the Desktop: no frontend beside it, nor one folder up.
    const fs::path desktop = testing::fresh_temp_dir("alone") / "Desktop";
    fs::create_directories(desktop);
    fs::copy_file(testing::service_program(), desktop / "corvane.exe");
    const fs::path output = desktop.parent_path() / "said.txt";
    auto alone = testing::start_desktop(
        desktop / "corvane.exe",
        {.environment = {{L"CORVANE_NO_BROWSER", L"1"}}, .own_console = false, .output = output});
    const std::string advice = "; unpack the whole ZIP, then start corvane.exe from that folder";
    const std::string expected = "The page's files are missing: there is no folder " +
                                 utf8_path(desktop / "frontend") + advice;
    EXPECT_NE(testing::wait_for_text(output, advice).find(expected), std::string::npos);
    const std::string log =
        testing::wait_for_text(desktop.parent_path() / "logs" / "backend.log", advice);
    EXPECT_NE(log.find(" WARNING " + expected), std::string::npos) << log;
}

// The icon's hidden window of the given process, once it is there.
HWND icon_window_of(DWORD pid) {
    const auto deadline = std::chrono::steady_clock::now() + 1min;
    while (std::chrono::steady_clock::now() < deadline) {
        for (HWND window = FindWindowExW(nullptr, nullptr, platform::tray::WINDOW_CLASS, nullptr);
             window != nullptr;
             window = FindWindowExW(nullptr, window, platform::tray::WINDOW_CLASS, nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == pid) return window;
        }
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

// The visible popup menu of the given thread, once it is shown.
HWND menu_of(DWORD thread) {
    const auto deadline = std::chrono::steady_clock::now() + 1min;
    while (std::chrono::steady_clock::now() < deadline) {
        for (HWND window = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); window != nullptr;
             window = FindWindowExW(nullptr, window, L"#32768", nullptr)) {
            if (GetWindowThreadProcessId(window, nullptr) == thread && IsWindowVisible(window))
                return window;
        }
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

// Whether the process's console window is hidden, once it is; false after a minute.
bool console_hidden(DWORD pid) {
    const auto deadline = std::chrono::steady_clock::now() + 1min;
    while (std::chrono::steady_clock::now() < deadline) {
        FreeConsole();
        if (!AttachConsole(pid)) return false;
        const bool hidden = IsWindowVisible(GetConsoleWindow()) == FALSE;
        FreeConsole();
        if (hidden) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST_F(windows_desktop, the_icon_menu_opens_the_page_shows_the_log_and_quits_cleanly) {
    auto service = start(L"tray.txt", true, false);
    const HWND icon = icon_window_of(service.child.pid);
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(console_hidden(service.child.pid));

    // The menu as a right-click brings it up, photographed for the build folder.
    PostMessageW(icon, platform::tray::ICON_EVENT, MAKEWPARAM(400, 300),
                 MAKELPARAM(WM_CONTEXTMENU, 1));
    const HWND menu = menu_of(GetWindowThreadProcessId(icon, nullptr));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(
        testing::save_screenshot(testing::test_program_dir().parent_path() / "tray-menu.png"));
    PostMessageW(icon, WM_CANCELMODE, 0, 0);

    PostMessageW(icon, WM_COMMAND, MAKEWPARAM(platform::tray::OPEN_PAGE, 0), 0);
    EXPECT_NE(testing::wait_for_text(launches, root_url()).find(root_url()), std::string::npos);
    PostMessageW(icon, WM_COMMAND, MAKEWPARAM(platform::tray::SHOW_LOG, 0), 0);
    const std::string logs = utf8_path(log_file.parent_path());
    EXPECT_NE(testing::wait_for_text(launches, logs).find(logs), std::string::npos);
    // A double-click on the icon opens the page too.
    PostMessageW(icon, platform::tray::ICON_EVENT, 0, MAKELPARAM(WM_LBUTTONDBLCLK, 1));
    const std::string twice = root_url() + "\n" + logs + "\n" + root_url();
    EXPECT_NE(testing::wait_for_text(launches, twice).find(twice), std::string::npos);

    PostMessageW(icon, WM_COMMAND, MAKEWPARAM(platform::tray::QUIT, 0), 0);
    EXPECT_EQ(testing::exit_status_within(service.child.process.get(), 1min), 0u);
    EXPECT_TRUE(testing::port_is_free(testing::service_port()));
    const std::string log = testing::wait_for_text(log_file, "INFO Corvane backend stopped");
    EXPECT_TRUE(log.ends_with("INFO Corvane backend stopped\r\n") ||
                log.ends_with("INFO Corvane backend stopped\n"))
        << log;
}

}  // namespace
}  // namespace corvane
