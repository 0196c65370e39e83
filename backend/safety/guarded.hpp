// The chain that every action on a process runs first (POST /terminate, POST /close): the
// request's conversions, its confirmation, the protected ids, then, on the opened process, its
// identity and its verdict. An action runs only once every check has passed.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "http/message.hpp"
#include "platform/processes.hpp"

namespace corvane::safety {

// Whether a start time in a request names the process that started at `actual` (to within
// 0.01 s; a time that is not finite names none).
bool same_start(double requested, double actual);

// How a route words the failure of its own action.
struct action_wording {
    std::string_view failed;       // the 500 answer
    std::string_view log_message;  // its ERROR record
};

// Runs while the checked process is still held open, so its id names no other process; says
// whether the termination request is to be sent.
using guarded_action =
    std::function<bool(platform::pid_type pid, const platform::process_facts& facts)>;

// The answer of the first check that refuses `request`, or of a failure to open, read or end
// the process; nothing when every check passed and `act` ran (with the termination request
// sent when it asked for that).
std::optional<http::response> run_guarded(const http::request& request, const guarded_action& act,
                                          const action_wording& wording);

// The answer to a failure of a process query: 404, 403, or 500 with an ERROR record.
http::response failure_answer(const platform::failure& failure, const action_wording& wording);

}  // namespace corvane::safety
