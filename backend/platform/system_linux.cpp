// Machine figures and start-up services on Linux, from /proc and the C library.
#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/system.hpp"

namespace corvane::platform {

// The aggregate "cpu" line of /proc/stat: user nice system idle iowait irq softirq steal.
cpu_counters read_cpu_counters() {
    std::ifstream stat("/proc/stat");
    std::string label;
    if (!(stat >> label) || label != "cpu") {
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "read /proc/stat");
    }
    std::array<unsigned long long, 8> fields{};
    for (auto& field : fields) stat >> field;
    if (!stat) throw std::system_error(EIO, std::generic_category(), "parse /proc/stat");
    cpu_counters counters;
    for (auto field : fields) counters.total += field;
    counters.busy = counters.total - fields[3] - fields[4];
    return counters;
}

namespace {

struct memory_figures {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
};

// The value in bytes of the /proc/meminfo line `key` ("MemTotal:"), which counts KiB.
std::uint64_t meminfo_field(std::string_view text, std::string_view key) {
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos) {
        throw std::system_error(EIO, std::generic_category(),
                                "no " + std::string(key) + " in /proc/meminfo");
    }
    const std::size_t digits = std::min(text.find_first_not_of(' ', at + key.size()), text.size());
    std::uint64_t kib = 0;
    std::from_chars(text.data() + digits, text.data() + text.size(), kib);
    return kib * 1024;
}

// The one reader of /proc/meminfo, into a stack buffer: a listing asks for it every time.
memory_figures read_memory_figures() {
    std::array<char, 8192> buffer;
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "read /proc/meminfo");
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    const int read_error = errno;
    ::close(fd);
    if (got < 0) throw std::system_error(read_error, std::generic_category(), "read /proc/meminfo");
    const std::string_view text(buffer.data(), static_cast<std::size_t>(got));
    const memory_figures figures{.total = meminfo_field(text, "MemTotal:"),
                                 .available = meminfo_field(text, "MemAvailable:")};
    if (figures.total == 0) {
        throw std::system_error(EIO, std::generic_category(), "MemTotal is zero");
    }
    return figures;
}

}  // namespace

double memory_used_percent() {
    const memory_figures memory = read_memory_figures();
    return 100.0 * static_cast<double>(memory.total - std::min(memory.available, memory.total)) /
           static_cast<double>(memory.total);
}

// The same figure as MemTotal (both count the kernel's total RAM pages), from one system call
// instead of the whole of /proc/meminfo, which every listing would otherwise format.
std::uint64_t total_memory_bytes() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) {
        throw std::system_error(errno, std::generic_category(), "sysinfo");
    }
    const std::uint64_t total = static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
    if (total == 0) throw std::system_error(EIO, std::generic_category(), "total memory is zero");
    return total;
}

std::filesystem::path executable_path() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

std::string error_text(const std::error_code& code) {
    return code.message();
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// An empty value names no folder, so it counts as unset.
std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

std::filesystem::path home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return found->pw_dir;
    }
    return "/";
}

std::FILE* open_for_append(const std::filesystem::path& file) {
    return std::fopen(file.c_str(), "ab");
}

void tune_runtime() {
    // A console that nobody reads any more (its terminal or pipe went away) would otherwise end
    // the service at its next log line; the failed write is ignored like any other.
    std::signal(SIGPIPE, SIG_IGN);
    mallopt(M_ARENA_MAX, 1);
    // A listing's body (megabytes) then always has pages of its own, which go back to the
    // system once no answer sends it; a threshold that followed the largest freed block would
    // leave such bodies in the heap, where many clients at once pile up their copies.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
}

std::tm local_time(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

// SO_REUSEADDR lets a restarted service bind past TIME_WAIT, yet Linux still refuses a second
// listener on the same port; SO_REUSEPORT, which would share it, is never set.
std::error_code make_listener_exclusive(std::intptr_t native_socket) {
    const int on = 1;
    if (::setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) ==
        0) {
        return {};
    }
    return {errno, std::system_category()};
}

}  // namespace corvane::platform

namespace corvane::platform {

// A zero-length read marks the peer's end of the stream; a bare error (a reset) the same.
bool peer_has_closed(std::intptr_t native_socket) {
    char byte = 0;
    const ssize_t got = ::recv(static_cast<int>(native_socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) return false;
    if (got == 0) return true;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

}  // namespace corvane::platform
