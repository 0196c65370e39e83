// The processes of the latest listing, kept for the routes that add facts to it, so that a
// refresh (GET /processes, then GET /process-facts) reads the process table once.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "platform/processes.hpp"

namespace corvane::safety {

using process_list = std::shared_ptr<const std::vector<platform::process_entry>>;

// A listing older than this is read afresh.
inline constexpr std::chrono::seconds LISTING_MAX_AGE{3};

// Keeps the processes a listing read at `taken`, unless one read later is kept already. Gives
// back the listing that is not kept (the one it replaces, or these) when no route holds it any
// more, for the next listing to take over its room; else nothing.
std::vector<platform::process_entry> remember_listing(std::vector<platform::process_entry> entries,
                                                      std::chrono::steady_clock::time_point taken);

// The kept listing when it was read at most LISTING_MAX_AGE ago; else the process table read
// now (and not kept, so the listing's CPU figures keep measuring between listings).
process_list recent_processes();

// The same with the moment its processes were read.
struct listed_processes {
    process_list processes;
    std::chrono::steady_clock::time_point taken;
};

listed_processes recent_listing();

}  // namespace corvane::safety
