// Start with Windows is one value of the user's Run key that starts this program in the
// background, written and removed through the page's route; Windows' own Startup apps switch
// is read and, on switching on, cleared; a foreign sender changes nothing.
#include <gtest/gtest.h>

#include <optional>

#include "platform/startup_approved_windows.hpp"
#include "support/frontend_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/test_paths.hpp"
#include "support/test_server.hpp"
#include "windows/run_key.hpp"
#include "windows/spawn.hpp"

namespace corvane {
namespace {

using testing::RUN_KEY;
using testing::set_run_value;

namespace approved = platform::startup_approved;

std::optional<std::wstring> run_value() {
    wchar_t value[4096];
    DWORD bytes = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, L"Corvane", RRF_RT_REG_SZ, nullptr, value,
                     &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

std::optional<approved::mark> startup_apps_mark() {
    return approved::read_mark(approved::scope::user, approved::list::run, L"Corvane").value();
}

// The Run value and its Startup apps mark, gone before and after the test however it ends.
struct clean_start_entry {
    clean_start_entry() { remove(); }
    clean_start_entry(const clean_start_entry&) = delete;
    clean_start_entry& operator=(const clean_start_entry&) = delete;
    ~clean_start_entry() { remove(); }
    static void remove() {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Corvane");
        RegDeleteKeyValueW(HKEY_CURRENT_USER,
                           std::wstring(approved::key_of(approved::list::run)).c_str(), L"Corvane");
    }
};

constexpr char OFF[] = R"({"available":true,"enabled":false,"approved":true,"note":""})";
constexpr char ON[] = R"({"available":true,"enabled":true,"approved":true,"note":""})";

using testing::count_of;

TEST(autostart_route, writes_and_removes_the_run_value_naming_this_program) {
    const clean_start_entry clean;
    const testing::log_capture log;
    auto server = testing::start_server(testing::frontend_fixture());
    const std::wstring this_program =
        L"\"" + (testing::test_program_dir() / "corvane_tests.exe").wstring() + L"\"";
    const std::wstring command = this_program + L" --background";

    EXPECT_EQ(testing::get(server->port, "/autostart").body, OFF);

    auto on = testing::post(server->port, "/autostart", R"({"enabled":true})");
    EXPECT_EQ(on.status, 200u);
    EXPECT_EQ(on.body, R"({"success":true,"message":"Start with Windows on"})");
    EXPECT_EQ(run_value(), command);
    EXPECT_EQ(startup_apps_mark(), std::nullopt) << "no mark is written where there was none";
    EXPECT_EQ(testing::get(server->port, "/autostart").body, ON);

    const auto foreign = testing::post(server->port, "/autostart", R"({"enabled":false})",
                                       {"Origin: http://evil.test"});
    EXPECT_EQ(foreign.status, 403u);
    EXPECT_EQ(run_value(), command);

    auto off = testing::post(server->port, "/autostart", R"({"enabled":false})");
    EXPECT_EQ(off.status, 200u);
    EXPECT_EQ(off.body, R"({"success":true,"message":"Start with Windows off"})");
    EXPECT_EQ(run_value(), std::nullopt);
    // Switching off twice is no error.
    EXPECT_EQ(testing::post(server->port, "/autostart", R"({"enabled":false})").status, 200u);
    // Each switch is in the audit trail; the refused one changed nothing and is not.
    const std::string audit =
        " INFO Audit: Start with Windows (the Run value Corvane of this "
        "account): switched ";
    const std::string written = log.file_text();
    EXPECT_EQ(count_of(written, audit + "on\n"), 1u) << written;
    EXPECT_EQ(count_of(written, audit + "off\n"), 2u) << written;

    // Only the whole command starts this program as it should: a copy that moved elsewhere,
    // and an older value that would open the page at every sign-in, count as off.
    for (const std::wstring& other : {std::wstring(L"\"C:\\Old place\\corvane.exe\" --background"),
                                      this_program, command + L" --port 5001"}) {
        set_run_value(other);
        EXPECT_EQ(testing::get(server->port, "/autostart").body, OFF);
    }
}

TEST(autostart_route, reads_windows_startup_apps_switch_and_switching_on_clears_it) {
    const clean_start_entry clean;
    auto server = testing::start_server(testing::frontend_fixture());
    ASSERT_EQ(testing::post(server->port, "/autostart", R"({"enabled":true})").status, 200u);

    // Turned off in Task Manager: the Run value stays, the mark says off.
    ASSERT_FALSE(approved::write_mark(approved::list::run, L"Corvane", false));
    EXPECT_EQ(testing::get(server->port, "/autostart").body,
              R"({"available":true,"enabled":false,"approved":false,)"
              R"("note":"Turned off in Windows' Startup apps"})");

    EXPECT_EQ(testing::post(server->port, "/autostart", R"({"enabled":true})").status, 200u);
    EXPECT_EQ(startup_apps_mark(), approved::mark{.enabled = true});
    EXPECT_EQ(testing::get(server->port, "/autostart").body, ON);
}

// A value of another type (set by hand, or by another program) starts nothing: the page sees
// the setting off and can repair it, and the log says why once, not on every visit.
TEST(autostart_route, a_run_value_that_holds_no_text_reads_as_off_and_is_replaced) {
    const DWORD number = 1;
    const auto set_number = [&] {
        RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Corvane", REG_DWORD, &number, sizeof number);
    };
    const testing::log_capture log;
    auto server = testing::start_server(testing::frontend_fixture());
    const std::wstring this_program =
        L"\"" + (testing::test_program_dir() / "corvane_tests.exe").wstring() + L"\" --background";
    const std::string_view warning = " WARNING The Run value Corvane holds no text";
    for (const bool enable : {false, true}) {
        SCOPED_TRACE(enable ? "switched on" : "switched off");
        set_number();
        for (int visit = 0; visit < 2; ++visit) {
            const auto read = testing::get(server->port, "/autostart");
            EXPECT_EQ(read.status, 200u);
            EXPECT_EQ(read.body, R"({"available":true,"enabled":false,"approved":true,"note":""})");
        }
        EXPECT_EQ(count_of(log.file_text(), warning), enable ? 2u : 1u) << log.file_text();
        const auto switched = testing::post(
            server->port, "/autostart", enable ? R"({"enabled":true})" : R"({"enabled":false})");
        EXPECT_EQ(switched.status, 200u) << switched.body;
        EXPECT_EQ(run_value(), enable ? std::optional(this_program) : std::nullopt);
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Corvane");
}

}  // namespace
}  // namespace corvane
