// The second start's probe of /health reads 16 KiB at most, within its deadline, whatever the
// server on the port sends or withholds, and tells Corvane's answers from every other.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "http/probe.hpp"
#include "support/frontend_fixture.hpp"
#include "support/test_server.hpp"

namespace corvane {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A server on a free loopback port that hands each connection to `serve` on a thread of its
// own, and stops when it goes out of scope.
struct fake_server {
    // Members are built in this order and the thread comes last, since it uses the acceptor and
    // the flag as soon as it starts.
    asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor is already listening once built, so a
    // probe can connect before the thread reaches accept().
    tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
    unsigned short port = acceptor.local_endpoint().port();
    // Written by the destroying thread and read by the accepting one.
    std::atomic<bool> stopping{false};
    std::thread accepting;

    explicit fake_server(std::function<void(tcp::socket&)> serve)
        : accepting([this, serve = std::move(serve)] {
              // Connections are served one after another, so `serve` has to return before the next
              // accept and before the destructor's join() can finish. The socket closes at the end
              // of each turn, which is what ends an answer sent without a Content-Length.
              for (;;) {
                  boost::system::error_code ec;
                  tcp::socket socket = acceptor.accept(ec);
                  // The destructor's wake-up connection is accepted without an error, so the flag
                  // has to be checked too.
                  if (ec || stopping) return;
                  // Reads the request, then answers as the case says; ends when the client
                  // has gone.
                  std::array<char, 4096> request{};
                  socket.read_some(asio::buffer(request), ec);
                  if (!ec) serve(socket);
              }
          }) {}
    // The thread holds `this`, so the object must stay at one address.
    fake_server(const fake_server&) = delete;
    fake_server& operator=(const fake_server&) = delete;
    // A blocking accept() is woken by a connection, not everywhere by a close.
    ~fake_server() {
        // Set before connecting: otherwise the thread could take the wake-up for a client, go back
        // to accept() and leave join() waiting forever.
        stopping = true;
        boost::system::error_code ec;
        // The error code overload keeps a failed connect from throwing out of the destructor.
        tcp::socket(io).connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        accepting.join();
    }
};

// A write error is dropped on purpose, as the probe may hang up before the whole text is sent.
void send(tcp::socket& socket, std::string_view text) {
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(text), ec);
}

// The length is taken from the body, so {"ok":true} is announced as 11 bytes.
std::string answer_with(std::string_view status, std::string_view body) {
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           std::string(body);
}

TEST(probe, tells_corvane_and_its_refusal_from_everything_else) {
    // Status and body count together: a 403 is another account's only with that exact error, and
    // health needs a 200, a literal true and a version. The cut answer promises 40 bytes and
    // closes after 10.
    const struct {
        const char* what;
        std::string answer;
        http::health_answer expected;
    } cases[] = {
        {"the refusal of another account's Corvane",
         answer_with("403 Forbidden",
                     R"({"ok":false,"error":"This Corvane belongs to another account"})"),
         http::health_answer::another_account},
        {"a health answer ended by the close",
         "HTTP/1.0 200 OK\r\n\r\n{\"ok\":true,\"version\":\"x\"}", http::health_answer::corvane},
        {"another 403", answer_with("403 Forbidden", R"({"ok":false,"error":"Forbidden"})"),
         http::health_answer::other},
        {"no version", answer_with("200 OK", R"({"ok":true})"), http::health_answer::other},
        {"ok not true", answer_with("200 OK", R"({"ok":1,"version":"x"})"),
         http::health_answer::other},
        {"a key named twice", answer_with("200 OK", R"({"ok":false,"ok":true,"version":"x"})"),
         http::health_answer::other},
        {"health's body under another status",
         answer_with("404 Not Found", R"({"ok":true,"version":"x"})"), http::health_answer::other},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", http::health_answer::other},
        {"a cut answer", "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"ok\":true",
         http::health_answer::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fake_server server([&](tcp::socket& socket) { send(socket, c.answer); });
        EXPECT_EQ(http::probe_health("127.0.0.1", server.port).answer, c.expected);
    }
    // The real server is probed as well, so the probe is held to what the service sends and not
    // only to the strings above.
    auto corvane = testing::start_server(testing::frontend_fixture());
    EXPECT_EQ(http::probe_health("127.0.0.1", corvane->port).answer, http::health_answer::corvane);
}

// Each returns: the deadline and the byte limit end the probe, never the server.
TEST(probe, reads_16_kib_at_most_within_its_deadline_whatever_the_server_does) {
    // The lambdas below hold this by reference and read it on the server's thread, so it is atomic
    // and declared before them.
    std::atomic<bool> stop{false};
    const struct {
        const char* what;
        std::function<void(tcp::socket&)> serve;
    } cases[] = {
        {"a 100 MB body",
         [&](tcp::socket& socket) {
             send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n");
             const std::string chunk(64 * 1024, '{');
             boost::system::error_code ec;
             // Up to 1600 chunks of 64 KiB are 104,857,600 bytes, more than the length announced,
             // so the server does not run dry first. The write fails once the probe hangs up, and
             // that ends the loop.
             for (int sent = 0; sent < 1600 && !ec && !stop; ++sent) {
                 asio::write(socket, asio::buffer(chunk), ec);
             }
         }},
        {"an endless head",
         [&](tcp::socket& socket) {
             // The blank line that would end the head is never sent. Each padding header is 1013
             // bytes, so 17 of them pass 16 KiB.
             send(socket, "HTTP/1.1 200 OK\r\n");
             const std::string header = "X-Padding: " + std::string(1000, 'x') + "\r\n";
             boost::system::error_code ec;
             while (!ec && !stop) asio::write(socket, asio::buffer(header), ec);
         }},
        {"a byte every 0.2 s",
         [&](tcp::socket& socket) {
             const std::string answer = answer_with("200 OK", R"({"ok":true,"version":"x"})");
             boost::system::error_code ec;
             // The answer is a valid one of 83 bytes and would take over 16 seconds. Each read
             // soon gets its byte, so a timeout per read would never fire; only a deadline for the
             // whole probe ends it.
             for (std::size_t at = 0; at < answer.size() && !ec && !stop; ++at) {
                 asio::write(socket, asio::buffer(answer.data() + at, 1), ec);
                 std::this_thread::sleep_for(200ms);
             }
         }},
        {"a server that never answers nor closes",
         [&](tcp::socket& socket) {
             // Reading without answering keeps the connection open until the probe closes it,
             // which makes read_some() fail and lets the thread be joined.
             std::array<char, 16> sink{};
             boost::system::error_code ec;
             while (!ec && !stop) socket.read_some(asio::buffer(sink), ec);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fake_server server(c.serve);
        const http::probe_result got = http::probe_health("127.0.0.1", server.port);
        EXPECT_EQ(got.answer, http::health_answer::other);
        EXPECT_LE(got.bytes_read, http::PROBE_BYTE_LIMIT);
    }
    stop = true;
}

}  // namespace
}  // namespace corvane
