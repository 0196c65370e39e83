// The listening socket holds its port alone on Windows: SO_EXCLUSIVEADDRUSE, never SO_REUSEADDR.
#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include "http/listener.hpp"
#include "platform/system.hpp"

#include <winsock2.h>

namespace corvane {
namespace {

int socket_option(boost::asio::ip::tcp::acceptor& acceptor, int option) {
    BOOL value = FALSE;
    int size = sizeof value;
    getsockopt(acceptor.native_handle(), SOL_SOCKET, option, reinterpret_cast<char*>(&value),
               &size);
    return value;
}

TEST(windows_listener, holds_its_port_exclusively_so_a_second_bind_fails) {
    http::serving_threads threads(http::limits{});
    auto first = http::listen_on(threads, "127.0.0.1", 0);
    EXPECT_EQ(socket_option(first, SO_REUSEADDR), FALSE);
    EXPECT_NE(socket_option(first, SO_EXCLUSIVEADDRUSE), FALSE);
    EXPECT_THROW(http::listen_on(threads, "127.0.0.1", first.local_endpoint().port()),
                 boost::system::system_error);
}

// Without the option the port would not be held alone, so a refusal is the system's error.
TEST(windows_listener, a_socket_refusing_exclusive_use_reports_the_error) {
    const auto refused =
        platform::make_listener_exclusive(static_cast<std::intptr_t>(INVALID_SOCKET));
    EXPECT_EQ(refused.value(), WSAENOTSOCK);
}

}  // namespace
}  // namespace corvane
