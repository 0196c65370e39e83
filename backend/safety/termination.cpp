// POST /terminate: the guarded chain, then one termination request.
#include "safety/termination.hpp"

#include <utility>

#include "envelopes.hpp"
#include "safety/guarded.hpp"

namespace corvane::safety {

// Leaves every check to run_guarded: the callback returns true whatever the facts say, so it never
// holds the termination request back, as the startup switch does by returning false.
http::response terminate(const http::request& request) {
    constexpr action_wording wording{.failed = "Termination failed. No forced kill was attempted.",
                                     .log_message = "Process termination failed"};
    auto refused = run_guarded(
        request, [](platform::pid_type, const platform::process_facts&) { return true; }, wording);
    // A response from the chain goes out unchanged; only an empty result reaches the success
    // message.
    if (refused) return std::move(*refused);
    return success_message("Termination requested");
}

}  // namespace corvane::safety
