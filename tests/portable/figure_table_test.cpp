// Rates and trends measured between facts calls, on entries and figures made up here: first
// sight, a rate, the same sample read twice, a counter gone backwards, an unreadable counter, a
// reused id, and which processes are read at all where reading costs.
#include "safety/figure_table.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using platform::process_entry;
using platform::process_figures;

process_entry entry_of(platform::pid_type pid, double create_time, double cpu_seconds = 0.0) {
    process_entry entry;
    entry.pid = pid;
    entry.create_time = create_time;
    entry.cpu_seconds = cpu_seconds;
    entry.resident_bytes = 64u << 20;
    return entry;
}

// A reader that gives `figures`, as of the listing (as Windows does) or read now, and notes
// which entries were wanted.
struct fake_reader {
    std::vector<process_figures> figures;
    bool read_now = false;
    std::vector<bool> wanted{};
    safety::figure_reader reader() {
        return [this](std::span<const process_entry>, const std::vector<bool>& marks) {
            wanted = marks;
            return platform::figures_read{.figures = figures, .read_now = read_now};
        };
    }
};

TEST(figure_table, measures_each_instance_against_its_own_previous_sample) {
    const std::chrono::steady_clock::time_point start{};
    const std::vector<process_entry> first = {entry_of(10, 1.0), entry_of(20, 2.0),
                                              entry_of(30, 3.0)};
    fake_reader counts{.figures = {{.read_bytes = 1000, .written_bytes = 0, .private_bytes = 5000},
                                   {},
                                   {.read_bytes = 500, .written_bytes = 500, .private_bytes = 1}}};
    const auto seen = safety::figure_rows(first, start, counts.reader());
    EXPECT_EQ(seen[0].disk_read, 0.0);  // first sight
    EXPECT_EQ(seen[0].private_bytes, 5000u);
    EXPECT_EQ(seen[1].disk_read, std::nullopt);  // may not be read
    EXPECT_FALSE(seen[0].memory_growing);

    // Two seconds later: 10 read 4000 bytes and wrote 1 MiB; 30's id now names a new process,
    // whose smaller counters start afresh; 20 has ended.
    const std::vector<process_entry> second = {entry_of(10, 1.0), entry_of(30, 9.0)};
    fake_reader later{.figures = {{.read_bytes = 5000, .written_bytes = 1u << 20},
                                  {.read_bytes = 100, .written_bytes = 100}}};
    const auto measured = safety::figure_rows(second, start + 2s, later.reader());
    EXPECT_EQ(measured[0].disk_read, 2000.0);
    EXPECT_EQ(measured[0].disk_write, 524288.0);
    EXPECT_EQ(measured[1].disk_read, 0.0);

    // The same listing's figures read again: the rates it gave, not a zero.
    EXPECT_EQ(safety::figure_rows(second, start + 2s, later.reader())[0].disk_write, 524288.0);

    // Counters that went backwards belong to another process read through the id: 0.
    fake_reader backwards{.figures = {{.read_bytes = 10, .written_bytes = 10}, later.figures[1]}};
    EXPECT_EQ(safety::figure_rows(second, start + 3s, backwards.reader())[0].disk_read, 0.0);
}

TEST(figure_table, where_reading_costs_a_process_that_has_not_run_keeps_its_figures) {
    const std::chrono::steady_clock::time_point start{};
    const std::vector<process_entry> first = {entry_of(40, 4.0, 1.0), entry_of(50, 5.0, 2.0)};
    fake_reader now{.figures = {{.read_bytes = 100, .written_bytes = 100, .private_bytes = 7},
                                {.read_bytes = 100, .written_bytes = 100, .private_bytes = 8}},
                    .read_now = true};
    safety::figure_rows(first, start, now.reader());
    EXPECT_EQ(now.wanted, std::vector<bool>({true, true}));

    // 40 has had no CPU time since: not read, and its figures stand; 50 ran and wrote.
    const std::vector<process_entry> second = {entry_of(40, 4.0, 1.0), entry_of(50, 5.0, 2.5)};
    now.figures = {{}, {.read_bytes = 100, .written_bytes = 1u << 30, .private_bytes = 9}};
    const auto rows = safety::figure_rows(second, start, now.reader());
    EXPECT_EQ(now.wanted, std::vector<bool>({false, true}));
    EXPECT_EQ(rows[0].private_bytes, 7u);
    EXPECT_EQ(rows[0].disk_write, 0.0);
    EXPECT_EQ(rows[1].private_bytes, 9u);
    EXPECT_GT(*rows[1].disk_write, 0.0);
}

}  // namespace
}  // namespace corvane
