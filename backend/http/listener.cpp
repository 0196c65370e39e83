// Connection handling: each connection is one coroutine on the connection thread. Waiting for a
// client holds no thread; a handler holds one pool thread while it runs, and the pool has
// enough of them that a slow request does not delay the others.
#include "http/listener.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>

#include "http/guard.hpp"
#include "http/target.hpp"
#include "platform/processes.hpp"
#include "platform/system.hpp"

namespace corvane::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using beast_request = bhttp::request<bhttp::string_body>;

constexpr std::chrono::milliseconds WRITE_TIMEOUT{10'000};
constexpr std::chrono::milliseconds DRAIN_TIMEOUT{1'000};
constexpr std::size_t DRAIN_LIMIT = 64 * 1024;
// Every answer says HTTP/1.1, also to an HTTP/1.0 request: a server should answer with the
// highest version it conforms to within the request's major version (RFC 9110, 6.2). An
// HTTP/1.0 client can read all of it, since every body goes out with its Content-Length.
constexpr unsigned HTTP_VERSION = 11;

struct serving_state {
    std::shared_ptr<const site> served;
    boost::asio::thread_pool::executor_type handlers;
    unsigned short port = 0;
    std::atomic<std::size_t> open_connections{0};
};

// Beast's own string_view converts to the standard one implicitly only under some compilers.
std::string_view std_view(beast::string_view text) {
    return {text.data(), text.size()};
}

beast::string_view beast_view(std::string_view text) {
    return {text.data(), text.size()};
}

method method_of(bhttp::verb verb) {
    switch (verb) {
        case bhttp::verb::get: return method::get;
        case bhttp::verb::post: return method::post;
        default: return method::other;
    }
}

std::vector<std::string_view> values_of(const beast_request& req, std::string_view name) {
    std::vector<std::string_view> values;
    auto [first, last] = req.equal_range(beast_view(name));
    for (auto it = first; it != last; ++it) values.push_back(std_view(it->value()));
    return values;
}

// The guard's refusal of `req`, if any: decided on the connection thread, as it needs no handler.
std::optional<unsigned> refusal_of(const serving_state& state, const beast_request& req,
                                   const request_target& target) {
    const request_origin who{.verb = method_of(req.method()),
                             .path = target.path,
                             .host = values_of(req, "Host"),
                             .origin = values_of(req, "Origin"),
                             .fetch_site = values_of(req, "Sec-Fetch-Site"),
                             .fetch_mode = values_of(req, "Sec-Fetch-Mode"),
                             .fetch_dest = values_of(req, "Sec-Fetch-Dest"),
                             .target_origin = target.origin};
    return refused_status(who, state.port);
}

// The route's answer, on a handler thread; the connection's coroutine goes on on the connection
// thread once it is there. The socket is only looked at (client_gone) while the coroutine waits.
asio::awaitable<response> answer_for(const serving_state& state, const beast_request& req,
                                     tcp::socket& socket) {
    const request_target target = split_target(std_view(req.target()));
    if (const auto refused = refusal_of(state, req, target)) {
        co_return state.served->on_failure(status_failure{*refused});
    }
    const request view{
        .verb = method_of(req.method()),
        .path = target.path,
        .query = target.query,
        .body = req.body(),
        .client_gone = [&socket] {
            return platform::peer_has_closed(static_cast<std::intptr_t>(socket.native_handle()));
        }};
    co_return co_await asio::co_spawn(
        state.handlers,
        [&state, &view]() -> asio::awaitable<response> {
            co_return dispatch(state.served->routes, view, state.served->on_failure);
        },
        asio::use_awaitable);
}

// Beast reads only the first Connection line; a close on any line ends the connection.
bool keeps_alive(const beast_request& req) {
    bool close = false;
    bool keep_alive = false;
    for (const std::string_view value : values_of(req, "Connection")) {
        for (const auto token : bhttp::token_list(beast_view(value))) {
            close = close || beast::iequals(token, "close");
            keep_alive = keep_alive || beast::iequals(token, "keep-alive");
        }
    }
    if (close) return false;
    return req.version() >= 11 || keep_alive;
}

// Chunked is the one transfer coding the service reads. Beast takes a body for chunked only
// when it comes last and none otherwise, so that "gzip" or "chunked, identity" would leave the
// body to be read as the next request: such framing is refused and the connection closed
// (RFC 9112, 6.3).
bool has_readable_framing(const beast_request& req) {
    const std::vector<std::string_view> codings = values_of(req, "Transfer-Encoding");
    return codings.empty() ||
           (codings.size() == 1 && beast::iequals(beast_view(codings.front()), "chunked"));
}

// The body is a view of `answer`'s, which outlives the write.
bhttp::response<bhttp::span_body<const char>> to_beast(const response& answer,
                                                       unsigned client_version, bool keep_alive) {
    bhttp::response<bhttp::span_body<const char>> res{static_cast<bhttp::status>(answer.status),
                                                      HTTP_VERSION};
    res.set(bhttp::field::content_type, answer.content_type);
    res.set("X-Content-Type-Options", "nosniff");
    for (const auto& [name, value] : answer.headers) res.set(name, value);
    const std::string_view body = body_of(answer);
    res.body() = {body.data(), body.size()};
    res.keep_alive(keep_alive);
    // An HTTP/1.0 client keeps its connection open only when the answer says so in words.
    if (keep_alive && client_version < 11) res.set(bhttp::field::connection, "keep-alive");
    res.prepare_payload();
    return res;
}

// The status a failed read answers with, or nothing when the connection just goes quiet.
std::optional<unsigned> status_for_read_error(const beast::error_code& ec) {
    if (ec == bhttp::error::header_limit) return 431;
    if (ec == bhttp::error::body_limit) return 413;
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::error::operation_aborted) {
        return std::nullopt;
    }
    return 400;
}

// Closing with unread input makes the kernel send a reset that can destroy the answer in
// flight, so stop sending first and read what the client still sends, briefly.
asio::awaitable<void> close_gracefully(beast::tcp_stream& stream) {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 4096> sink{};
    std::size_t drained = 0;
    stream.expires_after(DRAIN_TIMEOUT);
    while (!ec && drained < DRAIN_LIMIT) {
        drained += co_await stream.async_read_some(asio::buffer(sink),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    }
    stream.close();
}

asio::awaitable<bool> write_answer(beast::tcp_stream& stream, response answer,
                                   unsigned client_version, bool keep_alive) {
    if (answer.status == 0) co_return false;
    auto res = to_beast(answer, client_version, keep_alive);
    beast::error_code ec;
    stream.expires_after(WRITE_TIMEOUT);
    co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

// Waits up to the idle deadline for the first byte of the next request on a kept-alive
// connection; the head deadline starts only once something arrives.
asio::awaitable<bool> await_next_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                         std::chrono::milliseconds idle) {
    if (buffer.size() > 0) co_return true;
    beast::error_code ec;
    stream.expires_after(idle);
    const std::size_t n = co_await stream.async_read_some(
        buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
    buffer.commit(n);
    co_return !ec && n > 0;
}

asio::awaitable<void> send_continue(beast::tcp_stream& stream, const beast_request& req) {
    // An HTTP/1.0 client knows no interim answers, and its expectation is to be ignored.
    if (req.version() < 11 || !beast::iequals(req[bhttp::field::expect], "100-continue")) {
        co_return;
    }
    bhttp::response<bhttp::empty_body> interim{bhttp::status::continue_, HTTP_VERSION};
    beast::error_code ec;
    stream.expires_after(WRITE_TIMEOUT);
    co_await bhttp::async_write(stream, interim, asio::redirect_error(asio::use_awaitable, ec));
}

// What reading one request came to: a request to answer, a refusal to send, or silence.
struct read_outcome {
    bool complete = false;
    std::optional<unsigned> refusal;
};

read_outcome outcome_of(const beast::error_code& ec) {
    return {.complete = false, .refusal = status_for_read_error(ec)};
}

// The head alone, within its limit and deadline.
asio::awaitable<read_outcome> read_head(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                        bhttp::request_parser<bhttp::string_body>& parser,
                                        const limits& limit) {
    parser.header_limit(static_cast<std::uint32_t>(limit.max_head));
    parser.body_limit(limit.max_body);
    beast::error_code ec;
    stream.expires_after(limit.head_timeout);
    co_await bhttp::async_read_header(stream, buffer, parser,
                                      asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return outcome_of(ec);
    co_return read_outcome{.complete = true, .refusal = std::nullopt};
}

asio::awaitable<read_outcome> read_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                           bhttp::request_parser<bhttp::string_body>& parser,
                                           const limits& limit) {
    const read_outcome head = co_await read_head(stream, buffer, parser, limit);
    if (!head.complete) co_return head;
    if (parser.get().target().size() > limit.max_target) {
        co_return read_outcome{.complete = false, .refusal = 414};
    }
    if (!has_readable_framing(parser.get())) {
        co_return read_outcome{.complete = false, .refusal = 400};
    }
    if (parser.is_done()) co_return read_outcome{.complete = true, .refusal = std::nullopt};
    co_await send_continue(stream, parser.get());
    beast::error_code ec;
    stream.expires_after(limit.body_timeout);
    co_await bhttp::async_read(stream, buffer, parser,
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return outcome_of(ec);
    co_return read_outcome{.complete = true, .refusal = std::nullopt};
}

// One request: true when the connection may carry another.
asio::awaitable<bool> serve_one(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                const serving_state& state) {
    bhttp::request_parser<bhttp::string_body> parser;
    const read_outcome got = co_await read_request(stream, buffer, parser, state.served->limit);
    if (got.refusal) {
        const response refusal = state.served->on_failure(status_failure{*got.refusal});
        co_await write_answer(stream, refusal, HTTP_VERSION, false);
        co_return false;
    }
    if (!got.complete) co_return false;
    const beast_request req = parser.release();
    stream.expires_never();
    const bool keep_alive = keeps_alive(req);
    response answer = co_await answer_for(state, req, stream.socket());
    const bool written =
        co_await write_answer(stream, std::move(answer), req.version(), keep_alive);
    const bool serve_next = written && keep_alive;
    co_return serve_next;
}

// A connection that may not be served: the head of its first request, read within the
// limits, gets the refusal instead of a handler; no body is asked for (no 100 Continue) and
// nothing else is read from it but what the close drains.
asio::awaitable<void> refuse_connection(beast::tcp_stream& stream, response refusal,
                                        const limits& limit) {
    beast::flat_buffer buffer;
    bhttp::request_parser<bhttp::string_body> parser;
    const read_outcome got = co_await read_head(stream, buffer, parser, limit);
    if (got.complete || got.refusal) {
        co_await write_answer(stream, std::move(refusal), HTTP_VERSION, false);
    }
    co_await close_gracefully(stream);
}

asio::awaitable<void> serve_requests(beast::tcp_stream& stream, const serving_state& state) {
    beast::flat_buffer buffer;
    // g++ 12 evaluates a co_await on the right of && even when the left is false, so each step
    // stands in its own statement.
    for (;;) {
        const bool again = co_await serve_one(stream, buffer, state);
        if (!again) break;
        const bool arrived =
            co_await await_next_request(stream, buffer, state.served->limit.idle_timeout);
        if (!arrived) break;
    }
    co_await close_gracefully(stream);
}

// The site's admission of a new connection, on the connection thread: one lookup in the
// system's socket table costs less than the hop to a handler thread and back would.
std::optional<response> admission_refusal(const serving_state& state, tcp::socket& socket) {
    if (!state.served->admit) return std::nullopt;
    return state.served->admit(static_cast<std::intptr_t>(socket.native_handle()));
}

asio::awaitable<void> serve_connection(beast::tcp_stream stream,
                                       std::shared_ptr<serving_state> state) {
    try {
        if (auto refusal = admission_refusal(*state, stream.socket())) {
            co_await refuse_connection(stream, std::move(*refusal), state->served->limit);
        } else {
            co_await serve_requests(stream, *state);
        }
    } catch (const std::exception&) {
        // A connection that breaks mid-write has nothing left to answer to.
    }
    state->open_connections.fetch_sub(1);
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<serving_state> state) {
    for (;;) {
        beast::error_code ec;
        tcp::socket socket =
            co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted) co_return;
        // Out of descriptors: the listing's kept ones go first, and a client that still cannot
        // have one is refused at once instead of waiting in the kernel's queue.
        if (ec == asio::error::no_descriptors &&
            platform::make_room_for_connection(
                static_cast<std::intptr_t>(acceptor.native_handle()))) {
            continue;
        }
        if (ec) {
            // Out of descriptors and the like: pause rather than spin.
            asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        if (state->open_connections.fetch_add(1) >= state->served->limit.max_connections) {
            state->open_connections.fetch_sub(1);
            socket.close(ec);
            continue;
        }
        const auto executor = socket.get_executor();
        asio::co_spawn(executor, serve_connection(beast::tcp_stream(std::move(socket)), state),
                       asio::detached);
    }
}

}  // namespace

tcp::acceptor listen_on(serving_threads& threads, std::string_view address, unsigned short port) {
    const tcp::endpoint endpoint(asio::ip::make_address(std::string(address)), port);
    tcp::acceptor acceptor(threads.connections);
    acceptor.open(endpoint.protocol());
    // The platform reports the socket API's own code: errno on Linux, a WSA code on Windows,
    // both of which Boost's system category describes.
    if (const auto refused = platform::make_listener_exclusive(
            static_cast<std::intptr_t>(acceptor.native_handle()))) {
        throw boost::system::system_error(refused.value(), boost::system::system_category(),
                                          "setsockopt");
    }
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    return acceptor;
}

void start_serving(serving_threads& threads, tcp::acceptor acceptor,
                   std::shared_ptr<const site> served) {
    auto state = std::make_shared<serving_state>(std::move(served), threads.handlers.executor(),
                                                 acceptor.local_endpoint().port());
    const auto executor = acceptor.get_executor();
    asio::co_spawn(executor, accept_loop(std::move(acceptor), std::move(state)), asio::detached);
}

void run_connections(serving_threads& threads) {
    threads.connections.run();
}

void stop_serving(serving_threads& threads) {
    threads.connections.stop();
    threads.handlers.stop();
}

}  // namespace corvane::http
