// What starts a process on Linux, against real children: the starter that starts a child
// again, autostart entries in folders the test makes (this account's and a machine-wide one)
// with the switch that hides them and its exact undo, and a systemd unit read from a cgroup the
// test makes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "safety/process_facts.hpp"
#include "safety/process_starters.hpp"
#include "safety/startup_switch.hpp"
#include "support/log_capture.hpp"
#include "victims.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::victim;
using namespace std::chrono_literals;

constexpr auto PATIENCE = 60s;

json starters_of(pid_t pid, const json& create_time) {
    const std::string query = "pid=" + std::to_string(pid) + "&create_time=" + create_time.dump();
    const http::response answer = safety::process_starters(
        {.verb = http::method::get, .path = "/process-starters", .query = query, .body = {}});
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return json::parse(answer.body);
}

http::response send_switch(const json& body) {
    const std::string text = body.dump();
    return safety::switch_startup_entry(
        {.verb = http::method::post, .path = "/startup-entry", .body = text});
}

// The listed record of `pid`, waiting until a listing shows it.
json listed(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto listing = testing::list_processes();
        if (const auto* record = testing::find_record(listing, pid)) return *record;
        std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << pid << " never listed";
    return json::object();
}

// The listed child of `parent` other than `not_this`, once a refresh shows one.
std::optional<pid_t> shell_child(pid_t parent, pid_t not_this = 0) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < deadline) {
        testing::list_processes();
        const http::response facts = safety::process_facts(
            {.verb = http::method::get, .path = "/process-facts", .body = {}});
        for (const json& entry : json::parse(facts.body)) {
            const pid_t pid = entry.at("pid").get<pid_t>();
            if (entry.at("parent_pid") == parent && pid != not_this) return pid;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// A shell that starts the victim program again each time it ends, as a service manager would.
// Ended with SIGTERM, it ends its current child first, so no victim outlives the test.
struct restarter {
    victim shell;
    restarter()
        : shell(testing::start_victim(
              {"-c", "trap 'kill $c; exit' TERM; while :; do '" +
                         testing::child_program().string() + "' sleep & c=$!; wait $c; done"},
              "/bin/sh")) {}
    restarter(const restarter&) = delete;
    restarter& operator=(const restarter&) = delete;
    ~restarter() {
        if (shell.pid <= 0) return;
        ::kill(shell.pid, SIGTERM);
        shell.reap();
    }
};

TEST(process_starters_linux, names_the_starter_that_starts_it_again) {
    const restarter starter;
    const auto first = shell_child(starter.shell.pid);
    ASSERT_TRUE(first);
    const json shell = listed(starter.shell.pid);
    const json expected_starter = {{"pid", starter.shell.pid},
                                   {"name", shell.at("name")},
                                   {"create_time", shell.at("create_time")}};

    const json answer = starters_of(*first, listed(*first).at("create_time"));
    EXPECT_EQ(answer.at("starter"), expected_starter);
    EXPECT_EQ(answer.at("services"), json::array());
    EXPECT_EQ(answer.at("scheduled_tasks"), json::array());
    EXPECT_EQ(answer.at("scheduled_tasks_complete"), true);

    // Ended, it comes back under another id, started by the same process.
    ASSERT_EQ(::kill(*first, SIGKILL), 0);
    const auto second = shell_child(starter.shell.pid, *first);
    ASSERT_TRUE(second);
    EXPECT_EQ(starters_of(*second, listed(*second).at("create_time")).at("starter"),
              expected_starter);

    // The query reads as /process-details reads it.
    const auto bad = safety::process_starters(
        {.verb = http::method::get, .path = "/process-starters", .query = "pid=1", .body = {}});
    EXPECT_EQ(bad.status, 400u);
    EXPECT_EQ(bad.body, R"({"ok":false,"error":"Invalid process query"})");
    const std::string stale =
        "pid=" + std::to_string(*second) + "&create_time=" +
        nlohmann::json(listed(*second).at("create_time").get<double>() + 1).dump();
    const auto gone = safety::process_starters(
        {.verb = http::method::get, .path = "/process-starters", .query = stale, .body = {}});
    EXPECT_EQ(gone.status, 404u);
    EXPECT_EQ(gone.body, R"({"ok":false,"error":"Process no longer exists"})");
}

// Sets environment variables for one test and puts the earlier values back.
struct environment_override {
    std::map<std::string, std::optional<std::string>> saved;
    void set(const std::string& name, const std::string& value) {
        if (!saved.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    environment_override() = default;
    environment_override(const environment_override&) = delete;
    environment_override& operator=(const environment_override&) = delete;
    ~environment_override() {
        for (const auto& [name, value] : saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
};

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Every file below `root` with its bytes: what "nothing else changed" is checked against.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(item.path(), root).string();
        tree[name] = item.is_directory() ? "<folder>" : read_file(item.path());
    }
    return tree;
}

const json* entry_named(const json& answer, std::string_view id) {
    for (const json& entry : answer.at("startup_entries")) {
        if (entry.at("id") == id) return &entry;
    }
    return nullptr;
}

TEST(startup_entries_linux, finds_the_entries_that_start_a_program_and_switches_them_exactly) {
    const testing::temp_folder folder("autostart");
    const fs::path program = folder.path / "bin" / "corvane-notes";
    fs::create_directories(program.parent_path());
    fs::copy_file(testing::child_program(), program);
    const fs::path home = folder.path / "home";  // no autostart folder of its own yet
    const fs::path machine = folder.path / "xdg" / "autostart";
    environment_override environment;
    environment.set("XDG_CONFIG_HOME", home.string());
    environment.set("XDG_CONFIG_DIRS", "relative/ignored:" + (folder.path / "xdg").string());

    const std::string machine_text =
        "[Desktop Entry]\nType=Application\nName=Notes for everyone\nExec=\"" + program.string() +
        "\" --tray %U\n";
    write_file(machine / "notes.desktop", machine_text);
    write_file(machine / "other.desktop", "[Desktop Entry]\nExec=/usr/bin/other\n");
    const victim notes = testing::start_victim({"sleep"}, program);
    const json record = listed(notes.pid);
    const json request = {{"pid", notes.pid},
                          {"name", record.at("name")},
                          {"create_time", record.at("create_time")},
                          {"confirmed", true}};
    const auto switch_to = [&](std::string_view id, bool enabled) {
        json body = request;
        body["entry"] = id;
        body["enabled"] = enabled;
        return send_switch(body);
    };
    const testing::log_capture log;
    // How many audit records name the switch of the entry described as `entry` with `outcome`.
    const auto audited = [&](const std::string& entry, std::string_view outcome) {
        const std::string head = " INFO Audit: Startup entry " + entry +
                                 " of \"corvane-notes\" (PID " + std::to_string(notes.pid) +
                                 ", started ";
        const std::string tail =
            " local, " + record.at("create_time").dump() + "): " + std::string(outcome);
        std::size_t count = 0;
        std::istringstream lines(log.file_text());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(head) != std::string::npos && line.ends_with(tail)) ++count;
        }
        return count;
    };
    const std::string machine_notes =
        "\"Notes for everyone\" (Autostart folder of every account (" + machine.string() +
        "), command \"" + program.string() + "\" --tray %U)";

    // A machine-wide entry: hidden for this account by a copy made here, folders and all.
    const auto before = tree_of(folder.path);
    const json found = starters_of(notes.pid, record.at("create_time"));
    ASSERT_EQ(found.at("startup_entries").size(), 1u) << found.dump();
    EXPECT_EQ(found.at("startup_entries").at(0),
              json({{"id", "autostart:notes.desktop"},
                    {"scope", "machine"},
                    {"location", "Autostart folder of every account (" + machine.string() + ")"},
                    {"name", "Notes for everyone"},
                    {"command", "\"" + program.string() + "\" --tray %U"},
                    {"enabled", true},
                    {"switchable", true}}));
    EXPECT_EQ(switch_to("autostart:notes.desktop", false).body,
              R"({"success":true,"message":"Startup entry off"})");
    EXPECT_EQ(read_file(home / "autostart" / "notes.desktop"),
              "[Desktop Entry]\nHidden=true\nType=Application\nName=Notes for everyone\nExec=\"" +
                  program.string() + "\" --tray %U\n");
    EXPECT_EQ(read_file(machine / "notes.desktop"), machine_text);
    const json after = starters_of(notes.pid, record.at("create_time"));
    const json* hidden = entry_named(after, "autostart:notes.desktop");
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->at("enabled"), false);
    EXPECT_EQ(hidden->at("scope"), "user");
    EXPECT_EQ(hidden->at("location"),
              "Autostart folder of this account, in place of a machine-wide entry");
    EXPECT_EQ(switch_to("autostart:notes.desktop", true).body,
              R"({"success":true,"message":"Startup entry on"})");
    EXPECT_EQ(tree_of(folder.path), before);
    EXPECT_EQ(audited(machine_notes, "switched off"), 1u) << log.file_text();
    EXPECT_EQ(audited("\"Notes for everyone\" (Autostart folder of this account, in place of a "
                      "machine-wide entry, command \"" +
                          program.string() + "\" --tray %U)",
                      "switched on"),
              1u)
        << log.file_text();

    // This account's own entry is switched in place and put back byte for byte; one that
    // names another program, or none at all, is not this process's.
    const std::string own_text = "# mine\r\n[Desktop Entry]\r\nExec=" + program.string() +
                                 "\r\nHidden=false\r\nName=Mine\u202E\r\n";
    write_file(home / "autostart" / "mine.desktop", own_text);
    write_file(home / "autostart" / "elsewhere.desktop", "[Desktop Entry]\nExec=/bin/true\n");
    const auto with_own = tree_of(folder.path);
    EXPECT_EQ(switch_to("autostart:mine.desktop", false).status, 200u);
    EXPECT_EQ(read_file(home / "autostart" / "mine.desktop"),
              "# mine\r\n[Desktop Entry]\r\nExec=" + program.string() +
                  "\r\nHidden=true\r\nName=Mine\u202E\r\n");
    // Switching to what it is already writes nothing.
    EXPECT_EQ(switch_to("autostart:mine.desktop", false).status, 200u);
    EXPECT_EQ(switch_to("autostart:mine.desktop", true).status, 200u);
    EXPECT_EQ(tree_of(folder.path), with_own);
    // One record each way, the name marked where it could disguise itself.
    const std::string mine =
        "\"Mine\u27E8U+202E\u27E9\" (Autostart folder of this account, command " +
        program.string() + ")";
    EXPECT_EQ(audited(mine, "switched off"), 1u) << log.file_text();
    EXPECT_EQ(audited(mine, "switched on"), 1u) << log.file_text();

    // Written over since the switch (the user, another program): switching back keeps what is
    // there now and takes only its Hidden=true out, not the bytes from before the switch.
    EXPECT_EQ(switch_to("autostart:mine.desktop", false).status, 200u);
    write_file(home / "autostart" / "mine.desktop",
               "[Desktop Entry]\nExec=" + program.string() + " --edited\nHidden=true\n");
    EXPECT_EQ(switch_to("autostart:mine.desktop", true).status, 200u);
    EXPECT_EQ(read_file(home / "autostart" / "mine.desktop"),
              "[Desktop Entry]\nExec=" + program.string() + " --edited\n");

    // Hidden before this service knew it (another program, an earlier run): shown again, a
    // copy that only hides the machine-wide entry goes, a file of its own loses its key.
    write_file(home / "autostart" / "notes.desktop",
               "[Desktop Entry]\nHidden=true\nType=Application\nName=Notes for everyone\nExec=\"" +
                   program.string() + "\" --tray %U\n");
    write_file(home / "autostart" / "mine.desktop",
               "[Desktop Entry]\nHidden=true\nExec=" + program.string() + "\n");
    EXPECT_EQ(switch_to("autostart:notes.desktop", true).status, 200u);
    EXPECT_EQ(switch_to("autostart:mine.desktop", true).status, 200u);
    EXPECT_FALSE(fs::exists(home / "autostart" / "notes.desktop"));
    EXPECT_EQ(read_file(home / "autostart" / "mine.desktop"),
              "[Desktop Entry]\nExec=" + program.string() + "\n");
    // A copy of the machine-wide entry that the user changed is theirs: it stays, shown again.
    const std::string customised = "[Desktop Entry]\nHidden=true\nName=My notes\nExec=\"" +
                                   program.string() + "\" --tray %U\n";
    write_file(home / "autostart" / "notes.desktop", customised);
    EXPECT_EQ(switch_to("autostart:notes.desktop", true).status, 200u);
    EXPECT_EQ(read_file(home / "autostart" / "notes.desktop"),
              "[Desktop Entry]\nName=My notes\nExec=\"" + program.string() + "\" --tray %U\n");

    json unchecked = request;
    unchecked["entry"] = "autostart:mine.desktop";
    unchecked["enabled"] = false;
    json stale = unchecked;
    stale["create_time"] = record.at("create_time").get<double>() + 1;
    json unconfirmed = unchecked;
    unconfirmed.erase("confirmed");
    json text_switch = unchecked;
    text_switch["enabled"] = "false";
    json other_program = unchecked;
    other_program["entry"] = "autostart:elsewhere.desktop";
    struct refusal {
        const char* what;
        json body;
        unsigned status;
        const char* answer;
    };
    const refusal refusals[] = {
        {"another program's entry", other_program, 404,
         R"({"success":false,"error":"Startup entry not found"})"},
        {"stale", stale, 409,
         R"({"success":false,"error":"Process changed; refresh and review it again"})"},
        {"unconfirmed", unconfirmed, 400,
         R"({"success":false,"error":"Explicit confirmation required"})"},
        {"enabled as text", text_switch, 400,
         R"({"success":false,"error":"Invalid startup entry request"})"},
        {"no entry", request, 400, R"({"success":false,"error":"Invalid startup entry request"})"},
    };
    const auto untouched = tree_of(folder.path);
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        const http::response answer = send_switch(r.body);
        EXPECT_EQ(answer.status, r.status);
        EXPECT_EQ(answer.body, r.answer);
    }
    EXPECT_EQ(tree_of(folder.path), untouched);

    // A switch that cannot write (this account's folder lies below a file) says so in the trail.
    environment.set("XDG_CONFIG_HOME", (machine / "notes.desktop").string());
    EXPECT_EQ(switch_to("autostart:notes.desktop", false).body,
              R"({"success":false,"error":"Startup entry could not be changed"})");
    EXPECT_EQ(audited(machine_notes, "not switched, the write failed"), 1u) << log.file_text();
    EXPECT_EQ(tree_of(folder.path), untouched);
}

// The hierarchy where systemd keeps its units' cgroups (its own named one, or the unified one)
// when it is mounted at its root, so that a cgroup made there shows in /proc as its path.
std::optional<fs::path> unit_hierarchy() {
    std::ifstream mounts("/proc/self/mountinfo");
    std::optional<fs::path> unified;
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos || root != "/") continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string type, source, options;
        tail >> type >> source >> options;
        if (type == "cgroup" && options.find("name=systemd") != std::string::npos) return point;
        if (type == "cgroup2" && !unified) unified = point;
    }
    return unified;
}

// Cgroups made for one test below the hierarchy's root, removed deepest first on the way out
// (once the processes moved into them have ended).
struct made_cgroups {
    fs::path root;
    std::vector<fs::path> made;
    fs::path make(const fs::path& relative) {
        fs::path at = root;
        for (const auto& part : relative) {
            at /= part;
            if (fs::create_directory(at)) made.push_back(at);
        }
        return at;
    }
    ~made_cgroups() {
        for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
    }
};

TEST(process_starters_linux, names_the_systemd_unit_of_its_cgroup) {
    const auto hierarchy = unit_hierarchy();
    if (::geteuid() != 0 || !hierarchy) GTEST_SKIP() << "needs root and a cgroup hierarchy";
    made_cgroups cgroups{.root = *hierarchy, .made = {}};
    const std::string tag = "corvane-test-" + std::to_string(::getpid());
    victim child = testing::start_victim();
    const json record = listed(child.pid);
    struct row {
        fs::path cgroup;
        json unit;
    };
    const row rows[] = {
        {fs::path(tag + ".slice") / (tag + ".service"),
         {{"name", tag + ".service"}, {"scope", "system"}}},
        {fs::path(tag + ".slice") / "user@4242.service" / "app.slice" / (tag + "-app.scope"),
         {{"name", tag + "-app.scope"}, {"scope", "user"}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.cgroup.string());
        const fs::path cgroup = cgroups.make(r.cgroup);
        std::ofstream(cgroup / "cgroup.procs") << child.pid << std::flush;
        EXPECT_EQ(starters_of(child.pid, record.at("create_time")).at("unit"), r.unit);
    }
    child.end();
}

}  // namespace
}  // namespace corvane
