// The command line and CORVANE_PORT, read as strings: what each call starts, or the one
// sentence it fails with.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"

namespace corvane {
namespace {

// Both tests hand argument lists and an optional variable value straight to parse_command_line, so
// no row depends on the environment the tests run in. The first test covers calls that parse and
// compares the action, port and background flag; the second covers calls that fail and compares
// the exact message. Between them the rows fix the precedence: a port option beats the variable, a
// later port option beats an earlier one, and 5000 stands when neither is given.
TEST(command_line, options_and_the_port_variable) {
    const struct {
        std::vector<std::string_view> arguments;
        // nullopt means the variable is not set; an empty string means it is set to nothing, which
        // the second test expects to be an error.
        std::optional<std::string_view> variable;
        start_action action;
        // For help and version the port stays 5000 and is not checked: "--version --port 0"
        // parses, and so does "--help" with the variable "not a port", though either value would
        // be refused when serving.
        unsigned short port;
        bool background;
    } cases[] = {
        {{}, std::nullopt, start_action::serve, 5000, false},
        {{"--port", "5123"}, std::nullopt, start_action::serve, 5123, false},
        {{}, "5124", start_action::serve, 5124, false},
        {{"--port", "5123"}, "5124", start_action::serve, 5123, false},
        // The option wins without the variable being read at all.
        {{"--port", "5123"}, "not a port", start_action::serve, 5123, false},
        {{"--port", "1", "--port", "65535"}, std::nullopt, start_action::serve, 65535, false},
        {{"--port", "05000"}, std::nullopt, start_action::serve, 5000, false},
        {{"--background"}, std::nullopt, start_action::serve, 5000, true},
        {{"--background", "--port", "5123"}, std::nullopt, start_action::serve, 5123, true},
        {{"--version"}, std::nullopt, start_action::show_version, 5000, false},
        {{"--version", "--help"}, std::nullopt, start_action::show_help, 5000, false},
        {{"--help"}, "not a port", start_action::show_help, 5000, false},
        {{"--version", "--port", "0"}, std::nullopt, start_action::show_version, 5000, false},
    };
    for (const auto& c : cases) {
        // The variable is part of the trace because several rows share the same arguments and
        // differ only in it.
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + " " +
                     std::string(c.variable.value_or("(unset)")));
        const auto options = parse_command_line(c.arguments, c.variable);
        // A failed parse has no options to read below, so this ends the test at once and prints
        // the parser's own message.
        ASSERT_TRUE(options) << options.error();
        EXPECT_EQ(options->action, c.action);
        EXPECT_EQ(options->port, c.port);
        EXPECT_EQ(options->background, c.background);
    }
}

// The argument after --port is taken as its value whatever it looks like, so "--port --help" is a
// bad port and not a request for help. A bad value is quoted back after the name of its source,
// --port or CORVANE_PORT, so the user knows which one to correct.
TEST(command_line, each_fault_has_its_own_sentence) {
    const struct {
        std::vector<std::string_view> arguments;
        std::optional<std::string_view> variable;
        // The expected texts with quotes are raw literals: \x1b here is four printable characters,
        // while in an argument it is the single byte they stand for.
        std::string_view error;
    } cases[] = {
        {{"--bogus"}, std::nullopt, R"(unknown option "--bogus")"},
        {{"-p", "5123"}, std::nullopt, R"(unknown option "-p")"},
        {{"5123"}, std::nullopt, R"(unknown option "5123")"},
        {{"--port=5123"}, std::nullopt, R"(unknown option "--port=5123")"},
        {{"--PORT", "5123"}, std::nullopt, R"(unknown option "--PORT")"},
        {{"--port"}, std::nullopt, "--port needs a port number"},
        {{"--port", "0"}, std::nullopt, R"(--port takes a port number from 1 to 65535, not "0")"},
        {{"--port", "65536"},
         std::nullopt,
         R"(--port takes a port number from 1 to 65535, not "65536")"},
        {{"--port", "99999999999"},
         std::nullopt,
         R"(--port takes a port number from 1 to 65535, not "99999999999")"},
        {{"--port", "-1"}, std::nullopt, R"(--port takes a port number from 1 to 65535, not "-1")"},
        {{"--port", "+80"},
         std::nullopt,
         R"(--port takes a port number from 1 to 65535, not "+80")"},
        {{"--port", " 80"},
         std::nullopt,
         R"(--port takes a port number from 1 to 65535, not " 80")"},
        {{"--port", "80 "},
         std::nullopt,
         R"(--port takes a port number from 1 to 65535, not "80 ")"},
        {{"--port", ""}, std::nullopt, R"(--port takes a port number from 1 to 65535, not "")"},
        {{"--port", "--help"},
         std::nullopt,
         R"(--port takes a port number from 1 to 65535, not "--help")"},
        {{}, "", R"(CORVANE_PORT takes a port number from 1 to 65535, not "")"},
        {{}, "0x50", R"(CORVANE_PORT takes a port number from 1 to 65535, not "0x50")"},
        {{"--background"},
         "5000/tcp",
         R"(CORVANE_PORT takes a port number from 1 to 65535, not "5000/tcp")"},
        // Terminal controls and other bytes come back as escapes, never raw.
        {{"\x1b]0;owned\x07"}, std::nullopt, R"(unknown option "\x1b]0;owned\x07")"},
        {{"--port", "\xc3\xa9"},
         std::nullopt,
         R"(--port takes a port number from 1 to 65535, not "\xc3\xa9")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto options = parse_command_line(c.arguments, c.variable);
        // The error can be read only if parsing failed, so a row that parses stops the test here.
        ASSERT_FALSE(options);
        EXPECT_EQ(options.error(), c.error);
    }
}

}  // namespace
}  // namespace corvane
