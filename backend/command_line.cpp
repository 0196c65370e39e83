// The options, read in one pass with one sentence for each way they can be wrong.
#include "command_line.hpp"

#include <charconv>
#include <string>

namespace corvane {
namespace {

// What the user typed is shown back, but never as bytes a terminal would act on.
std::string shown(std::string_view text) {
    constexpr std::string_view DIGITS = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        // Without the cast, a byte from 0x80 up could be negative where char is signed, and the
        // shift below would no longer give an index from 0 to 15.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            out += c;
            continue;
        }
        // A newline, 0x0a, comes out as the four characters \x0a: the shift gives 0 and the mask
        // gives 10, which is the digit a.
        out += "\\x";
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 0xf];
    }
    return out;
}

// Digits only (no sign, no blanks), 1 to 65535.
std::optional<unsigned short> port_number(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that is no digit, so "80a" yields 80 but leaves
    // `stop` short of `end` and is refused. A number too large for unsigned sets `error` instead
    // of wrapping round.
    if (text.empty() || text.front() == '+' || error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    // Checked while the value is still unsigned, since the cast below would turn 65537 into 1.
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<unsigned short>(value);
}

std::string bad_port(std::string_view source, std::string_view text) {
    return std::string(source) + " takes a port number from 1 to 65535, not \"" + shown(text) +
           "\"";
}

}  // namespace

// The loop only gathers what was given; the port's text becomes a number after it, once help and
// version are settled. An unknown option or a --port without a value fails at once, even when
// --help came earlier.
std::expected<start_options, std::string> parse_command_line(
    std::span<const std::string_view> arguments, std::optional<std::string_view> port_variable) {
    start_options options;
    std::optional<std::string_view> port_option;
    bool help = false;
    bool version = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--help") {
            help = true;
        } else if (argument == "--version") {
            version = true;
        } else if (argument == "--background") {
            options.background = true;
        } else if (argument == "--port") {
            if (i + 1 == arguments.size()) return std::unexpected("--port needs a port number");
            // Stepping over the value keeps the loop from reading it as an option. It is taken
            // whatever it looks like, so "--port --help" fails as a bad port number. When --port
            // is repeated, the last one counts.
            port_option = arguments[++i];
        } else {
            return std::unexpected("unknown option \"" + shown(argument) + "\"");
        }
    }
    // Help and version say what they say whatever the port would have been.
    if (help) return start_options{.action = start_action::show_help};
    if (version) return start_options{.action = start_action::show_version};
    // A bad --port fails here and does not fall back to the variable, while a bad variable does no
    // harm when --port is given. A variable that is set but empty counts as bad, because
    // port_number refuses empty text.
    if (port_option) {
        const auto port = port_number(*port_option);
        if (!port) return std::unexpected(bad_port("--port", *port_option));
        options.port = *port;
    } else if (port_variable) {
        const auto port = port_number(*port_variable);
        if (!port) return std::unexpected(bad_port(PORT_VARIABLE, *port_variable));
        options.port = *port;
    }
    return options;
}

std::string usage() {
    return "usage: corvane [--port N] [--background] [--help] [--version]\n"
           "  --port N      serve on " +
           std::string(BIND_ADDRESS) + ":N (1 to 65535); without it " + std::string(PORT_VARIABLE) +
           ", or " + std::to_string(DEFAULT_PORT) +
           "\n"
           "  --background  start without opening the browser\n"
           "  --help        show this text\n"
           "  --version     show the version\n";
}

}  // namespace corvane
