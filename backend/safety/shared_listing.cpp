// Requests that arrive during a listing wait for it instead of each taking their own: one
// enumeration and one body serve them all, so many clients at once cost about one listing.
#include "safety/shared_listing.hpp"

#include <chrono>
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

}  // namespace

http::response serve_listing(listing_share& share, const http::request& request,
                             const listing_writer& write) {
    std::unique_lock guard(share.lock);
    if (share.running) {
        const std::uint64_t awaited = share.taken + 1;
        ++share.waiting;
        const struct leave {
            listing_share& share;
            ~leave() { --share.waiting; }
        } leaving{share};
        while (share.taken < awaited) {
            if (share.finished.wait_for(guard, CLIENT_CHECK) == std::cv_status::timeout &&
                client_gone(request)) {
                return http::no_answer();
            }
        }
        return latest_answer(share);
    }
    if (client_gone(request)) return http::no_answer();
    share.running = true;
    // The last body is written into again unless an answer still sends it or a request that
    // waited for it has yet to take it.
    std::shared_ptr<std::string> buffer = share.body.use_count() == 1 && share.waiting == 0
                                              ? std::exchange(share.body, nullptr)
                                              : std::make_shared<std::string>();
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
    ++share.taken;
    share.failure = failure;
    share.body = failure ? nullptr : std::move(buffer);
    share.finished.notify_all();
    return latest_answer(share);
}

}  // namespace corvane::safety
