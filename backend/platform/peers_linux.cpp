// Socket owners from the kernel's own table: one sock_diag lookup by the exact pair of ends
// (the lookup a packet between them would make) gives the socket's account and inode. Only a
// listener's holder is looked for further, among the processes of its account.
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/peers.hpp"
#include "platform/proc_files_linux.hpp"
#include "platform/system.hpp"

namespace corvane::platform {
namespace {

using procfs::fd_guard;

// Finding a listener's process reads the descriptors of every process of its account; on a
// machine with tens of thousands of them that stops here, and the holder goes unnamed.
constexpr std::chrono::milliseconds HOLDER_SEARCH_LIMIT{1000};

// What the kernel's table holds for one socket.
struct kernel_socket {
    uid_t uid = 0;
    ino_t inode = 0;
    std::uint8_t state = 0;
};

std::unexpected<failure> socket_failure(int code, std::string detail) {
    const failure_kind kind = code == ENOENT ? failure_kind::gone : failure_kind::other;
    return fail(kind, code, std::move(detail) + ": " + std::generic_category().message(code));
}

// Copies one end into the request's id, in the table's byte order (network order throughout).
void put_end(const sockaddr_storage& end, __be16& port, __be32 (&address)[4]) {
    if (end.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(end);
        port = v6.sin6_port;
        std::memcpy(address, &v6.sin6_addr, sizeof v6.sin6_addr);
        return;
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(end);
    port = v4.sin_port;
    address[0] = v4.sin_addr.s_addr;
}

// One netlink socket for the life of the process, opened on first use (at start, by the
// listener's own check), so that checking a connection takes no descriptor of its own even
// when the service has none left; lookups take turns on it.
struct diag_channel {
    std::mutex lock;
    int fd = -1;
    int error = 0;
    std::uint32_t sequence = 0;
};

diag_channel& channel() {
    static diag_channel* const opened = [] {
        auto* c = new diag_channel;
        c->fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        c->error = c->fd < 0 ? errno : 0;
        // The kernel answers at once; this only keeps a lost answer from holding a thread.
        const timeval patience{.tv_sec = 1, .tv_usec = 0};
        if (c->fd >= 0) ::setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        return c;
    }();
    return *opened;
}

result<kernel_socket> row_in(const nlmsghdr* head, std::size_t size) {
    if (!NLMSG_OK(head, static_cast<unsigned>(size))) {
        return fail(failure_kind::other, EIO, "sock_diag: a cut answer");
    }
    if (head->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(head));
        return socket_failure(error->error == 0 ? EIO : -error->error, "sock_diag");
    }
    if (head->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        head->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return fail(failure_kind::other, EIO, "sock_diag: an answer of another kind");
    }
    const auto* row = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
    return kernel_socket{
        .uid = row->idiag_uid, .inode = row->idiag_inode, .state = row->idiag_state};
}

// The socket whose own end is `own` and whose peer is `peer`; a listener is found by its own
// end with an unspecified peer, as the lookup for a new connection finds it.
result<kernel_socket> socket_between(const sockaddr_storage& own, const sockaddr_storage& peer) {
    diag_channel& diag = channel();
    if (diag.fd < 0) return socket_failure(diag.error, "socket(NETLINK_SOCK_DIAG)");
    const std::lock_guard turn(diag.lock);
    struct {
        nlmsghdr head;
        inet_diag_req_v2 body;
    } ask{};
    ask.head.nlmsg_len = sizeof ask;
    ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.head.nlmsg_flags = NLM_F_REQUEST;
    ask.head.nlmsg_seq = ++diag.sequence;
    ask.body.sdiag_family = static_cast<__u8>(own.ss_family);
    ask.body.sdiag_protocol = IPPROTO_TCP;
    ask.body.idiag_states = ~0U;
    put_end(own, ask.body.id.idiag_sport, ask.body.id.idiag_src);
    put_end(peer, ask.body.id.idiag_dport, ask.body.id.idiag_dst);
    ask.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.fd, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        return socket_failure(errno, "sendto(NETLINK_SOCK_DIAG)");
    }
    // An answer to an earlier lookup that gave up waiting may still come first.
    alignas(nlmsghdr) std::array<char, 8192> answer{};
    for (;;) {
        const ssize_t got = ::recv(diag.fd, answer.data(), answer.size(), 0);
        if (got < 0) return socket_failure(errno, "recv(NETLINK_SOCK_DIAG)");
        const auto* head = reinterpret_cast<const nlmsghdr*>(answer.data());
        if (static_cast<std::size_t>(got) >= sizeof(nlmsghdr) &&
            head->nlmsg_seq != ask.head.nlmsg_seq) {
            continue;
        }
        return row_in(head, static_cast<std::size_t>(got));
    }
}

result<std::pair<sockaddr_storage, sockaddr_storage>> ends_of(int fd) {
    sockaddr_storage own{};
    sockaddr_storage peer{};
    socklen_t own_size = sizeof own;
    socklen_t peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_size) != 0) {
        return socket_failure(errno, "getsockname");
    }
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
        return socket_failure(errno, "getpeername");
    }
    return std::pair{own, peer};
}

// -1 where the variable names no account: no uid_t compares equal to it.
std::int64_t uid_in(const std::optional<std::string>& text) {
    if (!text || text->empty()) return -1;
    uid_t uid = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), uid);
    if (error != std::errc() || end != text->data() + text->size()) return -1;
    return uid;
}

// The accounts that ran this service as root through sudo or pkexec, settled at start.
std::atomic<std::int64_t> sudo_uid{-1};
std::atomic<std::int64_t> pkexec_uid{-1};

// Root through sudo or pkexec serves the person who asked for it, whose browser runs as that
// person; root's own programs count as own too, since root could do all Corvane does itself.
bool is_own(uid_t uid) {
    const uid_t effective = ::geteuid();
    if (uid == effective) return true;
    if (effective != 0) return false;
    return sudo_uid == uid || pkexec_uid == uid;
}

std::string account_name(uid_t uid) {
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    const std::string number = "uid " + std::to_string(uid);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return number;
    }
    return std::string(found->pw_name) + " (" + number + ")";
}

// The account's name is looked up (which reads the password database) only for the log of
// another account's socket, never on the way of the own account's connections.
socket_owner owner_by_account(uid_t uid) {
    const bool own = is_own(uid);
    return {.relation = own ? account_relation::own : account_relation::other,
            .account = own ? std::string() : account_name(uid),
            .pid = std::nullopt,
            .program = {},
            .create_time = std::nullopt,
            .runs_this_program = false};
}

std::string program_of(int proc_fd, pid_type pid) {
    const std::string link = std::to_string(pid) + "/exe";
    const auto target = procfs::read_executable(proc_fd, link.c_str());
    if (!target) return {};
    return std::string(std::string_view(*target).substr(target->rfind('/') + 1));
}

bool holds_socket(int proc_fd, pid_type pid, std::string_view wanted) {
    const std::string folder = std::to_string(pid) + "/fd";
    const int fd = ::openat(proc_fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* descriptors = ::fdopendir(fd);
    if (descriptors == nullptr) {
        ::close(fd);
        return false;
    }
    bool held = false;
    std::array<char, 64> target{};
    while (const dirent* entry = ::readdir(descriptors)) {
        const ssize_t size =
            ::readlinkat(::dirfd(descriptors), entry->d_name, target.data(), target.size());
        if (size > 0 && std::string_view(target.data(), static_cast<std::size_t>(size)) == wanted) {
            held = true;
            break;
        }
    }
    ::closedir(descriptors);
    return held;
}

// The process of account `uid` holding socket `inode`, looked for first among those that run
// a program of this program's name; nothing when none is found in time (another account's
// descriptors cannot be read unless the service runs as root).
std::optional<std::pair<pid_type, std::string>> holder_of(ino_t inode, uid_t uid) {
    const auto deadline = std::chrono::steady_clock::now() + HOLDER_SEARCH_LIMIT;
    const fd_guard proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (proc.fd < 0) return std::nullopt;
    const int listing = ::dup(proc.fd);
    DIR* folder = listing < 0 ? nullptr : ::fdopendir(listing);
    if (folder == nullptr) return std::nullopt;
    const std::string own_program = executable_path().filename().string();
    std::vector<std::pair<pid_type, std::string>> likely;
    std::vector<std::pair<pid_type, std::string>> others;
    while (const dirent* entry = ::readdir(folder)) {
        pid_type pid = 0;
        const std::string_view name(entry->d_name);
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        struct stat owner {};
        if (error != std::errc() || end != name.data() + name.size() ||
            ::fstatat(proc.fd, entry->d_name, &owner, 0) != 0 || owner.st_uid != uid) {
            continue;
        }
        std::string program = program_of(proc.fd, pid);
        (program == own_program ? likely : others).emplace_back(pid, std::move(program));
    }
    ::closedir(folder);
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    for (auto* group : {&likely, &others}) {
        for (auto& candidate : *group) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            if (holds_socket(proc.fd, candidate.first, wanted)) return std::move(candidate);
        }
    }
    return std::nullopt;
}

sockaddr_storage loopback_end(unsigned short port) {
    sockaddr_storage end{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(end);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return end;
}

sockaddr_storage unspecified_end(sa_family_t family) {
    sockaddr_storage end{};
    end.ss_family = family;
    return end;
}

}  // namespace

result<socket_owner> client_owner(std::intptr_t connected_socket) {
    const auto ends = ends_of(static_cast<int>(connected_socket));
    if (!ends) return std::unexpected(ends.error());
    // The client's socket: its own end is our peer, its peer our own end.
    const auto client = socket_between(ends->second, ends->first);
    if (!client) return std::unexpected(client.error());
    // A socket in TIME_WAIT is the kernel's alone and names no account.
    if (client->state == TCP_TIME_WAIT) {
        return fail(failure_kind::gone, ENOENT, "sock_diag: the client's socket has closed");
    }
    return owner_by_account(client->uid);
}

bool names_own_listener(std::intptr_t listening_socket) {
    sudo_uid = uid_in(environment("SUDO_UID"));
    pkexec_uid = uid_in(environment("PKEXEC_UID"));
    const int fd = static_cast<int>(listening_socket);
    sockaddr_storage own{};
    socklen_t size = sizeof own;
    struct stat socket_file {};
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) != 0 ||
        ::fstat(fd, &socket_file) != 0) {
        return false;
    }
    const auto listener = socket_between(own, unspecified_end(own.ss_family));
    return listener && listener->state == TCP_LISTEN && listener->uid == ::geteuid() &&
           listener->inode == socket_file.st_ino;
}

result<socket_owner> listener_owner(unsigned short port) {
    const auto listener = socket_between(loopback_end(port), unspecified_end(AF_INET));
    if (!listener) return std::unexpected(listener.error());
    if (listener->state != TCP_LISTEN) {
        return fail(failure_kind::gone, ENOENT, "sock_diag: nothing listens on the port");
    }
    socket_owner owner = owner_by_account(listener->uid);
    if (const auto holder = holder_of(listener->inode, listener->uid)) {
        owner.pid = holder->first;
        owner.program = holder->second;
        owner.runs_this_program = holder->second == executable_path().filename().string();
    }
    return owner;
}

}  // namespace corvane::platform
