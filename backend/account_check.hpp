// One account, one Corvane: a connection is served only when the system's socket table names
// the service's own account as the owner of its client end, checked once per connection before
// any of its requests is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/message.hpp"
#include "platform/peers.hpp"

namespace corvane::account_check {

enum class mode {
    enforced,     // the system names socket owners: only the own account is served
    unavailable,  // it names none (Wine): every connection is served, as before
};

// The words /about gives for `m`: "enforced" or "unavailable".
std::string_view name_of(mode m);

// Decides the mode from the service's own listening socket: enforced when the system names
// this very process as its owner; otherwise unavailable, said once in a WARNING record.
mode begin(std::intptr_t listening_socket);

// The mode that the latest begin() decided.
mode current();

// Nothing when the client of `connected_socket` belongs to the service's own account, or when
// the check is unavailable. Otherwise (another account, or an owner that cannot be determined)
// the answer to every request on the connection: 403 {"ok": false, "error": "This Corvane
// belongs to another account"}, with one WARNING record per refused process (per account
// where the system names no process), not per connection.
std::optional<http::response> refusal_for(std::intptr_t connected_socket);

// refusal_for's decision, with the check enforced, for a client whose owner the system's table
// gave as `owner`: served only as the own account; an owner that cannot be determined, or one
// the table names no account for (`unknown`), is refused like another account.
std::optional<http::response> refusal_for_owner(
    const platform::result<platform::socket_owner>& owner);

}  // namespace corvane::account_check
