// Parent links that hold across id reuse: a process is another's parent only when it started
// no later than the child, since an id freed by an ended parent may already name a newer one.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "platform/processes.hpp"

namespace corvane::safety {

// The start time of every process, ascending id (0.0 where unknown, as the listing gives it):
// a flat table, since a listing comes in id order and a lookup is a binary search.
using start_times = std::vector<std::pair<platform::pid_type, double>>;

double start_time_of(const platform::process_entry& entry);

start_times start_times_of(const std::vector<platform::process_entry>& entries);

// The start time of `pid` in `started`, or nullptr where it is not listed.
const double* start_time_in(const start_times& started, platform::pid_type pid);

// The id of `child`'s parent when that process is listed and started no later than the child.
std::optional<platform::pid_type> parent_of(const platform::process_entry& child,
                                            const start_times& started);

}  // namespace corvane::safety
