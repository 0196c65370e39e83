// POST /close asks a program to close its windows, as their close buttons do, so that it may
// ask to save work. It never waits for the program and never escalates to ending it.
#include "safety/close.hpp"

#include <cstddef>
#include <optional>
#include <utility>

#include "envelopes.hpp"
#include "platform/desktop.hpp"
#include "safety/guarded.hpp"

namespace corvane::safety {

http::response close(const http::request& request) {
    constexpr action_wording wording{.failed = "Close failed. No forced kill was attempted.",
                                     .log_message = "Process close failed"};
    std::optional<platform::result<std::size_t>> asked;
    auto refused = run_guarded(
        request,
        [&](platform::pid_type pid, const platform::process_facts& facts) {
            // An exited process keeps its windows no longer, and its id is held only by our
            // handle: the windows of that id, if any, are nobody's.
            if (facts.same_instance) asked = platform::ask_windows_to_close(pid);
            return false;  // never the termination request
        },
        wording);
    if (refused) return std::move(*refused);
    if (!asked) return success_failure(404, "Process no longer exists");
    if (!*asked) return failure_answer(asked->error(), wording);
    if (**asked == 0) return success_failure(409, "No window to close");
    return success_message("Close requested");
}

}  // namespace corvane::safety
