// The log line format, the two sinks, the threshold, failure details and concurrent writers.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "log.hpp"
#include "support/log_capture.hpp"
#include "support/test_paths.hpp"

namespace corvane {
namespace {

// Drives the logger through its public calls and reads back what reached the file and the console.
// Most tests hold a log_capture, split its text with lines_of() and check the line count before
// indexing; the last opens a real file itself. Because the time varies, a record is checked by its
// shape against this pattern and by its exact ending.
const std::regex LINE(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} [A-Z]+ .*)");

// getline() drops the newline and adds no empty entry after a final one, so a text of one finished
// record gives one line. A newline inside a record gives an extra line, which is how the counts
// below catch a split record.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(log, writes_the_same_formatted_line_to_both_sinks) {
    testing::log_capture capture;
    log::write(log::level::info, "Corvane backend starting: %s", "v9");
    const auto text = capture.file_text();
    // The raw texts are compared, time included, so the sinks must agree to the millisecond.
    EXPECT_EQ(text, capture.console_text());
    const auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], LINE)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" INFO Corvane backend starting: v9")) << lines[0];
}

TEST(log, drops_debug_and_puts_failure_details_on_the_next_line) {
    testing::log_capture capture;
    log::write_failure(log::level::debug, "Unable to inspect a process", {}, "kind", "text");
    log::write_failure(log::level::error, "Unhandled error: %s", "boom", "std::runtime_error",
                       "boom");
    const auto lines = lines_of(capture.file_text());
    // The error record and its details make two lines; the debug call must leave neither its
    // message nor its details.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" ERROR Unhandled error: boom")) << lines[0];
    // Compared whole: the details line carries no time or level of its own.
    EXPECT_EQ(lines[1], "std::runtime_error: boom");
}

// A name carried into a record cannot break it into two or reverse the text around it, on
// either sink, in the message or in the failure details.
TEST(log, another_programs_text_is_written_with_visible_marks) {
    testing::log_capture capture;
    // U+202E makes a display run right to left, so the name would read as ending in "exe.png". The
    // text after the newline has the shape of a genuine record.
    const std::string name = "evil\u202Egnp.exe\n2026-01-01 00:00:00,000 ERROR forged";
    log::write(log::level::warning, "Refused %s", name);
    log::tell_user(log::level::error, "Port 5000 is used by " + name);
    log::write_failure(log::level::error, "Failed", {}, "kind\u2066", name);
    const std::string shown = "evil⟨U+202E⟩gnp.exe⟨U+000A⟩2026-01-01 00:00:00,000 ERROR forged";
    const auto lines = lines_of(capture.file_text());
    // One line each from write() and tell_user(), two from write_failure(). A raw newline from the
    // three uses of the name would make seven.
    ASSERT_EQ(lines.size(), 4u) << capture.file_text();
    EXPECT_TRUE(lines[0].ends_with(" WARNING Refused " + shown)) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" ERROR Port 5000 is used by " + shown)) << lines[1];
    EXPECT_EQ(lines[3], "kind⟨U+2066⟩: " + shown);
    // The leading newline requires the user's text to start a console line, without the time and
    // level it has in the file.
    EXPECT_NE(capture.console_text().find("\nPort 5000 is used by " + shown + "\n"),
              std::string::npos)
        << capture.console_text();
}

TEST(log, lines_stay_whole_when_sixteen_threads_write_at_once) {
    testing::log_capture capture;
    std::vector<std::thread> writers;
    for (int t = 0; t < 16; ++t) {
        // t is copied, since the loop changes it while the thread runs.
        writers.emplace_back([t] {
            const std::string tag = "writer " + std::to_string(t) + " " + std::string(200, 'x');
            for (int i = 0; i < 200; ++i) log::write(log::level::warning, "%s", tag);
        });
    }
    for (auto& w : writers) w.join();
    const auto lines = lines_of(capture.file_text());
    ASSERT_EQ(lines.size(), 16u * 200u);
    // The count alone would miss two records that swapped pieces, so each line's head and tail are
    // both checked.
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, LINE)) << line;
        ASSERT_TRUE(line.ends_with(std::string(200, 'x'))) << line;
    }
}

TEST(log, open_appends_to_an_existing_file) {
    const auto file = testing::fresh_temp_dir("log") / "backend.log";
    for (const char* run : {"first", "second"}) {
        ASSERT_FALSE(log::open(file));
        log::write(log::level::info, "run %s", run);
    }
    // Logging is moved off the file before it is read back.
    log::use_sinks(nullptr, stderr);
    std::ifstream read(file);
    std::string text{std::istreambuf_iterator<char>(read), std::istreambuf_iterator<char>()};
    const auto lines = lines_of(text);
    // An open() that truncated would leave only the second run.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("INFO run first"));
    EXPECT_TRUE(lines[1].ends_with("INFO run second"));
}

}  // namespace
}  // namespace corvane
