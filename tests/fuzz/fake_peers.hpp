// The fuzz build's socket owners: every client is of the service's own account unless the
// fuzzer says that the next ones belong to another.
#pragma once

namespace corvane::fuzz {

// Whether clients from now on belong to another account. Safe from any thread.
void set_clients_foreign(bool foreign);

}  // namespace corvane::fuzz
