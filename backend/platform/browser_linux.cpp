// The desktop's default browser and file manager through xdg-open, spawned without a shell.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "platform/browser.hpp"

extern char** environ;

namespace corvane::platform {

namespace {

void xdg_open(std::string argument) {
    std::string program = "xdg-open";
    char* argv[] = {program.data(), argument.data(), nullptr};
    // The service ignores SIGPIPE, and an ignored signal stays ignored across exec; the
    // launcher and the browser it starts get the default back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int failed = posix_spawnp(&child, "xdg-open", nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) return;
    // Reap the launcher so it does not linger as a zombie; its status is of no interest.
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
}

}  // namespace

void open_browser(const std::string& url) {
    xdg_open(url);
}

void open_folder(const std::filesystem::path& folder) {
    xdg_open(folder.string());
}

}  // namespace corvane::platform
