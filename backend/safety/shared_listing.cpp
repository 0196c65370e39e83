// Requests that arrive during a listing wait for it instead of each taking their own: one
// enumeration and one body serve them all, so many clients at once cost about one listing.
#include "safety/shared_listing.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "envelopes.hpp"

namespace corvane::safety {
namespace {

// How often a waiting request looks whether its client is still there.
constexpr std::chrono::milliseconds CLIENT_CHECK{20};

bool client_gone(const http::request& request) {
    return request.client_gone && request.client_gone();
}

// The answer of a listing that has finished.
http::response answer_of(const listing_outcome& outcome) {
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    http::response answer = json_response(200, {});
    answer.shared_body = outcome.body;
    return answer;
}

// Waits until no request has come for the quiet time, or the gathering time is over (see
// listing_share); called, and returning, with the share's lock held.
void gather(listing_share& share, std::unique_lock<std::mutex>& guard) {
    share.gathering = true;
    const auto began = std::chrono::steady_clock::now();
    const auto longest = [&share] {
        return std::max<std::chrono::steady_clock::duration>(share.gathering_time,
                                                             share.last_listing / 4);
    };
    const auto quiet =
        std::max<std::chrono::steady_clock::duration>(share.quiet_time, share.last_listing / 20);
    while (std::chrono::steady_clock::now() - began < longest() &&
           share.arrived.wait_for(guard, quiet) == std::cv_status::no_timeout) {
    }
    share.gathering = false;
}

// Takes the listing that `share.next` waits for; called, and returning, with the share's lock
// held. Requests that come meanwhile wait for the one after it.
void take_listing(listing_share& share, std::unique_lock<std::mutex>& guard,
                  const listing_writer& write) {
    share.running = true;
    const std::shared_ptr<listing_outcome> outcome = std::exchange(share.next, nullptr);
    std::unique_ptr<std::string> buffer =
        share.spare ? std::move(share.spare) : std::make_unique<std::string>();
    guard.unlock();
    const auto began = std::chrono::steady_clock::now();
    std::exception_ptr failure;
    try {
        buffer->clear();
        write(*buffer);
    } catch (...) {
        failure = std::current_exception();
    }
    const auto took = std::chrono::steady_clock::now() - began;
    guard.lock();
    share.running = false;
    share.last_listing = took;
    share.crowded = outcome.use_count() > 2;  // this hold, and the taker's
    outcome->done = true;
    outcome->failure = failure;
    if (!failure) {
        outcome->body =
            std::shared_ptr<const std::string>(buffer.release(), [&share](const std::string* done) {
                std::unique_ptr<std::string> returned(const_cast<std::string*>(done));
                const std::lock_guard returning(share.lock);
                // A listing being taken writes into a buffer of its own; this one then goes
                // back to the system at once, so that two bodies stand side by side only while
                // both are being sent.
                if (!share.running) share.spare = std::move(returned);
            });
    }
    share.finished.notify_all();
}

}  // namespace

http::response serve_listing(listing_share& share, const http::request& request,
                             const listing_writer& write) {
    // Let go of after the lock, declared before it: the last hold of a body takes the lock to
    // hand the body back.
    std::shared_ptr<listing_outcome> mine;
    std::unique_lock guard(share.lock);
    // An answer never shows the machine as it was before its request arrived: a listing that
    // is already running may have passed a process the client has just started, so this waits
    // for the one to begin next.
    if (!share.next) share.next = std::make_shared<listing_outcome>();
    mine = share.next;
    if (share.gathering) share.arrived.notify_one();
    while (!mine->done) {
        if (!share.running && !share.gathering) {
            if (client_gone(request)) return http::no_answer();
            if (share.crowded) gather(share, guard);
            take_listing(share, guard, write);
            continue;
        }
        if (share.finished.wait_for(guard, CLIENT_CHECK) == std::cv_status::timeout &&
            client_gone(request)) {
            return http::no_answer();
        }
    }
    return answer_of(*mine);
}

}  // namespace corvane::safety
