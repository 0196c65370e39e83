// corvane.exe on a desktop: started as Explorer, the Start menu and the Run value start it (no
// console, no standard handles), from a script (its output in a file) and from a terminal (a
// console of the test's own): a second start that finds the first, a start that cannot listen,
// the sign-in start with its icon alone, the icon's menu, the session's end and Ctrl+C. The
// shell's launchers are replaced by a program that records what it was asked to open.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "paths.hpp"
#include "platform/tray_windows.hpp"
#include "support/frontend_fixture.hpp"
#include "support/service_copy.hpp"
#include "support/test_paths.hpp"
#include "support/test_server.hpp"
#include "windows/desktop_launch.hpp"
#include "windows/screenshot.hpp"

// After windows.h, which the headers above bring in.
#include <shellapi.h>
#include <shlwapi.h>

namespace corvane {
namespace {

using testing::read_text;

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

    // A copy started from a script, its output in ROOT/`output`; with no output, as Explorer
    // and the Run value start it.
    testing::started_child start(const std::wstring& output, bool with_browser,
                                 const std::wstring& arguments = {}) {
        testing::desktop_start how{.environment = copy_environment(),
                                   .arguments = arguments,
                                   .output = output.empty() ? fs::path() : root / output};
        if (!with_browser) how.environment[L"CORVANE_NO_BROWSER"] = L"1";
        return testing::start_desktop(root / "corvane.exe", how);
    }

    std::map<std::wstring, std::wstring> copy_environment() const {
        return {{L"LOCALAPPDATA", (root / "appdata").wstring()},
                {L"CORVANE_TEST_LAUNCHES", launches.wstring()},
                {L"CORVANE_PORT", platform::win32::wide(port_text())}};
    }

    fs::path root;
    fs::path launches;
    fs::path log_file;
};

bool ends_with_line(const std::string& text, const std::string& line) {
    return text.ends_with(line + "\r\n") || text.ends_with(line + "\n");
}

bool listening_within_a_minute(HANDLE service) {
    const auto deadline = std::chrono::steady_clock::now() + 1min;
    while (std::chrono::steady_clock::now() < deadline && testing::still_running(service)) {
        if (!testing::port_is_free(testing::service_port())) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

HWND icon_window_of(DWORD pid) {
    return testing::window_of(pid, platform::tray::WINDOW_CLASS);
}

// How many icons Wine's own notification area holds: one child window each. The suite's
// copies are the only programs with an icon.
int wine_tray_icons() {
    int icons = 0;
    for (HWND tray = FindWindowExW(nullptr, nullptr, L"__winex11_standalone_tray", nullptr);
         tray != nullptr;
         tray = FindWindowExW(nullptr, tray, L"__winex11_standalone_tray", nullptr)) {
        for (HWND icon = FindWindowExW(tray, nullptr, L"__winex11_tray_icon", nullptr);
             icon != nullptr; icon = FindWindowExW(tray, icon, L"__winex11_tray_icon", nullptr)) {
            ++icons;
        }
    }
    return icons;
}

// Whether the shell shows an icon of `window`, once it does (or, `shown` false, once it does
// not): Shell_NotifyIconGetRect asks Windows; Wine lacks it (E_NOTIMPL), and there the count
// of its icons is compared with the count before the copy put its icon up.
bool icon_becomes(bool shown, HWND window, int wine_icons_before) {
    const auto deadline = std::chrono::steady_clock::now() + 1min;
    while (std::chrono::steady_clock::now() < deadline) {
        NOTIFYICONIDENTIFIER id{};
        id.cbSize = sizeof id;
        id.hWnd = window;
        id.uID = 1;
        RECT at{};
        const HRESULT asked = Shell_NotifyIconGetRect(&id, &at);
        const bool there =
            asked == E_NOTIMPL ? wine_tray_icons() > wine_icons_before : SUCCEEDED(asked);
        if (there == shown) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST_F(windows_desktop, a_second_start_finds_the_first_and_ends_at_once_with_its_page_open) {
    auto first = start(L"first.txt", false);
    ASSERT_TRUE(listening_within_a_minute(first.process.get())) << read_text(root / "first.txt");

    auto second = start(L"second.txt", true);
    EXPECT_EQ(testing::exit_status_within(second.process.get(), 1min), 1u);
    // A normal second start: one line at INFO, no failure. Under Wine, whose socket table names
    // no owner, the session's mark tells that the first is this account's.
    const std::string running = "Corvane is already running; its page is open in your browser";
    const std::string said = testing::wait_for_text(root / "second.txt", "already running");
    EXPECT_NE(said.find(running), std::string::npos) << said;
    EXPECT_EQ(said.find(cannot_listen()), std::string::npos) << said;
    EXPECT_NE(testing::wait_for_text(launches, root_url()).find(root_url()), std::string::npos);
    const std::string logged = testing::wait_for_text(log_file, "INFO " + running);
    EXPECT_NE(logged.find("INFO " + running), std::string::npos) << logged;
    EXPECT_EQ(logged.find(" ERROR "), std::string::npos) << logged;

    EXPECT_EQ(testing::get(testing::service_port(), "/health").status, 200u);
    EXPECT_TRUE(testing::still_running(first.process.get()));
    PostMessageW(icon_window_of(first.pid), WM_CLOSE, 0, 0);
    EXPECT_EQ(testing::exit_status_within(first.process.get(), 1min), 0u);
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

std::wstring window_text(HWND window) {
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

TEST_F(windows_desktop, a_start_that_cannot_listen_shows_a_box_only_to_someone_without_a_console) {
    const foreign_server other;

    // From a script: the reason in its output, and the end at once, with no box to wait on.
    auto scripted = start(L"script.txt", false);
    EXPECT_EQ(testing::exit_status_within(scripted.process.get(), 1min), 1u);
    const std::string said = read_text(root / "script.txt");
    EXPECT_NE(said.find(cannot_listen()), std::string::npos) << said;
    EXPECT_EQ(said.find("already running"), std::string::npos) << said;
    EXPECT_EQ(said.find("Press Enter"), std::string::npos) << said;
    // Named where the table names owners; "another program" under Wine, which names none.
    const std::string used_by = "Port " + port_text() + " is used by ";
    EXPECT_NE(said.find(used_by), std::string::npos) << said;

    // From Explorer nobody reads the output: a box says it in the log's words until closed.
    auto clicked = start({}, false);
    const HWND box = testing::window_of(clicked.pid, L"#32770");
    ASSERT_NE(box, nullptr);
    // The dialog is there before its words are: it shows once they are.
    const auto deadline = std::chrono::steady_clock::now() + 1min;
    while (!IsWindowVisible(box) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(window_text(box), L"Corvane");
    // A message box's text is the dialog item 0xFFFF: the log's records, one line each.
    const std::string shown = platform::win32::utf8(window_text(GetDlgItem(box, 0xFFFF)));
    EXPECT_TRUE(shown.starts_with(cannot_listen())) << shown;
    const std::string second_line = shown.substr(shown.find('\n') + 1);
    EXPECT_TRUE(second_line.starts_with(used_by)) << shown;
    const std::string log = testing::wait_for_text(log_file, "ERROR " + second_line);
    EXPECT_NE(log.find("ERROR " + shown.substr(0, shown.find('\n')) + "\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR " + second_line + "\n"), std::string::npos) << log;
    EXPECT_TRUE(testing::still_running(clicked.process.get()));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(testing::exit_status_within(clicked.process.get(), 1min), 1u);
}

TEST_F(windows_desktop, a_program_without_its_frontend_folder_says_where_it_looked_and_what_to_do) {
    // Copied alone to the Desktop: no frontend beside it, nor one folder up.
    const fs::path desktop = testing::fresh_temp_dir("alone") / "Desktop";
    fs::create_directories(desktop);
    fs::copy_file(testing::service_program(), desktop / "corvane.exe");
    const fs::path output = desktop.parent_path() / "said.txt";
    auto alone =
        testing::start_desktop(desktop / "corvane.exe",
                               {.environment = {{L"CORVANE_NO_BROWSER", L"1"}}, .output = output});
    EXPECT_EQ(testing::exit_status_within(alone.process.get(), 1min), 1u);
    const std::string advice = "; unpack the whole ZIP, then start corvane.exe from that folder";
    const std::string expected = "The page's files are missing: there is no folder " +
                                 utf8_path(desktop / "frontend") + advice;
    EXPECT_NE(read_text(output).find(expected), std::string::npos);
    const std::string log = read_text(desktop.parent_path() / "logs" / "backend.log");
    EXPECT_NE(log.find(" WARNING " + expected), std::string::npos) << log;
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

TEST_F(windows_desktop, a_sign_in_start_shows_only_its_icon_and_the_sessions_end_stops_it_cleanly) {
    const int wine_icons = wine_tray_icons();
    auto signed_in = start({}, true, L"--background");
    const HWND icon = icon_window_of(signed_in.pid);
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon_becomes(true, icon, wine_icons));

    // A second sign-in start finds the first and ends once its browser timer would have fired;
    // nobody is shown anything, not even a box (it would not end while one stood open).
    auto again = start({}, true, L"--background");
    EXPECT_EQ(testing::exit_status_within(again.process.get(), 1min), 1u);
    // Its record says where the first one is, and claims no page open.
    const std::string running_at = "INFO Corvane is already running at " + root_url();
    const std::string logged = testing::wait_for_text(log_file, running_at);
    EXPECT_NE(logged.find(running_at), std::string::npos) << logged;
    EXPECT_EQ(logged.find("its page is open"), std::string::npos) << logged;
    // The page opens from the icon only: the one launch is the icon's.
    PostMessageW(icon, platform::tray::ICON_EVENT, 0, MAKELPARAM(WM_LBUTTONDBLCLK, 1));
    const std::string launched = testing::wait_for_text(launches, root_url());
    EXPECT_EQ(launched, root_url() + "\n");

    // Asked first, then told: by the time the end is answered the last record is written and
    // the icon is gone, as the session may end the process at once.
    DWORD_PTR answer = 0;
    ASSERT_NE(SendMessageTimeoutW(icon, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK,
                                  60'000, &answer),
              0);
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    ASSERT_NE(SendMessageTimeoutW(icon, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 60'000,
                                  &answer),
              0);
    EXPECT_TRUE(ends_with_line(read_text(log_file), "INFO Corvane backend stopped"))
        << read_text(log_file);
    EXPECT_TRUE(icon_becomes(false, icon, wine_icons));
    EXPECT_EQ(testing::exit_status_within(signed_in.process.get(), 1min), 0u);
}

TEST_F(windows_desktop, the_icon_comes_back_with_the_shell_and_its_menu_opens_shows_and_quits) {
    const int wine_icons = wine_tray_icons();
    auto service = start({}, false);
    const HWND icon = icon_window_of(service.pid);
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon_becomes(true, icon, wine_icons));

    // A restarted shell has lost every icon and announces its new taskbar: the icon returns.
    NOTIFYICONDATAW gone{};
    gone.cbSize = sizeof gone;
    gone.hWnd = icon;
    gone.uID = 1;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
    EXPECT_TRUE(icon_becomes(false, icon, wine_icons));
    PostMessageW(icon, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(icon_becomes(true, icon, wine_icons));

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
    EXPECT_EQ(testing::exit_status_within(service.process.get(), 1min), 0u);
    EXPECT_TRUE(testing::port_is_free(testing::service_port()));
    EXPECT_TRUE(icon_becomes(false, icon, wine_icons));
    EXPECT_TRUE(ends_with_line(read_text(log_file), "INFO Corvane backend stopped"))
        << read_text(log_file);
}

// A console of the test's own, as a terminal gives the programs it starts, with this
// process's standard handles on it; all put back as they were afterwards.
struct terminal {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    bool made = (FreeConsole(), AllocConsole() != FALSE);
    terminal() = default;
    terminal(const terminal&) = delete;
    terminal& operator=(const terminal&) = delete;
    ~terminal() {
        SetConsoleCtrlHandler(nullptr, FALSE);
        FreeConsole();
        SetStdHandle(STD_INPUT_HANDLE, input);
        SetStdHandle(STD_OUTPUT_HANDLE, output);
        SetStdHandle(STD_ERROR_HANDLE, error);
    }
    // What the console's screen shows, row after row.
    static std::string text() {
        const platform::win32::owned_handle screen(
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr),
            &::CloseHandle);
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!GetConsoleScreenBufferInfo(screen.get(), &info)) return {};
        std::wstring cells(static_cast<std::size_t>(info.dwSize.X) * info.dwSize.Y, L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen.get(), cells.data(), static_cast<DWORD>(cells.size()),
                                    {0, 0}, &read);
        return platform::win32::utf8(cells);
    }
    static bool shows(const std::string& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + 1min;
        while (text().find(wanted) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
};

TEST_F(windows_desktop, started_from_a_terminal_it_writes_there_and_ctrl_c_stops_it_cleanly) {
    const terminal console;
    ASSERT_TRUE(console.made);
    // As a shell starts it: no handles of the test's own, the console's as its standard ones.
    std::wstring command = L"\"" + (root / "corvane.exe").wstring() + L"\"";
    std::map<std::wstring, std::wstring> environment = copy_environment();
    environment[L"CORVANE_NO_BROWSER"] = L"1";
    std::wstring block = testing::environment_block(environment);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                               CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info))
        << GetLastError();
    CloseHandle(info.hThread);
    const testing::child_handle service(info.hProcess, &testing::end_and_close);
    EXPECT_TRUE(terminal::shows("INFO Corvane backend starting: v1.0.0 EARLY ACCESS"))
        << terminal::text();
    ASSERT_TRUE(listening_within_a_minute(service.get()));
    const HWND icon = icon_window_of(info.dwProcessId);

    // Ctrl+C reaches every program of the console; the test itself lets it pass.
    SetConsoleCtrlHandler(nullptr, TRUE);
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    EXPECT_EQ(testing::exit_status_within(service.get(), 1min), 0u);
    EXPECT_TRUE(terminal::shows("INFO Corvane backend stopped")) << terminal::text();
    EXPECT_TRUE(ends_with_line(read_text(log_file), "INFO Corvane backend stopped"));
    EXPECT_FALSE(IsWindow(icon));
}

}  // namespace
}  // namespace corvane
