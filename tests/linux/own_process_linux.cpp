// Own processes on Linux: posix_spawn, and the victim type that kills and reaps by pid.
#include <fcntl.h>
#include <spawn.h>

#include <stdexcept>
#include <vector>

#include "linux/own_console.hpp"
#include "linux/victims.hpp"
#include "support/own_process.hpp"

namespace corvane::testing {

own_process start_own_on_console(const std::filesystem::path& program, const std::string& argument,
                                 const std::map<std::string, std::string>& environment,
                                 int console) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (!environment.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string path = program.string();
    std::string arg = argument;
    std::vector<char*> argv{path.data()};
    if (!arg.empty()) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (console < 0) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, console, 1);
        posix_spawn_file_actions_adddup2(&actions, console, 2);
    }
    pid_t pid = -1;
    const int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("posix_spawn failed for " + path);
    wait_until_started(pid);
    return {.pid = pid, .keeper = std::make_shared<victim>(pid)};
}

own_process start_own(const std::filesystem::path& program, const std::string& argument,
                      const std::map<std::string, std::string>& environment) {
    return start_own_on_console(program, argument, environment, -1);
}

bool still_running(const own_process& process) {
    return static_cast<const victim*>(process.keeper.get())->running();
}

void end_own(own_process& process) {
    static_cast<victim*>(process.keeper.get())->end();
}

}  // namespace corvane::testing
