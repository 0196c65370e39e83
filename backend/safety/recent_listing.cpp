// One kept listing, replaced whole: readers share it read-only while a new one is read.
#include "safety/recent_listing.hpp"

#include <mutex>
#include <utility>

namespace corvane::safety {
namespace {

using clock = std::chrono::steady_clock;

struct kept_listing {
    std::mutex lock;
    clock::time_point taken;
    process_list processes;
};

kept_listing& kept() {
    static kept_listing listing;
    return listing;
}

}  // namespace

void remember_listing(std::vector<platform::process_entry> entries, clock::time_point taken) {
    auto processes =
        std::make_shared<const std::vector<platform::process_entry>>(std::move(entries));
    auto& listing = kept();
    const std::lock_guard guard(listing.lock);
    // Two listings can finish out of order; the one read last describes the system best.
    if (listing.processes && listing.taken > taken) return;
    listing.taken = taken;
    listing.processes.swap(processes);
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
