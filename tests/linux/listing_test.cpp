// GET /processes against real children: record shape, order, CPU against the previous listing.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "safety/shared_listing.hpp"
#include "support/log_capture.hpp"
#include "victims.hpp"

namespace corvane {
namespace {

using nlohmann::ordered_json;
using testing::list_processes;
using testing::victim;

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The share of one CPU that `pid` had while `measure` ran, from the kernel's clock of that
// process: on a machine busy with other tests a spinning child gets much less than a core.
double cpu_share_during(pid_t pid, const std::function<void()>& measure) {
    clockid_t clock{};
    if (::clock_getcpuclockid(pid, &clock) != 0) return -1.0;
    const auto consumed = [clock] {
        timespec now{};
        ::clock_gettime(clock, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    };
    const double cpu_before = consumed();
    const auto wall_before = std::chrono::steady_clock::now();
    measure();
    const double cpu = consumed() - cpu_before;
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_before;
    return 100.0 * cpu / wall.count();
}

// The listing's figure against the share measured around it: the two intervals differ by the
// listings' own length and the kernel counts in ticks, hence the margin.
void expect_share(const ordered_json& record, double share) {
    ASSERT_GT(share, 5.0) << "the busy child hardly ran";
    EXPECT_NEAR(record["cpu"].get<double>(), share, 0.2 * share + 3.0);
}

// A child of this test that renames itself with prctl and then waits.
victim renamed_child(const char* name) {
    int ready[2];
    if (::pipe(ready) != 0) return victim(-1);
    victim child(::fork());
    if (child.pid == 0) {
        ::prctl(PR_SET_NAME, name, 0, 0, 0);
        ::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return child;
}

TEST(listing, records_have_their_fields_in_order_and_are_sorted_by_cpu_then_mem) {
    const double spawned_at = seconds_now();
    std::vector<victim> sleepers;
    for (int i = 0; i < 4; ++i) sleepers.push_back(testing::spawn_victim());
    // Copies of this process made one after the other, which hold the same resident set: a
    // started program's own may differ by a page from one run to the next.
    std::vector<victim> twins;
    twins.reserve(6);  // so that no allocation changes this process between the copies
    for (int i = 0; i < 6; ++i) twins.push_back(renamed_child("twin"));
    list_processes();  // so that the listing below carries measured CPU figures
    const ordered_json listing = list_processes();

    const std::vector<std::string> keys = {"pid",         "name",     "executable", "username",
                                           "create_time", "cpu",      "mem",        "risk_level",
                                           "risk_msg",    "critical", "confidence"};
    for (const auto& record : listing) {
        std::vector<std::string> seen;
        for (const auto& [key, value] : record.items()) seen.push_back(key);
        ASSERT_EQ(seen, keys) << record.dump();
        EXPECT_TRUE(record["pid"].is_number_integer());
        EXPECT_TRUE(record["create_time"].is_number_float());
        EXPECT_TRUE(record["cpu"].is_number_float());
        EXPECT_TRUE(record["mem"].is_number_float());
        EXPECT_TRUE(record["critical"].is_boolean());
        EXPECT_FALSE(record["name"].get<std::string>().empty());
    }
    std::size_t ties = 0;
    for (std::size_t i = 1; i < listing.size(); ++i) {
        const auto& a = listing[i - 1];
        const auto& b = listing[i];
        ASSERT_GE(a["cpu"].get<double>(), b["cpu"].get<double>()) << i;
        if (a["cpu"] != b["cpu"]) continue;
        ASSERT_GE(a["mem"].get<double>(), b["mem"].get<double>()) << i;
        if (a["mem"] != b["mem"]) continue;
        ++ties;
        EXPECT_LT(a["pid"].get<long>(), b["pid"].get<long>()) << "equal keys keep ascending pid";
    }
    EXPECT_GT(ties, 0u) << "identical copies should give records with equal keys";

    const ordered_json* mine = testing::find_record(listing, sleepers[0].pid);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ((*mine)["name"], "test_child");
    EXPECT_EQ((*mine)["executable"], std::filesystem::canonical(testing::child_program()).string());
    EXPECT_EQ((*mine)["username"], ::getpwuid(::geteuid())->pw_name);
    EXPECT_NEAR((*mine)["create_time"].get<double>(), spawned_at, 1.0);
    EXPECT_GT((*mine)["mem"].get<double>(), 0.0);
    EXPECT_EQ((*mine)["risk_level"], "CAUTION");
    EXPECT_EQ((*mine)["confidence"], "low");
    EXPECT_EQ((*mine)["critical"], false);
}

TEST(listing, cpu_is_measured_from_the_previous_listing) {
    victim busy = testing::spawn_victim(testing::child_program(), "busy");
    victim idle = testing::spawn_victim();
    ordered_json first;
    ordered_json second;
    const double share = cpu_share_during(busy.pid, [&] {
        first = list_processes();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        second = list_processes();
    });

    for (const victim* v : {&busy, &idle}) {
        const ordered_json* record = testing::find_record(first, v->pid);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ((*record)["cpu"], 0.0) << "first sight of " << v->pid;
    }
    const ordered_json* spinning = testing::find_record(second, busy.pid);
    const ordered_json* sleeping = testing::find_record(second, idle.pid);
    ASSERT_NE(spinning, nullptr);
    ASSERT_NE(sleeping, nullptr);
    expect_share(*spinning, share);
    EXPECT_LT((*sleeping)["cpu"].get<double>(), 5.0);
    EXPECT_LT(spinning, sleeping) << "the busier process comes first";
}

// A new process on a reused id is a new instance: its CPU time is not set against the old one.
TEST(listing, reused_id_starts_afresh) {
    if (!testing::can_steer_pids()) GTEST_SKIP() << "needs root and the kernel's pid cursor";
    const testing::pid_cursor_restorer restore;
    victim old = testing::spawn_victim(testing::child_program(), "busy");
    const pid_t id = old.pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    list_processes();
    old.end();
    const victim successor = testing::spawn_on_id(
        id, [] { return testing::spawn_victim(testing::child_program(), "busy"); });
    if (successor.pid != id) GTEST_SKIP() << "the id was not reused";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const ordered_json listing = list_processes();
    const ordered_json* record = testing::find_record(listing, id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ((*record)["cpu"], 0.0);
}

TEST(listing, zombie_is_left_out_and_odd_names_are_listed_as_text) {
    victim zombie = testing::spawn_victim();
    ::kill(zombie.pid, SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie.pid), &info, WEXITED | WNOWAIT), 0);
    struct row {
        const char* name;
        std::string listed;
    };
    const std::vector<row> rows = {
        {"", "unknown"},
        // Not UTF-8: the byte that begins no sequence becomes U+FFFD, the control is escaped.
        {"\xff\x01", "\xEF\xBF\xBD\x01"},
    };
    std::vector<victim> children;
    for (const row& r : rows) children.push_back(renamed_child(r.name));

    const testing::log_capture log;
    const ordered_json listing = list_processes();
    EXPECT_EQ(testing::find_record(listing, zombie.pid), nullptr);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].listed);
        const ordered_json* record = testing::find_record(listing, children[i].pid);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ((*record)["name"], rows[i].listed);
        EXPECT_EQ((*record)["risk_msg"],
                  "Not identified with enough confidence. Research it before stopping it.");
    }
    EXPECT_EQ(log.file_text(), "");
}

// Listings at the same moment each measure from a complete earlier sample: no figure ever
// comes out negative or undefined, and the table still measures correctly afterwards.
TEST(listing, concurrent_listings_keep_the_baseline_table_consistent) {
    victim busy = testing::spawn_victim(testing::child_program(), "busy");
    std::vector<std::thread> threads;
    std::vector<std::string> problems(6);
    for (std::size_t t = 0; t < problems.size(); ++t) {
        threads.emplace_back([t, &problems] {
            for (int round = 0; round < 10; ++round) {
                const http::response answer = safety::processes(
                    {.verb = http::method::get, .path = "/processes", .body = {}});
                const auto listing = nlohmann::json::parse(http::body_of(answer), nullptr, false);
                if (answer.status != 200 || !listing.is_array()) {
                    problems[t] =
                        "bad answer: " + std::string(http::body_of(answer).substr(0, 200));
                    return;
                }
                for (const auto& record : listing) {
                    const double cpu = record["cpu"].get<double>();
                    if (!std::isfinite(cpu) || cpu < 0.0) {
                        problems[t] = "cpu " + std::to_string(cpu) + " for " + record["pid"].dump();
                        return;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const std::string& problem : problems) EXPECT_EQ(problem, "");

    ordered_json listing;
    const double share = cpu_share_during(busy.pid, [&] {
        list_processes();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        listing = list_processes();
    });
    const ordered_json* record = testing::find_record(listing, busy.pid);
    ASSERT_NE(record, nullptr);
    expect_share(*record, share);
}

// Requests that arrive while a listing is being taken wait for the next one, which begins once
// that ends and serves them all: one enumeration, one body. The listing after it measures from
// its samples.
TEST(listing, requests_during_a_listing_share_the_next_and_the_one_after_measures_from_it) {
    victim busy = testing::spawn_victim(testing::child_program(), "busy");
    safety::listing_share share;
    std::atomic<int> listings{0};
    std::latch entered(1);
    std::latch both_wait(2);
    std::atomic<bool> holding{true};
    const safety::listing_writer held = [&](std::string& body) {
        if (holding.exchange(false)) {
            entered.count_down();
            both_wait.wait();
        }
        ++listings;
        safety::write_listing(body);
    };
    const auto waiting_request = [&](std::atomic<bool>& told) {
        return http::request{
            .verb = http::method::get, .path = "/processes", .body = {}, .client_gone = [&] {
                if (!told.exchange(true)) both_wait.count_down();
                return false;
            }};
    };
    std::atomic<bool> second_told{false};
    std::atomic<bool> third_told{false};
    const http::request second_request = waiting_request(second_told);
    const http::request third_request = waiting_request(third_told);
    const http::request plain{.verb = http::method::get, .path = "/processes", .body = {}};

    http::response first;
    http::response second;
    http::response third;
    ordered_json after;
    const double cpu_share = cpu_share_during(busy.pid, [&] {
        std::thread leader([&] { first = safety::serve_listing(share, plain, held); });
        entered.wait();
        std::thread other([&] { third = safety::serve_listing(share, third_request, held); });
        second = safety::serve_listing(share, second_request, held);
        other.join();
        leader.join();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const http::response later = safety::serve_listing(share, plain, safety::write_listing);
        after = ordered_json::parse(http::body_of(later));
    });

    EXPECT_EQ(listings, 2) << "the one running, and one for both that came meanwhile";
    for (const http::response* answer : {&first, &second, &third}) {
        ASSERT_EQ(answer->status, 200u);
        ASSERT_NE(answer->shared_body, nullptr);
    }
    EXPECT_EQ(second.shared_body, third.shared_body) << "one body served to both";
    EXPECT_NE(first.shared_body, second.shared_body);
    const ordered_json* record = testing::find_record(after, busy.pid);
    ASSERT_NE(record, nullptr);
    expect_share(*record, cpu_share);
}

// A client that has gone starts no listing, and one that leaves while it waits is dropped.
TEST(listing, a_request_whose_client_has_gone_takes_no_listing_and_waits_for_none) {
    safety::listing_share share;
    std::atomic<int> listings{0};
    const http::request gone{
        .verb = http::method::get, .path = "/processes", .body = {}, .client_gone = [] {
            return true;
        }};
    const http::response refused = safety::serve_listing(share, gone, [&](std::string& body) {
        ++listings;
        safety::write_listing(body);
    });
    EXPECT_EQ(refused.status, 0u);
    EXPECT_EQ(listings, 0);

    std::latch entered(1);
    std::latch dropped(1);
    std::thread leader([&] {
        safety::serve_listing(share, {.verb = http::method::get, .path = "/processes", .body = {}},
                              [&](std::string& body) {
                                  entered.count_down();
                                  dropped.wait();
                                  ++listings;
                                  safety::write_listing(body);
                              });
    });
    entered.wait();
    const http::response left = safety::serve_listing(share, gone, [&](std::string&) {
        ADD_FAILURE() << "a waiting request took a listing of its own";
    });
    dropped.count_down();
    leader.join();
    EXPECT_EQ(left.status, 0u);
    EXPECT_EQ(listings, 1);
}

// Processes that start and end by the hundred while listings run: every listing answers, and
// a record of one of them is whole (a process that vanished while it was read is left out).
TEST(listing, processes_coming_and_going_never_leave_half_read_records) {
    std::atomic<bool> done{false};
    std::mutex lock;
    std::set<pid_t> spawned;
    std::atomic<std::size_t> started{0};
    std::vector<std::thread> spawners;
    for (int t = 0; t < 4; ++t) {
        spawners.emplace_back([&] {
            while (!done) {
                std::string program = testing::child_program().string();
                char mode[] = "exit";
                char* argv[] = {program.data(), mode, nullptr};
                pid_t pid = -1;
                if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
                    continue;
                {
                    const std::lock_guard guard(lock);
                    spawned.insert(pid);
                }
                ++started;
                ::waitpid(pid, nullptr, 0);
            }
        });
    }
    std::vector<std::string> problems;
    std::vector<std::thread> listers;
    for (int t = 0; t < 4; ++t) {
        listers.emplace_back([&] {
            // Enough rounds for a few hundred processes to come and go meanwhile, at most 30 s.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            for (int round = 0;
                 round < 15 || (started < 300 && std::chrono::steady_clock::now() < deadline);
                 ++round) {
                const http::response answer = safety::processes(
                    {.verb = http::method::get, .path = "/processes", .body = {}});
                const auto listing = nlohmann::json::parse(http::body_of(answer), nullptr, false);
                const std::lock_guard guard(lock);
                if (answer.status != 200 || !listing.is_array()) {
                    problems.push_back("bad answer: " +
                                       std::string(http::body_of(answer).substr(0, 200)));
                    return;
                }
                for (const auto& record : listing) {
                    if (!spawned.contains(record["pid"].get<pid_t>())) continue;
                    // Before its exec a child still carries the test program's name.
                    const bool named =
                        record["name"] == "test_child" || record["name"] == "corvane_tests";
                    if (!named || !record["executable"].is_string() ||
                        !record["username"].is_string() ||
                        !record["create_time"].is_number_float()) {
                        problems.push_back(record.dump());
                    }
                }
            }
        });
    }
    for (auto& thread : listers) thread.join();
    done = true;
    for (auto& thread : spawners) thread.join();
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_GE(started.load(), 300u);
}

}  // namespace
}  // namespace corvane
