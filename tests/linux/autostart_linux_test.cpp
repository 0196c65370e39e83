// Linux has no Start with Windows: the page learns so, and a switch is refused.
#include <gtest/gtest.h>

#include "support/frontend_fixture.hpp"
#include "support/test_server.hpp"

namespace corvane {
namespace {

TEST(autostart_route, is_not_available_on_linux) {
    auto server = testing::start_server(testing::frontend_fixture());
    const auto state = testing::get(server->port, "/autostart");
    EXPECT_EQ(state.status, 200u);
    EXPECT_EQ(state.body, R"({"available":false,"enabled":false,"approved":true,"note":""})");
    for (const char* body : {R"({"enabled":true})", R"({"enabled":false})"}) {
        const auto reply = testing::post(server->port, "/autostart", body);
        EXPECT_EQ(reply.status, 409u);
        EXPECT_EQ(reply.body,
                  R"({"success":false,"error":"Start with Windows is only available on Windows"})");
    }
}

}  // namespace
}  // namespace corvane
