// Requests that arrive during a listing wait for it instead of each taking their own: one
// enumeration and one body serve them all, so many clients at once cost about one listing.
#include "safety/shared_listing.hpp"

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

// The answer of the listing that has just finished; called under the share's lock.
http::response latest_answer(const listing_share& share) {
    if (share.failure) std::rethrow_exception(share.failure);
    http::response answer = json_response(200, {});
    answer.shared_body = share.body;
    return answer;
}

// Takes the next listing for every request waiting for it; called, and returning, with the
// share's lock held. Gives back the body it replaced, which the caller lets go of outside the
// lock, since the last release of a body takes the lock to hand it back.
std::shared_ptr<const std::string> take_listing(listing_share& share,
                                                std::unique_lock<std::mutex>& guard,
                                                const listing_writer& write) {
    share.running = true;
    ++share.started;
    std::unique_ptr<std::string> buffer =
        share.spare ? std::move(share.spare) : std::make_unique<std::string>();
    guard.unlock();
    std::exception_ptr failure;
    try {
        buffer->clear();
        write(*buffer);
    } catch (...) {
        failure = std::current_exception();
    }
    guard.lock();
    share.running = false;
    share.taken = share.started;
    share.failure = failure;
    std::shared_ptr<const std::string> body;
    if (!failure) {
        body =
            std::shared_ptr<const std::string>(buffer.release(), [&share](const std::string* done) {
                const std::lock_guard returning(share.lock);
                share.spare.reset(const_cast<std::string*>(done));
            });
    }
    share.finished.notify_all();
    return std::exchange(share.body, std::move(body));
}

}  // namespace

http::response serve_listing(listing_share& share, const http::request& request,
                             const listing_writer& write) {
    std::shared_ptr<const std::string> replaced;  // let go of after the lock, declared before it
    std::unique_lock guard(share.lock);
    // An answer never shows the machine as it was before its request arrived: a listing that
    // is already running may have passed a process the client has just started.
    const std::uint64_t wanted = share.started + 1;
    while (share.taken < wanted) {
        if (!share.running && !share.gathering) {
            if (client_gone(request)) return http::no_answer();
            share.gathering = true;
            share.finished.wait_for(guard, share.gathering_time);
            share.gathering = false;
            replaced = take_listing(share, guard, write);
            continue;
        }
        if (share.finished.wait_for(guard, CLIENT_CHECK) == std::cv_status::timeout &&
            client_gone(request)) {
            return http::no_answer();
        }
    }
    return latest_answer(share);
}

}  // namespace corvane::safety
