// The figures the facts add per process and measure between calls: storage traffic per second
// since the previous sample, private memory and its trend. One table of process instances
// (an id with its start time, so that a reused id starts afresh) outlives the calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/figures.hpp"
#include "platform/processes.hpp"

namespace corvane::safety {

struct figure_row {
    std::optional<double> disk_read;   // bytes per second; 0 on a process's first sample
    std::optional<double> disk_write;  // the same
    std::optional<std::uint64_t> private_bytes;
    bool memory_growing = false;
};

// Where reading costs, a process that has had no CPU time since its figures were read can
// have caused no storage traffic and changed no memory of its own (what it did within the last
// clock tick of CPU time shows once that tick is counted), and keeps the figures read then; for
// this long at most, and a part of FIGURES_SPREAD longer chosen by its id, so that the idle
// processes' reads spread over the calls instead of falling into one.
inline constexpr std::chrono::seconds FIGURES_KEPT_AT_MOST{60};
inline constexpr std::chrono::seconds FIGURES_SPREAD{30};

// Reads the figures of the entries marked wanted (platform::read_figures).
using figure_reader = std::function<platform::figures_read(std::span<const platform::process_entry>,
                                                           const std::vector<bool>& wanted)>;

// The rows of `entries` (ascending pid, as the listing read at `listed_at` gives them) from
// what `read` gives, measured against the previous call's; the table then holds these instances
// alone. Figures read as of the listing, and read again (the same listing twice), give the
// rates they gave the first time.
std::vector<figure_row> figure_rows(std::span<const platform::process_entry> entries,
                                    std::chrono::steady_clock::time_point listed_at,
                                    const figure_reader& read);

}  // namespace corvane::safety
