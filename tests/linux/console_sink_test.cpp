// A console that takes nothing (a full pipe nobody reads, as a terminal with text selected in
// it) holds up no thread that logs, and loses nothing once it reads again.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "log.hpp"
#include "support/log_capture.hpp"

namespace corvane {
namespace {

TEST(console_sink, a_stalled_console_delays_no_writer_and_gets_every_record_later) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Fill the pipe to the brim, so the console's next write blocks until the test reads.
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, '.');
    std::size_t filled = 0;
    for (ssize_t n; (n = ::write(ends[1], filler.data(), filler.size())) > 0;) filled += n;
    ::fcntl(ends[1], F_SETFL, 0);
    std::FILE* console = ::fdopen(ends[1], "w");
    std::FILE* file = std::tmpfile();
    log::use_sinks(file, console);

    // Were any of these to wait for the console, the test would never get past them.
    for (int i = 0; i < 100; ++i) log::write(log::level::warning, "record %s", std::to_string(i));
    log::tell_user(log::level::error, "Cannot listen on 127.0.0.1:5000: taken");

    const std::string file_text = testing::log_capture::read(file);
    EXPECT_NE(file_text.find("WARNING record 99\n"), std::string::npos);
    EXPECT_NE(file_text.find(" ERROR Cannot listen on 127.0.0.1:5000: taken\n"), std::string::npos);

    std::string shown;
    char chunk[8192];
    while (shown.find("Cannot listen") == std::string::npos) {
        const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        shown.append(chunk, static_cast<std::size_t>(n));
    }
    log::use_sinks(nullptr, stderr);
    shown.erase(0, filled);
    EXPECT_NE(shown.find(" WARNING record 0\n"), std::string::npos);
    EXPECT_NE(shown.find(" WARNING record 99\n"), std::string::npos);
    // The notice stands alone on the console, as the person there reads it.
    EXPECT_NE(shown.find("\nCannot listen on 127.0.0.1:5000: taken\n"), std::string::npos);
    std::fclose(console);
    std::fclose(file);
    ::close(ends[0]);
}

}  // namespace
}  // namespace corvane
