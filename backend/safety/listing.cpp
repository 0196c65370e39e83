// GET /processes: one pass over the process table, CPU use against the previous listing.
#include "safety/listing.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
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

std::string_view text_or_empty(const platform::shared_text& text) {
    return text.value_or("");
}

std::string_view name_of(const platform::process_entry& entry) {
    return entry.name && !entry.name->empty() ? std::string_view(*entry.name) : "unknown";
}

// What a record's kept fields are written from: facts that cannot change while the instance
// keeps its name, program file and owner.
struct kept_inputs {
    const platform::process_entry& entry;
    std::string_view name;
    const risk_verdict& verdict;
};

// What a record's live fields are written from: the figures of this listing.
struct live_figures {
    double cpu = 0.0;  // percent of one CPU since the previous listing
    double mem = 0.0;  // percent of physical memory
};

using kept_writer = void (*)(std::string&, const kept_inputs&);
using live_writer = void (*)(std::string&, const live_figures&);

// One field of a record, in the order the record lists them: a kept field is written once for
// each instance and its bytes kept; a live field is written anew on every listing.
struct listing_field {
    std::string_view key;
    kept_writer kept = nullptr;
    live_writer live = nullptr;
};

constexpr listing_field LISTING_FIELDS[] = {
    {"pid",
     [](std::string& out, const kept_inputs& in) {
         json::write_number(out, static_cast<std::int64_t>(in.entry.pid));
     }},
    {"name", [](std::string& out, const kept_inputs& in) { json::write_string(out, in.name); }},
    {"executable",
     [](std::string& out, const kept_inputs& in) {
         json::write_string(out, text_or_empty(in.entry.executable));
     }},
    {"username",
     [](std::string& out, const kept_inputs& in) {
         json::write_string(out, text_or_empty(in.entry.username));
     }},
    {"create_time",
     [](std::string& out, const kept_inputs& in) {
         json::write_number(out, start_time_of(in.entry));
     }},
    {"cpu", nullptr,
     [](std::string& out, const live_figures& figures) { json::write_number(out, figures.cpu); }},
    {"mem", nullptr,
     [](std::string& out, const live_figures& figures) { json::write_number(out, figures.mem); }},
    {"risk_level", [](std::string& out,
                      const kept_inputs& in) { json::write_string(out, in.verdict.risk_level); }},
    {"risk_msg",
     [](std::string& out, const kept_inputs& in) { json::write_string(out, in.verdict.risk_msg); }},
    {"critical",
     [](std::string& out, const kept_inputs& in) { json::write_bool(out, in.verdict.critical); }},
    {"confidence", [](std::string& out,
                      const kept_inputs& in) { json::write_string(out, in.verdict.confidence); }},
};

constexpr std::size_t LIVE_FIELD_COUNT =
    std::ranges::count_if(LISTING_FIELDS, [](const listing_field& f) { return f.live != nullptr; });

// The live fields' writers in record order, so a listing runs through them without a search.
constexpr std::array<live_writer, LIVE_FIELD_COUNT> LIVE_WRITERS = [] {
    std::array<live_writer, LIVE_FIELD_COUNT> writers{};
    std::size_t next = 0;
    for (const listing_field& field : LISTING_FIELDS) {
        if (field.live != nullptr) writers[next++] = field.live;
    }
    return writers;
}();

// One process instance of a listing (an id together with its start time, so that a reused id
// starts afresh): its CPU time when the listing read it, and its record with the kept fields
// written; `live_at` are the places in `record` where the live fields' values go. The bytes
// after the last live field are `tail` when records share them (see shared_tail), else the end
// of `record`.
struct known_instance {
    platform::pid_type pid = 0;
    double create_time = 0.0;
    double cpu_seconds = 0.0;
    // The name, program file and owner the record was written from.
    platform::shared_text name;
    platform::shared_text executable;
    platform::shared_text username;
    std::string record;
    std::array<std::size_t, LIVE_FIELD_COUNT> live_at{};
    const std::string* tail = nullptr;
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

// Whether the record of `instance` was written from this entry's name, program file and owner.
// The entries of one program instance point at the same texts, which then need no comparing.
bool same_inputs(const known_instance& instance, const platform::process_entry& entry) {
    return instance.name == entry.name && instance.executable == entry.executable &&
           instance.username == entry.username;
}

// The bytes after a record's last live field, kept once for every record that ends in them: the
// fields there (the verdict's) take few values, so thousands of records share a handful of
// tails. Nothing once that many differ, should a field there ever vary by process; the record
// then keeps its own.
static_assert(LIVE_FIELD_COUNT > 0, "a record's tail follows its last live field");

const std::string* shared_tail(std::string_view tail) {
    constexpr std::size_t most = 64;
    static std::mutex lock;
    static std::set<std::string, std::less<>> tails;  // node-based: a tail stays where it is
    const std::lock_guard guard(lock);
    if (const auto known = tails.find(tail); known != tails.end()) return &*known;
    if (tails.size() == most) return nullptr;
    return &*tails.emplace(tail).first;
}

// The record of a new instance, or of one whose name, program file or owner changed.
void write_kept_record(known_instance& instance, const platform::process_entry& entry) {
    const std::string_view name = name_of(entry);
    const risk_verdict verdict = _risk_for_proc(name, text_or_empty(entry.executable));
    const kept_inputs inputs{.entry = entry, .name = name, .verdict = verdict};
    std::string& out = instance.record;
    out.clear();
    std::size_t live = 0;
    for (const listing_field& field : LISTING_FIELDS) {
        out += out.empty() ? "{\"" : ",\"";
        out += field.key;
        out += "\":";
        if (field.live != nullptr) {
            instance.live_at[live++] = out.size();
            continue;
        }
        field.kept(out, inputs);
    }
    out += '}';
    instance.tail = shared_tail(std::string_view(out).substr(instance.live_at.back()));
    if (instance.tail == nullptr) return;
    out.resize(instance.live_at.back());
    out.shrink_to_fit();
}

// The kept bytes with this listing's figures in their places.
void write_record(std::string& body, const known_instance& instance, const live_figures& figures) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < LIVE_FIELD_COUNT; ++i) {
        body.append(instance.record, from, instance.live_at[i] - from);
        LIVE_WRITERS[i](body, figures);
        from = instance.live_at[i];
    }
    body.append(instance.record, from);
    if (instance.tail != nullptr) body += *instance.tail;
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
    live_figures figures;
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
        if (seen != nullptr && same_inputs(*seen, entry)) {
            now.name = std::move(seen->name);
            now.executable = std::move(seen->executable);
            now.username = std::move(seen->username);
            now.record = std::move(seen->record);
            now.live_at = seen->live_at;
            now.tail = seen->tail;
        } else {
            now.name = entry.name;
            now.executable = entry.executable;
            now.username = entry.username;
            write_kept_record(now, entry);
        }
        records.push_back({.instance = fresh.size() - 1,
                           .figures = {.cpu = cpu,
                                       .mem = 100.0 * static_cast<double>(*entry.resident_bytes) /
                                              static_cast<double>(total_memory)}});
    }
    table.instances.swap(fresh);
    table.taken = taken;
    table.reusable = remember_listing(std::move(entries), taken);
    return records;
}

// Room for the records, so the buffer grows at most rarely: their kept bytes and the figures,
// and room for more processes.
std::size_t expected_size(const std::vector<known_instance>& instances) {
    constexpr std::size_t figures = 32 * LIVE_FIELD_COUNT;
    std::size_t size = 2;
    for (const known_instance& instance : instances) {
        size += instance.record.size() + (instance.tail ? instance.tail->size() : 0) + figures;
    }
    return with_room_to_grow(size);
}

}  // namespace

void write_listing(std::string& body) {
    const std::uint64_t total_memory = platform::total_memory_bytes();
    auto& table = baselines();
    const std::lock_guard guard(table.lock);
    std::vector<process_record> records = sample_processes(table, total_memory);
    std::ranges::stable_sort(records, [](const process_record& a, const process_record& b) {
        if (a.figures.cpu != b.figures.cpu) return a.figures.cpu > b.figures.cpu;
        return a.figures.mem > b.figures.mem;
    });
    body.reserve(expected_size(table.instances));
    body += '[';
    for (const process_record& record : records) {
        if (body.size() > 1) body += ',';
        write_record(body, table.instances[record.instance], record.figures);
    }
    body += ']';
}

http::response processes(const http::request& request) {
    return serve_listing(share(), request, write_listing);
}

}  // namespace corvane::safety
