// A terminal on Linux is never the service's own, so only the raw writes remain.
#include <unistd.h>

#include <cerrno>

#include "platform/console.hpp"

namespace corvane::platform {

bool console_is_own() {
    return false;
}

void prepare_console() {}

void hide_console() {}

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
