// A one-request client on Asio with its own byte count and one deadline over connect, write and
// every read; the answer is parsed from the bytes it holds, never from more.
#include "http/probe.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace corvane::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view REFUSAL =
    R"({"ok":false,"error":"This Corvane belongs to another account"})";

// One probe's state: the socket, its deadline, the bytes taken so far and the parser that has
// read them.
struct probe {
    asio::io_context io;
    tcp::socket socket{io};
    asio::steady_timer deadline{io};
    std::string request;
    std::vector<char> received;
    std::size_t filled = 0;
    std::size_t parsed = 0;
    bhttp::response_parser<bhttp::string_body> parser;
    bool failed = false;  // the bytes are no answer

    explicit probe(std::size_t byte_limit) : received(byte_limit) {
        parser.eager(true);
        parser.header_limit(static_cast<std::uint32_t>(byte_limit));
        parser.body_limit(byte_limit);
    }

    // Ends the probe: the deadline's handler closes the socket, which ends every wait.
    void finish() { deadline.cancel(); }

    void read_more() {
        if (filled == received.size()) return finish();
        socket.async_read_some(asio::buffer(received.data() + filled, received.size() - filled),
                               [this](beast::error_code ec, std::size_t n) {
                                   filled += n;
                                   take(ec == asio::error::eof);
                                   if (ec || failed || parser.is_done()) return finish();
                                   read_more();
                               });
    }

    // Gives the parser what has arrived since it last took any; a parser that needs more
    // keeps the rest for the next round.
    void take(bool at_end) {
        beast::error_code ec;
        if (filled > parsed) {
            parsed += parser.put(asio::buffer(received.data() + parsed, filled - parsed), ec);
        }
        // An answer without a length ends where the server closes.
        if ((!ec || ec == bhttp::error::need_more) && at_end && !parser.is_done()) {
            parser.put_eof(ec);
        }
        failed = ec && ec != bhttp::error::need_more;
    }
};

health_answer judged(const bhttp::response<bhttp::string_body>& answer) {
    if (answer.result() == bhttp::status::forbidden && answer.body() == REFUSAL) {
        return health_answer::another_account;
    }
    if (answer.result() != bhttp::status::ok) return health_answer::other;
    const auto body = json::parse_request_body(answer.body());
    const bool healthy = body.is_object() && body.contains("ok") && body["ok"] == true &&
                         body.contains("version") && body["version"].is_string();
    return healthy ? health_answer::corvane : health_answer::other;
}

}  // namespace

probe_result probe_health(std::string_view address, unsigned short port,
                          std::chrono::milliseconds time_limit, std::size_t byte_limit) {
    probe p(byte_limit);
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address(std::string(address), ec), port);
    if (ec) return {};
    p.request = "GET /health HTTP/1.1\r\nHost: " + std::string(address) + ":" +
                std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    p.deadline.expires_after(time_limit);
    p.deadline.async_wait([&p](beast::error_code) {
        beast::error_code ignored;
        p.socket.close(ignored);
    });
    p.socket.async_connect(endpoint, [&p](beast::error_code connected) {
        if (connected) return p.finish();
        asio::async_write(p.socket, asio::buffer(p.request),
                          [&p](beast::error_code written, std::size_t) {
                              if (written) return p.finish();
                              p.read_more();
                          });
    });
    p.io.run();
    const bool whole = !p.failed && p.parser.is_done();
    return {.answer = whole ? judged(p.parser.get()) : health_answer::other,
            .bytes_read = p.filled};
}

}  // namespace corvane::http
