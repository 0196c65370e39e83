// Start with Windows is one value of the user's Run key naming this program, written and
// removed through the page's route; a foreign sender changes nothing.
#include <gtest/gtest.h>

#include <optional>

#include "support/frontend_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/test_paths.hpp"
#include "support/test_server.hpp"
#include "windows/spawn.hpp"

namespace corvane {
namespace {

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::optional<std::wstring> run_value() {
    wchar_t value[4096];
    DWORD bytes = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, L"Corvane", RRF_RT_REG_SZ, nullptr, value,
                     &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

void set_run_value(const std::wstring& command) {
    RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Corvane", REG_SZ, command.c_str(),
                    static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
}

TEST(autostart_route, writes_and_removes_the_run_value_naming_this_program) {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Corvane");
    auto server = testing::start_server(testing::frontend_fixture());
    const std::wstring this_program =
        L"\"" + (testing::test_program_dir() / "corvane_tests.exe").wstring() + L"\"";

    EXPECT_EQ(testing::get(server->port, "/autostart").body,
              R"({"available":true,"enabled":false})");

    auto on = testing::post(server->port, "/autostart", R"({"enabled":true})");
    EXPECT_EQ(on.status, 200u);
    EXPECT_EQ(on.body, R"({"success":true,"message":"Start with Windows on"})");
    EXPECT_EQ(run_value(), this_program);
    EXPECT_EQ(testing::get(server->port, "/autostart").body,
              R"({"available":true,"enabled":true})");

    const auto foreign = testing::post(server->port, "/autostart", R"({"enabled":false})",
                                       {"Origin: http://evil.test"});
    EXPECT_EQ(foreign.status, 403u);
    EXPECT_EQ(run_value(), this_program);

    auto off = testing::post(server->port, "/autostart", R"({"enabled":false})");
    EXPECT_EQ(off.status, 200u);
    EXPECT_EQ(off.body, R"({"success":true,"message":"Start with Windows off"})");
    EXPECT_EQ(run_value(), std::nullopt);
    // Switching off twice is no error.
    EXPECT_EQ(testing::post(server->port, "/autostart", R"({"enabled":false})").status, 200u);

    // A value left by a copy that moved elsewhere does not start this one.
    set_run_value(L"\"C:\\Old place\\corvane.exe\"");
    EXPECT_EQ(testing::get(server->port, "/autostart").body,
              R"({"available":true,"enabled":false})");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Corvane");
}

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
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
        L"\"" + (testing::test_program_dir() / "corvane_tests.exe").wstring() + L"\"";
    const std::string_view warning = " WARNING The Run value Corvane holds no text";
    for (const bool enable : {false, true}) {
        SCOPED_TRACE(enable ? "switched on" : "switched off");
        set_number();
        for (int visit = 0; visit < 2; ++visit) {
            const auto read = testing::get(server->port, "/autostart");
            EXPECT_EQ(read.status, 200u);
            EXPECT_EQ(read.body, R"({"available":true,"enabled":false})");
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
