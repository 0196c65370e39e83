// A terminal, a pipe or a file on Linux: standard error is always there, and the default
// actions of SIGINT and SIGHUP end the process.
#include <unistd.h>

#include <cerrno>

#include "platform/console.hpp"

namespace corvane::platform {

void connect_output() {}

void show_start_failure(std::string_view /*text*/) {}

void on_console_stop(std::function<void()> /*stop*/) {}

void write_console(std::FILE* stream, std::string_view text) {
    const int fd = ::fileno(stream);
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace corvane::platform
