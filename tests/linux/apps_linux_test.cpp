// The application view's routes on Linux, against real children: facts joined to the listing,
// details on demand, the close request that Linux always refuses, and /about.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "safety/close.hpp"
#include "safety/process_facts.hpp"
#include "safety/restart_shell.hpp"
#include "support/frontend_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"
#include "victims.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using testing::victim;

// Calls the handler directly, with no server, and turns its array into an object keyed by the
// decimal pid, since JSON keys are strings: pid 1 is found under "1". The status check does not
// stop the test, so a body that is no JSON array of facts fails later, in the parse or in `at`.
json facts_by_pid() {
    const http::response answer =
        safety::process_facts({.verb = http::method::get, .path = "/process-facts", .body = {}});
    EXPECT_EQ(answer.status, 200u);
    json by_pid = json::object();
    for (const json& facts : json::parse(answer.body)) {
        by_pid[std::to_string(facts.at("pid").get<long long>())] = facts;
    }
    return by_pid;
}

// The query goes in as raw text, without a leading "?" and with nothing escaped or decoded on the
// way, so the malformed cases below reach the handler exactly as written.
http::response details(const std::string& query) {
    return safety::process_details(
        {.verb = http::method::get, .path = "/process-details", .query = query, .body = {}});
}

// The time is written by the JSON library, whose digits read back as the same double;
// std::to_string would cut it to six decimals.
std::string details_query(pid_t pid, double create_time) {
    return "pid=" + std::to_string(pid) + "&create_time=" + json(create_time).dump();
}

// The same instant in scientific notation: 1700000000.25 becomes 1.70000000025000000e+09. Eighteen
// significant digits are enough to read back the same double, so only the notation can be the
// reason for a refusal.
std::string exponent_form(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17e", seconds);
    return text;
}

TEST(process_facts_linux, every_listed_process_has_its_facts_and_a_child_its_parent) {
    // Started before both reads and kept alive past them, so this child must appear in the listing
    // and in the facts.
    const victim child = testing::start_victim();
    const auto listing = testing::list_processes();
    const json facts = facts_by_pid();
    for (const auto& record : listing) {
        const std::string pid = std::to_string(record.at("pid").get<long long>());
        // A process of a test running beside this one may end between the two reads.
        if (!facts.contains(pid)) {
            // A pid without facts is accepted only if its process is gone by now; one that still
            // stands in /proc was left out wrongly.
            EXPECT_FALSE(std::filesystem::exists("/proc/" + pid)) << pid << " is missing";
            continue;
        }
        // Compared exactly, with no tolerance: listing and facts must arrive at the same number
        // for the same process, or the two could not be joined on it.
        EXPECT_EQ(facts[pid].at("create_time"), record.at("create_time")) << pid;
        // These fields have nothing to show on Linux but must still be there, since `at` throws on
        // a missing key.
        EXPECT_EQ(facts[pid].at("windows"), json::array()) << pid;
        EXPECT_EQ(facts[pid].at("description"), "") << pid;
        EXPECT_EQ(facts[pid].at("company"), "") << pid;
        EXPECT_TRUE(facts[pid].at("kind").is_string()) << pid;
    }
    const json& own = facts.at(std::to_string(child.pid));
    EXPECT_EQ(own.at("parent_pid"), ::getpid());
    EXPECT_EQ(own.at("kind"), "program");
    // Pid 1 has no parent inside its pid namespace, which the answer gives as JSON null and not as
    // 0.
    EXPECT_EQ(facts.at("1").at("parent_pid"), nullptr);
    EXPECT_EQ(facts.at("1").at("kind"), "system");
}

// An answer keeps each entry's head (pid to kind) for the next; a process whose parent ends
// must show the parent it has now, which here is this test, the subreaper of its orphans.
TEST(process_facts_linux, an_orphan_shows_its_new_parent_in_the_next_answer) {
    // Orphans go to the nearest living ancestor marked as subreaper, else to init. The destructor
    // takes the mark off again even when a failed ASSERT leaves the test early, so later tests run
    // without it.
    struct subreaper {
        subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
        subreaper(const subreaper&) = delete;
        subreaper& operator=(const subreaper&) = delete;
        ~subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } const catcher;
    // `ready` carries the grandchild's pid up to the test; `release` keeps the middle child
    // waiting until the test has seen the first parent.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    victim middle(::fork());
    if (middle.pid == 0) {
        const pid_t grandchild = ::fork();
        // The alarm is set in the grandchild itself because fork does not pass pending alarms on.
        // It bounds the endless pause to a minute if the test never gets to end the process.
        if (grandchild == 0) {
            ::alarm(60);
            for (;;) ::pause();
        }
        char byte = 0;
        // When the pid is written and the release byte arrives, the kill is skipped and the middle
        // child exits with the grandchild still running, which is what makes it an orphan. _exit
        // keeps this forked copy from running the test's destructors and exit handlers.
        if (::write(ready[1], &grandchild, sizeof grandchild) != sizeof grandchild ||
            ::read(release[0], &byte, 1) != 1) {
            ::kill(grandchild, SIGKILL);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    pid_t orphan_pid = -1;
    // Blocks until the middle child has written. A pid is far smaller than PIPE_BUF, so it arrives
    // whole in one read.
    ASSERT_EQ(::read(ready[0], &orphan_pid, sizeof orphan_pid),
              static_cast<ssize_t>(sizeof orphan_pid));
    ::close(ready[0]);
    // Ours to end once it is an orphan; before that, the middle child's end takes it along.
    victim orphan(orphan_pid);

    testing::list_processes();
    // This first answer is part of the setup as well as a check: without it there would be no
    // earlier parent for the second answer to show by mistake.
    EXPECT_EQ(facts_by_pid().at(std::to_string(orphan.pid)).at("parent_pid"), middle.pid);
    ASSERT_EQ(::write(release[1], "x", 1), 1);
    ::close(release[1]);
    // The middle child has exited once it can be reaped, and its orphan is this test's by then.
    ASSERT_EQ(::waitpid(middle.pid, nullptr, 0), middle.pid);
    // waitpid has already reaped this child, so the kernel may give its number to another process;
    // the object must not go on holding it.
    middle.pid = -1;
    testing::list_processes();
    EXPECT_EQ(facts_by_pid().at(std::to_string(orphan.pid)).at("parent_pid"), ::getpid());
}

TEST(process_details_linux, gives_the_command_line_and_children_of_the_named_instance) {
    const victim child = testing::start_victim();
    const auto listing = testing::list_processes();
    const auto* own = testing::find_record(listing, ::getpid());
    const auto* listed_child = testing::find_record(listing, child.pid);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(listed_child, nullptr);

    const http::response answer = details(details_query(::getpid(), (*own)["create_time"]));
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const json body = json::parse(answer.body);
    std::ifstream in("/proc/self/cmdline");
    // The kernel ends each argument with a NUL, so "prog\0--flag\0" has to become "prog --flag".
    // The trailing NULs go first; replaced along with the others, they would leave spaces at the
    // end.
    std::string expected{std::istreambuf_iterator<char>(in), {}};
    while (!expected.empty() && expected.back() == '\0') expected.pop_back();
    std::ranges::replace(expected, '\0', ' ');
    EXPECT_EQ(body.at("command_line"), expected);
    EXPECT_EQ(body.at("pid"), ::getpid());
    // Objects compare by their whole content, so a child entry with a further key, or a start time
    // that differs at all from the listing, would not be found.
    const json expected_child = {{"pid", child.pid},
                                 {"name", (*listed_child)["name"]},
                                 {"create_time", (*listed_child)["create_time"]}};
    EXPECT_NE(std::ranges::find(body.at("children"), expected_child), body.at("children").end())
        << body.dump();

    const double started = (*listed_child)["create_time"];
    constexpr const char* BAD = R"({"ok":false,"error":"Invalid process query"})";
    constexpr const char* GONE = R"({"ok":false,"error":"Process no longer exists"})";
    struct details_case {
        std::string query;
        unsigned status;
        const char* answer;  // nullptr for a found process
    };
    // The start time may be off by 0.01 s but not by 0.02, which at the usual 100 clock ticks per
    // second is one tick. A 404 in this table also shows that the query passed the parser: "00.50"
    // is a valid decimal, and pid 0 merely names no process. "%31" would decode to "1" and is
    // refused undecoded, a repeated pid is refused rather than resolved, and twenty nines exceed
    // 64 bits.
    const details_case cases[] = {
        {details_query(child.pid, started + 0.01), 200, nullptr},
        {details_query(child.pid, started + 0.02), 404, GONE},
        {details_query(child.pid, started) + "&pid=1", 400, BAD},
        {"pid=" + std::to_string(child.pid), 400, BAD},
        {"create_time=" + json(started).dump(), 400, BAD},
        {"pid=1x&create_time=1", 400, BAD},
        {"pid=1&create_time=inf", 400, BAD},
        {"pid=%31&create_time=1", 400, BAD},
        {"", 400, BAD},
        {"pid=0&create_time=0", 404, GONE},
        // Plain decimals only, as docs/api.md says: the child's own start time in any other
        // form that a number parser would take is refused.
        {"pid=" + std::to_string(child.pid) + "&create_time=" + exponent_form(started), 400, BAD},
        {"pid=+" + std::to_string(child.pid) + "&create_time=" + json(started).dump(), 400, BAD},
        {"pid=-5&create_time=0", 400, BAD},
        {"pid=1&create_time=-0", 400, BAD},
        {"pid=1&create_time=0x10", 400, BAD},
        {"pid=1&create_time=1.", 400, BAD},
        {"pid=1&create_time=.5", 400, BAD},
        {"pid=1&create_time=1.5.5", 400, BAD},
        {"pid=1&create_time=%201", 400, BAD},
        {"pid=1.0&create_time=1", 400, BAD},
        {"pid=99999999999999999999&create_time=1", 400, BAD},
        {"pid=0&create_time=00.50", 404, GONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const http::response got = details(c.query);
        EXPECT_EQ(got.status, c.status) << got.body;
        // A found process has a body that varies from run to run, so there only the status is
        // checked.
        if (c.answer != nullptr) {
            EXPECT_EQ(got.body, c.answer);
        }
    }
}

TEST(process_details_linux, an_ended_process_is_gone) {
    victim child = testing::start_victim();
    const auto listing = testing::list_processes();
    // Start time and pid are taken while the child runs, so the query names a real instance that
    // has ended since.
    const double started = (*testing::find_record(listing, child.pid))["create_time"];
    const pid_t pid = child.pid;
    child.end();
    const http::response got = details(details_query(pid, started));
    EXPECT_EQ(got.status, 404u) << details_query(pid, started);
}

constexpr const char* NO_WINDOW = R"({"success":false,"error":"No window to close"})";

http::response send_close(const json& body) {
    const std::string text = body.dump();
    return safety::close({.verb = http::method::post, .path = "/close", .body = text});
}

// The confirmation body: the identity as the listing gave it, plus the explicit consent. The
// fields are copied, so the result does not depend on the record. The restart-shell test sends the
// same body.
json close_request(const nlohmann::ordered_json& record) {
    return {{"pid", record["pid"]},
            {"name", record["name"]},
            {"create_time", record["create_time"]},
            {"confirmed", true}};
}

// Linux has no windows for Corvane to close, yet the chain runs first, so that each refusal
// still reads as /terminate gives it; nothing is ever sent to the process.
TEST(close_linux, runs_the_chain_then_answers_no_window_and_never_signals) {
    victim plain = testing::start_victim();
    // An ordinary child run from a file named csrss.exe: the name alone has to be enough for the
    // chain to block it.
    victim critical = testing::start_victim({"sleep"}, testing::victim_copy("csrss.exe"));
    victim ended = testing::start_victim();
    const auto listing = testing::list_processes();
    const json plain_request = close_request(*testing::find_record(listing, plain.pid));
    const json ended_request = close_request(*testing::find_record(listing, ended.pid));
    // Ended only after its request was built, so the request is complete and correct and nothing
    // but the missing process can cause the 404.
    ended.end();
    json changed = plain_request;
    // One whole second off, far more than the hundredth that the details route forgives.
    changed["create_time"] = plain_request["create_time"].get<double>() + 1;
    json unconfirmed = plain_request;
    unconfirmed.erase("confirmed");
    struct close_case {
        const char* what;
        json body;
        unsigned status;
        const char* answer;
    };
    // Each request departs from a valid one in a single respect, so each refusal has one cause.
    // Three answers share no more than their status with another case, such as the two 409s, which
    // is why the text is compared too.
    const close_case cases[] = {
        {"a plain program", plain_request, 409, NO_WINDOW},
        {"changed", changed, 409,
         R"({"success":false,"error":"Process changed; refresh and review it again"})"},
        {"critical", close_request(*testing::find_record(listing, critical.pid)), 403,
         R"({"success":false,"error":"Blocked: critical Windows process"})"},
        {"ourselves", close_request(*testing::find_record(listing, ::getpid())), 403,
         R"({"success":false,"error":"Blocked: protected process"})"},
        {"ended", ended_request, 404, R"({"success":false,"error":"Process no longer exists"})"},
        {"unconfirmed", unconfirmed, 400,
         R"({"success":false,"error":"Explicit confirmation required"})"},
        {"no pid", json::object({{"confirmed", true}}), 400,
         R"({"success":false,"error":"Invalid process confirmation"})"},
    };
    // Begun after the setup, so the empty log expected at the end speaks for the close requests
    // alone.
    const testing::log_capture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const http::response answer = send_close(c.body);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.answer);
    }
    // A signal takes effect asynchronously; the pause gives one sent by mistake time to end a
    // child before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(plain.running());
    EXPECT_TRUE(critical.running());
    EXPECT_EQ(log.file_text(), "");
}

// Linux has no desktop shell for Corvane to restart: a valid request is answered before any
// check, and nothing is sent to the process it names.
TEST(restart_shell_linux, answers_that_only_windows_has_it_and_never_signals) {
    victim plain = testing::start_victim();
    // The listing is a temporary that lasts until the end of this statement; the record points
    // into it, and close_request copies what is needed before it goes.
    const json request = close_request(*testing::find_record(testing::list_processes(), plain.pid));
    const std::string text = request.dump();
    const http::response answer =
        safety::restart_shell({.verb = http::method::post, .path = "/restart-shell", .body = text});
    EXPECT_EQ(answer.status, 409u);
    EXPECT_EQ(answer.body,
              R"({"success":false,"error":"Restarting the shell is only available on Windows"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(plain.running());
}

// The kernel's socket table names the listener's own account and inode, so the account check
// is enforced.
TEST(about_linux, says_termination_asks_nothing_closes_windows_and_accounts_are_checked) {
    auto server = testing::start_server(testing::frontend_fixture());
    const auto answer = testing::get(server->port, "/about");
    EXPECT_EQ(answer.status, 200u);
    // Compared as one string, so the order of the keys counts and a new version text has to be
    // entered here too. The server runs inside the test process, which is why the pid and the
    // elevated flag are the test's own.
    EXPECT_EQ(answer.body, std::string(R"({"os":"linux","termination":"request","close":false,)") +
                               R"("restart_shell":false,"shell_warning":"",)" + R"("elevated":)" +
                               (::geteuid() == 0 ? "true" : "false") +
                               R"(,"account_check":"enforced","pid":)" +
                               std::to_string(::getpid()) + R"(,"version":"v1.0.0 EARLY ACCESS"})");
}

}  // namespace
}  // namespace corvane
