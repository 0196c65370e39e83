// The real program with no descriptor left: a client it cannot take is refused, not left
// waiting in the kernel's queue.
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <string_view>
#include <vector>

#include "support/service_copy.hpp"

namespace corvane {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(service, a_client_is_refused_at_once_when_no_descriptor_is_left) {
    const auto root = testing::unpack_service_copy("descriptors");
    const auto service = testing::start_service_copy(root);
    ASSERT_TRUE(service);
    // Well below the connections the test opens, so most of them find no descriptor.
    const rlimit low{.rlim_cur = 128, .rlim_max = 128};
    ASSERT_EQ(::prlimit(static_cast<pid_t>(service->pid), RLIMIT_NOFILE, &low, nullptr), 0);

    asio::io_context io;
    std::vector<tcp::socket> held;
    for (int i = 0; i < 300; ++i) {
        held.emplace_back(io).connect(
            {asio::ip::make_address("127.0.0.1"), testing::service_port()});
    }
    tcp::socket& last = held.back();
    const std::string request =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(testing::service_port()) +
        "\r\n\r\n";
    // A client refused before its request is sent finds the connection reset: refused at once.
    boost::system::error_code sent;
    asio::write(last, asio::buffer(request), sent);
    if (sent) {
        EXPECT_TRUE(sent == asio::error::connection_reset || sent == asio::error::broken_pipe)
            << sent.message();
        return;
    }
    // Those it took wait 10 s for their request; a client left in the queue would wait as long.
    const timeval patience{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(last.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    char byte = 0;
    const ssize_t got = ::recv(last.native_handle(), &byte, 1, 0);
    const int error = errno;
    EXPECT_FALSE(got < 0 && (error == EAGAIN || error == EWOULDBLOCK))
        << "the client was left waiting";
}

}  // namespace
}  // namespace corvane
