// The desktop's default browser through xdg-open, spawned without a shell.
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "platform/browser.hpp"

extern char** environ;

namespace corvane::platform {

void open_browser(const std::string& url) {
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) != 0) return;
    // Reap the launcher so it does not linger as a zombie; its status is of no interest.
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
}

}  // namespace corvane::platform
