// The /proc text parsers on the strings themselves: stat lines and command lines, hostile ones
// included.
#include "platform/proc_files_linux.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
namespace {

using namespace std::string_view_literals;
using platform::procfs::stat_fields;

// A stat line for `name` whose fields after the state run from 4 to `last`, each holding its
// own number, except where `replace` puts other text in field `at`.
std::string stat_line(std::string_view name, int last = 52, int at = 0,
                      std::string_view replace = {}) {
    std::string line = "4242 (" + std::string(name) + ") S";
    for (int number = 4; number <= last; ++number) {
        line += ' ';
        line += number == at ? std::string(replace) : std::to_string(number);
    }
    return line + "\n";
}

std::string without_line_end(std::string line) {
    line.pop_back();
    return line;
}

TEST(proc_files, stat_lines_parse_or_are_refused) {
    struct row {
        std::string line;
        std::optional<std::string_view> comm;  // nothing: refused
        bool late_fields = true;               // the layout fields 48 and 49 are there
    };
    const std::vector<row> rows = {
        {stat_line("init"), "init"},
        {stat_line("a) (b"), "a) (b"},
        {stat_line(") ) ("), ") ) ("},
        {stat_line(""), ""},
        {stat_line("kworker/u32:1-events_unbound_long_name_of_a_kernel_thread_1234"),
         "kworker/u32:1-events_unbound_long_name_of_a_kernel_thread_1234"},
        {stat_line("neg", 52, 18, "-100"), "neg"},  // a field we skip may be negative
        {stat_line("old", 44), "old", false},       // a kernel before 3.5
        {stat_line("short", 24), "short", false},
        {without_line_end(stat_line("no line end", 49)), "no line end"},
        {stat_line("after", 52, 50, "anything"), "after"},  // nothing past field 49 is read
        {stat_line("cut", 23), std::nullopt},
        {stat_line("nan", 52, 14, "1x"), std::nullopt},
        {stat_line("neg", 52, 22, "-1"), std::nullopt},
        {stat_line("big", 52, 24, "99999999999999999999999"), std::nullopt},
        {stat_line("tail", 52, 49, "49x"), std::nullopt},
        {"4242 init S 1 2 3\n", std::nullopt},
        {"4242 (init S 1 2 3\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        const std::optional<stat_fields> fields = platform::procfs::parse_stat(r.line);
        ASSERT_EQ(fields.has_value(), r.comm.has_value());
        if (!fields) continue;
        EXPECT_EQ(fields->comm, *r.comm);
        EXPECT_EQ(fields->state, 'S');
        EXPECT_EQ(fields->flags, 9u);
        EXPECT_EQ(fields->user_ticks, 14u);
        EXPECT_EQ(fields->system_ticks, 15u);
        EXPECT_EQ(fields->threads, 20u);
        EXPECT_EQ(fields->start_ticks, 22u);
        EXPECT_EQ(fields->resident_pages, 24u);
        const unsigned long long late = r.late_fields ? 1 : 0;
        const bool has_26 = r.line.find(" 26 ") != std::string::npos;
        EXPECT_EQ(fields->layout[0], has_26 ? 26u : 0u);
        EXPECT_EQ(fields->layout[3], late * 48);
        EXPECT_EQ(fields->layout[4], late * 49);
    }
}

// The used fields are found whatever the widths of the fields around them: the line is stepped
// over eight bytes at a time, so each pattern puts the blanks at other places in those words.
TEST(proc_files, stat_fields_are_found_whatever_the_widths_around_them) {
    const std::vector<std::function<std::string(int)>> patterns = {
        [](int) { return std::string("1"); },
        [](int) { return std::string("18446744073709551615"); },
        [](int number) { return std::string(static_cast<std::size_t>(number % 9 + 1), '7'); },
        [](int number) {
            return std::to_string(number) + std::string(static_cast<std::size_t>(number % 4), '0');
        },
    };
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        for (const std::string_view name : {"a", "seven c", "fifteen chars!!"}) {
            for (const int last : {49, 50, 52}) {
                std::string line = "1 (";
                line.append(name).append(") R");
                for (int number = 4; number <= last; ++number) {
                    line.append(" ").append(patterns[p](number));
                }
                line += '\n';
                SCOPED_TRACE(line);
                const auto fields = platform::procfs::parse_stat(line);
                ASSERT_TRUE(fields.has_value());
                const auto value = [&](int number) { return std::stoull(patterns[p](number)); };
                EXPECT_EQ(fields->comm, name);
                EXPECT_EQ(fields->state, 'R');
                EXPECT_EQ(fields->parent, value(4));
                EXPECT_EQ(fields->flags, value(9));
                EXPECT_EQ(fields->user_ticks, value(14));
                EXPECT_EQ(fields->system_ticks, value(15));
                EXPECT_EQ(fields->threads, value(20));
                EXPECT_EQ(fields->start_ticks, value(22));
                EXPECT_EQ(fields->resident_pages, value(24));
                const std::array<unsigned long long, 5> layout = {value(26), value(27), value(28),
                                                                  value(48), value(49)};
                EXPECT_EQ(fields->layout, layout);
            }
        }
    }
}

TEST(proc_files, a_cut_name_is_completed_from_the_first_argument) {
    struct row {
        std::string_view arguments;
        std::string_view comm;
        std::optional<std::string_view> expected;
    };
    const std::vector<row> rows = {
        {"/usr/bin/corvane_long_program\0--flag\0"sv, "corvane_long_pr", "corvane_long_program"},
        {"corvane_long_program\0"sv, "corvane_long_pr", "corvane_long_program"},
        // Rewritten arguments, joined by blanks, with or without the final NUL.
        {"/usr/bin/corvane_long_program --flag value"sv, "corvane_long_pr", "corvane_long_program"},
        {"corvane_long_program: worker process\0"sv, "corvane_long_pr", "corvane_long_program:"},
        // Separate arguments: a blank belongs to the first one.
        {"/opt/my apps/corvane_long_program\0-x\0"sv, "corvane_long_pr", "corvane_long_program"},
        {"/usr/bin/something_else\0"sv, "corvane_long_pr", std::nullopt},
        {"\0\0"sv, "corvane_long_pr", std::nullopt},
        {""sv, "corvane_long_pr", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(std::string(r.arguments)));
        EXPECT_EQ(platform::procfs::name_from_arguments(r.arguments, r.comm), r.expected);
    }
}

}  // namespace
}  // namespace corvane
