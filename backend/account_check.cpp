// The account check's mode, the refusal, and the bounded memory of whom it has warned about.
#include "account_check.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "envelopes.hpp"
#include "json/writer.hpp"
#include "log.hpp"
#include "platform/peers.hpp"
#include "process_words.hpp"

namespace corvane::account_check {
namespace {

constexpr std::string_view REFUSAL = "This Corvane belongs to another account";
// Refused processes remembered so that each is written about once; beyond this many the
// oldest is forgotten (and written about again should it come back).
constexpr std::size_t WARNED_LIMIT = 256;

std::atomic<mode> decided{mode::unavailable};

// Who was refused, in words for the record and as the key it is remembered by.
struct refused_peer {
    std::string key;
    std::string words;
};

refused_peer describe(const platform::result<platform::socket_owner>& owner) {
    if (!owner) {
        return {
            .key = "undetermined " + std::to_string(owner.error().code),
            .words = "a client whose account cannot be determined (" + owner.error().detail + ")"};
    }
    const std::string account = owner->account.empty() ? "unknown" : owner->account;
    if (!owner->pid) {
        return {.key = "account " + account, .words = "a client of the account " + account};
    }
    std::string key = "process " + std::to_string(*owner->pid) + " ";
    json::write_number(key, owner->create_time.value_or(0.0));
    return {.key = std::move(key),
            .words = process_words(owner->program, *owner->pid, owner->create_time) +
                     " of the account " + account};
}

// Whether `key` is new: remembered from now on, the oldest forgotten beyond the limit.
bool first_refusal_of(const std::string& key) {
    static std::mutex lock;
    static std::deque<std::string> warned;
    const std::lock_guard guard(lock);
    if (std::ranges::find(warned, key) != warned.end()) return false;
    if (warned.size() == WARNED_LIMIT) warned.pop_front();
    warned.push_back(key);
    return true;
}

}  // namespace

std::string_view name_of(mode m) {
    switch (m) {
        case mode::enforced: return "enforced";
        case mode::unavailable: return "unavailable";
    }
    return "unavailable";
}

mode begin(std::intptr_t listening_socket) {
    const mode m =
        platform::names_own_listener(listening_socket) ? mode::enforced : mode::unavailable;
    decided = m;
    if (m == mode::unavailable) {
        log::write(log::level::warning,
                   "This system names no owner of its own listening socket, so Corvane cannot "
                   "tell which account a client belongs to: it serves every program of this "
                   "computer (account check unavailable)");
    }
    return m;
}

mode current() {
    return decided;
}

std::optional<http::response> refusal_for(std::intptr_t connected_socket) {
    if (decided == mode::unavailable) return std::nullopt;
    return refusal_for_owner(platform::client_owner(connected_socket));
}

std::optional<http::response> refusal_for_owner(
    const platform::result<platform::socket_owner>& owner) {
    if (owner && owner->relation == platform::account_relation::own) return std::nullopt;
    const refused_peer peer = describe(owner);
    if (first_refusal_of(peer.key)) {
        log::write(log::level::warning, "Refused %s: this Corvane serves only its own account",
                   peer.words);
    }
    return ok_failure(403, REFUSAL);
}

}  // namespace corvane::account_check
