// What starts a process, from the system's own records: its parent as the listing links it,
// the service manager's, sign-in's and the task scheduler's. The scheduler is slow to walk,
// so only this route asks it, within a time limit.
#include "safety/process_starters.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "envelopes.hpp"
#include "json/writer.hpp"
#include "platform/scheduled_tasks.hpp"
#include "platform/services.hpp"
#include "platform/startup_entries.hpp"
#include "safety/guarded.hpp"
#include "safety/instance_query.hpp"
#include "safety/process_tree.hpp"
#include "safety/recent_listing.hpp"
#include "safety/services_json.hpp"

namespace corvane::safety {
namespace {

// Long enough for a few hundred tasks on an ordinary machine; the answer says when it was cut.
constexpr std::chrono::seconds TASK_SEARCH_LIMIT{4};

// The switch has no default, and the return after it answers for a value outside the named
// enumerators, which an enum may hold; without it control would run off the end of the function.
std::string_view start_word(platform::start_type type) {
    switch (type) {
        case platform::start_type::automatic: return "automatic";
        case platform::start_type::manual: return "manual";
        case platform::start_type::disabled: return "disabled";
        case platform::start_type::other: return "other";
    }
    return "other";
}

// A value outside both enumerators reads as "machine", by the same trailing return as in
// start_word.
std::string_view scope_word(platform::entry_scope scope) {
    switch (scope) {
        case platform::entry_scope::user: return "user";
        case platform::entry_scope::machine: return "machine";
    }
    return "machine";
}

// Writes the parent as an object, or null when there is no parent or its instance is not among the
// entries.
void write_starter(std::string& out, const platform::process_entry& entry,
                   const std::vector<platform::process_entry>& entries,
                   const start_times& started) {
    const auto parent = parent_of(entry, started);
    // The parent is looked up by pid and start time together, as a pid alone may be reused. The
    // start time is dereferenced unchecked, so started must hold each pid that parent_of gives;
    // both calls therefore use the same table.
    const auto found =
        parent ? listed_instance(entries, {*parent, *start_time_in(started, *parent)}) : nullptr;
    if (found == nullptr) {
        out += "null";
        return;
    }
    out += "{\"pid\":";
    json::write_number(out, static_cast<std::int64_t>(found->pid));
    out += ",\"name\":";
    json::write_string(out, found->name.value_or(""));
    // With the pid, this names one instance in the form a later query for the parent needs.
    out += ",\"create_time\":";
    json::write_number(out, start_time_of(*found));
    out += '}';
}

void write_entries(std::string& out, const std::vector<platform::startup_entry>& entries) {
    out += '[';
    for (const auto& entry : entries) {
        // The array's own bracket is the last character only before the first element, since each
        // element ends in a brace; no separate flag is needed.
        if (out.back() != '[') out += ',';
        out += "{\"id\":";
        json::write_string(out, entry.id);
        out += ",\"scope\":";
        json::write_string(out, scope_word(entry.scope));
        out += ",\"location\":";
        json::write_string(out, entry.location);
        out += ",\"name\":";
        json::write_string(out, entry.name);
        out += ",\"command\":";
        json::write_string(out, entry.command);
        out += ",\"enabled\":";
        json::write_bool(out, entry.enabled);
        out += ",\"switchable\":";
        json::write_bool(out, entry.switchable);
        out += '}';
    }
    out += ']';
}

// Writes more than its array: it also closes it and adds a sibling key, so it must be called
// straight after the "scheduled_tasks" key, inside an open object.
void write_tasks(std::string& out, const platform::task_search& search) {
    out += '[';
    for (const auto& task : search.tasks) {
        if (out.back() != '[') out += ',';
        out += "{\"path\":";
        json::write_string(out, task.path);
        out += ",\"enabled\":";
        json::write_bool(out, task.enabled);
        out += '}';
    }
    out += "],\"scheduled_tasks_complete\":";
    json::write_bool(out, search.complete);
}

// Takes the inner optional of what unit_of returns, so null here means that no unit is known, not
// that the process has gone.
void write_unit(std::string& out, const std::optional<platform::service_unit>& unit) {
    if (!unit) {
        out += "null";
        return;
    }
    out += "{\"name\":";
    json::write_string(out, unit->name);
    out += ",\"scope\":";
    json::write_string(out, unit->user ? "user" : "system");
    out += '}';
}

// The unit of the named instance: nothing when it has gone or its id names another process by
// now; no unit where it may not be read.
std::optional<std::optional<platform::service_unit>> unit_of(const named_instance& named) {
    auto read = platform::read_unit(named.pid);
    if (!read) {
        switch (read.error().kind) {
            case platform::failure_kind::gone: return std::nullopt;
            case platform::failure_kind::access_denied:
            // An outer optional that holds an empty inner one: the request goes on and the unit is
            // written as null, where a bare nullopt would turn it into a 404.
            case platform::failure_kind::other: return std::optional<platform::service_unit>();
        }
    }
    // The pid may have passed to another process since the listing was taken, and that one's unit
    // must not be shown for the named instance.
    if (read->unit && !same_start(named.create_time, read->create_time)) return std::nullopt;
    return std::move(read->unit);
}

}  // namespace

// Cheap checks come first: the query, the listing, then the unit. A process that has gone is thus
// answered with 404 before the task search, which may take seconds, begins.
http::response process_starters(const http::request& request) {
    const std::optional<named_instance> named = parse_instance_query(request.query);
    if (!named) return ok_failure(400, "Invalid process query");
    const process_list processes = recent_processes();
    // Points into the list that processes holds, so that local must stay alive until the body is
    // written.
    const platform::process_entry* entry = listed_instance(*processes, *named);
    if (entry == nullptr) return ok_failure(404, "Process no longer exists");
    const auto unit = unit_of(*named);
    if (!unit) return ok_failure(404, "Process no longer exists");

    // Empty when the listing has no path for the process; the task and startup lookups both match
    // on this one string.
    const std::string executable(entry->executable.value_or(""));
    // Fixed once before the search, so the limit covers the whole walk and not each task. The
    // steady clock keeps it unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + TASK_SEARCH_LIMIT;
    const platform::task_search tasks = platform::scheduled_tasks_for(executable, [&] {
        // True asks the search to stop, at the deadline or once the client has left. The
        // client_gone callback is optional, so it is tested before it is called.
        return std::chrono::steady_clock::now() > deadline ||
               (request.client_gone && request.client_gone());
    });

    std::string body = "{\"pid\":";
    json::write_number(body, static_cast<std::int64_t>(entry->pid));
    body += ",\"create_time\":";
    json::write_number(body, start_time_of(*entry));
    body += ",\"starter\":";
    write_starter(body, *entry, *processes, start_times_of(*processes));
    body += ",\"services\":";
    write_services(body, platform::services_in(entry->pid),
                   [](std::string& out, const platform::service_setting& service) {
                       // Starts with a comma because it continues a service object that
                       // write_services has already begun.
                       out += ",\"start_type\":";
                       json::write_string(out, start_word(service.start));
                       out += ",\"scope\":\"machine\"";
                   });
    body += ",\"startup_entries\":";
    write_entries(body, platform::startup_entries_for(executable));
    body += ",\"scheduled_tasks\":";
    write_tasks(body, tasks);
    body += ",\"unit\":";
    // The outer optional was checked before the search; this passes on the inner one, which may be
    // empty.
    write_unit(body, *unit);
    body += '}';
    return json_response(200, std::move(body));
}

}  // namespace corvane::safety
