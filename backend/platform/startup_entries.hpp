// The entries that start programs when a user signs in (Windows: the Run and RunOnce keys and
// the Startup folders; Linux: the autostart folders), found by the program they start, and the
// switch that keeps one of this account's entries from starting it, undone exactly.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace corvane::platform {

enum class entry_scope { user, machine };

struct startup_entry {
    std::string id;  // names the entry to the switch below; opaque outside this layer
    entry_scope scope = entry_scope::user;
    std::string location;     // where the entry is kept, in the user's words
    std::string name;         // UTF-8
    std::string command;      // UTF-8, as the entry holds it
    bool enabled = true;      // the system starts it at sign-in
    bool switchable = false;  // this account may switch it on and off
};

// Every startup entry whose command runs the program file `executable` (a UTF-8 path, as the
// listing gives it); none for an empty path. Sources that cannot be read are passed over.
std::vector<startup_entry> startup_entries_for(std::string_view executable);

// Switches `entry` (as startup_entries_for gave it, switchable) off or on for this account,
// touching nothing else: off as the system's own startup settings do, on by undoing exactly
// what the switch to off wrote while this service ran, or else as those settings do. The
// system's error when it cannot be written.
std::error_code switch_startup_entry(const startup_entry& entry, bool enabled);

}  // namespace corvane::platform
