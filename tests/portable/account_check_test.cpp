// The account check's decision once the check is enforced: the own account is served, and
// every other owner is refused, also one the system cannot name.
#include <gtest/gtest.h>

#include "account_check.hpp"
#include "support/frontend_fixture.hpp"
#include "support/log_capture.hpp"

namespace corvane {
namespace {

using platform::account_relation;
using platform::socket_owner;

socket_owner owned_by(account_relation relation, std::string account) {
    return {.relation = relation,
            .account = std::move(account),
            .pid = std::nullopt,
            .program = {},
            .create_time = std::nullopt,
            .runs_this_program = false};
}

TEST(account_check, serves_only_the_own_account_and_refuses_an_undetermined_owner) {
    const struct {
        const char* what;
        platform::result<socket_owner> owner;
        bool served;
        const char* warning;  // what the refusal's record says about the client
    } cases[] = {
        {"the own account", owned_by(account_relation::own, ""), true, nullptr},
        {"another account", owned_by(account_relation::other, "checked (uid 9003)"), false,
         "Refused a client of the account checked (uid 9003)"},
        // Windows names an owner as process 0 when it cannot say whose the socket is.
        {"an owner the table names no account for", owned_by(account_relation::unknown, ""), false,
         "Refused a client of the account unknown"},
        {"a client gone from the table",
         platform::fail(platform::failure_kind::gone, 9001, "no such socket"), false,
         "Refused a client whose account cannot be determined (no such socket)"},
        {"an unreadable table",
         platform::fail(platform::failure_kind::other, 9002, "table unreadable"), false,
         "Refused a client whose account cannot be determined (table unreadable)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const testing::log_capture log;
        const auto refusal = account_check::refusal_for_owner(c.owner);
        if (c.served) {
            EXPECT_FALSE(refusal.has_value());
            EXPECT_EQ(log.file_text(), "");
            continue;
        }
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->status, 403u);
        EXPECT_EQ(http::body_of(*refusal),
                  R"({"ok":false,"error":"This Corvane belongs to another account"})");
        // One record per refused client, not per connection.
        account_check::refusal_for_owner(c.owner);
        EXPECT_EQ(testing::count_of(log.file_text(), c.warning), 1u);
    }
}

}  // namespace
}  // namespace corvane
