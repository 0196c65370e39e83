// The fuzz build's socket owners: every client is of the service's own account unless the
// fuzzer says that the next ones are another kind of client.
#pragma once

namespace corvane::fuzz {

// Whose the clients are, as the socket table would say.
enum class client_kind {
    own,            // the service's own account
    other_account,  // another account
    unnamed,        // the table names no account (Windows names such an owner as process 0)
    undetermined,   // the lookup fails (the socket gone from the table, the table unreadable)
};

// The kind of the clients from now on. Safe from any thread.
void set_clients(client_kind kind);

}  // namespace corvane::fuzz
