// One listing serves every request that arrives while it is being taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "http/message.hpp"

namespace corvane::safety {

// Writes one listing's answer into an empty buffer (which may hold the capacity of an earlier
// one); throws when the listing cannot be taken.
using listing_writer = std::function<void(std::string& body)>;

// The listing being taken, if any, and the last one finished. Its body goes back to `spare`
// once the last answer that sends it is gone, and the next listing writes into it again.
struct listing_share {
    // How long the request that finds no listing running waits before it takes one: requests
    // that many clients send at the same moment arrive within it and are answered by that
    // listing, instead of all but the first waiting for the one after it.
    std::chrono::milliseconds gathering_time{2};
    std::mutex lock;
    std::condition_variable finished;
    bool running = false;
    bool gathering = false;     // a request waits a moment before it takes the next listing
    std::uint64_t started = 0;  // listings begun so far
    std::uint64_t taken = 0;    // listings finished so far
    std::unique_ptr<std::string> spare;
    std::exception_ptr failure;  // of the last listing, rethrown to each of its requests
    std::shared_ptr<const std::string> body;  // last, so that it goes back before the rest goes
};

// The answer to `request`: a listing begun after it arrived, shared with every request that
// arrived while the listing before was being taken; the first of them to find none running
// takes it, a moment after it came, so that requests sent at the same time share it. A request
// whose client has gone gets no answer, and takes no listing.
http::response serve_listing(listing_share& share, const http::request& request,
                             const listing_writer& write);

}  // namespace corvane::safety
