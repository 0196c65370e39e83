// The program's options: which port to serve on, a start without the browser, and the two
// that only print.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config.hpp"

namespace corvane {

// The variable that names the port when --port does not.
inline constexpr char PORT_VARIABLE[] = "CORVANE_PORT";

enum class start_action { serve, show_help, show_version };

struct start_options {
    start_action action = start_action::serve;
    unsigned short port = DEFAULT_PORT;
    bool background = false;  // no browser at start; the page opens from the icon
};

// Reads the arguments that follow the program's name, and the value of PORT_VARIABLE (nothing
// when unset): --port wins over the variable, both over DEFAULT_PORT. --help wins over
// --version, either over serving, and neither looks at the port. Fails with one sentence
// naming the fault.
std::expected<start_options, std::string> parse_command_line(
    std::span<const std::string_view> arguments, std::optional<std::string_view> port_variable);

// The text --help prints, and a failed parse prints after its sentence; ends in a newline.
std::string usage();

}  // namespace corvane
