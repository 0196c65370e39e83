// GET /processes: one pass over the process table, CPU use against the previous listing.
#include "safety/listing.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/writer.hpp"
#include "platform/processes.hpp"
#include "platform/system.hpp"
#include "safety/failure_log.hpp"
#include "safety/process_tree.hpp"
#include "safety/recent_listing.hpp"
#include "safety/risk.hpp"
#include "safety/shared_listing.hpp"

namespace corvane::safety {
namespace {

using clock = std::chrono::steady_clock;

// One process instance of a listing (an id together with its start time, so that a reused id
// starts afresh): its CPU time when the listing read it, and what its record says that cannot
// change while the instance keeps its name, program file and owner. The record is kept written:
// `record` holds its bytes up to the CPU figure and, from `tail`, those after the memory figure.
struct known_instance {
    platform::pid_type pid = 0;
    double create_time = 0.0;
    double cpu_seconds = 0.0;
    std::string inputs;  // name, program file and owner, each followed by a NUL
    std::string record;
    std::size_t tail = 0;
};

// The CPU baseline table: every instance the previous listing saw, ascending pid, all read at
// `taken`; `spare` keeps the room of the table before it, and `reusable` an earlier listing's
// processes, for the next listing.
struct cpu_baselines {
    std::mutex lock;
    clock::time_point taken;
    std::vector<known_instance> instances;
    std::vector<known_instance> spare;
    std::vector<platform::process_entry> reusable;
};

cpu_baselines& baselines() {
    static cpu_baselines table;
    return table;
}

listing_share& share() {
    static listing_share listings;
    return listings;
}

std::string_view text_or_empty(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view();
}

std::string_view name_of(const platform::process_entry& entry) {
    return entry.name && !entry.name->empty() ? std::string_view(*entry.name) : "unknown";
}

void append_input(std::string& inputs, std::string_view text) {
    inputs += text;
    inputs += '\0';
}

std::string inputs_of(const platform::process_entry& entry) {
    std::string inputs;
    append_input(inputs, name_of(entry));
    append_input(inputs, text_or_empty(entry.executable));
    append_input(inputs, text_or_empty(entry.username));
    return inputs;
}

// Whether `inputs` holds exactly this entry's name, program file and owner, compared in place.
bool same_inputs(std::string_view inputs, const platform::process_entry& entry) {
    for (const std::string_view text :
         {name_of(entry), text_or_empty(entry.executable), text_or_empty(entry.username)}) {
        if (!inputs.starts_with(text) || inputs.size() == text.size() ||
            inputs[text.size()] != '\0') {
            return false;
        }
        inputs.remove_prefix(text.size() + 1);
    }
    return inputs.empty();
}

// The record of a new instance, or of one whose name, program file or owner changed.
void write_record_parts(known_instance& instance, const platform::process_entry& entry) {
    const std::string_view name = name_of(entry);
    const risk_verdict verdict = _risk_for_proc(name, text_or_empty(entry.executable));
    std::string& out = instance.record;
    out.clear();
    out += "{\"pid\":";
    json::write_number(out, static_cast<std::int64_t>(entry.pid));
    out += ",\"name\":";
    json::write_string(out, name);
    out += ",\"executable\":";
    json::write_string(out, text_or_empty(entry.executable));
    out += ",\"username\":";
    json::write_string(out, text_or_empty(entry.username));
    out += ",\"create_time\":";
    json::write_number(out, start_time_of(entry));
    out += ",\"cpu\":";
    instance.tail = out.size();
    out += ",\"risk_level\":";
    json::write_string(out, verdict.risk_level);
    out += ",\"risk_msg\":";
    json::write_string(out, verdict.risk_msg);
    out += ",\"critical\":";
    json::write_bool(out, verdict.critical);
    out += ",\"confidence\":";
    json::write_string(out, verdict.confidence);
    out += '}';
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

// A size with room for an eighth more: a table or buffer kept from one listing to the next is
// not moved to a larger one whenever a few processes start.
std::size_t with_room_to_grow(std::size_t size) {
    return size + size / 8;
}

struct process_record {
    std::size_t instance = 0;  // in the new table
    double cpu = 0.0;
    double mem = 0.0;
};

// Samples every process against the table and replaces the table with this listing's
// instances, which drops the processes that have ended; the caller holds the table's lock, so
// every listing measures from the samples of the one before it. Both run in ascending pid
// order, so one cursor finds each instance's previous entry. The records come in enumeration
// order.
std::vector<process_record> sample_processes(cpu_baselines& table, std::uint64_t total_memory) {
    std::vector<platform::process_entry> entries =
        platform::enumerate_processes(std::move(table.reusable));
    const clock::time_point taken = clock::now();
    const double elapsed = std::chrono::duration<double>(taken - table.taken).count();
    std::vector<known_instance>& previous = table.instances;
    std::vector<known_instance>& fresh = table.spare;
    fresh.clear();
    fresh.reserve(with_room_to_grow(entries.size()));
    std::size_t cursor = 0;
    std::vector<process_record> records;
    records.reserve(entries.size());
    for (const platform::process_entry& entry : entries) {
        if (!entry.cpu_seconds) {
            note_left_out(entry.cpu_seconds.error());
            continue;
        }
        while (cursor < previous.size() && previous[cursor].pid < entry.pid) ++cursor;
        known_instance* seen = cursor < previous.size() && previous[cursor].pid == entry.pid &&
                                       previous[cursor].create_time == start_time_of(entry)
                                   ? &previous[cursor]
                                   : nullptr;
        known_instance& now = fresh.emplace_back();
        now.pid = entry.pid;
        now.create_time = start_time_of(entry);
        now.cpu_seconds = *entry.cpu_seconds;
        if (!entry.resident_bytes) {
            note_left_out(entry.resident_bytes.error());
            continue;
        }
        double cpu = 0.0;
        // Two processes can share a pid and a start tick; CPU time that went backwards
        // belongs to another process, which starts afresh.
        if (seen != nullptr && elapsed > 0.0 && now.cpu_seconds >= seen->cpu_seconds) {
            cpu = 100.0 * (now.cpu_seconds - seen->cpu_seconds) / elapsed;
        }
        if (seen != nullptr && same_inputs(seen->inputs, entry)) {
            now.inputs = std::move(seen->inputs);
            now.record = std::move(seen->record);
            now.tail = seen->tail;
        } else {
            now.inputs = inputs_of(entry);
            write_record_parts(now, entry);
        }
        records.push_back({.instance = fresh.size() - 1,
                           .cpu = cpu,
                           .mem = 100.0 * static_cast<double>(*entry.resident_bytes) /
                                  static_cast<double>(total_memory)});
    }
    table.instances.swap(fresh);
    table.taken = taken;
    table.reusable = remember_listing(std::move(entries), taken);
    return records;
}

// Room for the records, so the buffer grows at most rarely: their kept bytes and the figures,
// and room for more processes.
std::size_t expected_size(const std::vector<known_instance>& instances) {
    constexpr std::size_t figures = 64;
    std::size_t size = 2;
    for (const known_instance& instance : instances) size += instance.record.size() + figures;
    return with_room_to_grow(size);
}

}  // namespace

void write_listing(std::string& body) {
    const std::uint64_t total_memory = platform::total_memory_bytes();
    auto& table = baselines();
    const std::lock_guard guard(table.lock);
    std::vector<process_record> records = sample_processes(table, total_memory);
    std::ranges::stable_sort(records, [](const process_record& a, const process_record& b) {
        if (a.cpu != b.cpu) return a.cpu > b.cpu;
        return a.mem > b.mem;
    });
    body.reserve(expected_size(table.instances));
    body += '[';
    for (const process_record& record : records) {
        if (body.size() > 1) body += ',';
        const known_instance& instance = table.instances[record.instance];
        const std::string_view bytes = instance.record;
        body += bytes.substr(0, instance.tail);
        json::write_number(body, record.cpu);
        body += ",\"mem\":";
        json::write_number(body, record.mem);
        body += bytes.substr(instance.tail);
    }
    body += ']';
}

http::response processes(const http::request& request) {
    return serve_listing(share(), request, write_listing);
}

}  // namespace corvane::safety
