// What the account check costs a connection: the owner lookup alone on an accepted loopback
// socket, and a new connection's round trip (connect, GET of a JSON 404, close) to the service's
// own site with the check and without it, in interleaved rounds. Prints a Markdown table.
//
//   build-bench/bench/peer_check [connections per round, default 4000]
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "account_check.hpp"
#include "log.hpp"
#include "platform/peers.hpp"
#include "server.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using clock_type = std::chrono::steady_clock;

constexpr int ROUNDS = 7;

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// Microseconds per owner lookup, over `calls` lookups of one connection.
double lookup_cost(int calls) {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket accepted = acceptor.accept();
    const auto handle = static_cast<std::intptr_t>(accepted.native_handle());
    const auto start = clock_type::now();
    for (int i = 0; i < calls; ++i) {
        if (!corvane::platform::client_owner(handle)) std::abort();
    }
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count() / calls;
}

// The service's own site on a loopback port, with the account check or without it.
struct serving {
    corvane::http::serving_threads threads{corvane::http::limits{}};
    std::thread connections;
    unsigned short port = 0;

    explicit serving(bool checked) {
        corvane::config cfg;
        cfg.FRONTEND_DIR = "/nonexistent";
        auto site = corvane::server::make_site(cfg);
        if (!checked) site->admit = nullptr;
        auto acceptor = corvane::http::listen_on(threads, "127.0.0.1", 0);
        port = acceptor.local_endpoint().port();
        corvane::server::begin_serving(threads, std::move(acceptor), site);
        connections = std::thread([this] { corvane::http::run_connections(threads); });
    }
    serving(const serving&) = delete;
    serving& operator=(const serving&) = delete;
    ~serving() {
        corvane::http::stop_serving(threads);
        connections.join();
        threads.handlers.join();
    }
};

// Microseconds per new connection that asks for a JSON 404 and reads the answer to its close.
double connection_cost(unsigned short port, int connections) {
    const std::string request = "GET /nope HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    asio::io_context io;
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
    std::vector<char> answer(4096);
    const auto start = clock_type::now();
    for (int i = 0; i < connections; ++i) {
        tcp::socket socket(io);
        socket.connect(server);
        asio::write(socket, asio::buffer(request));
        boost::system::error_code ec;
        asio::read(socket, asio::buffer(answer), ec);
        if (ec != asio::error::eof) std::abort();
    }
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count() /
           connections;
}

}  // namespace

int main(int argc, char** argv) {
    const int connections = argc > 1 ? std::atoi(argv[1]) : 4000;
    corvane::log::use_sinks(nullptr, nullptr);
    const serving unchecked(false);
    const serving checked(true);
    if (corvane::account_check::current() != corvane::account_check::mode::enforced) {
        std::fprintf(stderr, "the system names no socket owners here: nothing to measure\n");
        return 1;
    }
    std::vector<double> lookups, with, without;
    // Each round in the other order: connections closed before leave sockets in TIME_WAIT that
    // slow the next connects a little.
    for (int round = 0; round < ROUNDS; ++round) {
        lookups.push_back(lookup_cost(connections));
        if (round % 2 == 0) {
            without.push_back(connection_cost(unchecked.port, connections));
            with.push_back(connection_cost(checked.port, connections));
        } else {
            with.push_back(connection_cost(checked.port, connections));
            without.push_back(connection_cost(unchecked.port, connections));
        }
    }
    std::printf("| measure (median of %d rounds of %d) | µs |\n|---|---|\n", ROUNDS, connections);
    std::printf("| owner lookup alone, per connection | %.1f |\n", median(lookups));
    std::printf("| new connection with a JSON 404, account check on | %.1f |\n", median(with));
    std::printf("| the same, account check off | %.1f |\n", median(without));
    std::printf("| difference per connection | %.1f |\n", median(with) - median(without));
    return 0;
}
