// The Windows suite runs as one program, one test after another, so a port the system hands
// out as free is enough; it comes from the dynamic range, apart from the Linux tests' range.
#include <boost/asio/ip/tcp.hpp>

#include "support/test_port.hpp"

namespace corvane::testing {
namespace {

unsigned short free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

}  // namespace

unsigned short service_port() {
    static const unsigned short port = free_port();
    return port;
}

}  // namespace corvane::testing
