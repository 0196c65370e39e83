// Test ports come from a range below the system's ephemeral ports, so no outgoing connection
// takes one between its reservation and the service's bind. A port is reserved by an abstract
// socket named after it, which the kernel drops with the process holding it; the page tests
// (tests/browser/support/port.mjs) reserve theirs the same way, so both share the range.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/service_copy.hpp"
#include "support/test_port.hpp"

namespace corvane::testing {
namespace {

constexpr unsigned FIRST_PORT = 20000;
constexpr unsigned PORT_COUNT = 12000;

// The reservation's socket, or -1 when another program of the run holds the port.
int reserve(unsigned short port) {
    const int held = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (held < 0) return -1;
    const std::string name = "corvane-test-port-" + std::to_string(port);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading NUL puts the name in the abstract namespace: no file, gone with the socket.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(held, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        ::close(held);
        return -1;
    }
    return held;
}

unsigned short first_free_port() {
    // Programs started together start their search at different places.
    const unsigned start = static_cast<unsigned>(::getpid()) % PORT_COUNT;
    for (unsigned step = 0; step < PORT_COUNT; ++step) {
        const auto port = static_cast<unsigned short>(FIRST_PORT + (start + step) % PORT_COUNT);
        const int held = reserve(port);
        if (held < 0) continue;
        // Held until the process ends.
        if (port_is_free(port)) return port;
        ::close(held);
    }
    throw std::runtime_error("no free loopback port for the test service");
}

}  // namespace

unsigned short service_port() {
    static const unsigned short port = first_free_port();
    return port;
}

}  // namespace corvane::testing
