// Socket owners without the system's table: the service's own listener is always named (the
// check is enforced), and a client's account is whatever the fuzzer last set.
#include "fake_peers.hpp"

#include <atomic>

#include "platform/peers.hpp"

namespace corvane {
namespace fuzz {
namespace {

std::atomic<bool> clients_foreign{false};

}  // namespace

void set_clients_foreign(bool foreign) {
    clients_foreign = foreign;
}

}  // namespace fuzz

namespace platform {

result<socket_owner> client_owner(std::intptr_t /*connected_socket*/) {
    const bool foreign = fuzz::clients_foreign;
    return socket_owner{.relation = foreign ? account_relation::other : account_relation::own,
                        .account = foreign ? "another" : "fuzz",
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
