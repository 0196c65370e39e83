// Termination on Windows, through one handle and through POST /terminate, with children of
// ours as the only victims.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "paths.hpp"
#include "platform/processes.hpp"
#include "safety/termination.hpp"
#include "support/test_paths.hpp"
#include "windows/spawn.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using platform::failure_kind;
using platform::process_facts;

DWORD exit_code_of(HANDLE process) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

TEST(windows_terminate_if, reads_the_facts_from_its_handle_and_ends_the_process_once) {
    const auto child = testing::start_child();
    std::optional<process_facts> seen;
    int asked = 0;
    const auto sent = platform::terminate_if(child.pid, [&](const process_facts& facts) {
        seen = facts;
        ++asked;
        return true;
    });
    ASSERT_TRUE(sent.has_value()) << sent.error().detail;
    EXPECT_TRUE(*sent);
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(testing::ends_within(child.process.get(), 10s));
    EXPECT_EQ(exit_code_of(child.process.get()), 1u);

    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->name, "test_child.exe");
    EXPECT_EQ(seen->create_time, testing::start_time_of(child.process.get()));
    EXPECT_TRUE(seen->same_instance);
    EXPECT_EQ(testing::lowered(seen->executable),
              testing::lowered(utf8_path(testing::child_program())));
    EXPECT_FALSE(seen->marked_critical);
}

// An exited process is gone both while a handle of ours keeps its object alive and after the
// last handle closed; an id outside the DWORD range never reaches the system.
TEST(windows_terminate_if, ended_processes_are_gone_and_impossible_ids_fail_as_other) {
    auto child = testing::start_child();
    const auto pid = child.pid;
    TerminateProcess(child.process.get(), 0);
    ASSERT_TRUE(testing::ends_within(child.process.get(), 10s));
    const auto approve_all = [](const process_facts&) { return true; };

    const auto held = platform::terminate_if(pid, approve_all);
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error().kind, failure_kind::gone);

    child.process.reset();
    const auto closed = platform::terminate_if(pid, approve_all);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().kind, failure_kind::gone);

    for (const platform::pid_type impossible : {-1LL, 0LL, 0x100000000LL}) {
        bool asked = false;
        const auto refused =
            platform::terminate_if(impossible, [&](const process_facts&) { return asked = true; });
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, failure_kind::other) << impossible;
        EXPECT_FALSE(asked);
    }
}

struct request_case {
    const char* what;
    const wchar_t* program_name;  // the copy of test_child.exe that is the victim
    double start_offset;          // added to the true start time in the request
    bool ended_before;            // the victim has exited (our handle still open)
    bool query_only;              // others may query it but not end it
    unsigned status;
    const char* answer;
    bool ends;
};

TEST(windows_terminate_route, answers_each_request_on_a_real_child) {
    const request_case cases[] = {
        {"matching identity", L"victim.exe", 0.0, false, false, 200,
         R"({"success":true,"message":"Termination requested"})", true},
        {"start time off", L"victim.exe", 0.02, false, false, 409,
         R"({"success":false,"error":"Process changed; refresh and review it again"})", false},
        {"named csrss.exe", L"csrss.exe", 0.0, false, false, 403,
         R"({"success":false,"error":"Blocked: critical Windows process"})", false},
        {"ended", L"victim.exe", 0.0, true, false, 404,
         R"({"success":false,"error":"Process no longer exists"})", false},
        // A process we may look at but not end still gets the answer its facts call for; only
        // one that passes every check meets the denial, and is left as it was.
        {"query only, start time off", L"victim.exe", 0.02, false, true, 409,
         R"({"success":false,"error":"Process changed; refresh and review it again"})", false},
        {"query only, named csrss.exe", L"csrss.exe", 0.0, false, true, 403,
         R"({"success":false,"error":"Blocked: critical Windows process"})", false},
        {"query only, matching identity", L"victim.exe", 0.0, false, true, 403,
         R"({"success":false,"error":"Access denied. Corvane did not change the process."})",
         false},
    };
    const auto folder = testing::fresh_temp_dir("victims");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto child = testing::start_child_copy(folder / c.what, c.program_name);
        const double started = testing::start_time_of(child.process.get());
        if (c.query_only) testing::allow_only_queries(child.process.get());
        if (c.ended_before) {
            TerminateProcess(child.process.get(), 0);
            ASSERT_TRUE(testing::ends_within(child.process.get(), 10s));
        }
        const std::string body = nlohmann::json{
            {"pid", child.pid},
            {"name", utf8_path(c.program_name)},
            {"create_time", started + c.start_offset},
            {"confirmed", true}}.dump();
        const auto answer =
            safety::terminate({.verb = http::method::post, .path = "/terminate", .body = body});
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(nlohmann::json::parse(answer.body), nlohmann::json::parse(c.answer));
        if (c.ended_before) continue;
        EXPECT_EQ(testing::ends_within(child.process.get(), c.ends ? 10s : 300ms), c.ends);
        if (c.ends) {
            EXPECT_EQ(exit_code_of(child.process.get()), 1u);
        }
    }
}

}  // namespace
}  // namespace corvane
