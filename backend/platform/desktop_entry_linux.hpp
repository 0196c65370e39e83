// Private to the Linux layer: the parts of a desktop entry file that autostart reads, and the
// one change the startup switch makes to it (its Hidden key), all on the text itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform::desktop {

// What the "Desktop Entry" group says, its string values unescaped (\s \n \t \r \\).
struct entry_fields {
    std::optional<std::string> name;  // Name, not a translation of it
    std::optional<std::string> exec;  // Exec
    bool hidden = false;              // Hidden=true: the entry counts as deleted
};

// The group "Desktop Entry" of `text`; nothing when the text has none.
std::optional<entry_fields> parse_entry(std::string_view text);

// The arguments of an Exec value by the quoting rules of desktop entries, field codes (%f,
// %U, ...) dropped and %% kept as %; nothing for a value they do not allow (an open quote, a
// character that must be escaped standing bare inside quotes).
std::optional<std::vector<std::string>> exec_arguments(std::string_view exec);

// The program an Exec value runs: its first argument, or for "env NAME=value... program" the
// program after the assignments; nothing when there is none.
std::optional<std::string> exec_program(std::string_view exec);

// `text` with the entry switched off: the group's Hidden key set to true, in place where it has
// one, else as a line of its own below the group's header. Nothing when there is no such group.
std::optional<std::string> with_hidden(std::string_view text);

// `text` with every Hidden=true line of the group taken out, which switches the entry on again.
std::string without_hidden(std::string_view text);

}  // namespace corvane::platform::desktop
