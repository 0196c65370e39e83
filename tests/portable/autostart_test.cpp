// POST /autostart takes nothing but {"enabled": true|false}, on every system, and like every
// POST refuses a request that another site sent.
#include <gtest/gtest.h>

#include "support/frontend_fixture.hpp"
#include "support/test_server.hpp"

namespace corvane {
namespace {

// One server on the fixture front end takes each row as a POST in turn, and the status is compared
// for every row. The first rows send no extra headers and fail on the body alone, repeated keys
// included even when both values agree. The last two send a well-formed body, so only the header
// beside it can account for their 403.
TEST(autostart_route, refuses_malformed_settings_and_foreign_senders) {
    auto server = testing::start_server(testing::frontend_fixture());
    const char* invalid = R"({"success":false,"error":"Invalid setting"})";
    const struct {
        const char* body;
        std::vector<std::string> headers;
        unsigned status;
    } cases[] = {
        {"", {}, 400},
        {"not json", {}, 400},
        {"[true]", {}, 400},
        {"{}", {}, 400},
        {R"({"enabled":"true"})", {}, 400},
        {R"({"enabled":1})", {}, 400},
        {R"({"enabled":null})", {}, 400},
        {R"({"enabled":true,"enabled":false})", {}, 400},
        {R"({"enabled":false,"enabled":false})", {}, 400},
        {R"({"enabled":true})", {"Origin: http://evil.test"}, 403},
        {R"({"enabled":true})", {"Sec-Fetch-Site: cross-site"}, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto reply = testing::post(server->port, "/autostart", c.body, c.headers);
        EXPECT_EQ(reply.status, c.status);
        // Only the 400 rows share this body; a 403 is checked by status alone.
        if (c.status == 400) {
            EXPECT_EQ(reply.body, invalid);
        }
    }
}

}  // namespace
}  // namespace corvane
