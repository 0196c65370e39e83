// A fake process layer for the fuzz programs: every function of platform/processes.hpp
// answers from a small fixed table, so nothing real is ever opened or ended, and every
// termination that would have been sent is recorded instead.
#include "fake_processes.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <utility>

#include "platform/figures.hpp"
#include "platform/services.hpp"

namespace corvane {
namespace fuzz {
namespace {

struct call_record {
    std::mutex lock;
    std::vector<termination_call> calls;
};

call_record& record() {
    static call_record instance;
    return instance;
}

void note(platform::pid_type pid, bool sent) {
    auto& r = record();
    const std::lock_guard guard(r.lock);
    r.calls.push_back({pid, sent});
}

const fake_process* find(platform::pid_type pid) {
    const auto& table = fake_table();
    const auto found = std::ranges::find(table, pid, &fake_process::pid);
    return found == table.end() ? nullptr : &*found;
}

}  // namespace

const std::vector<fake_process>& fake_table() {
    static const std::vector<fake_process> table = {
        VICTIM,
        // Critical by name and in the system folder: refused whatever the request says.
        {500, "csrss.exe", "C:\\Windows\\System32\\csrss.exe", 1699990000.5, false, std::nullopt},
        // An ordinary name that the system itself marks critical.
        {510, "helper.exe", "C:\\Program Files\\Helper\\helper.exe", 1699990100.0, true,
         std::nullopt},
        {DENIED_PID, "guarded.exe", "C:\\Program Files\\Guard\\guarded.exe", 1699990200.0, false,
         platform::failure_kind::access_denied},
        {FAILING_PID, "broken.exe", "C:\\Program Files\\Broken\\broken.exe", 1699990300.0, false,
         platform::failure_kind::other},
        {OWN_PID, "corvane.exe", "C:\\Users\\me\\Corvane\\corvane.exe", 1699990400.0, false,
         std::nullopt},
    };
    return table;
}

std::vector<termination_call> take_termination_calls() {
    auto& r = record();
    const std::lock_guard guard(r.lock);
    return std::exchange(r.calls, {});
}

}  // namespace fuzz

namespace platform {

std::vector<process_entry> enumerate_processes(std::vector<process_entry> /*reused*/) {
    std::vector<process_entry> entries;
    for (const fuzz::fake_process& p : fuzz::fake_table()) {
        entries.push_back({.pid = p.pid,
                           .name = shared_text(std::string(p.name)),
                           .executable = shared_text(std::string(p.executable)),
                           .username = shared_text(std::string("DESKTOP\\me")),
                           .create_time = p.create_time,
                           .cpu_seconds = 1.5,
                           .resident_bytes = 64u << 20});
    }
    return entries;
}

void reserve_descriptors(std::size_t /*connections*/, std::size_t /*threads*/) {}

bool make_room_for_connection(std::intptr_t /*native_listener*/) {
    return false;
}

pid_type current_pid() {
    return fuzz::OWN_PID;
}

// Linux's largest pid_max, so ids beyond it take the service's "no such process" path.
bool is_valid_pid(pid_type pid) {
    return pid > 0 && pid < (pid_type{1} << 22);
}

result<bool> terminate_if(pid_type pid, const std::function<bool(const process_facts&)>& approve) {
    const fuzz::fake_process* p = fuzz::find(pid);
    if (p == nullptr) {
        fuzz::note(pid, false);
        return fail(failure_kind::gone, 3, "open process " + std::to_string(pid));
    }
    if (p->open_failure) {
        fuzz::note(pid, false);
        return fail(*p->open_failure, 1, "open process " + std::to_string(pid));
    }
    const bool sent = approve({.name = std::string(p->name),
                               .create_time = p->create_time,
                               .same_instance = true,
                               .executable = std::string(p->executable),
                               .marked_critical = p->marked_critical});
    fuzz::note(pid, sent);
    return sent;
}

result<command_line_read> read_command_line(pid_type pid) {
    const fuzz::fake_process* p = fuzz::find(pid);
    if (p == nullptr) return fail(failure_kind::gone, 3, "open process " + std::to_string(pid));
    if (p->open_failure) return fail(*p->open_failure, 1, "open process " + std::to_string(pid));
    return command_line_read{.create_time = p->create_time,
                             .text = "\"" + std::string(p->executable) + "\""};
}

// The fake processes' figures are those of their entries, as on Windows.
figures_read read_figures(std::span<const process_entry> entries,
                          const std::vector<bool>& /*wanted*/) {
    figures_read read{.figures = {}, .read_now = false};
    for (const process_entry& entry : entries) read.figures.push_back(entry.figures);
    return read;
}

// The fake processes belong to no unit (and run no services: running_services_linux.cpp).
result<unit_read> read_unit(pid_type pid) {
    const fuzz::fake_process* p = fuzz::find(pid);
    if (p == nullptr) return fail(failure_kind::gone, 3, "open process " + std::to_string(pid));
    return unit_read{.create_time = p->create_time, .unit = std::nullopt};
}

}  // namespace platform
}  // namespace corvane
