// Linux: no task scheduler is read; cron and systemd timers name no program Corvane could
// match reliably, and a timer's unit shows as the process's unit instead.
#include "platform/scheduled_tasks.hpp"

namespace corvane::platform {

task_search scheduled_tasks_for(std::string_view /*executable*/,
                                const std::function<bool()>& /*stop*/) {
    return {};
}

}  // namespace corvane::platform
