// The reason, and the instance already running; a box for someone who reads no console.
#include "start_failure.hpp"

#include <boost/asio/error.hpp>
#include <chrono>
#include <string>

#include "config.hpp"
#include "http/probe.hpp"
#include "log.hpp"
#include "platform/console.hpp"

namespace corvane::server {
namespace {

// /health waits 0.1 s by design; the rest is room for a machine under load.
constexpr std::chrono::milliseconds PROBE_LIMIT{3000};
constexpr std::chrono::milliseconds CONSOLE_LIMIT{2000};

// The system's own words for why the port cannot be had. Wine's message table lacks the
// socket errors and says "Unknown error (10048)"; the common case is then named here.
std::string bind_failure_reason(const boost::system::error_code& code) {
    std::string reason = code.message();
    if (reason.starts_with("Unknown error") && code == boost::asio::error::address_in_use) {
        reason = "Address already in use (" + reason + ")";
    }
    return reason;
}

}  // namespace

int refuse_start(const boost::system::error_code& code, unsigned short port,
                 std::thread& browser_timer) {
    const std::string reason = "Cannot listen on " + std::string(BIND_ADDRESS) + ":" +
                               std::to_string(port) + ": " + bind_failure_reason(code);
    log::tell_user(log::level::error, reason);
    if (http::corvane_answers(BIND_ADDRESS, port, PROBE_LIMIT)) {
        log::tell_user(log::level::info,
                       "Corvane is already running; its page is open in your browser");
    } else {
        platform::show_start_failure(reason);
    }
    if (browser_timer.joinable()) browser_timer.join();
    log::drain_console(CONSOLE_LIMIT);
    return 1;
}

}  // namespace corvane::server
