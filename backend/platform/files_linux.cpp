// Front-end files on Linux: openat one segment at a time with O_NOFOLLOW, then fstat.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "platform/files.hpp"
#include "platform/proc_files_linux.hpp"

namespace corvane::platform {
namespace {

using procfs::fd_guard;

std::optional<std::string> read_whole(int fd) {
    std::string content;
    std::array<char, 16384> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return content;
        content.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

}  // namespace

std::optional<std::string> read_file_below(const std::filesystem::path& folder,
                                           std::span<const std::string> segments) {
    if (segments.empty()) return std::nullopt;
    fd_guard at{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (at.fd < 0) return std::nullopt;
    for (const std::string& segment : segments.first(segments.size() - 1)) {
        fd_guard next{
            ::openat(at.fd, segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (next.fd < 0) return std::nullopt;
        std::swap(at.fd, next.fd);
    }
    // O_NONBLOCK: a FIFO put in a file's place opens at once instead of waiting for a writer,
    // and fstat then refuses it like any other file that is not a regular one.
    const fd_guard file{::openat(at.fd, segments.back().c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return read_whole(file.fd);
}

}  // namespace corvane::platform
