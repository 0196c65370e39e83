// What starts a process on Windows (under Wine: with the prefix's own services), against real
// children: Run values and a Startup folder shortcut made by the test and removed after, with
// the switch that writes Task Manager's mark and its exact undo; the services the service
// manager runs in a process; a scheduled task registered by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "paths.hpp"
#include "platform/com_windows.hpp"
#include "platform/scheduled_tasks.hpp"
#include "platform/scheduled_tasks_windows.hpp"
#include "platform/services.hpp"
#include "platform/startup_approved_windows.hpp"
#include "safety/listing.hpp"
#include "safety/process_starters.hpp"
#include "safety/startup_switch.hpp"
#include "support/log_capture.hpp"
#include "support/test_paths.hpp"
#include "windows/run_key.hpp"
#include "windows/spawn.hpp"

// After windows.h.
#include <knownfolders.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace corvane {
namespace {

using testing::RUN_KEY;

namespace fs = std::filesystem;
namespace approved = platform::startup_approved;
using namespace std::chrono_literals;
using nlohmann::json;

// The listed record of `pid`, once a listing shows it.
json listed(DWORD pid) {
    // The steady clock keeps the limit at a minute even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto answer =
            safety::processes({.verb = http::method::get, .path = "/processes", .body = {}});
        for (const json& record : json::parse(http::body_of(answer))) {
            if (record.at("pid") == pid) return record;
        }
        // A fresh child may be missing from the first answers, so the listing is asked again every
        // 50 ms.
        std::this_thread::sleep_for(50ms);
    }
    // The failure is recorded without ending the test here. The empty object makes a caller's
    // at("create_time") throw, which then stops it.
    ADD_FAILURE() << pid << " never listed";
    return json::object();
}

// Asks what starts a process, naming it by PID and creation time together. The time is taken from
// the listing, so this first waits until the process is listed.
json starters_of(DWORD pid) {
    const std::string query =
        "pid=" + std::to_string(pid) + "&create_time=" + listed(pid).at("create_time").dump();
    const http::response answer = safety::process_starters(
        {.verb = http::method::get, .path = "/process-starters", .query = query, .body = {}});
    // An ASSERT cannot be used in a function that returns a value. After a wrong status the body
    // is still parsed, and the message shows what it said.
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return json::parse(answer.body);
}

// Returns a pointer into the answer, valid only as long as that answer lives, or null when no
// entry has the id.
const json* entry_with_id(const json& answer, const std::string& id) {
    for (const json& entry : answer.at("startup_entries")) {
        if (entry.at("id") == id) return &entry;
    }
    return nullptr;
}

// A text value the test writes into a Run key, removed however the test ends.
struct run_value {
    HKEY root;
    // Either 0 for the default registry view or a KEY_WOW64 flag; it is joined to the access
    // rights when the key is opened.
    REGSAM view;
    std::wstring name;
    run_value(HKEY where, REGSAM wow, std::wstring value_name, const std::wstring& command)
        : root(where), view(wow), name(std::move(value_name)) {
        HKEY key = nullptr;
        // Creating opens the key if it exists and makes it if not, so the test does not depend on
        // a Run key being there.
        EXPECT_EQ(RegCreateKeyExW(root, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the closing null: "notepad.exe" has 11 characters, so
        // (11 + 1) * 2 = 24 bytes are written.
        EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(command.c_str()),
                                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // A copy's destructor would delete the value while the original still stands for it.
    run_value(const run_value&) = delete;
    run_value& operator=(const run_value&) = delete;
    ~run_value() { RegDeleteKeyValueW(root, RUN_KEY, name.c_str()); }
};

// What the user's StartupApproved keys hold for one name: whether the list's key is there and
// the value's bytes, if any. Compared before and after a switch and its undo.
struct mark_state {
    bool key = false;
    // Empty when there is no such value, which differs from a value that holds no bytes.
    std::optional<std::vector<BYTE>> value;
    // Compares key and value together, so a switch that made the key and an undo that left it
    // behind would not count as equal.
    bool operator==(const mark_state&) const = default;
};

// Reads the registry directly rather than through the service, so the checks do not rest on the
// code under test. A key that cannot be opened gives the default state: no key, no value.
mark_state mark_of(approved::list list, const std::wstring& name) {
    const std::wstring key(approved::key_of(list));
    mark_state state;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return state;
    }
    state.key = true;
    // Larger than a mark, so a value that is somewhat too long is still read and shows up in the
    // comparison. One past 64 bytes makes the query fail and counts as no value.
    std::vector<BYTE> bytes(64);
    DWORD size = static_cast<DWORD>(bytes.size());
    if (RegQueryValueExW(opened, name.c_str(), nullptr, nullptr, bytes.data(), &size) ==
        ERROR_SUCCESS) {
        // The query has set size to the bytes it stored; the rest of the buffer is cut off.
        bytes.resize(size);
        state.value = bytes;
    }
    RegCloseKey(opened);
    return state;
}

// Removes the test's marks however the test ends (a failed undo would leave them).
struct mark_cleanup {
    std::vector<std::pair<approved::list, std::wstring>> marks;
    ~mark_cleanup() {
        for (const auto& [list, name] : marks) {
            // The result is ignored: after an exact undo there may be nothing left to delete.
            RegDeleteKeyValueW(HKEY_CURRENT_USER, std::wstring(approved::key_of(list)).c_str(),
                               name.c_str());
        }
    }
};

// Task Manager's off mark: state 3, three zero bytes, and the time of the switch.
void expect_off_mark(const mark_state& state) {
    // An ASSERT leaves only this function and the caller goes on. These two guard the dereferences
    // and the indexing below.
    ASSERT_TRUE(state.value);
    ASSERT_EQ(state.value->size(), approved::MARK_SIZE);
    EXPECT_EQ((*state.value)[0], 3);
    EXPECT_EQ((*state.value)[1] | (*state.value)[2] | (*state.value)[3], 0);
    // Bytes 4 to 11 hold the time. Eight zeros among them would mean that no time was written,
    // while single zero bytes are allowed.
    EXPECT_NE(std::count(state.value->begin() + 4, state.value->end(), 0), 8);
}

// Finds a shell folder and creates it if it is missing, so that a shortcut can be saved there. On
// failure the expectation is recorded and an empty path is returned.
fs::path known_folder(const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path)));
    fs::path folder(path == nullptr ? L"" : path);
    // The path has been copied into folder by now. The shell's buffer is the caller's to free, and
    // a null pointer is accepted.
    CoTaskMemFree(path);
    return folder;
}

// A shortcut the test saves into a folder, removed however the test ends.
struct shortcut_file {
    fs::path path;
    shortcut_file(fs::path file, const fs::path& target, const std::wstring& arguments)
        : path(std::move(file)) {
        // COM objects need an initialised apartment, so the whole life of both pointers lies
        // inside this call. An ASSERT in the lambda leaves the lambda only; the constructor still
        // completes and the destructor still runs.
        platform::win32::in_com_apartment([&] {
            platform::win32::com_ptr<IShellLinkW> link;
            ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                                   IID_IShellLinkW, link.put_void())));
            link->SetPath(target.c_str());
            link->SetArguments(arguments.c_str());
            platform::win32::com_ptr<IPersistFile> file_of_link;
            // The same shell link object is asked for its file interface, as IShellLinkW itself
            // cannot save.
            ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, file_of_link.put_void())));
            ASSERT_TRUE(SUCCEEDED(file_of_link->Save(path.c_str(), TRUE)));
        });
    }
    shortcut_file(const shortcut_file&) = delete;
    shortcut_file& operator=(const shortcut_file&) = delete;
    ~shortcut_file() {
        // With an error code, remove does not throw for a file it cannot delete; an exception
        // leaving a destructor would end the test program.
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

// Sends the request that turns an entry on or off. PID, name and creation time are copied from the
// listed record, so the request names the process just as the service listed it.
http::response send_switch(const json& record, const std::string& entry, bool enabled) {
    const json body = {{"pid", record.at("pid")},
                       {"name", record.at("name")},
                       {"create_time", record.at("create_time")},
                       {"confirmed", true},
                       {"entry", entry},
                       {"enabled", enabled}};
    const std::string text = body.dump();
    return safety::switch_startup_entry(
        {.verb = http::method::post, .path = "/startup-entry", .body = text});
}

constexpr const char* OFF = R"({"success":true,"message":"Startup entry off"})";
constexpr const char* ON = R"({"success":true,"message":"Startup entry on"})";

TEST(startup_entries_windows, finds_run_values_and_shortcuts_and_switches_them_exactly) {
    const testing::temp_folder folder("starters");
    const fs::path program = folder.path / L"notes-helper.exe";
    fs::copy_file(testing::child_program(), program);
    // The PID in the name keeps two test programs running at once from touching one another's
    // registry values and shortcut.
    const std::wstring name = L"Corvane test " + std::to_wstring(GetCurrentProcessId());
    const std::string name8 = platform::win32::utf8(name);
    // Quoted because the temporary folder's path may contain blanks.
    const std::wstring quoted = L"\"" + program.wstring() + L"\"";
    // Declared ahead of the Run values and the shortcut, so it is destroyed after them. The
    // shortcut's mark is kept under its file name, with ".lnk".
    mark_cleanup cleanup{
        {{approved::list::run, name}, {approved::list::startup_folder, name + L".lnk"}}};
    const run_value user_run(HKEY_CURRENT_USER, 0, name, quoted + L" sleep");
    // A machine-wide entry without an argument: it has to be found for the same program although
    // its command line differs from the child's.
    const run_value machine_run(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, name + L" machine", quoted);
    // The counterexample: a value in the same key that starts another program and must stay out of
    // the answer.
    const run_value other_run(HKEY_CURRENT_USER, 0, name + L" other", L"notepad.exe");
    const shortcut_file shortcut(known_folder(FOLDERID_Startup) / (name + L".lnk"), program,
                                 L"sleep");
    // Runs the copy that the entries name, not the original test child, since entries are matched
    // to the process by its program.
    const auto child = testing::start_program(program, L"sleep");
    const json record = listed(child.pid);

    const json found = starters_of(child.pid);
    // An id joins the kind of place, the scope and the stored name, and for a shortcut that name
    // includes ".lnk".
    const json* user = entry_with_id(found, "run:user:" + name8);
    const json* machine = entry_with_id(found, "run:machine:" + name8 + " machine");
    const json* link = entry_with_id(found, "folder:user:" + name8 + ".lnk");
    ASSERT_NE(user, nullptr) << found.dump();
    ASSERT_NE(machine, nullptr) << found.dump();
    ASSERT_NE(link, nullptr) << found.dump();
    EXPECT_EQ(entry_with_id(found, "run:user:" + name8 + " other"), nullptr);
    // Comparing the whole object also fails on a field that is missing or was added, not just on a
    // wrong value.
    EXPECT_EQ(*user, json({{"id", "run:user:" + name8},
                           {"scope", "user"},
                           {"location", "Run key of this account"},
                           {"name", name8},
                           {"command", platform::win32::utf8(quoted + L" sleep")},
                           {"enabled", true},
                           {"switchable", true}}));
    EXPECT_EQ(machine->at("scope"), "machine");
    EXPECT_EQ(machine->at("switchable"), false);
    // The shown name drops the ".lnk" that the id keeps.
    EXPECT_EQ(link->at("name"), name8);
    EXPECT_EQ(link->at("location"), "Startup folder of this account");
    // The path has been through the shell link, so a difference in letter case is not held against
    // it.
    EXPECT_EQ(testing::lowered(link->at("command")),
              testing::lowered(platform::win32::utf8(quoted + L" sleep")));
    EXPECT_EQ(link->at("switchable"), true);

    const struct {
        std::string id;
        approved::list list;
        std::wstring mark_name;
    } switched[] = {
        {"run:user:" + name8, approved::list::run, name},
        {"folder:user:" + name8 + ".lnk", approved::list::startup_folder, name + L".lnk"},
    };
    // Captures from before the first switch, so the audit line looked for after the loop is in it.
    const testing::log_capture log;
    for (const auto& s : switched) {
        SCOPED_TRACE(s.id);
        // Taken before anything is switched. It also records a key that is absent, so the
        // comparison after the undo covers that case.
        const mark_state before = mark_of(s.list, s.mark_name);
        EXPECT_EQ(send_switch(record, s.id, false).body, OFF);
        // Checks the registry itself, and the next line checks that the service reports the same
        // state on a new request.
        expect_off_mark(mark_of(s.list, s.mark_name));
        EXPECT_EQ(entry_with_id(starters_of(child.pid), s.id)->at("enabled"), false);
        EXPECT_EQ(send_switch(record, s.id, true).body, ON);
        // The undo has to restore the earlier state, not merely write an on mark: where there was
        // no value before, there must be none now.
        EXPECT_EQ(mark_of(s.list, s.mark_name), before);
        EXPECT_EQ(entry_with_id(starters_of(child.pid), s.id)->at("enabled"), true);
    }
    // The expected text stops at "started " because the time after it differs from run to run.
    EXPECT_NE(log.file_text().find(
                  "INFO Audit: Startup entry \"" + name8 + "\" (Run key of this account, command " +
                  platform::win32::utf8(quoted + L" sleep") + ") of \"notes-helper.exe\" (PID " +
                  std::to_string(child.pid) + ", started "),
              std::string::npos)
        << log.file_text();

    // Task Manager's on mark.
    const std::vector<BYTE> on_mark = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Written over since the switch (Task Manager switched it off again at another time):
    // switched on, it holds the on mark, not what was there before this service's switch.
    EXPECT_EQ(send_switch(record, "run:user:" + name8, false).body, OFF);
    // Still an off mark by its first byte, but with other time bytes than the service wrote, so it
    // can be told from the service's own.
    const std::vector<BYTE> their_mark = {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(
        RegSetKeyValueW(HKEY_CURRENT_USER,
                        std::wstring(approved::key_of(approved::list::run)).c_str(), name.c_str(),
                        REG_BINARY, their_mark.data(), static_cast<DWORD>(their_mark.size())),
        ERROR_SUCCESS);
    EXPECT_EQ(send_switch(record, "run:user:" + name8, true).body, ON);
    EXPECT_EQ(mark_of(approved::list::run, name).value, on_mark);

    // Switched off elsewhere (Task Manager, an earlier run): switched on, it holds the on mark.
    ASSERT_EQ(approved::write_mark(approved::list::run, name, false), std::error_code());
    EXPECT_EQ(send_switch(record, "run:user:" + name8, true).body, ON);
    EXPECT_EQ(mark_of(approved::list::run, name).value, on_mark);

    // Matches the "switchable": false reported above: the request is refused even though the entry
    // belongs to this process.
    EXPECT_EQ(send_switch(record, "run:machine:" + name8 + " machine", false).body,
              R"({"success":false,"error":"Only this account's startup entries can be changed"})");
    // The value exists in the Run key but starts another program, so for this process it counts as
    // not found.
    EXPECT_EQ(send_switch(record, "run:user:" + name8 + " other", false).body,
              R"({"success":false,"error":"Startup entry not found"})");
}

TEST(services_windows, a_process_lists_the_services_it_runs) {
    // The prefix's own services (Wine runs rpcss, plugplay and others as services), or
    // Windows' own.
    const auto services = platform::running_services();
    // Guards front() below, which needs at least one element.
    ASSERT_FALSE(services->empty());
    // Any running service will do, so the test names none and works with whatever this system
    // runs.
    const platform::running_service& service = services->front();
    const json answer = starters_of(static_cast<DWORD>(service.pid));
    bool found = false;
    for (const json& listed_service : answer.at("services")) {
        // One process can host several services, so the others in the answer are passed over.
        if (listed_service.at("name") != service.name) continue;
        found = true;
        EXPECT_EQ(listed_service.at("display_name"), service.display_name);
        EXPECT_EQ(listed_service.at("scope"), "machine");
        // Which start type applies depends on the system, so only membership in the known set is
        // checked.
        const std::string start = listed_service.at("start_type");
        EXPECT_TRUE(start == "automatic" || start == "manual" || start == "disabled" ||
                    start == "other")
            << start;
    }
    EXPECT_TRUE(found) << answer.dump();
    // The key must be present and hold null; at() would throw if it were missing.
    EXPECT_EQ(answer.at("unit"), nullptr);
}

// A disabled task the test registers in the root folder, so it never runs, deleted however the
// test ends; nothing when the scheduler refuses to register it.
struct registered_task {
    std::wstring name = L"Corvane test task " + std::to_wstring(GetCurrentProcessId());
    // Stays false if registration fails or the lambda below is not run, and then the destructor
    // deletes nothing.
    bool registered = false;

    explicit registered_task(const fs::path& program) {
        // The declared encoding matches the wide string handed over. The command is quoted inside
        // its element because the program's path may contain blanks.
        const std::wstring xml =
            L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
            L"<Task version=\"1.2\" "
            L"xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
            L"<Settings><Enabled>false</Enabled></Settings>"
            L"<Actions Context=\"Author\"><Exec><Command>\"" +
            program.wstring() + L"\"</Command><Arguments>sleep</Arguments></Exec></Actions></Task>";
        platform::win32::in_scheduler_root([&](ITaskFolder& root) {
            // An empty VARIANT stands for user, password and security descriptor alike: with the
            // interactive token the task needs no stored password.
            VARIANT none;
            VariantInit(&none);
            platform::win32::com_ptr<IRegisteredTask> task;
            // Both strings are named objects so that their text outlives the call below.
            const platform::win32::bstr task_name(name);
            const platform::win32::bstr definition(xml);
            registered = SUCCEEDED(
                root.RegisterTask(task_name.text, definition.text, TASK_CREATE_OR_UPDATE, none,
                                  none, TASK_LOGON_INTERACTIVE_TOKEN, none, task.put()));
        });
    }
    registered_task(const registered_task&) = delete;
    registered_task& operator=(const registered_task&) = delete;
    ~registered_task() {
        // Without a registration of its own there is nothing here to delete.
        if (!registered) return;
        platform::win32::in_scheduler_root([&](ITaskFolder& root) {
            const platform::win32::bstr task_name(name);
            root.DeleteTask(task_name.text, 0);
        });
    }
};

// The scheduler's own walk: where it can list tasks (Windows) it names the one registered
// here; where it cannot (Wine lists none), the answer says the search is incomplete.
TEST(scheduled_tasks_windows, a_registered_task_is_named_or_the_search_says_it_is_incomplete) {
    const testing::temp_folder folder("task");
    const fs::path program = folder.path / L"task-helper.exe";
    fs::copy_file(testing::child_program(), program);
    const registered_task task(program);
    // Checked before the child starts, so a system without a usable scheduler skips the test
    // early.
    if (!task.registered) GTEST_SKIP() << "the task scheduler here registers no task";
    const auto child = testing::start_program(program, L"sleep");
    const json answer = starters_of(child.pid);
    // The root folder's path is a single backslash, so the task's full path is that plus its name.
    const std::wstring path = L"\\" + task.name;
    // The answer itself says which case applies, so one test fits both systems. A complete search
    // must name exactly this task, with its disabled state.
    if (answer.at("scheduled_tasks_complete") == true) {
        EXPECT_EQ(answer.at("scheduled_tasks"),
                  json::array({{{"path", platform::win32::utf8(path)}, {"enabled", false}}}));
    } else {
        // An incomplete search must not name tasks by guesswork: the list is there but empty.
        EXPECT_EQ(answer.at("scheduled_tasks"), json::array());
    }
}

// The search below the walk, on tasks made up here: which actions name the program, and what
// an early stop or a list that could not be read says.
TEST(scheduled_tasks_windows, actions_that_run_the_program_are_found_and_a_cut_search_says_so) {
    // The folder name holds a blank, so the table can try commands with and without quotes.
    const std::wstring program = L"C:\\Tools\\Task Helper\\helper.exe";
    // Set in this process, since the third task's command names its folder through this variable
    // and matches only once it is expanded.
    SetEnvironmentVariableW(L"CORVANE_TEST_TOOLS", L"C:\\Tools");
    using platform::win32::scheduler_task;
    // The first four must match: quoted, unquoted with blanks and other letter case, through a
    // variable, and as a bare name in a second action. "helper2.exe" only begins like the program,
    // and the last task has no action at all.
    const std::vector<scheduler_task> tasks = {
        {L"\\Quoted", true, {L"\"C:\\Tools\\Task Helper\\helper.exe\""}},
        {L"\\Plain with blanks", false, {L"c:\\tools\\task helper\\HELPER.EXE"}},
        {L"\\Variable", true, {L"%CORVANE_TEST_TOOLS%\\Task Helper\\helper.exe"}},
        {L"\\Second action", true, {L"C:\\Windows\\notepad.exe", L"helper"}},
        {L"\\Other program", true, {L"C:\\Tools\\Task Helper\\helper2.exe"}},
        {L"\\No program", true, {}},
    };
    struct row {
        const char* what;
        std::size_t stop_after;  // tasks visited before the stop says true
        bool read_all;
        json found;
        bool complete;
    };
    // The matches in the order of the tasks above; a disabled task is reported too.
    const json all = {{{"path", "\\Quoted"}, {"enabled", true}},
                      {{"path", "\\Plain with blanks"}, {"enabled", false}},
                      {{"path", "\\Variable"}, {"enabled", true}},
                      {{"path", "\\Second action"}, {"enabled", true}}};
    const row rows[] = {
        {"every task read", 99, true, all, true},
        {"a list that could not be read", 99, false, all, false},
        {"stopped after two", 2, true, {all[0], all[1]}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Puts the table in place of the scheduler's walk and keeps the previous walk. The lambda
        // refers to this round's row, so it must not stay installed beyond the round.
        const auto real = platform::win32::replace_task_walk(
            [&](const std::function<bool(const scheduler_task&)>& visit) {
                for (const auto& task : tasks) {
                    // Returns the row's own answer even when the visit ends the walk. In the third
                    // row that is true, so the incomplete result can only come from the stop.
                    if (!visit(task)) return r.read_all;
                }
                return r.read_all;
            });
        std::size_t asked = 0;
        // Counts how often it is asked: with stop_after 2 the answers are false, false, true, so
        // two tasks are looked at. 99 is more than the six tasks and never stops the search.
        const auto search = platform::scheduled_tasks_for(platform::win32::utf8(program),
                                                          [&] { return asked++ >= r.stop_after; });
        // Restored before the checks, so a failed expectation cannot leave the table installed for
        // later tests.
        platform::win32::replace_task_walk(real);
        json found = json::array();
        for (const auto& task : search.tasks) {
            found.push_back({{"path", task.path}, {"enabled", task.enabled}});
        }
        EXPECT_EQ(found, r.found);
        EXPECT_EQ(search.complete, r.complete);
    }
    // A null value deletes the variable, so later tests and their children do not inherit it.
    SetEnvironmentVariableW(L"CORVANE_TEST_TOOLS", nullptr);
}

}  // namespace
}  // namespace corvane
