// Children on Linux: the one launcher (posix_spawn), and own processes built on it.
#include <fcntl.h>
#include <spawn.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "linux/victims.hpp"
#include "platform/proc_files_linux.hpp"
#include "support/own_process.hpp"

extern char** environ;

namespace corvane::testing {
namespace {

// This test's environment with `changes` applied.
std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (!changes.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (value) env.push_back(name + "=" + *value);
    }
    return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Whether the child's main thread has ended (its state Z while other threads run on): its
// command line then reads empty for good.
bool main_thread_ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto fields = platform::procfs::parse_stat(line);
    return fields && fields->state == 'Z';
}

// posix_spawn returns once the child has switched to the new program's memory, which the
// kernel does before it lays out the arguments and stack there; until then the child shows an
// empty command line and no resident pages. Waits until it is in place, or the child has
// already ended, or its main thread has (which only the new program can have done): an exec
// either completes or ends the child, so the wait needs no limit of its own, and a busy machine
// may keep the child off the processor for longer than any limit would allow.
void wait_until_started(const victim& child) {
    const std::string cmdline = "/proc/" + std::to_string(child.pid) + "/cmdline";
    while (child.running()) {
        std::ifstream in(cmdline);
        if (in.get() != std::ifstream::traits_type::eof()) return;
        if (main_thread_ended(child.pid)) return;
        ::usleep(1000);
    }
}

}  // namespace

victim start_child(const child_options& options) {
    std::vector<std::string> argv{options.argv0.value_or(options.program.string())};
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> env = environment_with(options.environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.console < 0) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, options.console, 1);
        posix_spawn_file_actions_adddup2(&actions, options.console, 2);
    }
    if (!options.error_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, options.error_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, options.program.c_str(), &actions, nullptr,
                                    pointers_to(argv).data(), pointers_to(env).data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0) << "posix_spawn failed for " << options.program;
    if (error != 0) return victim(-1);
    victim child(pid);
    wait_until_started(child);
    return child;
}

victim start_victim(std::vector<std::string> arguments, std::filesystem::path program) {
    return start_child({.program = std::move(program),
                        .arguments = std::move(arguments),
                        .argv0 = std::nullopt,
                        .environment = {},
                        .console = -1,
                        .error_file = {}});
}

own_process adopted(victim child) {
    const pid_t pid = child.pid;
    return {.pid = pid, .keeper = std::make_shared<victim>(std::move(child))};
}

own_process start_own(const std::filesystem::path& program, const std::string& argument,
                      const std::map<std::string, std::string>& environment) {
    std::vector<std::string> arguments;
    if (!argument.empty()) arguments.push_back(argument);
    return adopted(start_child({.program = program,
                                .arguments = std::move(arguments),
                                .argv0 = std::nullopt,
                                .environment = set(environment),
                                .console = -1,
                                .error_file = {}}));
}

bool still_running(const own_process& process) {
    return static_cast<const victim*>(process.keeper.get())->running();
}

void end_own(own_process& process) {
    static_cast<victim*>(process.keeper.get())->end();
}

}  // namespace corvane::testing
