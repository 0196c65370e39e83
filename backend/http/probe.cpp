// A one-request HTTP client on Boost.Beast with one deadline over connect, write and read.
#include "http/probe.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <string>

namespace corvane::http {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
}  // namespace

bool corvane_answers(std::string_view address, unsigned short port,
                     std::chrono::milliseconds limit) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    beast::error_code ec;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(std::string(address), ec), port);
    if (ec) return false;
    bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/health", 11};
    req.set(bhttp::field::host, std::string(address) + ":" + std::to_string(port));
    req.set(bhttp::field::connection, "close");
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(std::size_t{16} * 1024);
    bool done = false;
    stream.expires_after(limit);
    stream.async_connect(endpoint, [&](beast::error_code connected) {
        if (connected) return;
        bhttp::async_write(stream, req, [&](beast::error_code written, std::size_t) {
            if (written) return;
            bhttp::async_read(stream, buffer, parser,
                              [&](beast::error_code read, std::size_t) { done = !read; });
        });
    });
    io.run();
    if (!done || parser.get().result() != bhttp::status::ok) return false;
    const auto body = nlohmann::json::parse(parser.get().body(), nullptr, false);
    return body.is_object() && body.contains("ok") && body["ok"] == true &&
           body.contains("version") && body["version"].is_string();
}

}  // namespace corvane::http
