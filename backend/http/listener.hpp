// The HTTP/1.1 listener on Boost.Beast: limits, deadlines and the guard around dispatch.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "http/message.hpp"
#include "http/router.hpp"

namespace corvane::http {

struct limits {
    std::size_t max_head = 16 * 1024;
    std::size_t max_body = 16 * 1024;
    std::size_t max_target = 8 * 1024;
    std::chrono::milliseconds head_timeout{10'000};
    std::chrono::milliseconds body_timeout{10'000};
    std::chrono::milliseconds idle_timeout{5'000};
    // A connection waiting for its client holds no thread, so the cap on connections sits
    // well above what slow or idle clients are likely to hold; only handlers take threads.
    std::size_t max_connections = 512;
    std::size_t handler_threads = 64;
};

// Runs once per accepted connection, before any byte of it is read: nothing to serve it, or
// the answer that its request gets instead (after which it is closed).
using admission = std::function<std::optional<response>(std::intptr_t native_socket)>;

struct site {
    std::vector<route> routes;
    failure_handler on_failure;
    limits limit;
    admission admit = nullptr;  // none: every connection is served
};

// The threads that serve. Every connection is read, parsed and written on the one thread that
// runs `connections`, so a request's steps pass from one to the next without locks or wake-ups;
// each handler runs on a thread of `handlers`, enough of them that many run at once (health
// waits 0.1 s, a listing of many processes takes a while) and a request waits for one only
// while that many others run. `handlers` is destroyed first, so that no handler finishes into
// a connection thread that has gone.
struct serving_threads {
    boost::asio::io_context connections{1};
    boost::asio::thread_pool handlers;
    explicit serving_threads(const limits& limit) : handlers(limit.handler_threads) {}
};

// Opens, binds and listens on address:port (0: any free port), holding the port exclusively.
// Throws boost::system::system_error with the system's reason.
boost::asio::ip::tcp::acceptor listen_on(serving_threads& threads, std::string_view address,
                                         unsigned short port);

// Accepts and serves on `threads` from the moment the connection thread runs (see
// run_connections); returns at once.
void start_serving(serving_threads& threads, boost::asio::ip::tcp::acceptor acceptor,
                   std::shared_ptr<const site> served);

// Runs the connection thread on the calling thread until stop_serving.
void run_connections(serving_threads& threads);

// Stops accepting, reading and writing, and the handlers not yet begun; from any thread.
void stop_serving(serving_threads& threads);

}  // namespace corvane::http
