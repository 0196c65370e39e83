// Socket owners from the extended TCP tables: the row of a connection's client end names the
// process holding it, and that process's token names its user. The decisions read only what
// a socket_system gives them, so tests answer with tables of their own.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/accounts_windows.hpp"
#include "platform/peer_seams_windows.hpp"
#include "platform/system.hpp"

// After windows.h, which the headers above bring in; iphlpapi.h after the socket headers.
#include <iphlpapi.h>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace corvane::platform {
namespace win32 {
namespace {

// Tables change between the size query and the read; a few rounds settle it.
constexpr int TABLE_ATTEMPTS = 4;

endpoint from_v4(DWORD address, DWORD port) {
    endpoint end;
    std::memcpy(end.address.data(), &address, 4);
    end.port = ntohs(static_cast<u_short>(port));
    return end;
}

endpoint from_v6(const UCHAR (&address)[16], DWORD port) {
    static constexpr std::array<std::uint8_t, 12> MAPPED_PREFIX = {0, 0, 0, 0, 0,    0,
                                                                   0, 0, 0, 0, 0xFF, 0xFF};
    endpoint end;
    end.port = ntohs(static_cast<u_short>(port));
    if (std::equal(MAPPED_PREFIX.begin(), MAPPED_PREFIX.end(), address)) {
        std::memcpy(end.address.data(), address + 12, 4);
        return end;
    }
    end.v6 = true;
    std::memcpy(end.address.data(), address, 16);
    return end;
}

// Goes through the same two conversions as the table rows, which is what lets a socket's address
// be compared with them by ==. Any family but AF_INET6 is read as IPv4.
endpoint from_sockaddr(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        return from_v6(v6.sin6_addr.u.Byte, v6.sin6_port);
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    return from_v4(v4.sin_addr.s_addr, v4.sin_port);
}

// The first round passes no buffer and a size of 0, so it only learns the size needed; a later
// round reads into a buffer of that size. If the table outgrows the buffer in every round, the
// last ERROR_INSUFFICIENT_BUFFER is returned as the failure.
result<std::vector<std::byte>> read_table(ULONG family, TCP_TABLE_CLASS table) {
    std::vector<std::byte> buffer;
    DWORD size = 0;
    DWORD status = ERROR_INSUFFICIENT_BUFFER;
    for (int attempt = 0; attempt < TABLE_ATTEMPTS && status == ERROR_INSUFFICIENT_BUFFER;
         ++attempt) {
        buffer.resize(size);
        status = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                     table, 0);
    }
    if (status != NO_ERROR) return fail_with(status, "GetExtendedTcpTable");
    return buffer;
}

// Puts the IPv4 rows before the IPv6 ones, an order listener_owner_in builds on. One unreadable
// table fails the whole read, so a missing half is not mistaken for a connection that has gone.
result<std::vector<tcp_row>> read_rows(TCP_TABLE_CLASS table) {
    const auto v4 = read_table(AF_INET, table);
    if (!v4) return std::unexpected(v4.error());
    const auto v6 = read_table(AF_INET6, table);
    if (!v6) return std::unexpected(v6.error());
    std::vector<tcp_row> rows;
    // Operator new aligns the buffers well enough for the tables' DWORDs.
    const auto* v4_table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data());
    for (DWORD i = 0; i < v4_table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = v4_table->table[i];
        rows.push_back({.local = from_v4(row.dwLocalAddr, row.dwLocalPort),
                        .remote = from_v4(row.dwRemoteAddr, row.dwRemotePort),
                        .pid = row.dwOwningPid});
    }
    const auto* v6_table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
    for (DWORD i = 0; i < v6_table->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& row = v6_table->table[i];
        rows.push_back({.local = from_v6(row.ucLocalAddr, row.dwLocalPort),
                        .remote = from_v6(row.ucRemoteAddr, row.dwRemotePort),
                        .pid = row.dwOwningPid});
    }
    return rows;
}

// Errors pass through unchanged, because owner_of_pid picks its fallback by their kind.
result<sid_bytes> token_user_of(DWORD pid) {
    const auto process = open_process(PROCESS_QUERY_LIMITED_INFORMATION, pid);
    if (!process) return std::unexpected(process.error());
    return token_user(process->get());
}

// Reads the whole process list to find one entry, so it is the costlier path. A process that is no
// longer listed is reported as gone.
result<sid_bytes> listed_user_of(DWORD pid) {
    const auto owners = read_owner_table();
    if (!owners) return std::unexpected(owners.error());
    const auto found = owners->find(pid);
    if (found == owners->end()) return fail(failure_kind::gone, 0, "WTSEnumerateProcessesW");
    return found->second.sid;
}

// The label is a best effort: whatever cannot be read stays at its default, and a process that
// cannot be opened gives an empty label instead of an error.
process_label label_of_process(DWORD pid) {
    const auto process = open_process(PROCESS_QUERY_LIMITED_INFORMATION, pid);
    if (!process) return {};
    process_label label;
    if (const auto path = image_path(process->get())) label.program = utf8(file_name(*path));
    if (const auto created = creation_ticks(process->get())) {
        label.create_time = epoch_seconds(*created);
    }
    return label;
}

bool is_loopback_or_any(const endpoint& end) {
    if (end.v6) {
        return std::ranges::all_of(end.address, [](std::uint8_t b) { return b == 0; });
    }
    const std::array<std::uint8_t, 4> first{end.address[0], end.address[1], end.address[2],
                                            end.address[3]};
    return first == std::array<std::uint8_t, 4>{127, 0, 0, 1} ||
           first == std::array<std::uint8_t, 4>{0, 0, 0, 0};
}

// The process's account as its token names it; the system's process list stands in for a
// token that may not be opened. A process the table names as 0 has no owner named at all.
result<socket_owner> owner_of_pid(const socket_system& system, DWORD pid) {
    if (pid == 0) return socket_owner{};
    auto user = system.token_user(pid);
    // Only a refusal leads to the process list. Any other failure, such as a process that has
    // ended, is returned as it is.
    if (!user && user.error().kind == failure_kind::access_denied) user = system.listed_user(pid);
    if (!user) return std::unexpected(user.error());
    // EqualSid takes non-const pointers though it only reads through them, hence the casts.
    const bool own = EqualSid(const_cast<std::byte*>(user->data()),
                              const_cast<std::byte*>(system.own_user.data())) != FALSE;
    // The account name is looked up only for another user; for our own it stays empty. The program
    // fields are left blank for add_label.
    return socket_owner{.relation = own ? account_relation::own : account_relation::other,
                        .account = own ? std::string() : system.account_of(*user),
                        .pid = pid,
                        .program = {},
                        .create_time = std::nullopt,
                        .runs_this_program = false};
}

void add_label(const socket_system& system, socket_owner& owner) {
    if (!owner.pid) return;
    process_label label = system.label_of(static_cast<DWORD>(*owner.pid));
    // Has to come before the move below, which empties the label's name. An unknown name does not
    // count as this program.
    owner.runs_this_program =
        !label.program.empty() && same_name(wide(label.program), system.own_program);
    owner.program = std::move(label.program);
    owner.create_time = label.create_time;
}

// A failed account lookup turns into an empty name, so the owner is still reported by relation and
// process.
socket_system make_real_system() {
    socket_system system{
        .connections = [] { return read_rows(TCP_TABLE_OWNER_PID_CONNECTIONS); },
        .listeners = [] { return read_rows(TCP_TABLE_OWNER_PID_LISTENER); },
        .token_user = token_user_of,
        .listed_user = listed_user_of,
        .account_of = [](const sid_bytes& sid) { return win32::account_of(sid).value_or(""); },
        .label_of = label_of_process,
        .own_pid = GetCurrentProcessId(),
        .own_user = {},
        .own_program = executable_path().filename().wstring()};
    system.own_user = token_user(GetCurrentProcess()).value_or(sid_bytes{});
    return system;
}

}  // namespace

// Built once, at the first call. Our process id, user and program name stay fixed from then on,
// while the tables are read anew at each query.
const socket_system& real_socket_system() {
    static const socket_system system = make_real_system();
    return system;
}

result<socket_owner> client_owner_in(const socket_system& system, const endpoint& client,
                                     const endpoint& server) {
    const auto rows = system.connections();
    if (!rows) return std::unexpected(rows.error());
    const auto row = std::ranges::find_if(
        *rows, [&](const tcp_row& r) { return r.local == client && r.remote == server; });
    if (row == rows->end()) {
        return fail(failure_kind::gone, 0, "GetExtendedTcpTable: no row for the client");
    }
    auto owner = owner_of_pid(system, row->pid);
    // A client of our own account is returned without a label, which spares opening its process;
    // its program stays empty and runs_this_program false.
    if (owner && owner->relation != account_relation::own) add_label(system, *owner);
    return owner;
}

// Demands the exact address, so a wildcard listener on the same port does not match 127.0.0.1. An
// unreadable table also gives false.
bool names_own_listener_in(const socket_system& system, const endpoint& listener) {
    const auto rows = system.listeners();
    return rows && std::ranges::any_of(*rows, [&](const tcp_row& r) {
               return r.local == listener && r.pid == system.own_pid;
           });
}

result<socket_owner> listener_owner_in(const socket_system& system, std::uint16_t port) {
    const auto rows = system.listeners();
    if (!rows) return std::unexpected(rows.error());
    // 127.0.0.1 itself first, then the wildcard addresses, which take its connections too.
    std::vector<tcp_row> matching;
    std::ranges::copy_if(*rows, std::back_inserter(matching), [&](const tcp_row& r) {
        return r.local.port == port && is_loopback_or_any(r.local);
    });
    std::ranges::stable_partition(
        matching, [](const tcp_row& r) { return !r.local.v6 && r.local.address[0] == 127; });
    if (matching.empty()) return fail(failure_kind::gone, 0, "nothing listens on the port");
    auto owner = owner_of_pid(system, matching.front().pid);
    // Unlike in client_owner_in, owners of our own account are labelled too, so the caller can
    // learn whether the listener runs this same program.
    if (owner) add_label(system, *owner);
    return owner;
}

}  // namespace win32

namespace {

// Returns our own end first and the peer's second. WSAGetLastError is read right after the failing
// call, before another Winsock call can replace its value.
result<std::pair<win32::endpoint, win32::endpoint>> ends_of(std::intptr_t socket) {
    const auto handle = static_cast<SOCKET>(socket);
    sockaddr_storage own{};
    sockaddr_storage peer{};
    int own_size = sizeof own;
    int peer_size = sizeof peer;
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&own), &own_size) != 0) {
        return win32::fail_with(static_cast<DWORD>(WSAGetLastError()), "getsockname");
    }
    if (getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
        return win32::fail_with(static_cast<DWORD>(WSAGetLastError()), "getpeername");
    }
    return std::pair{win32::from_sockaddr(own), win32::from_sockaddr(peer)};
}

}  // namespace

result<socket_owner> client_owner(std::intptr_t connected_socket) {
    const auto ends = ends_of(connected_socket);
    if (!ends) return std::unexpected(ends.error());
    // The socket is the server's side of the connection, so its peer is the client: the pair goes
    // in swapped.
    return win32::client_owner_in(win32::real_socket_system(), ends->second, ends->first);
}

bool names_own_listener(std::intptr_t listening_socket) {
    sockaddr_storage own{};
    int size = sizeof own;
    if (getsockname(static_cast<SOCKET>(listening_socket), reinterpret_cast<sockaddr*>(&own),
                    &size) != 0) {
        return false;
    }
    return win32::names_own_listener_in(win32::real_socket_system(), win32::from_sockaddr(own));
}

result<socket_owner> listener_owner(unsigned short port) {
    return win32::listener_owner_in(win32::real_socket_system(), port);
}

}  // namespace corvane::platform
