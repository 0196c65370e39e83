// Test server start-up and a blocking HTTP/1.1 client that keeps the raw bytes in its hands.
#include "support/test_server.hpp"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cctype>

#include "server.hpp"

namespace corvane::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Parses what has arrived; false while the answer is still incomplete.
bool parse_reply(const std::string& data, reply& out) {
    const std::size_t head_end = data.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    const std::string head = data.substr(0, head_end);
    // The status digits sit at a fixed place: "HTTP/1.1 " takes nine characters, so in "HTTP/1.1
    // 404 Not Found" the three from index 9 are "404".
    out.status = static_cast<unsigned>(std::stoul(head.substr(9, 3)));
    out.headers.clear();
    std::size_t line_start = head.find("\r\n");
    while (line_start != std::string::npos && line_start < head.size()) {
        const std::size_t next = head.find("\r\n", line_start + 2);
        // line_start stands on the CRLF before the header, hence the 2. On the last header next is
        // npos; the huge count is cut at the end of head, and the loop then stops.
        const std::string line = head.substr(line_start + 2, next - line_start - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            // For a value that is empty or all spaces the search gives npos, which erases the
            // whole of it.
            value.erase(0, value.find_first_not_of(' '));
            out.headers[lower(line.substr(0, colon))] = value;
        }
        line_start = next;
    }
    const auto length = out.headers.find("content-length");
    // Without a Content-Length the body counts as empty and the answer is complete once its head
    // is.
    const std::size_t size = length == out.headers.end() ? 0 : std::stoul(length->second);
    if (data.size() < head_end + 4 + size) return false;
    out.body = data.substr(head_end + 4, size);
    return true;
}

std::string with_defaults(unsigned short port, std::string_view method, std::string_view target,
                          std::string_view body, const std::vector<std::string>& headers) {
    std::string raw = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    const bool has_host = std::ranges::any_of(
        headers, [](const std::string& h) { return lower(h).starts_with("host:"); });
    if (!has_host) raw += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& h : headers) raw += h + "\r\n";
    if (method == "POST") raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "Connection: close\r\n\r\n";
    raw += body;
    return raw;
}

}  // namespace

std::unique_ptr<running_server> start_server(const config& cfg, http::limits limit) {
    auto served = server::make_site(cfg);
    served->limit = limit;
    auto running = std::make_unique<running_server>(limit);
    // Port 0 lets the system pick a free one, so the real number has to be read back from the
    // acceptor before it is moved away.
    auto acceptor = http::listen_on(running->threads, "127.0.0.1", 0);
    running->port = acceptor.local_endpoint().port();
    server::begin_serving(running->threads, std::move(acceptor), served);
    // The thread keeps a reference into the heap object, which stays put when the unique_ptr is
    // handed to the caller.
    running->connections =
        std::thread([&threads = running->threads] { http::run_connections(threads); });
    return running;
}

std::string with_port(std::string text, unsigned short port) {
    if (const auto at = text.find('@'); at != std::string::npos) {
        text.replace(at, 1, std::to_string(port));
    }
    return text;
}

reply send_raw(unsigned short port, std::string_view raw, std::size_t piece) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    // Otherwise small pieces could be held back and merged, and the server would not see the
    // request split.
    socket.set_option(tcp::no_delay(true));
    boost::system::error_code ec;
    const std::size_t step = piece == 0 ? raw.size() : piece;
    // Ten bytes with a piece of 4 go out as 4, 4 and 2. A failed write only ends the sending; an
    // answer sent before that can still be read.
    for (std::size_t at = 0; at < raw.size() && !ec; at += step) {
        asio::write(socket, asio::buffer(raw.substr(at, step)), ec);
    }
    std::string data;
    std::array<char, 8192> chunk{};
    reply out;
    while (!parse_reply(data, out)) {
        const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
        if (ec) {
            // A reset counts like an orderly close. Status and headers may be filled even so, when
            // the head arrived but the body was cut short.
            out.closed_without_answer = !parse_reply(data, out);
            return out;
        }
        data.append(chunk.data(), n);
    }
    return out;
}

reply get(unsigned short port, std::string_view target, std::vector<std::string> headers) {
    return send_raw(port, with_defaults(port, "GET", target, {}, headers));
}

reply post(unsigned short port, std::string_view target, std::string_view body,
           std::vector<std::string> headers) {
    // An empty body still announces Content-Length: 0.
    return send_raw(port, with_defaults(port, "POST", target, body, headers));
}

}  // namespace corvane::testing
