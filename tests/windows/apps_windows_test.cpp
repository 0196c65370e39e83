// The application view under Windows with real windows (Wine's X11 driver on a virtual display
// when run under Wine): titles, hung state, parents, labels, details, and the close route.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "about.hpp"
#include "paths.hpp"
#include "platform/desktop.hpp"
#include "platform/window_seams_windows.hpp"
#include "safety/close.hpp"
#include "safety/listing.hpp"
#include "safety/process_facts.hpp"
#include "support/log_capture.hpp"
#include "support/test_paths.hpp"
#include "windows/spawn.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto PATIENCE = 60s;  // a busy machine under Wine may need long to show a window

std::filesystem::path window_program() {
    return testing::test_program_dir() / "window_app.exe";
}

// A running window_app.exe with its title and the file it writes when closed.
struct window_app {
    testing::started_child child;
    std::wstring title;
    std::filesystem::path closed_file;
};

// `option`: what window_app.exe takes after its title and file ("children 2", "tool", ...).
window_app start_window_app(const std::wstring& title, const std::filesystem::path& program,
                            const std::wstring& option = {}) {
    const auto closed_file = testing::fresh_temp_dir("closed") / "closed.txt";
    std::wstring argument = L"\"" + title + L"\" \"" + closed_file.wstring() + L"\"";
    if (!option.empty()) argument += L" " + option;
    return {testing::start_program(program, argument), title, closed_file};
}

const platform::desktop_window* find_window(const std::vector<platform::desktop_window>& windows,
                                            DWORD pid) {
    for (const auto& window : windows) {
        if (window.pid == pid) return &window;
    }
    return nullptr;
}

// Waits until `ready` holds for a fresh list of desktop windows.
template <class Ready>
bool wait_for_windows(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready(platform::desktop_windows())) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

bool wait_until_shown(const window_app& app) {
    return wait_for_windows(
        [&](const auto& windows) { return find_window(windows, app.child.pid) != nullptr; });
}

// The app's top-level window, listed or not, once it is there and shown. A window can be
// found by its title while it is still being created, before it shows: no close request or
// listing counts it yet.
HWND wait_for_window_titled(const std::wstring& title) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < deadline) {
        const HWND window = FindWindowW(nullptr, title.c_str());
        if (window != nullptr && IsWindowVisible(window)) return window;
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

json get_json(http::response (*route)(const http::request&), std::string_view query = {}) {
    const http::response answer =
        route({.verb = http::method::get, .path = "/", .query = query, .body = {}});
    EXPECT_EQ(answer.status, 200u) << http::body_of(answer);
    return json::parse(http::body_of(answer));
}

// The facts of one refresh, as the page asks for them: the listing, then the facts.
json refreshed_facts() {
    get_json(safety::processes);
    return get_json(safety::process_facts);
}

const json* facts_of(const json& facts, DWORD pid) {
    for (const auto& entry : facts) {
        if (entry.at("pid") == pid) return &entry;
    }
    return nullptr;
}

std::size_t children_in(const json& facts, DWORD parent) {
    std::size_t count = 0;
    for (const auto& entry : facts) count += entry.at("parent_pid") == parent ? 1 : 0;
    return count;
}

TEST(windows_apps, the_view_reads_titles_labels_parents_details_and_hung_windows) {
    const std::wstring title = L"Corvane test window \u00fc";
    const auto app = start_window_app(title, window_program(), L"children 2");
    ASSERT_TRUE(wait_until_shown(app));

    json facts;
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    do {
        facts = refreshed_facts();
    } while (children_in(facts, app.child.pid) < 2 && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(children_in(facts, app.child.pid), 2u);
    const json* own = facts_of(facts, app.child.pid);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->at("windows"),
              json::parse(R"([{"title":"Corvane test window \u00fc","hung":false}])"));
    EXPECT_EQ(own->at("description"), "Corvane Test Window");
    EXPECT_EQ(own->at("company"), "Brenlow Test Bench");
    EXPECT_EQ(own->at("parent_pid"), GetCurrentProcessId());
    EXPECT_EQ(own->at("kind"), "program");

    const std::string query =
        "pid=" + std::to_string(app.child.pid) + "&create_time=" + own->at("create_time").dump();
    const json details = get_json(safety::process_details, query);
    EXPECT_NE(details.at("command_line").get<std::string>().find("children 2"), std::string::npos)
        << details.dump();
    ASSERT_EQ(details.at("children").size(), 2u);
    for (const auto& child : details.at("children")) EXPECT_EQ(child.at("name"), "window_app.exe");

    // Hung: the program stops pumping messages; Windows says so after 5 s without a pump.
    const HWND window = FindWindowW(L"corvane_test_window", title.c_str());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PostMessageW(window, WM_APP, 0, 0));
    ASSERT_TRUE(wait_for_windows([&](const auto& windows) {
        const auto* shown = find_window(windows, app.child.pid);
        return shown != nullptr && shown->hung;
    }));
    EXPECT_EQ(facts_of(refreshed_facts(), app.child.pid)->at("windows").at(0).at("hung"), true);

    // A close request to a hung program is posted and answered at once; nothing forces it.
    const json body = {{"pid", app.child.pid},
                       {"name", "window_app.exe"},
                       {"create_time", own->at("create_time")},
                       {"confirmed", true}};
    const testing::log_capture log;
    const auto closed =
        safety::close({.verb = http::method::post, .path = "/close", .body = body.dump()});
    EXPECT_EQ(closed.body, R"({"success":true,"message":"Close requested"})");
    EXPECT_FALSE(testing::ends_within(app.child.process.get(), 1s));
    // The audit trail names the process and what was done to it.
    const std::string written = log.file_text();
    EXPECT_NE(written.find(" INFO Audit: Close of \"window_app.exe\" (PID " +
                           std::to_string(app.child.pid) + ", started "),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("): posted to 1 window\n"), std::string::npos) << written;
}

// Where the window manager cannot say whether a window is cloaked (Wine), the window shows; a
// window it calls cloaked never does.
TEST(windows_apps, cloaked_windows_are_left_out) {
    const auto app = start_window_app(L"Corvane cloak test", window_program());
    ASSERT_TRUE(wait_until_shown(app));
    const auto cloaked_all = [](HWND) -> std::optional<bool> { return true; };
    const auto unknown = [](HWND) -> std::optional<bool> { return std::nullopt; };
    const auto real = platform::win32::replace_cloak_query(cloaked_all);
    EXPECT_EQ(find_window(platform::desktop_windows(), app.child.pid), nullptr);
    platform::win32::replace_cloak_query(unknown);
    EXPECT_NE(find_window(platform::desktop_windows(), app.child.pid), nullptr);
    platform::win32::replace_cloak_query(real);
}

struct close_case {
    const char* what;
    const wchar_t* program_name;  // a copy of window_app.exe, or of test_child.exe (no window)
    bool windowed;
    const wchar_t* window;  // what window_app.exe opens: "" its usual window, or its option
    double start_offset;    // added to the true start time in the request
    bool ended_before;
    bool cloaked;  // the cloak query hides every window
    unsigned status;
    const char* answer;
};

TEST(windows_close_route, answers_each_request_and_closes_only_what_the_chain_allows) {
    const close_case cases[] = {
        {"a window of an ordinary program", L"editor.exe", true, L"", 0.0, false, false, 200,
         R"({"success":true,"message":"Close requested"})"},
        {"no window", L"worker.exe", false, L"", 0.0, false, false, 409,
         R"({"success":false,"error":"No window to close"})"},
        {"only a cloaked window", L"editor.exe", true, L"", 0.0, false, true, 409,
         R"({"success":false,"error":"No window to close"})"},
        // A palette or overlay has no taskbar button and is no program window.
        {"only a tool window", L"palette.exe", true, L"tool", 0.0, false, false, 409,
         R"({"success":false,"error":"No window to close"})"},
        // The desktop's own window class, whoever shows it.
        {"only a window of the shell's class", L"desktop.exe", true, L"class Progman", 0.0, false,
         false, 409, R"({"success":false,"error":"No window to close"})"},
        {"start time off", L"editor.exe", true, L"", 0.02, false, false, 409,
         R"({"success":false,"error":"Process changed; refresh and review it again"})"},
        {"named csrss.exe", L"csrss.exe", true, L"", 0.0, false, false, 403,
         R"({"success":false,"error":"Blocked: critical Windows process"})"},
        {"ended", L"editor.exe", true, L"", 0.0, true, false, 404,
         R"({"success":false,"error":"Process no longer exists"})"},
    };
    const auto folder = testing::fresh_temp_dir("close");
    std::vector<window_app> refused;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto program = folder / c.what / c.program_name;
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file(c.windowed ? window_program() : testing::child_program(),
                                   program);
        auto app =
            start_window_app(std::wstring(L"Close test: ") + c.program_name, program, c.window);
        if (c.windowed) {
            ASSERT_NE(wait_for_window_titled(app.title), nullptr);
        }
        const double started = testing::start_time_of(app.child.process.get());
        if (c.ended_before) {
            TerminateProcess(app.child.process.get(), 0);
            ASSERT_TRUE(testing::ends_within(app.child.process.get(), 10s));
        }
        const json body = {{"pid", app.child.pid},
                           {"name", utf8_path(c.program_name)},
                           {"create_time", started + c.start_offset},
                           {"confirmed", true}};
        const auto hide_all = [](HWND) -> std::optional<bool> { return true; };
        const auto real = c.cloaked ? platform::win32::replace_cloak_query(hide_all) : nullptr;
        const auto answer =
            safety::close({.verb = http::method::post, .path = "/close", .body = body.dump()});
        if (c.cloaked) platform::win32::replace_cloak_query(real);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.answer);
        if (c.ended_before) continue;
        if (c.status != 200) {
            refused.push_back(std::move(app));
            continue;
        }
        ASSERT_TRUE(testing::ends_within(app.child.process.get(), 30s));
        EXPECT_TRUE(std::filesystem::exists(app.closed_file));
        DWORD code = 1;
        GetExitCodeProcess(app.child.process.get(), &code);
        EXPECT_EQ(code, 0u);  // its own clean exit, not a termination
    }
    // Long enough for a posted close to have been handled by a program that got one.
    std::this_thread::sleep_for(1s);
    for (const auto& app : refused) {
        EXPECT_TRUE(testing::still_running(app.child.process.get())) << utf8_path(app.title);
        EXPECT_FALSE(std::filesystem::exists(app.closed_file)) << utf8_path(app.title);
    }
}

double start_time_of_pid(DWORD pid) {
    const platform::win32::owned_handle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid), &::CloseHandle);
    return testing::start_time_of(process.get());
}

json close_request(DWORD pid, const char* name) {
    return {
        {"pid", pid}, {"name", name}, {"create_time", start_time_of_pid(pid)}, {"confirmed", true}};
}

http::response close_answer(const json& body) {
    return safety::close({.verb = http::method::post, .path = "/close", .body = body.dump()});
}

TEST(windows_close_route, a_store_apps_frame_counts_for_the_app_inside_it_not_its_host) {
    const auto folder = testing::fresh_temp_dir("frame");
    const auto host_program = folder / "ApplicationFrameHost.exe";
    std::filesystem::copy_file(window_program(), host_program);
    const auto host = start_window_app(L"Corvane framed app", host_program, L"frame");
    const HWND frame = wait_for_window_titled(host.title);
    ASSERT_NE(frame, nullptr);
    HWND inside = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (inside == nullptr && std::chrono::steady_clock::now() < deadline) {
        inside = FindWindowExW(frame, nullptr, L"Windows.UI.Core.CoreWindow", nullptr);
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(inside, nullptr);
    DWORD app_pid = 0;
    GetWindowThreadProcessId(inside, &app_pid);
    ASSERT_NE(app_pid, host.child.pid);

    const auto windows = platform::desktop_windows();
    EXPECT_EQ(find_window(windows, host.child.pid), nullptr);
    const auto* framed = find_window(windows, app_pid);
    ASSERT_NE(framed, nullptr);
    EXPECT_EQ(framed->title, "Corvane framed app");

    // Close on the host would close every app it frames: it has no window of its own.
    const auto host_answer =
        close_answer(close_request(host.child.pid, "ApplicationFrameHost.exe"));
    EXPECT_EQ(host_answer.body, R"({"success":false,"error":"No window to close"})");
    EXPECT_TRUE(IsWindow(frame));
    // Close on the app asks its frame, as the frame's own close button does.
    const auto app_answer = close_answer(close_request(app_pid, "ApplicationFrameHost.exe"));
    EXPECT_EQ(app_answer.body, R"({"success":true,"message":"Close requested"})");
    EXPECT_TRUE(testing::ends_within(host.child.process.get(), PATIENCE));
    EXPECT_TRUE(std::filesystem::exists(host.closed_file));
}

TEST(windows_close_route, the_shells_own_windows_are_never_asked_and_its_tray_stays) {
    const HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
    ASSERT_NE(taskbar, nullptr) << "no shell on this desktop";
    DWORD shell = 0;
    GetWindowThreadProcessId(taskbar, &shell);
    // Wine draws its notification area in a window of its own, with every program's icon.
    const HWND wine_tray = FindWindowW(L"__winex11_standalone_tray", nullptr);

    // The suite's desktop has no folder window open, so the shell has no program window.
    const auto answer = close_answer(close_request(shell, "explorer.exe"));
    EXPECT_EQ(answer.body, R"({"success":false,"error":"No window to close"})");
    // Whatever had been posted would have been handled by the time a sent message returns.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(taskbar, WM_NULL, 0, 0, SMTO_BLOCK, 60'000, &ignored);
    EXPECT_TRUE(IsWindow(taskbar));
    if (wine_tray != nullptr) {
        EXPECT_TRUE(IsWindow(wine_tray));
    }
}

TEST(windows_about, says_termination_is_immediate_and_windows_can_be_closed) {
    const json answer = get_json(about);
    EXPECT_EQ(answer.at("os"), "windows");
    EXPECT_EQ(answer.at("termination"), "immediate");
    EXPECT_EQ(answer.at("close"), true);
    EXPECT_TRUE(answer.at("elevated").is_boolean());
    EXPECT_EQ(answer.at("pid"), GetCurrentProcessId());
    EXPECT_EQ(answer.at("version"), "v1.0.0 EARLY ACCESS");
}

}  // namespace
}  // namespace corvane
