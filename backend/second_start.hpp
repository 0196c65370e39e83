// What a start that cannot listen on its port does: who holds the port, as the system's socket
// table names it (and the session's mark where the table names no one), then what Corvane's
// health route says there. One outcome, in the words that the console, the log and the
// desktop's message box all show.
#pragma once

#include <boost/system/error_code.hpp>
#include <optional>
#include <string>
#include <vector>

#include "http/probe.hpp"
#include "log.hpp"
#include "platform/peers.hpp"

namespace corvane::server {

enum class start_outcome_kind {
    running_here,   // this account's Corvane: its page is opened instead, where this start
                    // opens a browser at all
    other_account,  // a Corvane of another account on this computer
    other_program,  // some other program holds the port
    cannot_listen,  // nothing that can be named holds it (a reserved range, no rights)
};

struct start_outcome {
    start_outcome_kind kind = start_outcome_kind::cannot_listen;
    log::level level = log::level::error;  // info for running_here: a normal second start
    std::vector<std::string> lines;        // in order; each is one record at `level`
    bool opens_page = false;               // running_here alone
};

// What was found out about the port.
struct port_evidence {
    std::string reason;  // the system's words for the failed bind
    platform::result<platform::socket_owner> holder;
    bool mark_held_elsewhere = false;                          // another start of this account's
    std::optional<http::health_answer> health = std::nullopt;  // nothing: not asked
};

// Whether the decision needs to hear /health on the port, given who holds it.
bool needs_health(const platform::result<platform::socket_owner>& holder);

// The outcome that the evidence makes, for `port`, told for a start that opens a browser or
// (at sign-in, or with the browser switched off) one that does not.
start_outcome decide_start(const port_evidence& evidence, unsigned short port, bool opens_browser);

// The outcome's lines as one text, one line each, with marks for whatever in them could
// disguise itself (a program's name), as a message box shows them.
std::string message_of(const start_outcome& outcome);

// Finds the evidence on this system (socket table, mark, a bounded probe of /health) for a bind
// of 127.0.0.1:`port` that failed with `bind_error`, and decides.
start_outcome second_start_outcome(const boost::system::error_code& bind_error, unsigned short port,
                                   bool opens_browser);

}  // namespace corvane::server
