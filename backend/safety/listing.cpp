// GET /processes: one pass over the process table, CPU use against the previous listing.
#include "safety/listing.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "envelopes.hpp"
#include "json/writer.hpp"
#include "platform/processes.hpp"
#include "safety/failure_log.hpp"
#include "safety/process_tree.hpp"
#include "safety/recent_listing.hpp"
#include "safety/risk.hpp"

namespace corvane::safety {
namespace {

using clock = std::chrono::steady_clock;

// A process id together with its start time, so that a reused id starts afresh.
struct instance {
    platform::pid_type pid = 0;
    double create_time = 0.0;

    bool operator==(const instance&) const = default;
};

struct instance_hash {
    std::size_t operator()(const instance& key) const noexcept {
        const std::size_t h = std::hash<platform::pid_type>{}(key.pid);
        return h ^
               (std::hash<double>{}(key.create_time) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

// The CPU time of every instance the previous listing saw, all read at `taken`.
struct cpu_baselines {
    std::mutex lock;
    clock::time_point taken;
    std::unordered_map<instance, double, instance_hash> cpu_seconds;
};

cpu_baselines& baselines() {
    static cpu_baselines table;
    return table;
}

struct process_record {
    const platform::process_entry* entry = nullptr;
    std::string_view name;
    double create_time = 0.0;
    double cpu = 0.0;
    double mem = 0.0;
    risk_verdict verdict;
};

struct snapshot {
    std::vector<platform::process_entry> entries;
    clock::time_point taken;
    std::vector<double> cpu;  // percent of one CPU, by entry; 0.0 for an entry without figure
};

// Enumerates under the lock, so every listing measures from the samples of the one before it
// even when two run at once, and replaces the table with this listing's samples, which drops
// the processes that have ended.
snapshot sample_processes() {
    snapshot now;
    auto& table = baselines();
    const std::lock_guard guard(table.lock);
    now.entries = platform::enumerate_processes();
    const clock::time_point taken = clock::now();
    const double elapsed = std::chrono::duration<double>(taken - table.taken).count();
    std::unordered_map<instance, double, instance_hash> fresh;
    fresh.reserve(now.entries.size());
    now.cpu.assign(now.entries.size(), 0.0);
    for (std::size_t i = 0; i < now.entries.size(); ++i) {
        const platform::process_entry& entry = now.entries[i];
        if (!entry.cpu_seconds) continue;
        const instance key{entry.pid, start_time_of(entry)};
        const double consumed = *entry.cpu_seconds;
        fresh.emplace(key, consumed);
        const auto seen = table.cpu_seconds.find(key);
        if (seen == table.cpu_seconds.end() || elapsed <= 0.0) continue;
        // Two processes can share a pid and a start tick; CPU time that went backwards
        // belongs to another process, which starts afresh.
        if (consumed < seen->second) continue;
        now.cpu[i] = 100.0 * (consumed - seen->second) / elapsed;
    }
    table.cpu_seconds.swap(fresh);
    table.taken = taken;
    now.taken = taken;
    return now;
}

// A process whose figures fail is left out; only the unexpected kind is worth a record.
void note_left_out(const platform::failure& failure) {
    switch (failure.kind) {
        case platform::failure_kind::gone:
        case platform::failure_kind::access_denied: return;
        case platform::failure_kind::other:
            write_failure(log::level::debug, "Unable to inspect a process", failure);
            return;
    }
}

std::string_view text_or_empty(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view();
}

std::vector<process_record> records_of(const snapshot& now, std::uint64_t total_memory) {
    std::vector<process_record> records;
    records.reserve(now.entries.size());
    for (std::size_t i = 0; i < now.entries.size(); ++i) {
        const platform::process_entry& entry = now.entries[i];
        if (!entry.cpu_seconds) {
            note_left_out(entry.cpu_seconds.error());
            continue;
        }
        if (!entry.resident_bytes) {
            note_left_out(entry.resident_bytes.error());
            continue;
        }
        const std::string_view name =
            entry.name && !entry.name->empty() ? std::string_view(*entry.name) : "unknown";
        records.push_back({
            .entry = &entry,
            .name = name,
            .create_time = start_time_of(entry),
            .cpu = now.cpu[i],
            .mem = 100.0 * static_cast<double>(*entry.resident_bytes) /
                   static_cast<double>(total_memory),
            .verdict = _risk_for_proc(name, text_or_empty(entry.executable)),
        });
    }
    return records;
}

void write_record(std::string& out, const process_record& record) {
    out += "{\"pid\":";
    json::write_number(out, static_cast<std::int64_t>(record.entry->pid));
    out += ",\"name\":";
    json::write_string(out, record.name);
    out += ",\"executable\":";
    json::write_string(out, text_or_empty(record.entry->executable));
    out += ",\"username\":";
    json::write_string(out, text_or_empty(record.entry->username));
    out += ",\"create_time\":";
    json::write_number(out, record.create_time);
    out += ",\"cpu\":";
    json::write_number(out, record.cpu);
    out += ",\"mem\":";
    json::write_number(out, record.mem);
    out += ",\"risk_level\":";
    json::write_string(out, record.verdict.risk_level);
    out += ",\"risk_msg\":";
    json::write_string(out, record.verdict.risk_msg);
    out += ",\"critical\":";
    json::write_bool(out, record.verdict.critical);
    out += ",\"confidence\":";
    json::write_string(out, record.verdict.confidence);
    out += '}';
}

// Room for the keys, numbers and texts of every record, so the buffer grows at most rarely.
std::size_t expected_size(const std::vector<process_record>& records) {
    constexpr std::size_t fixed_part = 256;
    std::size_t size = 2;
    for (const process_record& record : records) {
        size += fixed_part + record.name.size() + text_or_empty(record.entry->executable).size() +
                text_or_empty(record.entry->username).size() + record.verdict.risk_msg.size();
    }
    return size;
}

}  // namespace

http::response processes(const http::request&) {
    const std::uint64_t total_memory = platform::total_memory_bytes();
    snapshot now = sample_processes();
    std::vector<process_record> records = records_of(now, total_memory);
    std::ranges::stable_sort(records, [](const process_record& a, const process_record& b) {
        if (a.cpu != b.cpu) return a.cpu > b.cpu;
        return a.mem > b.mem;
    });
    std::string body;
    body.reserve(expected_size(records));
    body += '[';
    for (const process_record& record : records) {
        if (body.size() > 1) body += ',';
        write_record(body, record);
    }
    body += ']';
    remember_listing(std::move(now.entries), now.taken);
    return json_response(200, std::move(body));
}

}  // namespace corvane::safety
