// GET /processes against real children: record shape, order, CPU against the previous listing.
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "linux/accounts.hpp"
#include "platform/processes.hpp"
#include "safety/recent_listing.hpp"
#include "safety/shared_listing.hpp"
#include "support/log_capture.hpp"
#include "support/service_copy.hpp"
#include "support/test_server.hpp"
#include "victims.hpp"

extern char** environ;

namespace corvane {
namespace {

using nlohmann::ordered_json;
using testing::list_processes;
using testing::victim;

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

TEST(listing, records_have_their_fields_in_order_and_are_sorted_by_cpu_then_mem) {
    const double spawned_at = testing::seconds_now();
    std::vector<victim> sleepers;
    for (int i = 0; i < 4; ++i) sleepers.push_back(testing::start_victim());
    // Copies of this process made one after the other, which hold the same resident set: a
    // started program's own may differ by a page from one run to the next.
    std::vector<victim> twins;
    twins.reserve(6);  // so that no allocation changes this process between the copies
    for (int i = 0; i < 6; ++i) twins.push_back(testing::fork_named("twin"));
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
    victim busy = testing::start_victim({"busy"});
    victim idle = testing::start_victim();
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

// What /proc/<pid>/stat says of a process: its state letter and the CPU time it has consumed,
// in the kernel's ticks, as the listing reads it.
struct stat_reading {
    char state = '?';
    unsigned long long ticks = 0;
};

std::optional<stat_reading> read_stat(pid_t pid) {
    std::string line;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    stat_reading reading;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // After the name: state, then ten fields up to utime and stime.
    if (std::sscanf(line.c_str() + close + 1,
                    " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &reading.state, &user,
                    &system) != 3) {
        return std::nullopt;
    }
    reading.ticks = user + system;
    return reading;
}

// The first process whose parent is `parent`, once one shows.
std::optional<pid_t> child_of(pid_t parent) {
    for (const auto& item : std::filesystem::directory_iterator("/proc")) {
        const std::string name = item.path().filename().string();
        if (!std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::string line;
        std::getline(std::ifstream(item.path() / "stat"), line);
        const std::size_t close = line.rfind(')');
        int found = 0;
        if (close != std::string::npos &&
            std::sscanf(line.c_str() + close + 1, " %*c %d", &found) == 1 && found == parent) {
            return static_cast<pid_t>(std::stoi(name));
        }
    }
    return std::nullopt;
}

template <class Check>
bool eventually(const Check& check) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The listing's figure is the CPU time a process consumed between the listings' own samples,
// over the wall time between them. The service runs in a pid namespace of its own beside one
// spinning child, so that a listing takes a moment; the child is stopped while each listing
// runs, so the CPU time the listing reads is the one this test reads beside it, and runs only
// in between, until it has consumed a few ticks. The interval the figure implies must then lie
// between the gap from the end of one request to the start of the next and the span from the
// start of one to the end of the next; pairs whose requests took too long to tell 0.05 s
// apart are measured again.
TEST(listing, cpu_is_the_share_of_the_interval_between_the_listings_own_samples) {
    const std::filesystem::path unshare = "/usr/bin/unshare";
    const auto namespace_runs = [&] {
        testing::victim probe =
            testing::start_child({.program = unshare,
                                  .arguments = {"--pid", "--fork", "--mount-proc", "true"},
                                  .argv0 = std::nullopt,
                                  .environment = {},
                                  .console = -1,
                                  .error_file = {}});
        const int status = probe.reap();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    if (::geteuid() != 0 || !std::filesystem::exists(unshare) || !namespace_runs()) {
        GTEST_SKIP() << "needs root, util-linux's unshare and leave to make a pid namespace";
    }
    const auto root = testing::unpack_service_copy("cpushare");
    // The namespace's first process becomes the service once it has started the child, which
    // it keeps as its own; when unshare goes, the namespace and both go with it.
    const auto service = testing::adopted(testing::start_child(
        {.program = unshare,
         .arguments = {"--pid", "--fork", "--mount-proc", "--kill-child", "sh", "-c",
                       "\"$0\" busy & exec \"$@\"", testing::child_program().string(),
                       (root / testing::service_program().filename()).string()},
         .argv0 = std::nullopt,
         .environment = testing::set(testing::service_environment(root)),
         .console = -1,
         .error_file = {}}));
    ASSERT_TRUE(testing::wait_until_listening(service));
    std::optional<pid_t> in_namespace;
    std::optional<pid_t> spinner;
    ASSERT_TRUE(eventually([&] {
        if (!in_namespace) in_namespace = child_of(static_cast<pid_t>(service.pid));
        if (in_namespace) spinner = child_of(*in_namespace);
        return spinner.has_value();
    }));
    const auto stopped = [&] {
        ::kill(*spinner, SIGSTOP);
        return eventually(
            [&] { return read_stat(*spinner).value_or(stat_reading{}).state == 'T'; });
    };
    // One listing while the child is stopped: when it was asked for and answered, the child's
    // CPU time then, and the child's figure.
    struct sample {
        std::chrono::steady_clock::time_point asked;
        std::chrono::steady_clock::time_point answered;
        unsigned long long ticks = 0;
        double cpu = -1.0;
    };
    const auto listing = [&] {
        sample taken;
        taken.ticks = read_stat(*spinner).value_or(stat_reading{}).ticks;
        taken.asked = std::chrono::steady_clock::now();
        const testing::reply answer = testing::get(testing::service_port(), "/processes");
        taken.answered = std::chrono::steady_clock::now();
        EXPECT_EQ(read_stat(*spinner).value_or(stat_reading{}).ticks, taken.ticks);
        for (const auto& record : nlohmann::json::parse(answer.body, nullptr, false)) {
            if (record.at("name") == "test_child") taken.cpu = record.at("cpu").get<double>();
        }
        return taken;
    };
    ASSERT_TRUE(stopped());
    constexpr unsigned long long BURN_TICKS = 5;
    constexpr double MOST_UNCERTAIN_SECONDS = 0.05;
    const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
    sample before = listing();
    for (int round = 0; round < 100; ++round) {
        ::kill(*spinner, SIGCONT);
        ASSERT_TRUE(eventually([&] {
            return read_stat(*spinner).value_or(stat_reading{}).ticks >= before.ticks + BURN_TICKS;
        }));
        ASSERT_TRUE(stopped());
        const sample after = listing();
        const std::chrono::duration<double> gap = after.asked - before.answered;
        const std::chrono::duration<double> span = after.answered - before.asked;
        if (span.count() - gap.count() < MOST_UNCERTAIN_SECONDS) {
            const double consumed =
                static_cast<double>(after.ticks - before.ticks) / ticks_per_second;
            ASSERT_GT(after.cpu, 0.0);
            const double interval = 100.0 * consumed / after.cpu;
            EXPECT_GE(interval, gap.count()) << "the figure is too high for its interval";
            EXPECT_LE(interval, span.count()) << "the figure is too low for its interval";
            return;
        }
        before = after;
    }
    FAIL() << "no two listings came close enough together to measure";
}

// A new process on a reused id is a new instance: its CPU time is not set against the old one.
// The same program on the id, so that only its start time tells the two apart: the record is
// the new process's own, with its start time, not the old one's kept.
TEST(listing_alone, reused_id_starts_afresh) {
    if (!testing::can_steer_pids()) GTEST_SKIP() << "needs root and the kernel's pid cursor";
    const testing::pid_cursor_restorer restore;
    victim old = testing::start_victim({"busy"});
    const pid_t id = old.pid;
    // Long enough for the two start times to differ by many of the kernel's ticks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const ordered_json first = list_processes();
    const ordered_json* seen = testing::find_record(first, id);
    ASSERT_NE(seen, nullptr);
    const double old_start = (*seen)["create_time"].get<double>();
    old.end();
    const victim successor =
        testing::spawn_on_id(id, [] { return testing::start_victim({"busy"}); });
    if (successor.pid != id) GTEST_SKIP() << "the id was not reused";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const ordered_json listing = list_processes();
    const ordered_json* record = testing::find_record(listing, id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ((*record)["cpu"], 0.0);
    EXPECT_EQ((*record)["name"], "test_child");
    // The start time as the process table gives it now, read apart from the listing.
    std::optional<double> started;
    for (const platform::process_entry& entry : platform::enumerate_processes()) {
        if (entry.pid == id) started = entry.create_time;
    }
    ASSERT_TRUE(started);
    EXPECT_GT(*started, old_start + 0.2);
    EXPECT_EQ((*record)["create_time"].get<double>(), *started);
}

TEST(listing, zombie_is_left_out_and_odd_names_are_listed_as_text) {
    victim zombie = testing::start_victim();
    ASSERT_TRUE(zombie.make_zombie());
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
    for (const row& r : rows) children.push_back(testing::fork_named(r.name));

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

// The record kept from one listing to the next is written anew when the owner changes, as for
// a daemon that drops root once it has started: same id, start time, name and program file.
TEST(listing, a_process_that_changes_account_shows_its_new_owner) {
    if (::geteuid() != 0) GTEST_SKIP() << testing::NEEDS_ROOT;
    using testing::NOBODY;
    int cue[2];
    int done[2];
    ASSERT_EQ(::pipe(cue), 0);
    ASSERT_EQ(::pipe(done), 0);
    victim child(::fork());
    if (child.pid == 0) {
        ::alarm(60);
        char byte = 0;
        if (::read(cue[0], &byte, 1) != 1 || ::setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
            ::setresuid(NOBODY, NOBODY, NOBODY) != 0 || ::write(done[1], "x", 1) != 1) {
            ::_exit(1);
        }
        for (;;) ::pause();
    }
    // Only the child writes to `done`: a child that ends before it does ends the read below.
    ::close(cue[0]);
    ::close(done[1]);
    struct close_pipes {
        int cue;
        int done;
        ~close_pipes() {
            ::close(cue);
            ::close(done);
        }
    } const closing{cue[1], done[0]};
    ASSERT_GT(child.pid, 0);

    const ordered_json before = list_processes();
    const ordered_json* record = testing::find_record(before, child.pid);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ((*record)["username"], "root");

    ASSERT_EQ(::write(cue[1], "x", 1), 1);
    char byte = 0;
    ASSERT_EQ(::read(done[0], &byte, 1), 1) << "the child did not change account";
    const passwd* account = ::getpwuid(NOBODY);
    const std::string expected = account != nullptr ? account->pw_name : std::to_string(NOBODY);
    const ordered_json after = list_processes();
    record = testing::find_record(after, child.pid);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ((*record)["username"], expected);
}

// Listings at the same moment each measure from a complete earlier sample: no figure ever
// comes out negative or undefined, and the table still measures correctly afterwards.
TEST(listing, concurrent_listings_keep_the_baseline_table_consistent) {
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

    // Started only now: among tens of thousands of processes the listings above take longer
    // than the victim's minute of life.
    victim busy = testing::start_victim({"busy"});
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
    victim busy = testing::start_victim({"busy"});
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

// Requests sent at about the same moment share one listing: once requests have come together,
// one that arrives while the first gathers them before taking the listing is answered by it,
// not by one after it. The gathering is made endless here and ended by hand once the second
// waits.
TEST(listing, a_request_that_arrives_while_the_first_gathers_shares_its_listing) {
    safety::listing_share share;
    share.crowded = true;
    share.quiet_time = std::chrono::hours(1);
    share.gathering_time = std::chrono::hours(1);
    std::atomic<int> listings{0};
    const safety::listing_writer counted = [&](std::string& body) {
        ++listings;
        safety::write_listing(body);
    };
    const auto gathering = [&] {
        const std::lock_guard guard(share.lock);
        return share.gathering;
    };
    std::atomic<bool> second_waits{false};
    std::atomic<bool> second_done{false};
    const http::request plain{.verb = http::method::get, .path = "/processes", .body = {}};
    const http::request second_request{
        .verb = http::method::get, .path = "/processes", .body = {}, .client_gone = [&] {
            second_waits = true;
            return false;
        }};

    http::response first;
    http::response second;
    std::thread leader([&] { first = safety::serve_listing(share, plain, counted); });
    while (!gathering() && listings == 0) std::this_thread::yield();
    std::thread other([&] {
        second = safety::serve_listing(share, second_request, counted);
        second_done = true;
    });
    while (!second_waits && !second_done) std::this_thread::yield();
    {
        const std::lock_guard guard(share.lock);
        share.gathering_time = std::chrono::milliseconds(0);
    }
    share.arrived.notify_all();
    leader.join();
    other.join();

    EXPECT_EQ(listings, 1) << "the second request waited for a listing of its own";
    ASSERT_EQ(first.status, 200u);
    ASSERT_EQ(second.status, 200u);
    EXPECT_EQ(first.shared_body, second.shared_body);
}

// The kept listing hands a listing back for reuse only once no route holds it. The kept listing
// belongs to the whole test program, so this runs where each test has a program of its own.
std::vector<platform::process_entry> listing_of(platform::pid_type first_pid, std::size_t size) {
    std::vector<platform::process_entry> entries(size);
    entries.front().pid = first_pid;
    return entries;
}

TEST(recent_listing, a_listing_is_given_back_for_reuse_only_once_nobody_holds_it) {
    const auto now = std::chrono::steady_clock::now();
    safety::remember_listing(listing_of(11, 3), now);
    safety::process_list held = safety::recent_processes();
    ASSERT_EQ(held->front().pid, 11);

    // The route still reads the first one: it is neither given back nor changed.
    EXPECT_TRUE(
        safety::remember_listing(listing_of(22, 2), now + std::chrono::milliseconds(1)).empty());
    EXPECT_EQ(held->front().pid, 11);
    EXPECT_EQ(held->size(), 3u);
    held.reset();

    const auto replaced =
        safety::remember_listing(listing_of(33, 1), now + std::chrono::milliseconds(2));
    ASSERT_EQ(replaced.size(), 2u);
    EXPECT_EQ(replaced.front().pid, 22);

    // One read before the kept one is not kept, and comes straight back.
    const auto older = safety::remember_listing(listing_of(44, 4), now);
    EXPECT_EQ(older.size(), 4u);
    EXPECT_EQ(safety::recent_processes()->front().pid, 33);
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
