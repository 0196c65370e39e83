// Raw bytes, head and body, into the service's own listener and route table: every answer
// is well-formed HTTP/1.1 with a status that bad input may get, no 2xx answers a request that
// does not name the service or a client not of the service's own account (another account's,
// or one whose account the table does not say), no input hangs the connection,
// and the server keeps serving after each one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "config.hpp"
#include "fake_peers.hpp"
#include "fake_processes.hpp"
#include "frontend_tree.hpp"
#include "http/listener.hpp"
#include "log.hpp"
#include "support/test_server.hpp"

namespace corvane::fuzz {
namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;

constexpr int ANSWER_TIMEOUT_SECONDS = 5;

// What bad input may get: the routes' own answers, the guard's, the limits', and 100 Continue
// ahead of a final answer. 500 only as a guarded route's answer for the failing process.
constexpr std::array<unsigned, 12> ALLOWED_STATUSES = {100, 200, 400, 403, 404, 405,
                                                       409, 413, 414, 421, 431, 500};
constexpr std::array<std::string_view, 3> FAILING_PROCESS_ANSWERS = {
    R"({"success":false,"error":"Termination failed. No forced kill was attempted."})",
    R"({"success":false,"error":"Close failed. No forced kill was attempted."})",
    R"({"success":false,"error":"Startup entry could not be changed"})"};
constexpr std::string_view TERMINATION_REQUESTED =
    R"({"success":true,"message":"Termination requested"})";
constexpr std::string_view ACCOUNT_REFUSAL =
    R"({"ok":false,"error":"This Corvane belongs to another account"})";
// One input in this many comes from a client not of the own account, each kind of such client
// in turn (by a hash of the input, so that a replayed input comes from the same one).
constexpr std::uint32_t FOREIGN_ONE_IN = 8;

// One listener for the whole run, stopped when the program exits. Inputs come one at a time,
// so one handler thread beside the connection thread is enough for a request to pass between
// them as in the service.
const testing::running_server& shared_server() {
    static const std::unique_ptr<testing::running_server> instance = [] {
        config cfg;
        cfg.FRONTEND_DIR = shared_frontend_tree().frontend;
        http::limits limit;
        limit.handler_threads = 1;
        return testing::start_server(cfg, limit);
    }();
    return *instance;
}

// Seeds write '@' for the listener's port, which changes from run to run.
std::string with_port(std::string_view input, unsigned short port) {
    const std::string digits = std::to_string(port);
    std::string raw;
    raw.reserve(input.size() + 16);
    for (const char c : input) {
        if (c == '@') {
            raw += digits;
        } else {
            raw += c;
        }
    }
    return raw;
}

struct socket_guard {
    int fd;
    ~socket_guard() { ::close(fd); }
};

std::string errno_text(const char* step) {
    return std::string(step) + ": " + std::strerror(errno);
}

// libFuzzer's timers interrupt a blocking connect, which then goes on by itself: wait for it.
void connect_to(int fd, const sockaddr_in& address) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return;
    require(errno == EINTR, "the server refuses connections", errno_text("connect"));
    pollfd waiting{.fd = fd, .events = POLLOUT, .revents = 0};
    while (::poll(&waiting, 1, ANSWER_TIMEOUT_SECONDS * 1000) < 0) {
        require(errno == EINTR, "cannot wait for the connection", errno_text("poll"));
    }
    int error = ETIMEDOUT;
    socklen_t size = sizeof error;
    if (waiting.revents != 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    errno = error;
    require(error == 0, "the server refuses connections", errno_text("connect"));
}

// Sends `raw`, ends the sending side so that an incomplete request ends at once, and reads
// until the server closes the connection.
std::string round_trip(unsigned short port, std::string_view raw) {
    const socket_guard socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    require(socket.fd >= 0, "cannot make a socket", errno_text("socket"));
    const timeval timeout{.tv_sec = ANSWER_TIMEOUT_SECONDS, .tv_usec = 0};
    ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect_to(socket.fd, address);
    while (!raw.empty()) {
        const ssize_t sent = ::send(socket.fd, raw.data(), raw.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        require(!(sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)),
                "the server stopped reading without closing");
        if (sent < 0) break;  // it answered early and closed; what it said still arrives
        raw.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(socket.fd, SHUT_WR);
    std::string received;
    std::array<char, 16384> chunk{};
    for (;;) {
        const ssize_t got = ::recv(socket.fd, chunk.data(), chunk.size(), 0);
        if (got == 0) return received;
        if (got > 0) {
            received.append(chunk.data(), static_cast<std::size_t>(got));
            continue;
        }
        if (errno == EINTR) continue;
        require(errno != EAGAIN && errno != EWOULDBLOCK,
                "no answer and no close within the timeout", received);
        violated("the connection broke instead of closing", errno_text("recv") + "\n" + received);
    }
}

using answer = bhttp::response<bhttp::string_body>;

// Every answer in `data`, each parsed whole; anything else is a violation.
std::vector<answer> answers_in(std::string_view data) {
    std::vector<answer> answers;
    while (!data.empty()) {
        bhttp::response_parser<bhttp::string_body> parser;
        parser.eager(true);
        beast::error_code ec;
        while (!parser.is_done()) {
            const std::size_t used = parser.put(boost::asio::buffer(data.data(), data.size()), ec);
            data.remove_prefix(used);
            if (ec == bhttp::error::need_more && !data.empty()) continue;
            if (ec == bhttp::error::need_more) parser.put_eof(ec);
            require(!ec, "an answer that does not parse as HTTP",
                    ec.message() + "\n" + std::string(data));
        }
        answers.push_back(parser.release());
    }
    return answers;
}

bool has_field(const answer& a, std::string_view name) {
    return a.find(beast::string_view(name.data(), name.size())) != a.end();
}

std::string shown(const answer& a) {
    return std::to_string(a.result_int()) + " HTTP/" + std::to_string(a.version() / 10) + "." +
           std::to_string(a.version() % 10) + "\n" + a.body();
}

void check_answer(const answer& a) {
    const unsigned status = a.result_int();
    require(a.version() == 11, "an answer that is not HTTP/1.1", shown(a));
    require(std::ranges::find(ALLOWED_STATUSES, status) != ALLOWED_STATUSES.end(),
            "a status that bad input must not get", shown(a));
    require(status != 500 || std::ranges::find(FAILING_PROCESS_ANSWERS, a.body()) !=
                                 FAILING_PROCESS_ANSWERS.end(),
            "500 other than a guarded route's answer for the failing process", shown(a));
    if (status == 100) return;
    require(has_field(a, "Content-Type"), "an answer without Content-Type", shown(a));
    require(a["X-Content-Type-Options"] == "nosniff", "an answer without nosniff", shown(a));
    for (const auto& field : a) {
        require(!beast::iequals(field.name_string().substr(0, 14), "Access-Control"),
                "a CORS header", shown(a));
    }
}

fuzz::client_kind client_of(std::string_view input) {
    std::uint32_t hash = 2166136261U;  // FNV-1a
    for (const char c : input) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
    if (hash % FOREIGN_ONE_IN != 0) return fuzz::client_kind::own;
    constexpr fuzz::client_kind foreign[] = {fuzz::client_kind::other_account,
                                             fuzz::client_kind::unnamed,
                                             fuzz::client_kind::undetermined};
    return foreign[hash / FOREIGN_ONE_IN % std::size(foreign)];
}

bool same_text(std::string_view a, std::string_view b) {
    return beast::iequals(beast::string_view(a.data(), a.size()),
                          beast::string_view(b.data(), b.size()));
}

// Whether a request names the service as it must be named for an answer: one Host, ours, and
// an absolute-form target (anything not starting with "/") of our own authority too. Written
// apart from the guard, so that a route or a path past it shows here.
bool names_the_service(const bhttp::request<bhttp::string_body>& req, unsigned short port) {
    const std::string own[] = {"127.0.0.1:" + std::to_string(port),
                               "localhost:" + std::to_string(port)};
    const auto [first, last] = req.equal_range(bhttp::field::host);
    if (std::distance(first, last) != 1) return false;
    const std::string_view host(first->value().data(), first->value().size());
    if (!std::ranges::any_of(own, [&](const std::string& o) { return same_text(host, o); })) {
        return false;
    }
    const std::string_view target(req.target().data(), req.target().size());
    if (target.starts_with('/')) return true;
    return std::ranges::any_of(own, [&](const std::string& o) {
        const std::string authority = "http://" + o;
        if (target.size() < authority.size() ||
            !same_text(target.substr(0, authority.size()), authority)) {
            return false;
        }
        const std::string_view rest = target.substr(authority.size());
        return rest.empty() || rest.front() == '/' || rest.front() == '?';
    });
}

// The requests in `data` as the listener reads them (the same parser and limits), up to the
// first that does not parse: what answers, in order, may answer.
std::vector<bhttp::request<bhttp::string_body>> requests_in(std::string_view data) {
    std::vector<bhttp::request<bhttp::string_body>> requests;
    const http::limits limit;
    while (!data.empty()) {
        bhttp::request_parser<bhttp::string_body> parser;
        parser.eager(true);
        parser.header_limit(static_cast<std::uint32_t>(limit.max_head));
        parser.body_limit(limit.max_body);
        beast::error_code ec;
        while (!parser.is_done() && !data.empty()) {
            const std::size_t used = parser.put(boost::asio::buffer(data.data(), data.size()), ec);
            data.remove_prefix(used);
            // Everything left was offered: a parser that wants more has a cut request.
            if (ec && (ec != bhttp::error::need_more || used == 0)) return requests;
        }
        if (!parser.is_done()) return requests;
        requests.push_back(parser.release());
    }
    return requests;
}

void check_guarded(const std::vector<answer>& answers, std::string_view raw, unsigned short port,
                   bool foreign) {
    if (foreign) {
        require(answers.size() <= 1, "more than one answer on a refused client's connection");
        for (const answer& a : answers) {
            require(a.result_int() == 403 && a.body() == ACCOUNT_REFUSAL,
                    "a client not of this account answered other than by the refusal", shown(a));
        }
        return;
    }
    const auto requests = requests_in(raw);
    std::size_t index = 0;
    for (const answer& a : answers) {
        if (a.result_int() == 100) continue;
        const bool success = a.result_int() >= 200 && a.result_int() < 300;
        if (success) {
            require(index < requests.size(), "a 2xx answer for bytes that are no request",
                    shown(a));
            require(names_the_service(requests[index], port),
                    "a 2xx answer for a request that does not name the service", shown(a));
        }
        ++index;
    }
}

void check_input(std::string_view input) {
    const testing::running_server& server = shared_server();
    take_termination_calls();
    const fuzz::client_kind client = client_of(input);
    const bool foreign = client != fuzz::client_kind::own;
    const std::string raw = with_port(input, server.port);
    fuzz::set_clients(client);
    const std::vector<answer> answers = answers_in(round_trip(server.port, raw));
    fuzz::set_clients(fuzz::client_kind::own);
    std::size_t requested = 0;
    for (const answer& a : answers) {
        check_answer(a);
        if (a.body() == TERMINATION_REQUESTED) ++requested;
    }
    check_guarded(answers, raw, server.port, foreign);
    const std::vector<termination_call> calls = take_termination_calls();
    const auto sent = std::ranges::count_if(calls, &termination_call::sent);
    require(static_cast<std::size_t>(sent) == requested,
            "terminations sent and answers saying so differ in number");
    require(std::ranges::all_of(
                calls, [](const termination_call& c) { return !c.sent || c.pid == VICTIM.pid; }),
            "a termination sent to a process other than the victim");

    // Whatever the input did, the next client is served.
    const std::string probe =
        "GET /assets/app.css HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
        "\r\nConnection: close\r\n\r\n";
    const std::vector<answer> after = answers_in(round_trip(server.port, probe));
    require(
        after.size() == 1 && after.front().result_int() == 200 && after.front().body() == "body{}",
        "the server stopped serving after this input");
}

}  // namespace
}  // namespace corvane::fuzz

// Every connection allocates afresh, and with ASan's default 256 MB quarantine nearly every
// allocation lands on a page never touched before; the page faults then flush the TLB of every
// CPU that the server's threads ran on, which halved the rate of inputs.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=32";
}

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    corvane::log::use_sinks(nullptr, nullptr);
    corvane::fuzz::shared_server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    corvane::fuzz::check_input(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
