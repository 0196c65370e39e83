// The second start's words, the page it may open, and a box for someone who reads no console.
#include "start_failure.hpp"

#include <chrono>
#include <string>

#include "log.hpp"
#include "platform/console.hpp"
#include "second_start.hpp"

namespace corvane::server {
namespace {

constexpr std::chrono::milliseconds CONSOLE_LIMIT{2000};

}  // namespace

int refuse_start(const boost::system::error_code& code, unsigned short port,
                 browser_timer& browser) {
    const start_outcome outcome = second_start_outcome(code, port, opens_a_browser(browser));
    for (const std::string& line : outcome.lines) log::tell_user(outcome.level, line);
    if (!outcome.opens_page) platform::show_start_failure(message_of(outcome));
    let_page_open(browser, outcome.opens_page, true);
    log::drain_console(CONSOLE_LIMIT);
    return 1;
}

}  // namespace corvane::server
