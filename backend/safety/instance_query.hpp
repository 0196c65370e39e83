// The query that names one process instance to the routes that describe it on demand
// (GET /process-details, GET /process-starters): "pid=1234&create_time=1766300000.12".
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/processes.hpp"

namespace corvane::safety {

struct named_instance {
    platform::pid_type pid = 0;
    double create_time = 0.0;
};

// `pid` and `create_time`, each once, as plain decimal numbers (docs/api.md); other keys are
// ignored. Nothing for any other query.
std::optional<named_instance> parse_instance_query(std::string_view query);

// The entry of `entries` (ascending pid) that is the named instance: its id, and a start time
// within the tolerance of the guarded chain; nullptr when none is.
const platform::process_entry* listed_instance(const std::vector<platform::process_entry>& entries,
                                               const named_instance& named);

}  // namespace corvane::safety
