// Start-up of the in-process server, the base every HTTP test stands on.
#include <gtest/gtest.h>

#include "support/test_server.hpp"

namespace corvane {
namespace {

TEST(test_server, answers_unknown_path_with_404) {
    config cfg;
    auto server = testing::start_server(cfg);
    const auto reply = testing::get(server->port, "/nope");
    EXPECT_EQ(reply.status, 404u);
    EXPECT_EQ(reply.body, R"({"ok":false,"error":"Not Found"})");
}

}  // namespace
}  // namespace corvane
