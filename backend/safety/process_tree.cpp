// Parent links checked against start times.
#include "safety/process_tree.hpp"

namespace corvane::safety {

double start_time_of(const platform::process_entry& entry) {
    return entry.create_time.value_or(0.0);
}

start_times start_times_of(const std::vector<platform::process_entry>& entries) {
    start_times started;
    started.reserve(entries.size());
    for (const auto& entry : entries) started.emplace(entry.pid, start_time_of(entry));
    return started;
}

// Start times on Linux count in clock ticks, so a child started within its parent's tick
// shares its start time: equal times still make a parent.
std::optional<platform::pid_type> parent_of(const platform::process_entry& child,
                                            const start_times& started) {
    if (!child.parent_pid || *child.parent_pid == child.pid) return std::nullopt;
    const auto parent = started.find(*child.parent_pid);
    if (parent == started.end() || parent->second > start_time_of(child)) return std::nullopt;
    return child.parent_pid;
}

}  // namespace corvane::safety
