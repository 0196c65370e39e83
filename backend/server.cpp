// Start-up in its fixed order, the route table, and the one app-wide error handler.
#include "server.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "envelopes.hpp"
#include "files.hpp"
#include "health.hpp"
#include "http/listener.hpp"
#include "log.hpp"
#include "paths.hpp"
#include "platform/browser.hpp"
#include "platform/processes.hpp"
#include "platform/system.hpp"
#include "safety/listing.hpp"
#include "safety/termination.hpp"

namespace corvane::server {
namespace {

constexpr std::string_view ASSETS_PREFIX = "/assets/";

std::string root_url() {
    return "http://" + std::string(BIND_ADDRESS) + ":" + std::to_string(PORT) + "/";
}

// The timer only asks for the browser; whatever the launcher answers is ignored. The thread
// is returned so a failed start can let it fire before the process ends.
std::thread start_browser_timer() {
    if (platform::environment("CORVANE_NO_BROWSER") == "1") return {};
    return std::thread([] {
        std::this_thread::sleep_for(BROWSER_DELAY);
        platform::open_browser(root_url());
    });
}

// The system's own words for why the port cannot be had. Wine's message table lacks the
// socket errors and says "Unknown error (10048)"; the common case is then named here.
std::string bind_failure_reason(const boost::system::error_code& code) {
    std::string reason = code.message();
    if (reason.starts_with("Unknown error") && code == boost::asio::error::address_in_use) {
        reason = "Address already in use (" + reason + ")";
    }
    return reason;
}

// A failure that repeats on every request (the machine out of descriptors, say) is written
// once, and again only after another failure or a minute later, so it cannot flood the log.
bool worth_writing(const std::string& text) {
    using clock = std::chrono::steady_clock;
    static std::mutex lock;
    static std::string last;
    static clock::time_point written;
    const std::lock_guard guard(lock);
    const clock::time_point now = clock::now();
    if (text == last && now - written < std::chrono::minutes(1)) return false;
    last = text;
    written = now;
    return true;
}

}  // namespace

std::vector<http::route> routes(const config& cfg) {
    const std::filesystem::path frontend = cfg.FRONTEND_DIR;
    return {
        {http::method::get, "/", false,
         [frontend](const http::request&) { return index(frontend); }},
        {http::method::get, std::string(ASSETS_PREFIX), true,
         [frontend](const http::request& req) {
             return frontend_asset(frontend, req.path.substr(ASSETS_PREFIX.size()));
         }},
        {http::method::get, "/health", false, health},
        {http::method::get, "/processes", false, safety::processes},
        {http::method::post, "/terminate", false, safety::terminate},
    };
}

http::response _handle_unexpected(const http::failure& failure) {
    if (const auto* status = std::get_if<http::status_failure>(&failure)) {
        return ok_failure(status->status, http::status_text(status->status));
    }
    const auto& exception = std::get<std::exception_ptr>(failure);
    std::string text = "unknown failure";
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    if (worth_writing(text)) {
        log::write_exception(log::level::error, "Unhandled error: %s", text, exception);
    }
    return ok_failure(500, "Internal server error");
}

int run() {
    platform::tune_runtime();
    const http::limits limit;
    platform::reserve_descriptors(limit.max_connections, http::threads_for(limit));
    const config cfg = compute_config(system_config_inputs());
    std::error_code ec;
    std::filesystem::create_directories(cfg.LOG_DIR, ec);
    if (ec) {
        std::fprintf(stderr, "Cannot create the log folder %s: %s\n",
                     utf8_path(cfg.LOG_DIR).c_str(), ec.message().c_str());
        return 1;
    }
    if (const auto opened = log::open(cfg.LOG_FILE)) {
        std::fprintf(stderr, "Cannot open the log file %s: %s\n", utf8_path(cfg.LOG_FILE).c_str(),
                     opened.message().c_str());
        return 1;
    }
    auto served = std::make_shared<http::site>();
    served->routes = routes(cfg);
    served->on_failure = _handle_unexpected;

    log::write(log::level::info, "Corvane backend starting: %s", APP_VERSION);
    std::thread browser_timer = start_browser_timer();

    boost::asio::thread_pool pool(http::threads_for(served->limit));
    try {
        http::start_serving(http::listen_on(pool, BIND_ADDRESS, PORT), served);
    } catch (const boost::system::system_error& e) {
        std::fprintf(stderr, "Cannot listen on %s:%u: %s\n", std::string(BIND_ADDRESS).c_str(),
                     static_cast<unsigned>(PORT), bind_failure_reason(e.code()).c_str());
        if (browser_timer.joinable()) browser_timer.join();
        pool.stop();
        pool.join();
        return 1;
    }
    if (browser_timer.joinable()) browser_timer.detach();
    pool.join();
    return 0;
}

}  // namespace corvane::server
