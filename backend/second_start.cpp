// The second start's evidence and its one decision; the words are the ones the user reads.
#include "second_start.hpp"

#include <boost/asio/error.hpp>

#include "config.hpp"
#include "platform/instance_mark.hpp"
#include "text/visible_marks.hpp"

namespace corvane::server {
namespace {

using platform::account_relation;

constexpr std::string_view RUNNING_HERE =
    "Corvane is already running; its page is open in your browser";
// A start that opens no browser (at sign-in, or with the browser switched off) says where the
// running one is instead.
constexpr std::string_view RUNNING_AT = "Corvane is already running at ";
constexpr std::string_view RUNNING_FOR_ANOTHER =
    "Corvane is already running for another account on this computer, so it cannot start for "
    "you";

// The system's own words for why the port cannot be had. Wine's message table lacks the
// socket errors and says "Unknown error (10048)"; the common case is then named here.
std::string bind_failure_reason(const boost::system::error_code& code) {
    std::string reason = code.message();
    if (reason.starts_with("Unknown error") && code == boost::asio::error::address_in_use) {
        reason = "Address already in use (" + reason + ")";
    }
    return reason;
}

std::string used_by(const platform::result<platform::socket_owner>& holder, unsigned short port) {
    const std::string start = "Port " + std::to_string(port) + " is used by ";
    if (!holder || !holder->pid) {
        const bool foreign = holder && holder->relation == account_relation::other;
        return start + (foreign ? "a program of another account" : "another program");
    }
    const std::string pid = std::to_string(*holder->pid);
    if (holder->program.empty()) return start + "the program with PID " + pid;
    return start + holder->program + " (PID " + pid + ")";
}

start_outcome refused(start_outcome_kind kind, const std::string& cannot, std::string line) {
    return {.kind = kind,
            .level = log::level::error,
            .lines = {cannot, std::move(line)},
            .opens_page = false};
}

}  // namespace

bool needs_health(const platform::result<platform::socket_owner>& holder) {
    if (!holder) return holder.error().kind != platform::failure_kind::gone;
    switch (holder->relation) {
        case account_relation::own: return holder->runs_this_program;
        case account_relation::other: return !holder->runs_this_program;
        case account_relation::unknown: return true;
    }
    return true;
}

start_outcome decide_start(const port_evidence& evidence, unsigned short port, bool opens_browser) {
    const std::string cannot = "Cannot listen on " + std::string(BIND_ADDRESS) + ":" +
                               std::to_string(port) + ": " + evidence.reason;
    const auto& holder = evidence.holder;
    if (!holder && holder.error().kind == platform::failure_kind::gone) {
        return {.kind = start_outcome_kind::cannot_listen,
                .level = log::level::error,
                .lines = {cannot},
                .opens_page = false};
    }
    const bool answers_as_corvane = evidence.health == http::health_answer::corvane;
    const bool refuses_this_account = evidence.health == http::health_answer::another_account;
    const start_outcome running_here{
        .kind = start_outcome_kind::running_here,
        .level = log::level::info,
        .lines = {opens_browser ? std::string(RUNNING_HERE)
                                : std::string(RUNNING_AT) + page_url(port)},
        .opens_page = true};
    // The table names no owner (Wine) or cannot be read: only the session's mark can tell this
    // account's Corvane from another's, and /health whether a Corvane answers at all.
    if (!holder || holder->relation == account_relation::unknown) {
        if (evidence.mark_held_elsewhere && answers_as_corvane) return running_here;
        if (answers_as_corvane || refuses_this_account) {
            return refused(start_outcome_kind::other_account, cannot,
                           std::string(RUNNING_FOR_ANOTHER));
        }
        return refused(start_outcome_kind::other_program, cannot, used_by(holder, port));
    }
    if (holder->relation == account_relation::own) {
        if (holder->runs_this_program && answers_as_corvane) return running_here;
        return refused(start_outcome_kind::other_program, cannot, used_by(holder, port));
    }
    if (holder->runs_this_program || answers_as_corvane || refuses_this_account) {
        return refused(start_outcome_kind::other_account, cannot, std::string(RUNNING_FOR_ANOTHER));
    }
    return refused(start_outcome_kind::other_program, cannot, used_by(holder, port));
}

std::string message_of(const start_outcome& outcome) {
    std::string text;
    for (const std::string& line : outcome.lines) {
        if (!text.empty()) text += '\n';
        text += text::with_visible_marks(line);
    }
    return text;
}

start_outcome second_start_outcome(const boost::system::error_code& bind_error, unsigned short port,
                                   bool opens_browser) {
    port_evidence evidence{.reason = bind_failure_reason(bind_error),
                           .holder = platform::listener_owner(port),
                           .mark_held_elsewhere = platform::instance_mark_held_elsewhere()};
    if (needs_health(evidence.holder)) {
        evidence.health = http::probe_health(BIND_ADDRESS, port).answer;
    }
    return decide_start(evidence, port, opens_browser);
}

}  // namespace corvane::server
