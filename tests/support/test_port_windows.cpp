// The Windows suite runs as one program, one test after another. Its port comes from a range
// below the ephemeral ports (Windows' 49152 and up; Linux's, which Wine's sockets use, 32768 and
// up), so no outgoing connection of the suite takes it as its local port between the choice and
// a copy's bind; and below the Linux tests' range (tests/support/test_port_linux.cpp), whose
// reservations this program cannot see.
#include <boost/asio/ip/tcp.hpp>
#include <stdexcept>

#include "support/test_port.hpp"

// After the socket headers, which must come before windows.h.
#include <windows.h>

namespace corvane::testing {
namespace {

constexpr unsigned FIRST_PORT = 12000;
constexpr unsigned PORT_COUNT = 8000;

// Bound without address reuse, which on Windows would let the bind share a port that another
// program's socket holds.
bool bindable(unsigned short port) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io);
    boost::system::error_code ec;
    probe.open(boost::asio::ip::tcp::v4(), ec);
    probe.bind({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

unsigned short first_free_port() {
    // Suites of two build folders started together start their search at different places.
    const unsigned start = static_cast<unsigned>(GetCurrentProcessId()) % PORT_COUNT;
    for (unsigned step = 0; step < PORT_COUNT; ++step) {
        const auto port = static_cast<unsigned short>(FIRST_PORT + (start + step) % PORT_COUNT);
        if (bindable(port)) return port;
    }
    throw std::runtime_error("no free loopback port for the test service");
}

}  // namespace

unsigned short service_port() {
    static const unsigned short port = first_free_port();
    return port;
}

}  // namespace corvane::testing
