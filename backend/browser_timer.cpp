// The delay first, then the start's word; whatever the launcher answers is ignored.
#include "browser_timer.hpp"

#include "config.hpp"
#include "platform/browser.hpp"

namespace corvane::server {

browser_timer start_browser_timer(std::string url, bool browser_off) {
    browser_timer timer;
    if (browser_off) return timer;
    // The thread holds the future, not a reference to `timer`, so the timer can be returned and
    // moved while the thread sleeps.
    timer.thread =
        std::thread([url = std::move(url), allowed = timer.allowed.get_future()]() mutable {
            std::this_thread::sleep_for(BROWSER_DELAY);
            if (allowed.get()) platform::open_browser(url);
        });
    return timer;
}

bool opens_a_browser(const browser_timer& timer) {
    return timer.thread.joinable();
}

void let_page_open(browser_timer& timer, bool opens, bool start_ends) {
    // Set before the join, because the thread blocks on this value and joining first would never
    // return. A second call would throw std::future_error.
    timer.allowed.set_value(opens);
    if (!timer.thread.joinable()) return;
    if (start_ends) {
        timer.thread.join();
    } else {
        timer.thread.detach();
    }
}

}  // namespace corvane::server
