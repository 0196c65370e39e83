// Unpacking, starting and reaching the service program from a test.
#include "support/service_copy.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <thread>

#include "paths.hpp"
#include "support/frontend_fixture.hpp"
#include "support/test_paths.hpp"

namespace corvane::testing {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Gives tests a private copy of the service program in a fresh folder, with its own front end and
// application data. A test unpacks the copy and starts it with an environment that points into
// that folder; the start then polls the port until a connection succeeds.
bool accepts_connections(unsigned short port) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

}  // namespace

bool port_is_free(unsigned short port) {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io);
    boost::system::error_code ec;
    probe.open(asio::ip::tcp::v4(), ec);
    // The service binds with address reuse, so connections of an earlier run still in
    // TIME_WAIT do not count as taken.
    probe.set_option(asio::socket_base::reuse_address(true), ec);
    // Each call overwrites ec, so the bind decides the result; on a socket that failed to open it
    // fails too.
    probe.bind({asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

fs::path unpack_service_copy(const std::string& tag) {
    const fs::path root = fresh_temp_dir(tag);
    fs::copy_file(service_program(), root / service_program().filename());
    write_file(root / "frontend" / "index.html", "<!doctype html><title>copy</title>");
    write_file(root / "frontend" / "assets" / "app.css", "body{}");
    write_file(root / "frontend" / "secret.txt", "top secret");
    write_file(root / "secret.txt", "top secret");
    fs::create_directories(root / "appdata");
    return root;
}

std::map<std::string, std::string> service_environment(const fs::path& root) {
    return {{"CORVANE_NO_BROWSER", "1"},
            {"LOCALAPPDATA", utf8_path(root / "appdata")},
            {"CORVANE_PORT", std::to_string(service_port())}};
}

// Stops early when the process has ended instead of using up the minute. A connection proves only
// that something listens on the port, so it must be free before the start.
bool wait_until_listening(const own_process& service) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && still_running(service)) {
        if (accepts_connections(service_port())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::optional<own_process> start_service_copy(const fs::path& root) {
    own_process service =
        start_own(root / service_program().filename(), {}, service_environment(root));
    // Returning here drops the last copy of the process's keeper, which ends the process.
    if (!wait_until_listening(service)) return std::nullopt;
    return service;
}

}  // namespace corvane::testing
