// The kept listing hands a listing back for reuse only once no route holds it. The kept listing
// belongs to the whole test program, so this runs where each test has a program of its own.
#include "safety/recent_listing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace corvane {
namespace {

using platform::process_entry;

std::vector<process_entry> listing_of(platform::pid_type first_pid, std::size_t size) {
    std::vector<process_entry> entries(size);
    entries.front().pid = first_pid;
    return entries;
}

TEST(recent_listing, a_listing_is_given_back_for_reuse_only_once_nobody_holds_it) {
    const auto now = std::chrono::steady_clock::now();
    safety::remember_listing(listing_of(11, 3), now);
    safety::process_list held = safety::recent_processes();
    ASSERT_EQ(held->front().pid, 11);

    // The route still reads the first one: it is neither given back nor changed.
    EXPECT_TRUE(
        safety::remember_listing(listing_of(22, 2), now + std::chrono::milliseconds(1)).empty());
    EXPECT_EQ(held->front().pid, 11);
    EXPECT_EQ(held->size(), 3u);
    held.reset();

    const auto replaced =
        safety::remember_listing(listing_of(33, 1), now + std::chrono::milliseconds(2));
    ASSERT_EQ(replaced.size(), 2u);
    EXPECT_EQ(replaced.front().pid, 22);

    // One read before the kept one is not kept, and comes straight back.
    const auto older = safety::remember_listing(listing_of(44, 4), now);
    EXPECT_EQ(older.size(), 4u);
    EXPECT_EQ(safety::recent_processes()->front().pid, 33);
}

}  // namespace
}  // namespace corvane
