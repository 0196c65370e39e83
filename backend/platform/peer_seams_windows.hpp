// Private to the Windows layer and its tests: what the socket owner lookup asks the system,
// gathered in one description, so that tests can answer it with tables of their own (Wine
// names no owners at all, and no other account can be had there).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/peers.hpp"
#include "platform/win32_windows.hpp"

namespace corvane::platform::win32 {

// One end of a TCP connection. An IPv4 address mapped into IPv6 (a dual-stack socket) is held
// as the IPv4 address it stands for, so both tables' rows compare alike.
struct endpoint {
    bool v6 = false;
    std::array<std::uint8_t, 16> address{};  // network order; IPv4 in the first four bytes
    std::uint16_t port = 0;                  // host order
    bool operator==(const endpoint&) const = default;
};

// One row of the extended TCP tables: a socket's own end, its peer, and the owning process.
struct tcp_row {
    endpoint local;
    endpoint remote;
    DWORD pid = 0;  // 0: the system names no owner (Wine, for every row)
};

using sid_bytes = std::vector<std::byte>;

// What the log says of a process, where it can be read.
struct process_label {
    std::string program;  // the program file's name
    std::optional<double> create_time;
};

struct socket_system {
    // GetExtendedTcpTable / GetExtendedTcp6Table, TCP_TABLE_OWNER_PID_CONNECTIONS and
    // TCP_TABLE_OWNER_PID_LISTENER, IPv4 rows first.
    std::function<result<std::vector<tcp_row>>()> connections;
    std::function<result<std::vector<tcp_row>>()> listeners;
    // The user SID of a process's token, and, for one whose token may not be opened (an
    // elevated program seen from an unelevated service), the SID the system's process list
    // gives for it.
    std::function<result<sid_bytes>(DWORD pid)> token_user;
    std::function<result<sid_bytes>(DWORD pid)> listed_user;
    std::function<std::string(const sid_bytes& sid)> account_of;
    std::function<process_label(DWORD pid)> label_of;
    DWORD own_pid = 0;
    sid_bytes own_user;
    std::wstring own_program;  // this program file's name
};

// The system itself.
const socket_system& real_socket_system();

result<socket_owner> client_owner_in(const socket_system& system, const endpoint& client,
                                     const endpoint& server);
bool names_own_listener_in(const socket_system& system, const endpoint& listener);
result<socket_owner> listener_owner_in(const socket_system& system, std::uint16_t port);

}  // namespace corvane::platform::win32
