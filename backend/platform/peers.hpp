// Who owns a loopback socket, as the system's own socket table says (sock_diag on Linux, the
// extended TCP tables on Windows): the client at the other end of a connection, and whatever
// listens on a port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/failure.hpp"
#include "platform/processes.hpp"

namespace corvane::platform {

// How the owner's account stands to the service's own.
enum class account_relation {
    own,      // the service's account (Linux, running as root through sudo or pkexec: also the
              // invoking user's)
    other,    // another account, the system's own accounts included
    unknown,  // the system names no owner (Wine names every owner as process 0)
};

struct socket_owner {
    account_relation relation = account_relation::unknown;
    std::string account;  // another account's, for the log: "DOMAIN\user", "nobody (uid 65534)"
    std::optional<pid_type> pid;        // the process holding the socket, where the system says
    std::string program;                // that process's program file name, where known
    std::optional<double> create_time;  // its start time (seconds since the epoch), where known
    bool runs_this_program = false;     // its program file has this program's file name
};

// The owner of the client end of an accepted loopback connection. A failure (no such socket in
// the table, its process gone, the table unreadable) leaves the owner undetermined.
result<socket_owner> client_owner(std::intptr_t connected_socket);

// Whether the system's table names this very process as the owner of its own listening socket
// (Linux: by account and socket inode; Windows: by process id). Where it does not, the system
// reports no owners and client_owner has nothing to go by. Asked once at start, it also settles
// which accounts count as own from then on (Linux, as root: SUDO_UID and PKEXEC_UID).
bool names_own_listener(std::intptr_t listening_socket);

// What a connection to 127.0.0.1:`port` would reach: the owner of the socket listening there
// (also one on the wildcard address). Fails as gone when nothing listens.
result<socket_owner> listener_owner(unsigned short port);

}  // namespace corvane::platform
