// The route table and the shape of every HTTP-level error, through a real socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "http/router.hpp"
#include "platform/processes.hpp"
#include "server.hpp"
#include "support/frontend_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"

namespace corvane {
namespace {

struct route_case {
    const char* method;
    const char* target;
    unsigned status;
    const char* body;  // exact body, or nullptr when only the status matters
    const char* allow = nullptr;
};

TEST(routes, answer_each_method_and_path_as_the_table_says) {
    const config cfg = testing::frontend_fixture();
    auto server = testing::start_server(cfg);
    const route_case cases[] = {
        {"GET", "/", 200, "<!doctype html><title>page</title>"},
        {"GET", "/?x=1", 200, "<!doctype html><title>page</title>"},
        {"GET", "/assets/app.css", 200, "body{}"},
        {"GET", "/assets/js/deep/mod.js", 200, "export {};"},
        {"GET", "/nope", 404, R"({"ok":false,"error":"Not Found"})"},
        {"GET", "/index.html", 404, R"({"ok":false,"error":"Not Found"})"},
        {"GET", "/assets/", 404, R"({"ok":false,"error":"Not Found"})"},
        {"GET", "/assets/missing.css", 404, R"({"ok":false,"error":"Not Found"})"},
        {"GET", "/healthz", 404, R"({"ok":false,"error":"Not Found"})"},
        {"POST", "/health", 405, R"({"ok":false,"error":"Method Not Allowed"})", "GET"},
        {"GET", "/terminate", 405, R"({"ok":false,"error":"Method Not Allowed"})", "POST"},
        {"POST", "/assets/app.css", 405, nullptr, "GET"},
        {"OPTIONS", "/terminate", 405, nullptr, "POST"},
        {"HEAD", "/", 405, nullptr, "GET"},
        {"DELETE", "/processes", 405, nullptr, "GET"},
        {"GET", "/process-details?pid=abc&create_time=1", 400,
         R"({"ok":false,"error":"Invalid process query"})"},
        {"GET", "/process-details", 400, R"({"ok":false,"error":"Invalid process query"})"},
        {"GET", "/close", 405, R"({"ok":false,"error":"Method Not Allowed"})", "POST"},
        {"POST", "/about", 405, nullptr, "GET"},
        {"POST", "/process-facts", 405, nullptr, "GET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const std::string raw = std::string(c.method) + " " + c.target +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port) +
                                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        auto reply = testing::send_raw(server->port, raw);
        EXPECT_EQ(reply.status, c.status);
        if (c.body) {
            EXPECT_EQ(reply.body, c.body);
        }
        if (c.allow) {
            EXPECT_EQ(reply.headers["allow"], c.allow);
        }
        EXPECT_EQ(reply.headers["x-content-type-options"], "nosniff");
        EXPECT_FALSE(reply.headers.contains("access-control-allow-origin"));
        if (c.status != 200) {
            EXPECT_EQ(reply.headers["content-type"], "application/json");
            EXPECT_EQ(reply.headers["cache-control"], "no-store");
        }
    }
}

// The query reaches the handler whole: the details of this very process, by its listed start.
TEST(routes, process_details_get_their_query_through_the_listener) {
    const config cfg = testing::frontend_fixture();
    auto server = testing::start_server(cfg);
    const auto listing = nlohmann::json::parse(testing::get(server->port, "/processes").body);
    const auto own = std::ranges::find_if(
        listing, [](const auto& record) { return record.at("pid") == platform::current_pid(); });
    ASSERT_NE(own, listing.end());
    const std::string target = "/process-details?pid=" + std::to_string(platform::current_pid()) +
                               "&create_time=" + own->at("create_time").dump();
    const auto reply = testing::get(server->port, target);
    ASSERT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(nlohmann::json::parse(reply.body).at("pid"), platform::current_pid());
}

TEST(routes, page_carries_the_content_security_policy) {
    const config cfg = testing::frontend_fixture();
    auto server = testing::start_server(cfg);
    auto reply = testing::get(server->port, "/");
    EXPECT_EQ(reply.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_NE(reply.headers["content-security-policy"].find("frame-ancestors 'none'"),
              std::string::npos);
    EXPECT_NE(reply.headers["content-security-policy"].find("script-src 'self'"),
              std::string::npos);
    EXPECT_EQ(reply.headers["x-frame-options"], "DENY");
    EXPECT_EQ(reply.headers["referrer-policy"], "same-origin");
    EXPECT_EQ(testing::get(server->port, "/assets/js/deep/mod.js").headers["content-type"],
              "text/javascript; charset=utf-8");
}

TEST(routes, a_failing_handler_answers_500_and_logs_one_error) {
    testing::log_capture capture;
    const std::vector<http::route> table = {
        {http::method::get, "/boom", false,
         [](const http::request&) -> http::response { throw std::runtime_error("secret detail"); }},
    };
    const auto answer =
        http::dispatch(table, {.verb = http::method::get, .path = "/boom", .body = {}},
                       server::_handle_unexpected);
    EXPECT_EQ(answer.status, 500u);
    EXPECT_EQ(answer.body, R"({"ok":false,"error":"Internal server error"})");
    const std::string log = capture.file_text();
    EXPECT_NE(log.find(" ERROR Unhandled error: secret detail\n"), std::string::npos) << log;
    EXPECT_NE(log.find("std::runtime_error: secret detail"), std::string::npos) << log;
    EXPECT_EQ(log.find(" ERROR "), log.rfind(" ERROR "));
}

}  // namespace
}  // namespace corvane
