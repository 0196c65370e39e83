// Parent links across id reuse: only a listed process that started no later than the child.
#include <gtest/gtest.h>

#include "safety/process_tree.hpp"

namespace corvane {
namespace {

using platform::process_entry;

process_entry entry(platform::pid_type pid, std::optional<double> started,
                    std::optional<platform::pid_type> parent) {
    process_entry made{};
    made.pid = pid;
    made.create_time = started;
    made.cpu_seconds = 0.0;
    made.resident_bytes = 0;
    made.parent_pid = parent;
    return made;
}

TEST(process_tree, a_parent_is_listed_and_started_no_later_than_its_child) {
    const std::vector<process_entry> listed = {
        entry(12, std::nullopt, std::nullopt),  // start unknown (Windows' idle process)
        entry(11, 200.0, std::nullopt),  // a process on an id freed by the child's old parent
        entry(10, 100.0, std::nullopt),  // the parent of most rows below; not in id order
    };
    const safety::start_times started = safety::start_times_of(listed);
    struct tree_case {
        const char* what;
        process_entry child;
        std::optional<platform::pid_type> parent;
    };
    const tree_case cases[] = {
        {"parent started earlier", entry(20, 150.0, 10), 10},
        {"started within the parent's tick", entry(20, 100.0, 10), 10},
        {"id reused by a later process", entry(20, 150.0, 11), std::nullopt},
        {"parent no longer listed", entry(20, 150.0, 99), std::nullopt},
        {"no parent named", entry(20, 150.0, std::nullopt), std::nullopt},
        {"its own parent", entry(10, 100.0, 10), std::nullopt},
        {"parent of unknown start", entry(20, 150.0, 12), 12},
        {"child of unknown start, parent known", entry(20, std::nullopt, 10), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(safety::parent_of(c.child, started), c.parent);
    }
}

}  // namespace
}  // namespace corvane
