// Socket owners without the system's table: the service's own listener is always named (the
// check is enforced), and a client is whatever kind the fuzzer last set.
#include "fake_peers.hpp"

#include <atomic>

#include "platform/peers.hpp"

namespace corvane {
namespace fuzz {
namespace {

std::atomic<client_kind> clients{client_kind::own};

}  // namespace

void set_clients(client_kind kind) {
    clients = kind;
}

}  // namespace fuzz

namespace platform {

result<socket_owner> client_owner(std::intptr_t /*connected_socket*/) {
    account_relation relation = account_relation::own;
    switch (fuzz::clients.load()) {
        case fuzz::client_kind::own: break;
        case fuzz::client_kind::other_account: relation = account_relation::other; break;
        case fuzz::client_kind::unnamed: relation = account_relation::unknown; break;
        case fuzz::client_kind::undetermined:
            return fail(failure_kind::gone, 0, "the fuzz client's socket left the table");
    }
    return socket_owner{.relation = relation,
                        .account = relation == account_relation::own ? "fuzz" : "another",
                        .pid = std::nullopt,
                        .program = {},
                        .create_time = std::nullopt,
                        .runs_this_program = false};
}

bool names_own_listener(std::intptr_t /*listening_socket*/) {
    return true;
}

result<socket_owner> listener_owner(unsigned short /*port*/) {
    return fail(failure_kind::gone, 0, "the fuzz build has no second start");
}

}  // namespace platform
}  // namespace corvane
