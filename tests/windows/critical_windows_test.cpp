// The system's critical flag through fake queries on a real child: a system without the flag,
// one that answers, and one whose query fails, which must stop the termination before it.
#include <gtest/gtest.h>

#include "platform/terminate_windows.hpp"
#include "windows/spawn.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using platform::failure_kind;
using namespace platform::win32;

constexpr NTSTATUS STATUS_INVALID_INFO_CLASS_CODE = static_cast<NTSTATUS>(0xC0000003L);
constexpr NTSTATUS STATUS_UNSUCCESSFUL_CODE = static_cast<NTSTATUS>(0xC0000001L);

BOOL WINAPI says_critical(HANDLE, PBOOL critical) {
    *critical = TRUE;
    return TRUE;
}
BOOL WINAPI says_not_critical(HANDLE, PBOOL critical) {
    *critical = FALSE;
    return TRUE;
}
BOOL WINAPI cannot_say(HANDLE, PBOOL) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
}
NTSTATUS class_unknown(HANDLE, ULONG*) {
    return STATUS_INVALID_INFO_CLASS_CODE;
}
NTSTATUS flag_set(HANDLE, ULONG* flag) {
    *flag = 1;
    return 0;
}
NTSTATUS flag_clear(HANDLE, ULONG* flag) {
    *flag = 0;
    return 0;
}
NTSTATUS class_fails(HANDLE, ULONG*) {
    return STATUS_UNSUCCESSFUL_CODE;
}

struct critical_case {
    const char* what;
    critical_queries queries;
    std::optional<bool> critical;  // none: the check fails
};

const critical_case CASES[] = {
    {"no export, class unknown: no flag on this system", {nullptr, &class_unknown}, false},
    {"no export, class says set", {nullptr, &flag_set}, true},
    {"no export, class says clear", {nullptr, &flag_clear}, false},
    {"no export, class fails", {nullptr, &class_fails}, std::nullopt},
    {"export says critical", {&says_critical, &class_unknown}, true},
    {"export says not critical, whatever the class", {&says_not_critical, &flag_set}, false},
    {"export fails", {&cannot_say, &flag_clear}, std::nullopt},
};

TEST(windows_critical, each_answer_of_the_queries_and_a_failing_query_fails_closed) {
    const auto child = testing::start_child();
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.what);
        const auto critical = marked_critical(child.process.get(), c.queries);
        if (c.critical) {
            ASSERT_TRUE(critical.has_value()) << critical.error().detail;
            EXPECT_EQ(*critical, *c.critical);
            continue;
        }
        ASSERT_FALSE(critical.has_value());
        EXPECT_EQ(critical.error().kind, failure_kind::other);
    }
}

// A query failing on a process that has exited speaks of the exit.
TEST(windows_critical, a_failing_query_on_an_exited_process_is_gone) {
    const auto child = testing::start_child();
    TerminateProcess(child.process.get(), 0);
    ASSERT_TRUE(testing::ends_within(child.process.get(), 10s));
    const auto critical = marked_critical(child.process.get(), {nullptr, &class_fails});
    ASSERT_FALSE(critical.has_value());
    EXPECT_EQ(critical.error().kind, failure_kind::gone);
}

// Where the flag cannot be read nothing is checked or sent: the termination fails as a failure
// of ours, which the route answers 500 and logs, and the process runs on.
TEST(windows_critical, termination_sends_nothing_when_the_flag_cannot_be_read) {
    const auto child = testing::start_child();
    for (const auto& c : CASES) {
        if (c.critical) continue;
        SCOPED_TRACE(c.what);
        bool asked = false;
        const auto sent = terminate_checked(
            child.pid, [&](const platform::process_facts&) { return asked = true; }, c.queries);
        ASSERT_FALSE(sent.has_value());
        EXPECT_EQ(sent.error().kind, failure_kind::other);
        EXPECT_FALSE(asked);
    }
    EXPECT_FALSE(testing::ends_within(child.process.get(), 300ms));
}

}  // namespace
}  // namespace corvane
