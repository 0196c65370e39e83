// The service keeps answering when its log cannot be written: a full device behind the log
// file, or a console that nobody reads any more.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "linux/victims.hpp"
#include "support/service_copy.hpp"
#include "support/test_paths.hpp"
#include "support/test_server.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Holds the write end of a pipe whose read end is already closed, so a write to it fails with
// EPIPE, and raises SIGPIPE in a writer that neither ignores nor blocks it.
struct pipe_without_reader {
    int write_end = -1;
    pipe_without_reader() {
        int ends[2];
        // On failure write_end stays -1, and the destructor has nothing to close.
        if (::pipe(ends) != 0) return;
        ::close(ends[0]);
        write_end = ends[1];
    }
    ~pipe_without_reader() {
        if (write_end >= 0) ::close(write_end);
    }
};

TEST(service, keeps_serving_when_its_log_cannot_be_written) {
    const struct {
        const char* what;
        bool full_log;
        bool closed_console;
    } cases[] = {
        {"log file on a full device", true, false},
        {"console without a reader", false, true},
        {"both", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = testing::unpack_service_copy("logfault");
        const fs::path logs = root / "appdata" / "Brenlow" / "Corvane" / "logs";
        fs::create_directories(logs);
        // Opening /dev/full succeeds but writing to it fails with ENOSPC. The link has to be there
        // before the service starts.
        if (c.full_log) fs::create_symlink("/dev/full", logs / "backend.log");
        // Declared before the service so that it outlives it; the child writes through duplicates
        // that start_child puts on descriptors 1 and 2.
        const pipe_without_reader console;
        auto service = testing::adopted(
            testing::start_child({.program = root / testing::service_program().filename(),
                                  .arguments = {},
                                  .argv0 = std::nullopt,
                                  .environment = testing::set(testing::service_environment(root)),
                                  .console = c.closed_console ? console.write_end : -1,
                                  .error_file = {}}));
        // Serving starts after the start line, whose writes are the ones that fail.
        ASSERT_TRUE(testing::wait_until_listening(service));
        const testing::reply health = testing::get(testing::service_port(), "/health");
        // Asserted before the status is looked at, so a service that died is reported as that and
        // not as a wrong status.
        ASSERT_TRUE(testing::still_running(service));
        EXPECT_EQ(health.status, 200u);
        EXPECT_EQ(testing::get(testing::service_port(), "/processes").status, 200u);
        EXPECT_EQ(testing::get(testing::service_port(), "/assets/app.css").status, 200u);
        EXPECT_EQ(testing::post(testing::service_port(), "/terminate", "[1]").status, 400u);
        // Asked again because a process can still die after its last reply has arrived.
        EXPECT_TRUE(testing::still_running(service));
        testing::end_own(service);
    }
}

}  // namespace
}  // namespace corvane
