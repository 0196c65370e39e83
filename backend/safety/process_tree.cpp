// Parent links checked against start times.
#include "safety/process_tree.hpp"

#include <algorithm>

namespace corvane::safety {

double start_time_of(const platform::process_entry& entry) {
    return entry.create_time.value_or(0.0);
}

start_times start_times_of(const std::vector<platform::process_entry>& entries) {
    start_times started;
    started.reserve(entries.size());
    for (const auto& entry : entries) started.emplace_back(entry.pid, start_time_of(entry));
    if (!std::ranges::is_sorted(started)) std::ranges::sort(started);
    return started;
}

const double* start_time_in(const start_times& started, platform::pid_type pid) {
    const auto found = std::ranges::lower_bound(started, pid, {}, &start_times::value_type::first);
    return found != started.end() && found->first == pid ? &found->second : nullptr;
}

// Start times on Linux count in clock ticks, so a child started within its parent's tick
// shares its start time: equal times still make a parent.
std::optional<platform::pid_type> parent_of(const platform::process_entry& child,
                                            const start_times& started) {
    if (!child.parent_pid || *child.parent_pid == child.pid) return std::nullopt;
    const double* parent = start_time_in(started, *child.parent_pid);
    if (parent == nullptr || *parent > start_time_of(child)) return std::nullopt;
    return child.parent_pid;
}

}  // namespace corvane::safety
