// Who may talk to the service: by Host, Origin and the browser's fetch metadata.
#include <gtest/gtest.h>

#include "support/frontend_fixture.hpp"
#include "support/test_server.hpp"

namespace corvane {
namespace {

struct guard_case {
    const char* method;
    std::vector<std::string> headers;  // "@" stands for the bound port
    unsigned status;
    const char* target = "/health";  // "@" stands for the bound port here too
};

TEST(guard, checks_host_origin_and_fetch_metadata) {
    const config cfg = testing::frontend_fixture();
    auto server = testing::start_server(cfg);
    // POST /health answers 405 once past the guard, so the guard's own answers stand out.
    const guard_case cases[] = {
        {"GET", {"Host: 127.0.0.1:@"}, 200},
        {"GET", {"Host: localhost:@"}, 200},
        {"GET", {"Host: LocalHost:@"}, 200},
        {"GET", {}, 421},
        {"GET", {"Host: 127.0.0.1:@", "Host: 127.0.0.1:@"}, 421},
        {"GET", {"Host: evil.test:@"}, 421},
        {"GET", {"Host: 127.0.0.1"}, 421},
        {"GET", {"Host: localhost"}, 421},
        {"GET", {"Host: 127.0.0.1:1"}, 421},
        {"GET", {"Host: localhost.evil.test:@"}, 421},
        {"GET", {"Host: 127.0.0.1:@.evil.test"}, 421},
        {"GET", {"Host: sub.localhost:@"}, 421},
        {"GET", {"Host: [::1]:@"}, 421},
        // Another site's page, whatever it asks for: a foreign Origin or a site of its own.
        {"GET", {"Host: 127.0.0.1:@", "Origin: http://evil.test"}, 403},
        {"GET", {"Host: 127.0.0.1:@", "Origin: null"}, 403},
        {"GET", {"Host: 127.0.0.1:@", "Origin: http://localhost:@"}, 200},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Site: cross-site"}, 403},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Site: Same-Site"}, 403},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Site: same-origin"}, 200},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Site: none"}, 200},
        // A header sent twice, or once with a list, which stands for the same: one request
        // that gives two answers is refused whichever of them a check would read.
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Site: none", "Sec-Fetch-Site: cross-site"}, 403},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Site: cross-site, same-origin"}, 403},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Site: same-origin,same-origin"}, 403},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Dest: document, document"}, 403, "/"},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Mode: cors"}, 200},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Mode: cors", "Sec-Fetch-Mode: no-cors"}, 403},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Mode: no-cors, cors"}, 403},
        {"GET",
         {"Host: 127.0.0.1:@", "Sec-Fetch-Site: cross-site, same-origin"},
         403,
         "/processes"},
        // A JSON route loaded as a document, an image, a script or a frame is another page
        // probing it (load and error events tell a 200 from a 404); the page's own fetch()
        // calls say "empty", and the page and its files load as what they are.
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Dest: empty"}, 200},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Dest: EMPTY"}, 200},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Dest: object"}, 403},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Dest: image"}, 403},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Dest: document"}, 403},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Dest: "}, 403},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Dest: empty", "Sec-Fetch-Dest: iframe"}, 403},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Dest: document"}, 200, "/"},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Dest: style"}, 200, "/assets/app.css"},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Dest: image"}, 200, "/assets/app.css"},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Dest: iframe"}, 403, "/"},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Dest: Embed"}, 403, "/assets/app.css"},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Dest: fencedframe"}, 403, "/"},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Dest: script"}, 403, "/nope"},
        {"GET", {"Host: 127.0.0.1:@", "Sec-Fetch-Dest: empty"}, 404, "/nope"},
        {"POST", {"Host: 127.0.0.1:@"}, 405},
        {"POST", {"Host: 127.0.0.1:@", "Origin: http://127.0.0.1:@"}, 405},
        {"POST", {"Host: 127.0.0.1:@", "Origin: http://localhost:@"}, 405},
        {"POST", {"Host: 127.0.0.1:@", "Origin: http://evil.test"}, 403},
        {"POST", {"Host: 127.0.0.1:@", "Origin: null"}, 403},
        {"POST", {"Host: 127.0.0.1:@", "Origin: https://127.0.0.1:@"}, 403},
        {"POST", {"Host: 127.0.0.1:@", "Origin: http://127.0.0.1:1"}, 403},
        {"POST", {"Host: 127.0.0.1:@", "Origin: http://127.0.0.1:@.evil.test"}, 403},
        {"POST",
         {"Host: 127.0.0.1:@", "Origin: http://127.0.0.1:@", "Origin: http://evil.test"},
         403},
        {"POST", {"Host: 127.0.0.1:@", "Sec-Fetch-Site: same-origin"}, 405},
        {"POST", {"Host: 127.0.0.1:@", "Sec-Fetch-Site: none"}, 405},
        {"POST", {"Host: 127.0.0.1:@", "Sec-Fetch-Site: same-site"}, 403},
        {"POST", {"Host: 127.0.0.1:@", "Sec-Fetch-Site: cross-site"}, 403},
        {"POST", {"Host: evil.test:@", "Origin: http://evil.test"}, 421},
        // An absolute-form target names the service a second time, held to the same names.
        {"GET", {"Host: 127.0.0.1:@"}, 200, "http://127.0.0.1:@/health"},
        {"GET", {"Host: 127.0.0.1:@"}, 200, "HTTP://LocalHost:@/health?x=1"},
        {"GET", {"Host: 127.0.0.1:@"}, 200, "http://127.0.0.1:@"},
        {"POST", {"Host: localhost:@"}, 405, "http://localhost:@/health"},
        {"GET", {"Host: 127.0.0.1:@"}, 421, "http://evil.test:@/health"},
        {"GET", {"Host: 127.0.0.1:@"}, 421, "http://127.0.0.1:1/health"},
        {"GET", {"Host: 127.0.0.1:@"}, 421, "https://127.0.0.1:@/health"},
        {"GET", {"Host: 127.0.0.1:@"}, 421, "http://me@127.0.0.1:@/health"},
        {"GET", {"Host: 127.0.0.1:@"}, 421, "http://127.0.0.1:@.evil.test/health"},
        {"GET", {"Host: evil.test:@"}, 421, "http://127.0.0.1:@/health"},
    };
    for (const auto& c : cases) {
        std::string raw = std::string(c.method) + " " + testing::with_port(c.target, server->port) +
                          " HTTP/1.1\r\n";
        for (const auto& h : c.headers) raw += testing::with_port(h, server->port) + "\r\n";
        raw += "Content-Length: 0\r\nConnection: close\r\n\r\n";
        SCOPED_TRACE(raw);
        auto reply = testing::send_raw(server->port, raw);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 421) {
            EXPECT_EQ(reply.body, R"({"ok":false,"error":"Misdirected Request"})");
        }
        if (c.status == 403) {
            EXPECT_EQ(reply.body, R"({"ok":false,"error":"Forbidden"})");
        }
        EXPECT_FALSE(reply.headers.contains("access-control-allow-origin"));
    }
}

}  // namespace
}  // namespace corvane
