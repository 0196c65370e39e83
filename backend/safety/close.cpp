// POST /close asks a program to close its windows, as their close buttons do, so that it may
// ask to save work. It never waits for the program and never escalates to ending it.
#include "safety/close.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "audit.hpp"
#include "envelopes.hpp"
#include "platform/desktop.hpp"
#include "safety/guarded.hpp"

namespace corvane::safety {

http::response close(const http::request& request) {
    constexpr action_wording wording{.failed = "Close failed. No forced kill was attempted.",
                                     .log_message = "Process close failed"};
    std::optional<platform::result<std::size_t>> asked;
    platform::process_facts closing;
    platform::pid_type closing_pid = 0;
    auto refused = run_guarded(
        request,
        [&](platform::pid_type pid, const platform::process_facts& facts) {
            // An exited process keeps its windows no longer, and its id is held only by our
            // handle: the windows of that id, if any, are nobody's.
            if (facts.same_instance) asked = platform::ask_windows_to_close(pid);
            closing = facts;
            closing_pid = pid;
            return false;  // never the termination request
        },
        wording);
    if (refused) return std::move(*refused);
    if (!asked) return success_failure(404, "Process no longer exists");
    if (!*asked) {
        audit::process_action("Close of", closing.name, closing_pid, closing.create_time,
                              "not posted, the request failed");
        return failure_answer(asked->error(), wording);
    }
    if (**asked == 0) return success_failure(409, "No window to close");
    audit::process_action(
        "Close of", closing.name, closing_pid, closing.create_time,
        "posted to " + std::to_string(**asked) + (**asked == 1 ? " window" : " windows"));
    return success_message("Close requested");
}

}  // namespace corvane::safety
