// POST /restart-shell ends the desktop shell only as POST /terminate ends a process, and only
// the process that is the shell now; then it brings the shell back, since without it the
// taskbar, the Start menu and the desktop are gone.
#include "safety/restart_shell.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "envelopes.hpp"
#include "platform/host.hpp"
#include "platform/shell.hpp"
#include "safety/failure_log.hpp"
#include "safety/guarded.hpp"

namespace corvane::safety {
namespace {

// How long the old shell may take to end, and then Windows to start its new one by itself.
constexpr std::chrono::milliseconds SHELL_LIMIT{5000};

constexpr std::string_view NOT_STARTED =
    "The shell has ended but did not start again; start explorer.exe from Task Manager: File > "
    "Run new task";

}  // namespace

http::response restart_shell(const http::request& request) {
    if (!platform::host().restarts_shell) {
        return success_failure(409, "Restarting the shell is only available on Windows");
    }
    constexpr action_wording wording{.failed = "Restart failed. No forced kill was attempted.",
                                     .log_message = "Shell restart failed"};
    bool not_the_shell = false;
    std::optional<platform::result<platform::shell_watch>> watch;
    auto refused = run_guarded(
        request,
        [&](platform::pid_type pid, const platform::process_facts& facts) {
            if (!facts.same_instance) return false;
            if (!platform::is_desktop_shell(pid)) {
                not_the_shell = true;
                return false;
            }
            // Ended only when its end can be watched, so it is brought back for sure.
            watch = platform::watch_shell(pid);
            return watch->has_value();
        },
        wording);
    if (refused) return std::move(*refused);
    if (not_the_shell) {
        return success_failure(409, "Not the Windows shell; refresh and review it again");
    }
    if (!watch) return success_failure(404, "Process no longer exists");
    if (!*watch) return failure_answer(watch->error(), wording);
    const auto back = platform::bring_shell_back(**watch, SHELL_LIMIT);
    if (!back) {
        write_failure(log::level::error, "Shell restart failed", back.error());
        return success_failure(500, NOT_STARTED);
    }
    return success_message("Shell restarted");
}

}  // namespace corvane::safety
