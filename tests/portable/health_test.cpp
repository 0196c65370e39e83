// The health probe: its shape, its 0.1 s measurement, and calls that run side by side.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <vector>

#include "support/frontend_fixture.hpp"
#include "support/test_server.hpp"

namespace corvane {
namespace {

using clock_type = std::chrono::steady_clock;

TEST(health, answers_the_ok_envelope_with_two_floats_and_the_version) {
    const config cfg = testing::frontend_fixture();
    auto server = testing::start_server(cfg);
    const auto started = clock_type::now();
    const auto reply = testing::get(server->port, "/health");
    EXPECT_GE(clock_type::now() - started, std::chrono::milliseconds(100));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.headers.at("content-type"), "application/json");
    const auto body = nlohmann::json::parse(reply.body);
    EXPECT_EQ(body.size(), 4u);
    EXPECT_EQ(body["ok"], true);
    EXPECT_EQ(body["version"], "v1.0.0 EARLY ACCESS");
    for (const char* key : {"cpu", "mem"}) {
        ASSERT_TRUE(body[key].is_number_float()) << key;
        EXPECT_GE(body[key].get<double>(), 0.0);
        EXPECT_LE(body[key].get<double>(), 100.0);
    }
    // In the text itself, in this order, and each figure a float literal: a fraction or an
    // exponent, never a bare integer, so a typed client reads a float even when it is whole.
    const std::string figure = R"((-?[0-9]+\.[0-9]+([eE][-+]?[0-9]+)?|-?[0-9]+[eE][-+]?[0-9]+))";
    EXPECT_TRUE(std::regex_match(
        reply.body, std::regex(R"(\{"ok":true,"cpu":)" + figure + R"(,"mem":)" + figure +
                               R"(,"version":"v1\.0\.0 EARLY ACCESS"\})")))
        << reply.body;
}

TEST(health, sixteen_calls_at_once_each_wait_their_own_interval_side_by_side) {
    const config cfg = testing::frontend_fixture();
    auto server = testing::start_server(cfg);
    const auto started = clock_type::now();
    std::vector<std::future<clock_type::duration>> calls;
    for (int i = 0; i < 16; ++i) {
        calls.push_back(std::async(std::launch::async, [&] {
            const auto begun = clock_type::now();
            EXPECT_EQ(testing::get(server->port, "/health").status, 200u);
            return clock_type::now() - begun;
        }));
    }
    for (auto& call : calls) EXPECT_GE(call.get(), std::chrono::milliseconds(100));
    // Served one after another they would need 1.6 s at the very least.
    EXPECT_LT(clock_type::now() - started, std::chrono::milliseconds(1600));
}

}  // namespace
}  // namespace corvane
