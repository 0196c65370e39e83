// POST /terminate against real children: identity checks, critical names, gone and denied.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/processes.hpp"
#include "safety/termination.hpp"
#include "support/log_capture.hpp"
#include "support/termination_answers.hpp"
#include "victims.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using testing::victim;

constexpr const char* CHANGED =
    R"({"success":false,"error":"Process changed; refresh and review it again"})";
constexpr const char* REQUESTED = R"({"success":true,"message":"Termination requested"})";
constexpr const char* CRITICAL = R"({"success":false,"error":"Blocked: critical Windows process"})";
using testing::GONE;
using testing::PROTECTED;
constexpr const char* DENIED =
    R"({"success":false,"error":"Access denied. Corvane did not change the process."})";

// What the user saw of a process in the listing.
struct identity {
    platform::pid_type pid = 0;
    std::string name;
    double create_time = 0.0;
};

// Among tens of thousands of processes a listing takes a while, so tests with several
// victims read them all from one.
identity as_listed(const nlohmann::ordered_json& listing, platform::pid_type pid) {
    const auto* record = testing::find_record(listing, static_cast<pid_t>(pid));
    EXPECT_NE(record, nullptr) << pid;
    if (record == nullptr) return {pid, "", 0.0};
    return {pid, (*record)["name"], (*record)["create_time"]};
}

identity as_listed(platform::pid_type pid) {
    return as_listed(testing::list_processes(), pid);
}

json confirmed_request(const identity& seen) {
    return {{"pid", seen.pid},
            {"name", seen.name},
            {"create_time", seen.create_time},
            {"confirmed", true}};
}

http::response send(const json& body) {
    const std::string text = body.dump();
    return safety::terminate({.verb = http::method::post, .path = "/terminate", .body = text});
}

struct identity_case {
    const char* label;
    std::function<json(const identity&)> body;
    const char* answer;
};

// White space around a number in text, which the conversions allow.
std::string padded(const std::string& number) {
    std::string text = " \t";
    text += number;
    text += "\n ";
    return text;
}

json with(json body, const char* key, json value) {
    body[key] = std::move(value);
    return body;
}

TEST(terminate, ends_the_process_the_user_saw_and_nothing_else) {
    const auto request = confirmed_request;
    const identity_case cases[] = {
        {"the listed identity", request, REQUESTED},
        {"pid and start time as text",
         [&](const identity& s) {
             return with(with(request(s), "pid", padded(std::to_string(s.pid))), "create_time",
                         padded(json(s.create_time).dump()));
         },
         REQUESTED},
        {"name in other case and blanks, start 0.01 later",
         [&](const identity& s) {
             return with(with(request(s), "name", "  TEST_Child "), "create_time",
                         s.create_time + 0.01);
         },
         REQUESTED},
        {"start 0.01 earlier, rounded away from the listed time",
         [&](const identity& s) {
             return with(request(s), "create_time", std::nextafter(s.create_time - 0.01, 0.0));
         },
         REQUESTED},
        {"confirmed by the text false",
         [&](const identity& s) { return with(request(s), "confirmed", "false"); }, REQUESTED},
        {"start 0.011 later",
         [&](const identity& s) { return with(request(s), "create_time", s.create_time + 0.011); },
         CHANGED},
        {"start 1 earlier",
         [&](const identity& s) { return with(request(s), "create_time", s.create_time - 1); },
         CHANGED},
        {"start infinity",
         [&](const identity& s) { return with(request(s), "create_time", "inf"); }, CHANGED},
        {"start not a number",
         [&](const identity& s) { return with(request(s), "create_time", "nan"); }, CHANGED},
        {"other name", [&](const identity& s) { return with(request(s), "name", "test_child2"); },
         CHANGED},
        {"no name",
         [&](const identity& s) {
             json body = request(s);
             body.erase("name");
             return body;
         },
         CHANGED},
        {"name true", [&](const identity& s) { return with(request(s), "name", true); }, CHANGED},
        {"name in a list",
         [&](const identity& s) { return with(request(s), "name", json::array({s.name})); },
         CHANGED},
    };
    const testing::log_capture log;
    std::vector<victim> children;
    for (std::size_t i = 0; i < std::size(cases); ++i) children.push_back(testing::start_victim());
    const auto listing = testing::list_processes();
    std::vector<victim> refused;
    std::string audited;  // what the log must hold: one record per termination sent
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const identity_case& c = cases[i];
        SCOPED_TRACE(c.label);
        victim child = std::move(children[i]);
        const identity seen = as_listed(listing, child.pid);
        const json body = c.body(seen);
        const http::response answer = send(body);
        EXPECT_EQ(answer.body, c.answer) << body.dump();
        if (answer.body != REQUESTED) {
            EXPECT_EQ(answer.status, 409u);
            refused.push_back(std::move(child));
            continue;
        }
        EXPECT_EQ(answer.status, 200u);
        audited += " INFO Audit: Termination of \"test_child\" (PID " + std::to_string(seen.pid) +
                   ", started ";
        const int status = child.reap();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const victim& child : refused) EXPECT_TRUE(child.running()) << child.pid;
    // Nothing but the audit trail: refusals change nothing and write nothing.
    std::string written;
    for (std::istringstream lines(log.file_text()); std::getline(lines, written);) {
        EXPECT_TRUE(written.ends_with("): requested")) << written;
        const std::size_t start = written.find(" INFO Audit: ");
        ASSERT_NE(start, std::string::npos) << written;
        const std::string head = written.substr(start, written.find(", started ") + 10 - start);
        EXPECT_NE(audited.find(head), std::string::npos) << written;
        audited.erase(audited.find(head), head.size());
    }
    EXPECT_EQ(audited, "") << "terminations sent without a record";
}

// The audit trail names the process as the system does, with marks for what would disguise
// the name, and its start time as the listing gives it.
TEST(terminate, the_audit_trail_names_each_termination_sent_without_disguise) {
    const testing::log_capture log;
    victim child = testing::fork_named("evil\u202Egnp");
    const identity seen = as_listed(child.pid);
    ASSERT_EQ(send(confirmed_request(seen)).body, REQUESTED);
    child.reap();
    const std::string written = log.file_text();
    EXPECT_NE(written.find(" INFO Audit: Termination of \"evil\u27E8U+202E\u27E9gnp\" (PID " +
                           std::to_string(seen.pid) + ", started "),
              std::string::npos)
        << written;
    EXPECT_NE(written.find(" local, " + json(seen.create_time).dump() + "): requested\n"),
              std::string::npos)
        << written;
    EXPECT_EQ(written.find("\u202E"), std::string::npos) << written;
}

// The listing writes a name that is no UTF-8 repaired, and the page echoes what it read: the
// name is compared in that form, for bytes that are no character and for a long name that the
// kernel cut inside one (nine two-byte letters, of which 15 bytes remain).
TEST(terminate, a_name_that_is_no_utf8_is_ended_by_the_name_listed) {
    struct name_case {
        const char* name;
        const char* listed;
    };
    const name_case cases[] = {
        {"\xff\xfe", "\uFFFD\uFFFD"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
         "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\uFFFD"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.listed);
        victim child = testing::fork_named(c.name);
        const identity seen = as_listed(child.pid);
        EXPECT_EQ(seen.name, c.listed);
        const http::response answer = send(confirmed_request(seen));
        EXPECT_EQ(answer.body, REQUESTED);
        if (answer.body != REQUESTED) continue;
        const int status = child.reap();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    }
}

TEST(terminate, refuses_critical_names_protected_ids_and_ended_processes) {
    victim critical = testing::start_victim({"sleep"}, testing::victim_copy("csrss.exe"));
    victim ended = testing::start_victim();
    const auto listing = testing::list_processes();
    const identity ended_seen = as_listed(listing, ended.pid);
    ended.end();

    const testing::log_capture log;
    const http::response blocked = send(confirmed_request(as_listed(listing, critical.pid)));
    EXPECT_EQ(blocked.status, 403u);
    EXPECT_EQ(blocked.body, CRITICAL);
    const http::response own = send(confirmed_request(as_listed(listing, platform::current_pid())));
    EXPECT_EQ(own.status, 403u);
    EXPECT_EQ(own.body, PROTECTED);
    const http::response init = send(confirmed_request(as_listed(listing, 1)));
    EXPECT_EQ(init.status, 403u);
    EXPECT_EQ(init.body, PROTECTED);
    const http::response gone = send(confirmed_request(ended_seen));
    EXPECT_EQ(gone.status, 404u);
    EXPECT_EQ(gone.body, GONE);

    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(critical.running());
    EXPECT_EQ(log.file_text(), "");
}

// The one request is all there is: a program that ignores it keeps running, and the answer
// still says only that termination was requested.
TEST(terminate, a_process_that_ignores_the_request_is_not_forced) {
    victim stubborn = testing::start_victim({"stubborn"});
    // The child ignores SIGTERM just after it starts; wait until the kernel says it does (other
    // signals may be ignored from the start, inherited from whoever started the tests).
    const std::string status_file = "/proc/" + std::to_string(stubborn.pid) + "/status";
    const auto ignores_sigterm = [&] {
        std::ifstream in(status_file);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.starts_with("SigIgn:")) continue;
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return ((mask >> (SIGTERM - 1)) & 1U) != 0;
        }
        return false;
    };
    for (int attempt = 0; attempt < 1000 && !ignores_sigterm(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(ignores_sigterm());
    const http::response answer = send(confirmed_request(as_listed(stubborn.pid)));
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, REQUESTED);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(stubborn.running());
}

// With no file descriptor left the process cannot even be opened: a failure of the third kind.
TEST(terminate, other_failure_is_logged_and_the_process_left_alone) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers probe memory through a pipe, which a zero descriptor limit forbids, and
    // then report every virtual call as corrupt.
    GTEST_SKIP() << "needs file descriptors that the sanitizer runtime uses itself";
#endif
    victim child = testing::start_victim();
    const json body = confirmed_request(as_listed(child.pid));
    const testing::log_capture log;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    const http::response answer = send(body);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(answer.status, 500u);
    EXPECT_EQ(answer.body,
              R"({"success":false,"error":"Termination failed. No forced kill was attempted."})");
    const std::string text = log.file_text();
    EXPECT_NE(text.find(" ERROR Process termination failed\nprocess query failure (other): "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("(code " + std::to_string(EMFILE) + ")\n"), std::string::npos) << text;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(child.running());
}

// A process the service may not signal: the service runs as nobody in a forked worker and
// asks for two root-owned children, one of them with a critical name, whose program file
// path nobody may read either, so the denial comes before the verdict.
TEST(terminate, access_denied_leaves_the_process_alone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged account";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    victim plain = testing::start_victim();
    victim critical = testing::start_victim({"sleep"}, testing::victim_copy("csrss.exe"));
    const std::string requests[] = {confirmed_request(as_listed(plain.pid)).dump(),
                                    confirmed_request(as_listed(critical.pid)).dump()};

    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t worker = ::fork();
    ASSERT_GE(worker, 0);
    if (worker == 0) {
        ::close(channel[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        for (const std::string& body : requests) {
            const http::response answer =
                safety::terminate({.verb = http::method::post, .path = "/terminate", .body = body});
            const std::string line = std::to_string(answer.status) + " " + answer.body + "\n";
            if (::write(channel[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char chunk[512];
    for (ssize_t n; (n = ::read(channel[0], chunk, sizeof chunk)) > 0;)
        report.append(chunk, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(worker, &status, 0), worker);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string denied = "403 " + std::string(DENIED) + "\n";
    EXPECT_EQ(report, denied + denied);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(plain.running());
    EXPECT_TRUE(critical.running());
}

}  // namespace
}  // namespace corvane
