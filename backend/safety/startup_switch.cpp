// The switch that stops a program from coming back at sign-in. It acts only on an entry that
// runs the very process the user saw, as the guarded chain checked it, and writes an audit
// record of every switch it writes or tries to.
#include "safety/startup_switch.hpp"

#include <optional>
#include <string>
#include <utility>

#include "audit.hpp"
#include "envelopes.hpp"
#include "json/reader.hpp"
#include "log.hpp"
#include "platform/startup_entries.hpp"
#include "safety/guarded.hpp"

namespace corvane::safety {
namespace {

struct switch_request {
    std::string entry;
    bool enabled = false;
};

// The entry's id as a non-empty text and `enabled` as a boolean; the chain reads the rest.
std::optional<switch_request> read_switch(std::string_view body) {
    const auto parsed = json::parse_request_body(body);
    if (!parsed.is_object()) return std::nullopt;
    const auto entry = parsed.find("entry");
    const auto enabled = parsed.find("enabled");
    if (entry == parsed.end() || !entry->is_string() ||
        entry->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    if (enabled == parsed.end() || !enabled->is_boolean()) return std::nullopt;
    return switch_request{entry->get<std::string>(), enabled->get<bool>()};
}

// The process the chain held, as far as the switch and its record need it.
struct checked_process {
    platform::pid_type pid = 0;
    std::string name;
    double create_time = 0.0;
    std::string executable;
};

void write_audit(const platform::startup_entry& entry, const checked_process& process,
                 std::string_view outcome) {
    const std::string action = "Startup entry \"" + entry.name + "\" (" + entry.location +
                               ", command " + entry.command + ") of";
    audit::process_action(action, process.name, process.pid, process.create_time, outcome);
}

}  // namespace

http::response switch_startup_entry(const http::request& request) {
    const auto wanted = read_switch(request.body);
    if (!wanted) return success_failure(400, "Invalid startup entry request");
    constexpr action_wording wording{.failed = "Startup entry could not be changed",
                                     .log_message = "Startup entry switch failed"};
    std::optional<checked_process> checked;
    auto refused = run_guarded(
        request,
        [&](platform::pid_type pid, const platform::process_facts& facts) {
            if (facts.same_instance) {
                checked = checked_process{pid, facts.name, facts.create_time, facts.executable};
            }
            return false;  // never the termination request
        },
        wording);
    if (refused) return std::move(*refused);
    if (!checked) return success_failure(404, "Process no longer exists");

    const auto entries = platform::startup_entries_for(checked->executable);
    const auto found = std::ranges::find(entries, wanted->entry, &platform::startup_entry::id);
    if (found == entries.end()) return success_failure(404, "Startup entry not found");
    if (!found->switchable) {
        if (found->scope == platform::entry_scope::machine) {
            return success_failure(403, "Only this account's startup entries can be changed");
        }
        return success_failure(409, "This startup entry has no switch");
    }
    if (found->enabled != wanted->enabled) {
        if (const std::error_code failed =
                platform::switch_startup_entry(*found, wanted->enabled)) {
            write_audit(*found, *checked, "not switched, the write failed");
            log::write_failure(log::level::error, wording.log_message, {}, "std::system_error",
                               failed.message());
            return success_failure(500, wording.failed);
        }
        write_audit(*found, *checked, wanted->enabled ? "switched on" : "switched off");
    }
    return success_message(wanted->enabled ? "Startup entry on" : "Startup entry off");
}

}  // namespace corvane::safety
