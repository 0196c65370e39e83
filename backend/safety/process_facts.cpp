// The application view's facts: one pass over the desktop's windows per refresh, the listing's
// own processes, and program labels cached per path, so a refresh stays cheap.
#include "safety/process_facts.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "envelopes.hpp"
#include "json/writer.hpp"
#include "platform/desktop.hpp"
#include "platform/figures.hpp"
#include "platform/services.hpp"
#include "safety/figure_table.hpp"
#include "safety/guarded.hpp"
#include "safety/instance_query.hpp"
#include "safety/kind.hpp"
#include "safety/process_tree.hpp"
#include "safety/recent_listing.hpp"

namespace corvane::safety {
namespace {

using platform::pid_type;

// How long one answer waits for program labels not read before; the rest come with a later
// answer, so a network share that does not answer stalls no refresh.
constexpr std::chrono::milliseconds LABEL_WAIT{1000};

void write_parent(std::string& out, std::optional<pid_type> parent) {
    if (!parent) {
        out += "null";
        return;
    }
    json::write_number(out, static_cast<std::int64_t>(*parent));
}

void write_windows(std::string& out, std::span<const platform::desktop_window> windows) {
    out += '[';
    for (const auto& window : windows) {
        if (out.back() != '[') out += ',';
        out += "{\"title\":";
        json::write_string(out, window.title);
        out += ",\"hung\":";
        json::write_bool(out, window.hung);
        out += '}';
    }
    out += ']';
}

void write_optional(std::string& out, const std::optional<std::uint64_t>& value) {
    if (!value) {
        out += "null";
        return;
    }
    json::write_number(out, static_cast<std::int64_t>(*value));
}

void write_rate(std::string& out, const std::optional<double>& rate) {
    if (!rate) {
        out += "null";
        return;
    }
    json::write_number(out, *rate);
}

void write_services(std::string& out, std::span<const platform::running_service> services) {
    out += '[';
    for (const auto& service : services) {
        if (out.back() != '[') out += ',';
        out += "{\"name\":";
        json::write_string(out, service.name);
        out += ",\"display_name\":";
        json::write_string(out, service.display_name);
        out += '}';
    }
    out += ']';
}

// The create_time of an instance as an answer writes it, kept from one answer to the next: its
// shortest form costs about a thousand instructions, and an instance's never changes.
struct start_text {
    pid_type pid = 0;
    double create_time = 0.0;
    std::array<char, 32> text{};  // room for the longest form of any double
    std::size_t size = 0;

    std::string_view view() const { return {text.data(), size}; }
};

// The texts of `entries` (ascending pid), in their order; they replace the kept ones, which
// drops those of ended processes.
std::vector<start_text> start_texts_of(const std::vector<platform::process_entry>& entries) {
    static std::mutex lock;
    static std::vector<start_text> kept;  // ascending pid
    const std::lock_guard guard(lock);
    std::vector<start_text> texts;
    texts.reserve(entries.size());
    std::size_t cursor = 0;
    for (const auto& entry : entries) {
        const double started = start_time_of(entry);
        while (cursor < kept.size() && kept[cursor].pid < entry.pid) ++cursor;
        if (cursor < kept.size() && kept[cursor].pid == entry.pid &&
            kept[cursor].create_time == started) {
            texts.push_back(kept[cursor]);
            continue;
        }
        start_text& made = texts.emplace_back(start_text{.pid = entry.pid, .create_time = started});
        std::string written;
        json::write_number(written, started);
        made.size = written.copy(made.text.data(), made.text.size());
    }
    kept = texts;
    return texts;
}

// What one entry of the facts is written from.
struct fact_inputs {
    const platform::process_entry& entry;
    std::string_view create_time;  // as written
    const start_times& started;
    std::span<const platform::desktop_window> windows;  // the process's own, in pass order
    const platform::program_label& label;
    const kind_rules& kinds;
    const figure_row& figures;
    std::span<const platform::running_service> services;  // the process's own
};

// One field of an entry, in the order the entry lists them.
struct fact_field {
    std::string_view key;
    void (*write)(std::string&, const fact_inputs&);
};

constexpr fact_field FACT_FIELDS[] = {
    {"pid",
     [](std::string& out, const fact_inputs& in) {
         json::write_number(out, static_cast<std::int64_t>(in.entry.pid));
     }},
    {"create_time", [](std::string& out, const fact_inputs& in) { out += in.create_time; }},
    {"parent_pid",
     [](std::string& out, const fact_inputs& in) {
         write_parent(out, parent_of(in.entry, in.started));
     }},
    {"windows", [](std::string& out, const fact_inputs& in) { write_windows(out, in.windows); }},
    {"description", [](std::string& out,
                       const fact_inputs& in) { json::write_string(out, in.label.description); }},
    {"company",
     [](std::string& out, const fact_inputs& in) { json::write_string(out, in.label.company); }},
    {"kind",
     [](std::string& out, const fact_inputs& in) {
         json::write_string(out, kind_name(kind_of(in.entry, in.kinds)));
     }},
    {"memory_bytes",
     [](std::string& out, const fact_inputs& in) {
         write_optional(
             out, in.entry.resident_bytes ? std::optional(*in.entry.resident_bytes) : std::nullopt);
     }},
    {"private_bytes", [](std::string& out,
                         const fact_inputs& in) { write_optional(out, in.figures.private_bytes); }},
    {"memory_growing",
     [](std::string& out, const fact_inputs& in) {
         json::write_bool(out, in.figures.memory_growing);
     }},
    {"disk_read",
     [](std::string& out, const fact_inputs& in) { write_rate(out, in.figures.disk_read); }},
    {"disk_write",
     [](std::string& out, const fact_inputs& in) { write_rate(out, in.figures.disk_write); }},
    {"stopped",
     [](std::string& out, const fact_inputs& in) { json::write_bool(out, in.entry.stopped); }},
    {"services", [](std::string& out, const fact_inputs& in) { write_services(out, in.services); }},
};

void write_facts(std::string& out, const fact_inputs& inputs) {
    char opening = '{';
    for (const fact_field& field : FACT_FIELDS) {
        out += opening;
        opening = ',';
        out += '"';
        out += field.key;
        out += "\":";
        field.write(out, inputs);
    }
    out += '}';
}

// What a process started as, read through its own handle: its command line, or "" when it
// may not be read; nothing when the process has gone or is another one by now.
std::optional<std::string> command_line_of(const named_instance& named) {
    auto read = platform::read_command_line(named.pid);
    if (!read) {
        switch (read.error().kind) {
            case platform::failure_kind::gone: return std::nullopt;
            case platform::failure_kind::access_denied:
            case platform::failure_kind::other: return std::string();
        }
    }
    if (!same_start(named.create_time, read->create_time)) return std::nullopt;
    return std::move(read->text);
}

void write_children(std::string& out, const std::vector<platform::process_entry>& entries,
                    pid_type parent, const start_times& started) {
    out += '[';
    for (const auto& entry : entries) {
        if (parent_of(entry, started) != parent) continue;
        if (out.back() != '[') out += ',';
        out += "{\"pid\":";
        json::write_number(out, static_cast<std::int64_t>(entry.pid));
        out += ",\"name\":";
        json::write_string(out, entry.name.value_or(""));
        out += ",\"create_time\":";
        json::write_number(out, start_time_of(entry));
        out += '}';
    }
    out += ']';
}

}  // namespace

http::response process_facts(const http::request& /*request*/) {
    const listed_processes listing = recent_listing();
    const process_list& processes = listing.processes;
    const std::vector<figure_row> figures =
        figure_rows(*processes, listing.taken, platform::read_figures);
    // Ascending pid, so each process's services are one range.
    const auto services = platform::running_services();
    // Sorted by pid, so each process's windows are one range, in the order the pass met them.
    std::vector<platform::desktop_window> windows = platform::desktop_windows();
    std::ranges::stable_sort(windows, {}, &platform::desktop_window::pid);
    const start_times started = start_times_of(*processes);
    const std::vector<start_text> start_texts = start_texts_of(*processes);
    const kind_rules kinds = kind_rules_for(*processes);
    std::vector<std::string_view> executables;
    executables.reserve(processes->size());
    for (const auto& entry : *processes) {
        executables.push_back(entry.executable ? *entry.executable : std::string_view());
    }
    const std::vector<platform::program_label> labels =
        platform::program_labels_of(executables, std::chrono::steady_clock::now() + LABEL_WAIT);
    // Room for every entry at once (they run to about 300 bytes), so the answer is not moved to
    // a larger buffer a dozen times on its way.
    constexpr std::size_t entry_room = 384;
    std::string body;
    body.reserve(2 + processes->size() * entry_room);
    body += '[';
    for (std::size_t i = 0; i < processes->size(); ++i) {
        const auto& entry = (*processes)[i];
        const auto own =
            std::ranges::equal_range(windows, entry.pid, {}, &platform::desktop_window::pid);
        const auto own_services =
            std::ranges::equal_range(*services, entry.pid, {}, &platform::running_service::pid);
        if (body.size() > 1) body += ',';
        write_facts(body, {.entry = entry,
                           .create_time = start_texts[i].view(),
                           .started = started,
                           .windows = own,
                           .label = labels[i],
                           .kinds = kinds,
                           .figures = figures[i],
                           .services = own_services});
    }
    body += ']';
    return json_response(200, std::move(body));
}

http::response process_details(const http::request& request) {
    const std::optional<named_instance> named = parse_instance_query(request.query);
    if (!named) return ok_failure(400, "Invalid process query");
    const process_list processes = recent_processes();
    const platform::process_entry* entry = listed_instance(*processes, *named);
    if (entry == nullptr) return ok_failure(404, "Process no longer exists");
    const std::optional<std::string> command_line = command_line_of(*named);
    if (!command_line) return ok_failure(404, "Process no longer exists");
    std::string body = "{\"pid\":";
    json::write_number(body, static_cast<std::int64_t>(entry->pid));
    body += ",\"create_time\":";
    json::write_number(body, start_time_of(*entry));
    body += ",\"command_line\":";
    json::write_string(body, *command_line);
    body += ",\"children\":";
    write_children(body, *processes, entry->pid, start_times_of(*processes));
    body += '}';
    return json_response(200, std::move(body));
}

}  // namespace corvane::safety
