// The real program, started from a copy of the project layout: start line, answers, the
// browser switch, the exclusive port and the start-up failures.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "config.hpp"
#include "linux/victims.hpp"
#include "support/frontend_fixture.hpp"
#include "support/service_copy.hpp"
#include "support/test_paths.hpp"
#include "support/test_server.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ROOT/build/corvane and ROOT/frontend, as a checkout has them.
fs::path copy_of_layout(const std::string& tag) {
    const fs::path root = testing::fresh_temp_dir(tag);
    fs::create_directories(root / "build");
    fs::copy_file(testing::service_program(), root / "build" / "corvane");
    testing::write_file(root / "frontend" / "index.html", "<!doctype html><title>copy</title>");
    return root;
}

struct started {
    testing::victim process;
    fs::path stderr_file;
};

// Starts ROOT/build/corvane with the environment changed as `changes` says (nullopt unsets),
// its standard output to `console` (/dev/null when negative).
started start(const fs::path& root,
              const std::map<std::string, std::optional<std::string>>& changes,
              std::vector<std::string> arguments = {}, int console = -1) {
    const fs::path stderr_file =
        root /
        ("stderr-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    return {.process = testing::start_child({.program = root / "build" / "corvane",
                                             .arguments = std::move(arguments),
                                             .argv0 = std::nullopt,
                                             .environment = changes,
                                             .console = console,
                                             .error_file = stderr_file}),
            .stderr_file = stderr_file};
}

using testing::read_text;

// The exit status once the program ends by itself, or nothing if it is still running.
std::optional<int> exit_status_within(testing::victim& child, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto status = child.ended()) {
            return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

bool wait_for_text(const fs::path& file, std::string_view text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_text(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

constexpr std::string_view START_LINE = " INFO Corvane backend starting: v1.0.0 EARLY ACCESS\n";

// The steps that bind the default port follow one another in this one test, so none races
// another; it is the one test of the Linux suite that needs that port itself.
TEST(service, runs_as_a_real_program_on_port_5000) {
    const unsigned short port = DEFAULT_PORT;
    const std::string port_text = std::to_string(port);
    if (!testing::port_is_free(port)) GTEST_SKIP() << "port 5000 is taken on this machine";
    const fs::path root = copy_of_layout("svc");
    const fs::path log_file = root / "logs" / "backend.log";
    started first = start(root, {{"CORVANE_NO_BROWSER", "1"}});
    ASSERT_TRUE(wait_for_text(log_file, START_LINE, 60s)) << read_text(first.stderr_file);
    // The two sinks are written one after the other, so the console may lag the file a moment.
    EXPECT_TRUE(wait_for_text(first.stderr_file, START_LINE, 60s)) << read_text(first.stderr_file);

    std::optional<testing::reply> health;
    for (int attempt = 0; attempt < 200 && !(health && health->status == 200); ++attempt) {
        try {
            health = testing::get(port, "/health");
        } catch (const std::exception&) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200u);
    EXPECT_NE(health->body.find(R"("version":"v1.0.0 EARLY ACCESS")"), std::string::npos);
    // Written before the port is taken, so it is in the log once /health answers.
    EXPECT_EQ(read_text(log_file).contains(
                  " INFO Running as administrator: it can end other accounts' programs\n"),
              ::geteuid() == 0);
    EXPECT_EQ(testing::get(port, "/").body, "<!doctype html><title>copy</title>");
    EXPECT_EQ(testing::get(port, "/nope").status, 404u);
    EXPECT_EQ(testing::post(port, "/health", "").status, 405u);
    EXPECT_EQ(testing::get(port, "/health", {"Host: evil.test:" + port_text}).status, 421u);
    EXPECT_EQ(testing::post(port, "/terminate", "{}", {"Origin: http://evil.test"}).status, 403u);

    // A second instance from the same layout appends its start line, then finds the first on
    // the port, its own account's and program: a normal second start, told at INFO alone. With
    // no browser to open, it says where the first one is.
    const std::string running_at =
        "Corvane is already running at http://127.0.0.1:" + port_text + "/\n";
    started second = start(root, {{"CORVANE_NO_BROWSER", "1"}});
    EXPECT_EQ(exit_status_within(second.process, 60s), 1);
    EXPECT_TRUE(read_text(second.stderr_file).ends_with("\n" + running_at))
        << read_text(second.stderr_file);
    const std::string log = read_text(log_file);
    const auto first_line = log.find(START_LINE);
    EXPECT_NE(log.find(START_LINE, first_line + 1), std::string::npos) << log;
    EXPECT_NE(log.find(" INFO " + running_at), std::string::npos) << log;
    EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;

    // Whatever the switch says but exactly "1", the browser is asked for, even by an instance
    // that then fails to bind, unless it starts in the background; the fake launcher on PATH
    // records what it was given, and which signals it was started with ignored (the service
    // ignores SIGPIPE; the browser must not).
    const fs::path bin = testing::fresh_temp_dir("bin");
    testing::write_file(bin / "xdg-open",
                        "#!/bin/sh\nout=\"$(dirname \"$0\")/opened-$$\"\n"
                        "grep SigIgn /proc/$$/status > \"$out.signals\"\necho \"$@\" > \"$out\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string path = bin.string() + ":" + std::getenv("PATH");
    const std::vector<std::optional<std::string>> switches = {std::nullopt, "true", "yes", "01",
                                                              " 1",         "0",    "1"};
    std::vector<started> launched;
    for (const auto& value : switches) {
        launched.push_back(start(root, {{"CORVANE_NO_BROWSER", value}, {"PATH", path}}));
    }
    launched.push_back(
        start(root, {{"CORVANE_NO_BROWSER", std::nullopt}, {"PATH", path}}, {"--background"}));
    for (started& s : launched) EXPECT_EQ(exit_status_within(s.process, 60s), 1);
    // Each says what it did: the page opened, or (switched off, in the background) where it is.
    for (std::size_t i = 0; i < launched.size(); ++i) {
        const bool browser = i < switches.size() && switches[i] != "1";
        EXPECT_TRUE(read_text(launched[i].stderr_file)
                        .ends_with(browser ? "\nCorvane is already running; its page is open in "
                                             "your browser\n"
                                           : "\n" + running_at))
            << read_text(launched[i].stderr_file);
    }
    // The launcher runs detached from the program that asked for it: wait for the records of
    // all it was asked for (the signals file comes first, then the whole address line).
    const auto records = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(bin)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("opened-") && entry.path().extension() != ".signals" &&
                read_text(entry.path()).ends_with("\n")) {
                found.push_back(entry.path());
            }
        }
        return found;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (records().size() < switches.size() - 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    std::size_t opened = 0;
    for (const fs::path& record : records()) {
        ++opened;
        EXPECT_EQ(read_text(record), "http://127.0.0.1:" + port_text + "/\n");
        const std::string ignored = read_text(record.string() + ".signals");
        ASSERT_TRUE(ignored.starts_with("SigIgn:")) << ignored;
        EXPECT_EQ((std::stoull(ignored.substr(7), nullptr, 16) >> (SIGPIPE - 1)) & 1U, 0U);
    }
    EXPECT_EQ(opened, switches.size() - 1);
    first.process.end();
}

// The port from --port, or else CORVANE_PORT, is the one port of the run: served, named in the
// browser's address, and the only one the Host check accepts.
TEST(service, serves_on_the_port_it_is_given_and_answers_only_to_that_port) {
    const std::string own = std::to_string(testing::service_port());
    const std::string other = std::to_string(DEFAULT_PORT);
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::optional<std::string> variable;
    } cases[] = {
        {"option over the variable", {"--port", own}, "not a port"},
        {"variable alone", {}, own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = copy_of_layout("port");
        started s =
            start(root, {{"CORVANE_NO_BROWSER", "1"}, {"CORVANE_PORT", c.variable}}, c.arguments);
        const auto service = testing::adopted(std::move(s.process));
        ASSERT_TRUE(testing::wait_until_listening(service)) << read_text(s.stderr_file);
        const unsigned short port = testing::service_port();
        EXPECT_EQ(testing::get(port, "/health").status, 200u);
        EXPECT_EQ(testing::get(port, "/health", {"Host: localhost:" + own}).status, 200u);
        EXPECT_EQ(testing::get(port, "/health", {"Host: 127.0.0.1:" + other}).status, 421u);
        EXPECT_EQ(testing::get(port, "http://127.0.0.1:" + other + "/health").status, 421u);
        EXPECT_EQ(
            testing::post(port, "/terminate", "{}", {"Origin: http://127.0.0.1:" + other}).status,
            403u);
    }
}

// Help, version and a fault end the program before it logs or listens; a fault says what is
// wrong, then how to call it, on standard error.
TEST(service, answers_its_command_line_before_starting) {
    const fs::path root = copy_of_layout("cmdline");
    const fs::path output = root / "stdout";
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string_view printed;
        std::string_view said;
    } cases[] = {
        {{"--version"}, 0, "v1.0.0 EARLY ACCESS\n", ""},
        {{"--help", "--port", "1"}, 0, "usage: corvane [--port N]", ""},
        {{"--port", "65536"}, 2, "", "corvane: --port takes a port number from 1 to 65535"},
        {{"-p"}, 2, "", "corvane: unknown option \"-p\"\nusage: corvane [--port N]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const int console = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(console, 0);
        started s = start(root, {{"CORVANE_NO_BROWSER", "1"}}, c.arguments, console);
        ::close(console);
        EXPECT_EQ(exit_status_within(s.process, 60s), c.status);
        EXPECT_TRUE(read_text(output).starts_with(c.printed)) << read_text(output);
        EXPECT_TRUE(read_text(s.stderr_file).starts_with(c.said)) << read_text(s.stderr_file);
    }
    EXPECT_FALSE(fs::exists(root / "logs"));
}

TEST(service, stops_before_serving_when_the_log_cannot_be_written) {
    for (const bool file_is_folder : {false, true}) {
        SCOPED_TRACE(file_is_folder ? "log file is a folder" : "log folder is a file");
        const fs::path root = copy_of_layout("nolog");
        if (file_is_folder) {
            fs::create_directories(root / "logs" / "backend.log");
        } else {
            testing::write_file(root / "logs", "in the way");
        }
        started s = start(root, {{"CORVANE_NO_BROWSER", "1"}});
        EXPECT_EQ(exit_status_within(s.process, 60s), 1);
        const std::string errors = read_text(s.stderr_file);
        EXPECT_NE(errors.find(file_is_folder ? "Is a directory" : "Not a directory"),
                  std::string::npos)
            << errors;
        EXPECT_EQ(errors.find("starting"), std::string::npos) << errors;
    }
}

}  // namespace
}  // namespace corvane
