// One listing serves every request that arrives while it is being taken.
#pragma once

#include <chrono>
#include <condition_variable>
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

// What one listing came to, for the requests that wait for it: its body, or its failure,
// rethrown to each of them. A body is held only by these and the answers that send it, so it
// goes back to the share's spare buffer as soon as the last of them is gone.
struct listing_outcome {
    bool done = false;
    std::shared_ptr<const std::string> body;
    std::exception_ptr failure;
};

// The listing being taken, if any, and the one to begin next with the requests waiting for it.
// A body goes back to `spare` once the last answer that sends it is gone, and the next listing
// writes into it again.
struct listing_share {
    // Once requests have come together (the last listing answered more than the one that took
    // it), the request that finds no listing running takes one only when no other request has
    // come for a twentieth of the time the last listing took, and at the latest after a quarter
    // of it (each at least the time given here): requests that many clients send at about the
    // same moment are answered by that listing, instead of all but the first waiting for the
    // one after it, while a lone client's requests never wait.
    std::chrono::milliseconds quiet_time{1};
    std::chrono::milliseconds gathering_time{10};
    std::chrono::steady_clock::duration last_listing{};
    std::mutex lock;
    std::condition_variable finished;
    std::condition_variable arrived;  // told while a request gathers
    bool running = false;
    bool gathering = false;  // a request waits a moment before it takes the next listing
    bool crowded = false;    // the last listing answered more than one request
    std::unique_ptr<std::string> spare;
    // Last, so that a body it holds goes back before the rest goes.
    std::shared_ptr<listing_outcome> next;
};

// The answer to `request`: a listing begun after it arrived, shared with every request that
// arrived while the listing before was being taken; the first of them to find none running
// takes it, a moment after it came, so that requests sent at the same time share it. A request
// whose client has gone gets no answer, and takes no listing.
http::response serve_listing(listing_share& share, const http::request& request,
                             const listing_writer& write);

}  // namespace corvane::safety
