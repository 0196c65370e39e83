// The application view's facts: one pass over the desktop's windows per refresh, the listing's
// own processes, and program labels cached per path, so a refresh stays cheap.
#include "safety/process_facts.hpp"

#include <algorithm>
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
#include "safety/services_json.hpp"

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

// What one entry of the facts is written from.
struct fact_inputs {
    const platform::process_entry& entry;
    std::optional<pid_type> parent;                     // as parent_of gives it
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

// The fields from pid to kind: the head of an entry, which changes only with the process's
// parent, windows, program or labels.
constexpr fact_field HEAD_FIELDS[] = {
    {"pid",
     [](std::string& out, const fact_inputs& in) {
         json::write_number(out, static_cast<std::int64_t>(in.entry.pid));
     }},
    {"create_time",
     [](std::string& out, const fact_inputs& in) {
         json::write_number(out, start_time_of(in.entry));
     }},
    {"parent_pid", [](std::string& out, const fact_inputs& in) { write_parent(out, in.parent); }},
    {"windows", [](std::string& out, const fact_inputs& in) { write_windows(out, in.windows); }},
    {"description", [](std::string& out,
                       const fact_inputs& in) { json::write_string(out, in.label.description); }},
    {"company",
     [](std::string& out, const fact_inputs& in) { json::write_string(out, in.label.company); }},
    {"kind",
     [](std::string& out, const fact_inputs& in) {
         json::write_string(out, kind_name(kind_of(in.entry, in.kinds)));
     }},
};

// The fields after the head: figures, written afresh for every answer.
constexpr fact_field FIGURE_FIELDS[] = {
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
    {"services",
     [](std::string& out, const fact_inputs& in) {
         write_services(out, in.services, [](std::string&, const platform::running_service&) {});
     }},
};

void write_fields(std::string& out, std::span<const fact_field> fields, const fact_inputs& inputs,
                  char opening) {
    for (const fact_field& field : fields) {
        out += opening;
        opening = ',';
        out += '"';
        out += field.key;
        out += "\":";
        field.write(out, inputs);
    }
}

// The head of an entry as written, with what it was written from, kept from one answer to the
// next: for most processes of a desktop it reads the same on every refresh, and writing it (the
// kind and the create_time's shortest form above all) would be most of an answer's work. The
// system's folders, which kinds also depend on, stay as they are while the service runs.
struct kept_head {
    pid_type pid = 0;
    double create_time = 0.0;
    std::optional<pid_type> parent;
    std::optional<pid_type> listed_parent;  // the entry's, which its kind depends on
    platform::shared_text name;
    platform::shared_text executable;
    bool kernel_threads_listed = false;
    bool windowless = false;  // a head with windows is kept for no later answer
    std::string description;
    std::string company;
    std::string bytes;
};

bool same_head(const kept_head& head, const fact_inputs& in) {
    return head.windowless && in.windows.empty() && head.parent == in.parent &&
           head.listed_parent == in.entry.parent_pid && head.name == in.entry.name &&
           head.executable == in.entry.executable &&
           head.kernel_threads_listed == in.kinds.kernel_threads_listed &&
           head.description == in.label.description && head.company == in.label.company;
}

kept_head head_of(const fact_inputs& in) {
    kept_head head{.pid = in.entry.pid,
                   .create_time = start_time_of(in.entry),
                   .parent = in.parent,
                   .listed_parent = in.entry.parent_pid,
                   .name = in.entry.name,
                   .executable = in.entry.executable,
                   .kernel_threads_listed = in.kinds.kernel_threads_listed,
                   .windowless = in.windows.empty(),
                   .description = in.label.description,
                   .company = in.label.company,
                   .bytes = {}};
    write_fields(head.bytes, HEAD_FIELDS, in, '{');
    return head;
}

// The heads of the last answer, ascending pid; an answer takes them and leaves its own.
struct head_store {
    std::mutex lock;
    std::vector<kept_head> heads;
};

head_store& heads() {
    static head_store store;
    return store;
}

std::vector<kept_head> take_heads() {
    const std::lock_guard guard(heads().lock);
    return std::exchange(heads().heads, {});
}

void keep_heads(std::vector<kept_head> kept) {
    const std::lock_guard guard(heads().lock);
    heads().heads = std::move(kept);
}

// The head of `in` from `previous` (met in ascending pid order by `cursor`) where it still
// reads the same, else written afresh.
kept_head next_head(std::vector<kept_head>& previous, std::size_t& cursor, const fact_inputs& in) {
    while (cursor < previous.size() && previous[cursor].pid < in.entry.pid) ++cursor;
    if (cursor < previous.size() && previous[cursor].pid == in.entry.pid &&
        previous[cursor].create_time == start_time_of(in.entry) &&
        same_head(previous[cursor], in)) {
        return std::move(previous[cursor]);
    }
    return head_of(in);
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
    const kind_rules kinds = kind_rules_for(*processes);
    std::vector<std::string_view> executables;
    executables.reserve(processes->size());
    for (const auto& entry : *processes) {
        executables.push_back(entry.executable ? *entry.executable : std::string_view());
    }
    const std::vector<platform::program_label> labels =
        platform::program_labels_of(executables, std::chrono::steady_clock::now() + LABEL_WAIT);
    std::vector<kept_head> previous = take_heads();
    std::vector<kept_head> kept;
    kept.reserve(processes->size());
    std::size_t cursor = 0;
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
        const fact_inputs inputs{.entry = entry,
                                 .parent = parent_of(entry, started),
                                 .windows = own,
                                 .label = labels[i],
                                 .kinds = kinds,
                                 .figures = figures[i],
                                 .services = own_services};
        if (body.size() > 1) body += ',';
        body += kept.emplace_back(next_head(previous, cursor, inputs)).bytes;
        write_fields(body, FIGURE_FIELDS, inputs, ',');
        body += '}';
    }
    keep_heads(std::move(kept));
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
