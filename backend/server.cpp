// Start-up in its fixed order, the route table, and the one app-wide error handler.
#include "server.hpp"

#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "about.hpp"
#include "account_check.hpp"
#include "autostart.hpp"
#include "browser_timer.hpp"
#include "command_line.hpp"
#include "envelopes.hpp"
#include "files.hpp"
#include "health.hpp"
#include "http/listener.hpp"
#include "log.hpp"
#include "paths.hpp"
#include "platform/browser.hpp"
#include "platform/console.hpp"
#include "platform/host.hpp"
#include "platform/instance_mark.hpp"
#include "platform/processes.hpp"
#include "platform/system.hpp"
#include "platform/tray.hpp"
#include "safety/close.hpp"
#include "safety/listing.hpp"
#include "safety/process_facts.hpp"
#include "safety/process_starters.hpp"
#include "safety/restart_shell.hpp"
#include "safety/startup_switch.hpp"
#include "safety/termination.hpp"
#include "start_failure.hpp"

namespace corvane::server {
namespace {

constexpr std::string_view ASSETS_PREFIX = "/assets/";
// How long the closing line may take to reach a console before the process ends anyway.
constexpr std::chrono::milliseconds CONSOLE_DRAIN_LIMIT{2000};
// How long the end of a session or the close of a console waits for the service to stop:
// within the 5 s that Windows gives either before it ends the process.
constexpr std::chrono::milliseconds END_WAIT_LIMIT{4000};

// Help and version go to standard output, a fault to standard error with the usage; the
// process then ends with 0, or 2 for a fault, before anything else has started.
std::optional<int> answered_on_command_line(
    const std::expected<start_options, std::string>& options) {
    if (!options) {
        platform::write_console(stderr, "corvane: " + options.error() + "\n" + usage());
        return 2;
    }
    switch (options->action) {
        case start_action::serve: return std::nullopt;
        case start_action::show_help: platform::write_console(stdout, usage()); return 0;
        case start_action::show_version:
            platform::write_console(stdout, std::string(APP_VERSION) + "\n");
            return 0;
    }
    return std::nullopt;
}

// A start that stops before the log is open says why on standard error, and in a box to
// someone who reads none.
int give_up(const std::string& reason) {
    platform::write_console(stderr, reason + "\n");
    platform::show_start_failure(reason);
    return 1;
}

// Without its frontend folder beside it (copied alone to the Desktop, or started from inside
// the ZIP, which extracts only the program) the program would serve nothing but 404s, so it
// does not start.
bool frontend_found(const config& cfg) {
    std::error_code ignored;
    if (std::filesystem::is_directory(cfg.FRONTEND_DIR, ignored)) return true;
    const auto looked_for = platform::executable_path().parent_path() / "frontend";
    const std::string reason = "The page's files are missing: there is no folder " +
                               utf8_path(looked_for) +
                               "; unpack the whole ZIP, then start corvane.exe from that folder";
    log::tell_user(log::level::warning, reason);
    platform::show_start_failure(reason);
    return false;
}

// Serves until Quit, Setup, the end of the session, or Ctrl+C or the close of the attached
// console stops serving; the connection thread's end closes the listener with the rest of its
// work. Who asks for the end from the session or the console waits for the last record, or for
// the icon to be gone too, since the system may end the process as soon as it is answered.
int serve(const std::shared_ptr<const http::site>& served, const config& cfg,
          browser_timer& browser) {
    http::serving_threads threads(served->limit);
    try {
        begin_serving(threads, http::listen_on(threads, BIND_ADDRESS, cfg.port), served);
    } catch (const boost::system::system_error& e) {
        http::stop_serving(threads);
        return refuse_start(e.code(), cfg.port, browser);
    }
    let_page_open(browser, true, false);
    std::promise<void> recorded;
    std::promise<void> finished;
    const std::shared_future<void> recorded_seen = recorded.get_future().share();
    const std::shared_future<void> finished_seen = finished.get_future().share();
    const auto stop = [&threads] { http::stop_serving(threads); };
    platform::on_console_stop([&] {
        stop();
        finished_seen.wait_for(END_WAIT_LIMIT);
    });
    platform::start_tray({.open_page = [url = page_url(cfg.port)] { platform::open_browser(url); },
                          .show_log = [log_dir = cfg.LOG_DIR] { platform::open_folder(log_dir); },
                          .quit = stop,
                          .end_session =
                              [&] {
                                  stop();
                                  recorded_seen.wait_for(END_WAIT_LIMIT);
                              }});
    http::run_connections(threads);
    threads.handlers.join();
    log::write(log::level::info, "Corvane backend stopped");
    log::drain_console(CONSOLE_DRAIN_LIMIT);
    recorded.set_value();
    platform::stop_tray();
    finished.set_value();
    platform::on_console_stop({});
    return 0;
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
        {http::method::get, "/about", false, about},
        {http::method::get, "/process-facts", false, safety::process_facts},
        {http::method::get, "/process-details", false, safety::process_details},
        {http::method::post, "/close", false, safety::close},
        {http::method::post, "/restart-shell", false, safety::restart_shell},
        {http::method::get, "/process-starters", false, safety::process_starters},
        {http::method::post, "/startup-entry", false, safety::switch_startup_entry},
        {http::method::get, "/autostart", false, autostart},
        {http::method::post, "/autostart", false, switch_autostart},
    };
}

std::shared_ptr<http::site> make_site(const config& cfg) {
    auto served = std::make_shared<http::site>();
    served->routes = routes(cfg);
    served->on_failure = _handle_unexpected;
    served->admit = account_check::refusal_for;
    return served;
}

void begin_serving(http::serving_threads& threads, boost::asio::ip::tcp::acceptor acceptor,
                   std::shared_ptr<const http::site> served) {
    account_check::begin(static_cast<std::intptr_t>(acceptor.native_handle()));
    http::start_serving(threads, std::move(acceptor), std::move(served));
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

int run(std::span<const std::string_view> arguments) {
    platform::connect_output();
    const auto options = parse_command_line(arguments, platform::environment(PORT_VARIABLE));
    if (const auto status = answered_on_command_line(options)) return *status;
    platform::tune_runtime();
    const http::limits limit;
    platform::reserve_descriptors(limit.max_connections, limit.handler_threads);
    config_inputs inputs = system_config_inputs();
    inputs.port = options->port;
    inputs.background = options->background;
    const config cfg = compute_config(inputs);
    std::error_code ec;
    std::filesystem::create_directories(cfg.LOG_DIR, ec);
    if (ec) {
        return give_up("Cannot create the log folder " + utf8_path(cfg.LOG_DIR) + ": " +
                       platform::error_text(ec));
    }
    if (const auto opened = log::open(cfg.LOG_FILE)) {
        return give_up("Cannot open the log file " + utf8_path(cfg.LOG_FILE) + ": " +
                       platform::error_text(opened));
    }
    const auto served = make_site(cfg);

    log::write(log::level::info, "Corvane backend starting: %s", APP_VERSION);
    if (platform::running_elevated()) {
        log::write(log::level::info,
                   "Running as administrator: it can end other accounts' programs");
    }
    if (!frontend_found(cfg)) {
        log::drain_console(CONSOLE_DRAIN_LIMIT);
        return 1;
    }
    // Taken before the port, so that a second start racing this one finds it either way.
    platform::instance_mark_held_elsewhere();
    browser_timer browser = start_browser_timer(
        page_url(cfg.port), cfg.background || platform::environment("CORVANE_NO_BROWSER") == "1");
    return serve(served, cfg, browser);
}

}  // namespace corvane::server
