// Oversized and slow requests get refused without holding up anyone else.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <thread>

#include "support/frontend_fixture.hpp"
#include "support/test_server.hpp"

namespace corvane {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string head_for(unsigned short port, const std::string& target, const std::string& extra) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
           extra + "Connection: close\r\n\r\n";
}

tcp::socket connected(asio::io_context& io, unsigned short port) {
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    return socket;
}

// Sends `raw` on a new connection and reads until the server closes it.
std::string exchange(unsigned short port, const std::string& raw) {
    asio::io_context io;
    tcp::socket socket = connected(io, port);
    asio::write(socket, asio::buffer(raw));
    std::string data;
    char chunk[4096];
    boost::system::error_code ec;
    while (!ec) data.append(chunk, socket.read_some(asio::buffer(chunk), ec));
    return data;
}

using testing::count_of;

TEST(limits, refuse_oversized_heads_targets_and_bodies) {
    const config cfg = testing::frontend_fixture();
    auto server = testing::start_server(cfg);
    const auto port = server->port;
    const std::string big_body(17 * 1024, 'x');
    std::string chunked;
    for (int i = 0; i < 20; ++i) chunked += "400\r\n" + std::string(1024, 'y') + "\r\n";
    chunked += "0\r\n\r\n";

    struct limit_case {
        const char* what;
        std::string raw;
        unsigned status;
    };
    const limit_case cases[] = {
        {"head over 16 KiB",
         head_for(port, "/terminate", "X-Pad: " + std::string(17 * 1024, 'h') + "\r\n"), 431},
        {"target over 8 KiB", head_for(port, "/terminate?" + std::string(9 * 1024, 't'), ""), 414},
        {"body over 16 KiB",
         head_for(port, "/terminate",
                  "Content-Length: " + std::to_string(big_body.size()) + "\r\n") +
             big_body,
         413},
        {"chunked body over 16 KiB",
         head_for(port, "/terminate", "Transfer-Encoding: chunked\r\n") + chunked, 413},
        {"malformed request line", "GARBAGE\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = testing::send_raw(port, c.raw);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.headers.count("content-type"), 1u);
    }
    // A body just under the limit is read and reaches the handler.
    const std::string fits(16 * 1024 - 16, ' ');
    EXPECT_EQ(testing::post(port, "/health", fits).status, 405u);
}

TEST(limits, a_stalled_client_is_cut_off_and_never_blocks_others) {
    const config cfg = testing::frontend_fixture();
    http::limits limit;
    limit.head_timeout = std::chrono::milliseconds(300);
    limit.idle_timeout = std::chrono::milliseconds(300);
    auto server = testing::start_server(cfg, limit);

    asio::io_context io;
    tcp::socket stalled(io);
    stalled.connect({asio::ip::make_address("127.0.0.1"), server->port});
    asio::write(stalled, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: 127.0")));
    EXPECT_EQ(testing::get(server->port, "/assets/app.css").status, 200u);

    // Past the head deadline the server drops the half-sent request.
    char byte = 0;
    boost::system::error_code ec;
    stalled.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
}

TEST(limits, connections_beyond_the_cap_are_refused_not_queued) {
    const config cfg = testing::frontend_fixture();
    http::limits limit;
    limit.max_connections = 2;
    auto server = testing::start_server(cfg, limit);
    asio::io_context io;
    std::vector<tcp::socket> held;
    for (int i = 0; i < 2; ++i) {
        held.emplace_back(io).connect({asio::ip::make_address("127.0.0.1"), server->port});
    }
    // Give the accept loop a moment to admit both before the third arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(testing::get(server->port, "/").closed_without_answer);
    held.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(testing::get(server->port, "/").status, 200u);
}

// Clients that dribble their heads in a byte a second hold connections but no thread, so the
// page's own requests still get through with the service's limits as they ship.
TEST(limits, two_hundred_slow_clients_do_not_keep_a_request_out) {
    const config cfg = testing::frontend_fixture();
    auto server = testing::start_server(cfg);
    asio::io_context io;
    std::vector<tcp::socket> slow;
    const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1";
    for (int i = 0; i < 200; ++i) {
        slow.emplace_back(io).connect({asio::ip::make_address("127.0.0.1"), server->port});
    }
    for (std::size_t sent = 0; sent < 3; ++sent) {
        for (auto& client : slow) asio::write(client, asio::buffer(head.substr(sent, 1)));
        const auto asked = std::chrono::steady_clock::now();
        const auto reply = testing::get(server->port, "/assets/app.css");
        const auto took = std::chrono::steady_clock::now() - asked;
        EXPECT_EQ(reply.status, 200u);
        std::this_thread::sleep_for(std::chrono::seconds(1) - took);
    }
}

TEST(limits, keep_alive_serves_several_requests_then_idles_out) {
    const config cfg = testing::frontend_fixture();
    http::limits limit;
    limit.idle_timeout = std::chrono::milliseconds(300);
    auto server = testing::start_server(cfg, limit);
    const std::string one =
        "GET /assets/app.css HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port) +
        "\r\n\r\n";
    asio::io_context io;
    tcp::socket socket = connected(io, server->port);
    asio::write(socket, asio::buffer(one + one));
    std::string data;
    char chunk[4096];
    boost::system::error_code ec;
    const auto started = std::chrono::steady_clock::now();
    while (!ec) data.append(chunk, socket.read_some(asio::buffer(chunk), ec));
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_EQ(count_of(data, "HTTP/1.1 200"), 2u);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
}

// Two requests in one write: the first one's framing decides whether the second is served.
// A close on any Connection line ends the connection after the first answer; a transfer coding
// other than chunked alone is refused, since the body would otherwise run as the second request.
TEST(limits, the_first_request_decides_whether_a_second_follows_on_the_connection) {
    const config cfg = testing::frontend_fixture();
    auto server = testing::start_server(cfg);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port) + "\r\n";
    const std::string second =
        "GET /assets/app.css HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    struct framing_case {
        std::string head;  // the first request's method and target, and its fields
        std::vector<std::string> statuses;
    };
    const framing_case cases[] = {
        {"GET /assets/app.css HTTP/1.1\r\n", {"200", "200"}},
        {"GET /assets/app.css HTTP/1.1\r\nConnection: close\r\n", {"200"}},
        {"GET /assets/app.css HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close\r\n",
         {"200"}},
        {"GET /assets/app.css HTTP/1.1\r\nConnection: foo\r\nConnection: Close\r\n", {"200"}},
        {"GET /assets/app.css HTTP/1.0\r\nConnection: keep-alive\r\n", {"200", "200"}},
        {"GET /assets/app.css HTTP/1.0\r\nConnection: keep-alive\r\nConnection: close\r\n",
         {"200"}},
        {"POST /health HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", {"405", "200"}},
        {"POST /health HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n", {"405", "200"}},
        {"POST /health HTTP/1.1\r\nTransfer-Encoding: gzip\r\n", {"400"}},
        {"POST /health HTTP/1.1\r\nTransfer-Encoding: identity\r\n", {"400"}},
        {"POST /health HTTP/1.1\r\nTransfer-Encoding: chunked, identity\r\n", {"400"}},
        {"POST /health HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n", {"400"}},
        {"POST /health HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
         {"400"}},
    };
    for (const framing_case& c : cases) {
        SCOPED_TRACE(c.head);
        // A chunked body that ends at once leaves the second request whole behind it.
        const bool chunked = c.statuses.size() == 2 && c.head.starts_with("POST");
        const std::string raw = c.head + host + "\r\n" + (chunked ? "0\r\n\r\n" : "") + second;
        const std::string data = exchange(server->port, raw);
        std::vector<std::string> statuses;
        for (auto at = data.find("HTTP/1.1 "); at != std::string::npos;
             at = data.find("HTTP/1.1 ", at + 1)) {
            statuses.push_back(data.substr(at + 9, 3));
        }
        EXPECT_EQ(statuses, c.statuses) << data;
    }
}

// An HTTP/1.0 request is answered in HTTP/1.1, as the fuzz_http program expects (it found the
// version echoed); Beast refuses every version but those two.
TEST(limits, every_answer_is_http_1_1_whatever_version_the_request_names) {
    const config cfg = testing::frontend_fixture();
    auto server = testing::start_server(cfg);
    struct version_case {
        const char* version;
        const char* status_line;
    };
    const version_case cases[] = {
        {"HTTP/1.0", "HTTP/1.1 200 OK\r\n"},          {"HTTP/1.1", "HTTP/1.1 200 OK\r\n"},
        {"HTTP/1.9", "HTTP/1.1 400 Bad Request\r\n"}, {"HTTP/2.0", "HTTP/1.1 400 Bad Request\r\n"},
        {"HTTP/0.9", "HTTP/1.1 400 Bad Request\r\n"},
    };
    for (const version_case& c : cases) {
        SCOPED_TRACE(c.version);
        const std::string raw = std::string("GET /assets/app.css ") + c.version +
                                "\r\nHost: 127.0.0.1:" + std::to_string(server->port) +
                                "\r\nConnection: close\r\n\r\n";
        const std::string data = exchange(server->port, raw);
        EXPECT_TRUE(data.starts_with(c.status_line)) << data;
    }
}

// An HTTP/1.0 client that asks to keep its connection is told in so many words, or it would
// wait for a close that only the idle deadline brings.
TEST(limits, an_http_1_0_client_is_told_its_connection_stays_open) {
    const config cfg = testing::frontend_fixture();
    auto server = testing::start_server(cfg);
    const std::string one =
        "GET /assets/app.css HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server->port) +
        "\r\nConnection: keep-alive\r\n\r\n";
    asio::io_context io;
    tcp::socket socket = connected(io, server->port);
    std::string data;
    char chunk[4096];
    // The second request goes out on the same connection only after the first answer is in.
    for (std::size_t round = 1; round <= 2; ++round) {
        asio::write(socket, asio::buffer(one));
        while (count_of(data, "body{}") < round)
            data.append(chunk, socket.read_some(asio::buffer(chunk)));
    }
    EXPECT_NE(data.find("Connection: keep-alive\r\n"), std::string::npos) << data;
}

}  // namespace
}  // namespace corvane
