// One table of instances, replaced by each call: the previous call's rows are met in ascending
// pid order with one cursor, as the listing meets its CPU baselines.
#include "safety/figure_table.hpp"

#include <mutex>
#include <utility>

#include "safety/memory_trend.hpp"
#include "safety/process_tree.hpp"

namespace corvane::safety {
namespace {

using clock = std::chrono::steady_clock;

// One counter's last sample and the rate it gave.
struct counter_sample {
    std::optional<std::uint64_t> bytes;
    std::optional<double> rate;
};

struct instance_figures {
    platform::pid_type pid = 0;
    double create_time = 0.0;
    clock::time_point sampled_at;
    counter_sample read;
    counter_sample written;
    std::optional<std::uint64_t> private_bytes;
    // The CPU time the process had when its figures were last read, and when that was.
    std::optional<double> cpu_seconds;
    clock::time_point read_at;
    memory_trend trend;
};

// The instances of the previous call, and the room of the table before it, which the next call
// fills again rather than allocating its own.
struct figure_store {
    std::mutex lock;
    std::vector<instance_figures> instances;
    std::vector<instance_figures> spare;
};

figure_store& store() {
    static figure_store table;
    return table;
}

// The rate of a counter since `before`, sampled at `at_before` (nothing: a first sample). A
// counter that went backwards belongs to another process on the id, read by its path: 0.
counter_sample next_sample(std::optional<std::uint64_t> bytes, const counter_sample* before,
                           clock::time_point at, clock::time_point at_before) {
    counter_sample now{.bytes = bytes, .rate = std::nullopt};
    if (!bytes) return now;
    now.rate = 0.0;
    if (before == nullptr || !before->bytes || *bytes < *before->bytes) return now;
    if (at == at_before) {
        now.rate = before->rate.value_or(0.0);
        return now;
    }
    const double seconds = std::chrono::duration<double>(at - at_before).count();
    if (seconds > 0.0) now.rate = static_cast<double>(*bytes - *before->bytes) / seconds;
    return now;
}

std::optional<double> cpu_of(const platform::process_entry& entry) {
    if (!entry.cpu_seconds) return std::nullopt;
    return *entry.cpu_seconds;
}

// The instance of `entry` in the previous table, met by `cursor` in ascending pid order.
const instance_figures* previous_of(const std::vector<instance_figures>& previous,
                                    std::size_t& cursor, const platform::process_entry& entry) {
    while (cursor < previous.size() && previous[cursor].pid < entry.pid) ++cursor;
    if (cursor == previous.size() || previous[cursor].pid != entry.pid ||
        previous[cursor].create_time != start_time_of(entry)) {
        return nullptr;
    }
    return &previous[cursor];
}

// Whether the figures of `entry` are to be read: not seen before, CPU time since, unknown CPU
// time, or read too long ago.
bool wanted(const instance_figures* seen, const platform::process_entry& entry,
            clock::time_point now) {
    if (seen == nullptr || !seen->cpu_seconds || cpu_of(entry) != seen->cpu_seconds) return true;
    const auto spread = std::chrono::seconds(entry.pid % FIGURES_SPREAD.count());
    return now - seen->read_at >= FIGURES_KEPT_AT_MOST + spread;
}

}  // namespace

std::vector<figure_row> figure_rows(std::span<const platform::process_entry> entries,
                                    clock::time_point listed_at, const figure_reader& read) {
    auto& table = store();
    const std::lock_guard guard(table.lock);
    const auto& previous = table.instances;
    const clock::time_point now = clock::now();

    std::vector<const instance_figures*> seen(entries.size());
    std::vector<bool> wanted_now(entries.size());
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        seen[i] = previous_of(previous, cursor, entries[i]);
        wanted_now[i] = wanted(seen[i], entries[i], now);
    }
    const platform::figures_read got = read(entries, wanted_now);
    const clock::time_point sampled_at = got.read_now ? now : listed_at;

    std::vector<instance_figures>& next = table.spare;
    next.clear();
    next.reserve(entries.size());
    std::vector<figure_row> rows;
    rows.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const platform::process_entry& entry = entries[i];
        const instance_figures* before = seen[i];
        const bool fresh = !got.read_now || wanted_now[i];
        // Not read: the process has not run since, and its figures are those read last.
        platform::process_figures figures = got.figures[i];
        if (!fresh) {
            figures = {.read_bytes = before->read.bytes,
                       .written_bytes = before->written.bytes,
                       .private_bytes = before->private_bytes};
        }
        instance_figures& out = next.emplace_back();
        out.pid = entry.pid;
        out.create_time = start_time_of(entry);
        out.sampled_at = sampled_at;
        const clock::time_point at_before = before != nullptr ? before->sampled_at : sampled_at;
        out.read = next_sample(figures.read_bytes, before ? &before->read : nullptr, sampled_at,
                               at_before);
        out.written = next_sample(figures.written_bytes, before ? &before->written : nullptr,
                                  sampled_at, at_before);
        out.private_bytes = figures.private_bytes;
        out.cpu_seconds = fresh ? cpu_of(entry) : before->cpu_seconds;
        out.read_at = fresh ? now : before->read_at;
        if (before != nullptr) out.trend = before->trend;
        // Resident memory stands in where private memory cannot be read.
        std::optional<std::uint64_t> memory = figures.private_bytes;
        if (!memory && entry.resident_bytes) memory = *entry.resident_bytes;
        if (memory) add_sample(out.trend, *memory, sampled_at);
        rows.push_back({.disk_read = out.read.rate,
                        .disk_write = out.written.rate,
                        .private_bytes = out.private_bytes,
                        .memory_growing = is_growing(out.trend)});
    }
    table.instances.swap(next);
    return rows;
}

}  // namespace corvane::safety
