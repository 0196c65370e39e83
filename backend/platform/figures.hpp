// The per-process figures of the facts that the listing does not read: storage traffic and
// private memory (see process_figures in platform/processes.hpp).
#pragma once

#include <span>
#include <vector>

#include "platform/processes.hpp"

namespace corvane::platform {

struct figures_read {
    std::vector<process_figures> figures;  // one for each entry, in their order
    // Read now, for the wanted entries alone (Linux, where each costs reads of its own); or as
    // of the listing the entries come from, for all of them (Windows: its snapshot has them).
    bool read_now = false;
};

// The figures of `entries` (ascending pid, as a listing gives them), where reading costs only
// of those `wanted` marks; a figure that may not be read (Linux: another account's io file) is
// absent.
figures_read read_figures(std::span<const process_entry> entries, const std::vector<bool>& wanted);

}  // namespace corvane::platform
