// One kept listing, replaced whole: readers share it read-only while a new one is read.
#include "safety/recent_listing.hpp"

#include <mutex>
#include <utility>

namespace corvane::safety {
namespace {

using clock = std::chrono::steady_clock;

// Held as a changeable vector, so that one no route holds any more can be taken over; the
// routes see it read-only.
struct kept_listing {
    std::mutex lock;
    clock::time_point taken;
    std::shared_ptr<std::vector<platform::process_entry>> processes;
};

kept_listing& kept() {
    static kept_listing listing;
    return listing;
}

}  // namespace

std::vector<platform::process_entry> remember_listing(std::vector<platform::process_entry> entries,
                                                      clock::time_point taken) {
    auto processes = std::make_shared<std::vector<platform::process_entry>>(std::move(entries));
    auto& listing = kept();
    {
        const std::lock_guard guard(listing.lock);
        // Two listings can finish out of order; the one read last describes the system best.
        if (!listing.processes || listing.taken <= taken) {
            listing.taken = taken;
            listing.processes.swap(processes);
        }
    }
    // No longer kept, so no route can take another hold of it; one that held it has let go when
    // this is the last.
    if (!processes || processes.use_count() != 1) return {};
    return std::move(*processes);
}

listed_processes recent_listing() {
    {
        auto& listing = kept();
        const std::lock_guard guard(listing.lock);
        if (listing.processes && clock::now() - listing.taken <= LISTING_MAX_AGE) {
            return {listing.processes, listing.taken};
        }
    }
    auto processes = std::make_shared<const std::vector<platform::process_entry>>(
        platform::enumerate_processes());
    return {std::move(processes), clock::now()};
}

process_list recent_processes() {
    return recent_listing().processes;
}

}  // namespace corvane::safety
