// The start's one-shot browser timer: it fires after the delay, and opens the page only once
// the start has said that it may (it listens, or it found this account's Corvane on the port).
#pragma once

#include <future>
#include <string>
#include <thread>

namespace corvane::server {

struct browser_timer {
    std::thread thread;          // none when the page is not to open at start at all
    std::promise<bool> allowed;  // whether the page opens, set once
};

// Starts the timer for `url`, unless the browser is off for this start.
browser_timer start_browser_timer(std::string url, bool browser_off);

// Whether the timer opens a browser at all (asked before let_page_open).
bool opens_a_browser(const browser_timer& timer);

// Says whether the page opens. A start that goes on serving leaves the timer to fire on its
// own; one that ends waits for it, so that the page is open before the process ends.
void let_page_open(browser_timer& timer, bool opens, bool start_ends);

}  // namespace corvane::server
