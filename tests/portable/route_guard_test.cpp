// Every route of the service's own table, the page and its files included, is behind the whole
// guard: a route added or special-cased later cannot slip past it unnoticed.
#include <gtest/gtest.h>

#include "server.hpp"
#include "support/frontend_fixture.hpp"
#include "support/test_server.hpp"

namespace corvane {
namespace {

constexpr const char* MISDIRECTED = R"({"ok":false,"error":"Misdirected Request"})";
constexpr const char* FORBIDDEN = R"({"ok":false,"error":"Forbidden"})";

struct refusal {
    std::vector<std::string> headers;  // "@" stands for the bound port
    unsigned status;
    const char* body;
    const char* absolute = nullptr;  // an absolute-form authority to put before the path
};

std::string request_for(const http::route& route, const std::vector<std::string>& headers,
                        const char* absolute, unsigned short port) {
    // A prefix route is asked for a file the fixture has, so only the guard can refuse it.
    const std::string path = route.prefix ? route.path + "app.css" : route.path;
    const std::string target = absolute ? testing::with_port(absolute, port) + path : path;
    std::string raw =
        (route.verb == http::method::post ? "POST " : "GET ") + target + " HTTP/1.1\r\n";
    for (const auto& h : headers) raw += testing::with_port(h, port) + "\r\n";
    raw += "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
    return raw;
}

TEST(route_guard, every_route_refuses_a_foreign_host_origin_site_and_destination) {
    const config cfg = testing::frontend_fixture();
    auto server = testing::start_server(cfg);
    const refusal refusals[] = {
        {{"Host: evil.test:@"}, 421, MISDIRECTED},
        {{"Host: 127.0.0.1:@", "Host: evil.test:@"}, 421, MISDIRECTED},
        {{"Host: 127.0.0.1:@"}, 421, MISDIRECTED, "http://evil.test:@"},
        {{"Host: 127.0.0.1:@", "Origin: http://evil.test"}, 403, FORBIDDEN},
        {{"Host: 127.0.0.1:@", "Origin: null"}, 403, FORBIDDEN},
        {{"Host: 127.0.0.1:@", "Sec-Fetch-Site: cross-site"}, 403, FORBIDDEN},
        {{"Host: 127.0.0.1:@", "Sec-Fetch-Site: same-site"}, 403, FORBIDDEN},
        {{"Host: 127.0.0.1:@", "Sec-Fetch-Dest: object"}, 403, FORBIDDEN},
        {{"Host: 127.0.0.1:@", "Sec-Fetch-Dest: iframe"}, 403, FORBIDDEN},
    };
    for (const http::route& route : server::routes(cfg)) {
        SCOPED_TRACE(route.path);
        // What the page itself sends gets past the guard: the handler answers, in its own words.
        const std::string dest = route.path == "/" ? "document" : route.prefix ? "style" : "empty";
        const auto own = testing::send_raw(
            server->port, request_for(route,
                                      {"Host: 127.0.0.1:@", "Origin: http://127.0.0.1:@",
                                       "Sec-Fetch-Site: same-origin", "Sec-Fetch-Dest: " + dest},
                                      nullptr, server->port));
        EXPECT_NE(own.status, 421u) << own.body;
        EXPECT_NE(own.body, FORBIDDEN);
        for (const refusal& r : refusals) {
            const std::string raw = request_for(route, r.headers, r.absolute, server->port);
            SCOPED_TRACE(raw);
            const auto reply = testing::send_raw(server->port, raw);
            EXPECT_EQ(reply.status, r.status);
            EXPECT_EQ(reply.body.substr(0, 200), r.body);
        }
    }
}

}  // namespace
}  // namespace corvane
