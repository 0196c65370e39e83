// The route table and the shape of every HTTP-level error, through a real socket.
#include <gtest/gtest.h>

#include <stdexcept>

#include "http/router.hpp"
#include "server.hpp"
#include "support/frontend_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"

namespace corvane {
namespace {

// Checks routing at two levels. The first two tests start an in-process server over the throw-away
// front-end folder and compare whole replies read through a socket. The last two skip the network:
// they hand a one-route table to http::dispatch, with server::_handle_unexpected to turn the
// thrown exception into an answer, and read the resulting records through log_capture.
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
    // The rows pair real routes with near misses. "/index.html" exists in the fixture folder but
    // is reached only as "/", "/healthz" shows that "/health" is not matched as a prefix, and
    // "/?x=1" that the query plays no part in the match. A known path with the wrong method gives
    // 405 and names the accepted method in Allow, while an unknown path gives 404.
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        // Content-Length: 0 tells the server that no body follows, also for POST, and Connection:
        // close asks it to end the connection after this one reply.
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
        // Pages and assets carry a content type of their own, so only the errors are held to JSON
        // and no-store. This includes the rows whose body is not compared, such as HEAD.
        if (c.status != 200) {
            EXPECT_EQ(reply.headers["content-type"], "application/json");
            EXPECT_EQ(reply.headers["cache-control"], "no-store");
        }
    }
}

TEST(routes, page_carries_the_content_security_policy) {
    const config cfg = testing::frontend_fixture();
    auto server = testing::start_server(cfg);
    auto reply = testing::get(server->port, "/");
    EXPECT_EQ(reply.headers["content-type"], "text/html; charset=utf-8");
    // Only two directives are searched for, so the rest of the policy can change without touching
    // this test.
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
    // Has to be built before the dispatch, since its constructor is what points the logger at the
    // temporary files.
    testing::log_capture capture;
    const std::vector<http::route> table = {
        {http::method::get, "/boom", false,
         [](const http::request&) -> http::response { throw std::runtime_error("secret detail"); }},
    };
    const auto answer =
        http::dispatch(table, {.verb = http::method::get, .path = "/boom", .body = {}},
                       server::_handle_unexpected);
    EXPECT_EQ(answer.status, 500u);
    // The exception's text must stay out of the answer: the client gets a fixed message, and
    // "secret detail" is expected in the log alone.
    EXPECT_EQ(answer.body, R"({"ok":false,"error":"Internal server error"})");
    const std::string log = capture.file_text();
    EXPECT_NE(log.find(" ERROR Unhandled error: secret detail\n"), std::string::npos) << log;
    EXPECT_NE(log.find("std::runtime_error: secret detail"), std::string::npos) << log;
    // First and last position are the same only if there is one record. Two missing matches would
    // also compare equal, but the search for the message above has already shown that a record
    // exists.
    EXPECT_EQ(log.find(" ERROR "), log.rfind(" ERROR "));
}

// The same failure on request after request is written once; another one is written again.
TEST(routes, a_repeated_failure_is_logged_once) {
    testing::log_capture capture;
    // Captures only the pointer, which stays valid because the callers pass string literals. Every
    // call builds a new route and a new table, so a repeat cannot be recognised by the route
    // object.
    const auto failing = [](const char* text) {
        return http::route{
            http::method::get, "/boom", false,
            [text](const http::request&) -> http::response { throw std::runtime_error(text); }};
    };
    const auto call = [](const http::route& route) {
        return http::dispatch({route}, {.verb = http::method::get, .path = "/boom", .body = {}},
                              server::_handle_unexpected);
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(call(failing("read /proc/meminfo: out of files")).status, 500u);
    EXPECT_EQ(call(failing("another failure")).status, 500u);
    const std::string log = capture.file_text();
    std::size_t records = 0;
    for (auto at = log.find(" ERROR "); at != std::string::npos; at = log.find(" ERROR ", at + 1)) {
        ++records;
    }
    // Four failures, two records: the three equal texts share one, and the differing fourth gets
    // its own. All four are still answered with 500.
    EXPECT_EQ(records, 2u) << log;
}

}  // namespace
}  // namespace corvane
