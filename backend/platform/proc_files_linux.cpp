// Raw reads of one process's /proc files into stack buffers; failures stay errno values here.
#include "platform/proc_files_linux.hpp"

#include <fcntl.h>
#include <time.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <limits>

namespace corvane::platform::procfs {
namespace {

// Where field `number` of proc(5) is kept, or nullptr for a field the layer does not use.
unsigned long long* slot(stat_fields& fields, int number) {
    switch (number) {
        case 4: return &fields.parent;
        case 9: return &fields.flags;
        case 14: return &fields.user_ticks;
        case 15: return &fields.system_ticks;
        case 20: return &fields.threads;
        case 22: return &fields.start_ticks;
        case 24: return &fields.resident_pages;
        case 26:
        case 27:
        case 28: return &fields.layout[static_cast<std::size_t>(number - 26)];
        case 48:
        case 49: return &fields.layout[static_cast<std::size_t>(number - 45)];
        default: return nullptr;
    }
}

// The fields the layer reads as numbers, in the order of the line.
constexpr std::array<int, 12> USED_FIELDS = {4, 9, 14, 15, 20, 22, 24, 26, 27, 28, 48, 49};

bool ends_field(const char* at, const char* end) {
    return at == end || *at == ' ' || *at == '\n';
}

// Bytes of `word` equal to `byte`, as the top bit of each (exact: no borrow from one to the next).
std::uint64_t bytes_equal(std::uint64_t word, unsigned char byte) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t x = word ^ (0x0101010101010101ULL * byte);
    return ~(((x & low7) + low7) | x | low7);
}

// Moves `at` over `count` blanks, to the start of the field `count` after its own; stops at the
// line end. How many blanks it crossed. Eight bytes at a time while more than eight are left, so
// that no word read holds the line end, which is the last byte.
int skip_fields(const char*& at, const char* end, int count) {
    int crossed = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (crossed < count && end - at > 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, at, sizeof word);
            for (std::uint64_t blanks = bytes_equal(word, ' '); blanks != 0; blanks &= blanks - 1) {
                if (++crossed == count) {
                    at += std::countr_zero(blanks) / 8 + 1;
                    return count;
                }
            }
            at += 8;
        }
    }
    for (; crossed < count; ++crossed) {
        while (!ends_field(at, end)) ++at;
        if (at == end || *at == '\n') return crossed;
        ++at;
    }
    return crossed;
}

bool is_digit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

// Reads the decimal digits at `at` that make up its whole field into `value`, moving `at` past
// them; false when there are none, another character follows them, or they do not fit. The
// first 19 digits always fit, so only those after them are checked.
bool read_number(const char*& at, const char* end, unsigned long long& value) {
    constexpr int always_fits = std::numeric_limits<unsigned long long>::digits10;
    const char* const first = at;
    const char* const unchecked_end = end - at > always_fits ? at + always_fits : end;
    unsigned long long number = 0;
    for (; at != unchecked_end && is_digit(*at); ++at) {
        number = number * 10 + static_cast<unsigned long long>(*at - '0');
    }
    for (; at != end && is_digit(*at); ++at) {
        if (__builtin_mul_overflow(number, 10ULL, &number) ||
            __builtin_add_overflow(number, static_cast<unsigned long long>(*at - '0'), &number)) {
            return false;
        }
    }
    value = number;
    return at != first && ends_field(at, end);
}

long long nanoseconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

long positive_sysconf(int name, long fallback) {
    const long value = ::sysconf(name);
    return value > 0 ? value : fallback;
}

}  // namespace

std::optional<stat_fields> parse_stat(std::string_view text) {
    // One pass over the line, as this runs for every process of every listing. The name may itself
    // hold ") ", so it ends at the last parenthesis; no later field holds one, and the kernel
    // writes at most 64 bytes of name, so the last one within that reach is the last of all.
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (at != end && *at != '(') ++at;
    if (at == end) return std::nullopt;
    const char* const name = ++at;
    const char* const reach = end - at > longest_name + 1 ? at + longest_name + 1 : end;
    const auto* const close =
        static_cast<const char*>(::memrchr(name, ')', static_cast<std::size_t>(reach - name)));
    if (close == nullptr) return std::nullopt;
    stat_fields fields;
    fields.comm = {name, static_cast<std::size_t>(close - name)};
    // Fields are numbered as in proc(5): the state that follows the name is field 3. The kernel
    // puts one blank between fields and a line end after the last. Only the fields the layer
    // uses are read as numbers, in place; the others are stepped over, and nothing after the
    // last used one is looked at.
    at = close + 1;
    if (at != end && *at == ' ') ++at;
    if (ends_field(at, end)) return std::nullopt;
    fields.state = *at;
    int number = 3;
    for (const int wanted : USED_FIELDS) {
        number += skip_fields(at, end, wanted - number);
        if (number < wanted) break;
        if (!read_number(at, end, *slot(fields, wanted))) return std::nullopt;
    }
    // Fields up to the resident set are in every kernel's format; the argument area (48, 49)
    // only since 3.5.
    if (number < 24) return std::nullopt;
    return fields;
}

std::expected<int, int> open_at(int at_fd, const char* path) {
    const int fd = ::openat(at_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return fd;
}

std::expected<int, int> open_folder(int proc_fd, pid_type pid) {
    std::array<char, 24> name{};
    std::to_chars(name.data(), name.data() + name.size() - 1, pid);
    const int fd = ::openat(proc_fd, name.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return fd;
}

std::expected<std::size_t, int> read_from_start(int fd, std::span<char> buffer) {
    // A /proc file this small comes whole from its first read; at offset 0 the kernel
    // generates it afresh, so a kept descriptor reads current figures.
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), 0);
    if (got < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(got);
}

std::expected<std::size_t, int> read_at(int at_fd, const char* path, std::span<char> buffer) {
    const auto opened = open_at(at_fd, path);
    if (!opened) return std::unexpected(opened.error());
    const fd_guard file{*opened};
    return read_from_start(file.fd, buffer);
}

std::expected<std::string, int> read_executable(int at_fd, const char* link) {
    std::array<char, PATH_MAX> buffer;
    const ssize_t got = ::readlinkat(at_fd, link, buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(got) == buffer.size()) return std::unexpected(ENAMETOOLONG);
    std::string_view path(buffer.data(), static_cast<std::size_t>(got));
    // A program file removed since the start keeps the path it ran from; that is what the
    // risk rules judge.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.remove_suffix(deleted.size());
    return std::string(path);
}

std::optional<std::string_view> extended_name(std::string_view path, std::string_view comm) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!name.starts_with(comm)) return std::nullopt;
    return name;
}

std::optional<std::string_view> name_from_arguments(std::string_view arguments,
                                                    std::string_view comm) {
    std::string_view first = arguments.substr(0, arguments.find('\0'));
    // A program that rewrote its arguments (setproctitle) may have joined them with blanks.
    if (first.size() + 1 >= arguments.size()) first = first.substr(0, first.find(' '));
    if (first.empty()) return std::nullopt;
    return extended_name(first, comm);
}

// The stat start times count from boot on CLOCK_BOOTTIME; the wall clock at boot is sampled
// once, between two boot-clock readings, keeping the tightest of a few samples, so a process
// keeps one start time for the life of this service whatever the wall clock does later.
double boot_time() {
    static const double seconds = [] {
        long long best_gap = std::numeric_limits<long long>::max();
        long long boot = 0;
        for (int sample = 0; sample < 5; ++sample) {
            const long long before = nanoseconds(CLOCK_BOOTTIME);
            const long long wall = nanoseconds(CLOCK_REALTIME);
            const long long after = nanoseconds(CLOCK_BOOTTIME);
            if (after - before >= best_gap) continue;
            best_gap = after - before;
            boot = wall - (before + (after - before) / 2);
        }
        return static_cast<double>(boot) / 1e9;
    }();
    return seconds;
}

double start_seconds(unsigned long long start_ticks) {
    return boot_time() + static_cast<double>(start_ticks) / static_cast<double>(clock_ticks());
}

long clock_ticks() {
    static const long ticks = positive_sysconf(_SC_CLK_TCK, 100);
    return ticks;
}

long page_size() {
    static const long bytes = positive_sysconf(_SC_PAGESIZE, 4096);
    return bytes;
}

}  // namespace corvane::platform::procfs
