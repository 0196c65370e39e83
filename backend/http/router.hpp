// Dispatch by method and path through the route table; every miss becomes an HTTP failure.
#pragma once

#include <exception>
#include <functional>
#include <variant>
#include <vector>

#include "http/message.hpp"

namespace corvane::http {

// A failure that carries an HTTP status of its own (404, 405, ...).
struct status_failure {
    unsigned status;
};

// Either an HTTP-level failure or whatever escaped a handler.
using failure = std::variant<status_failure, std::exception_ptr>;

using failure_handler = std::function<response(const failure&)>;

// The standard description of an HTTP status ("Not Found", ...).
std::string_view status_text(unsigned status);

// Runs the one handler for `req`. A path outside the table, a method the path does not take
// (with an Allow header), a status_failure a handler throws (its own 404, say) and anything
// else a handler throws all go to `on_failure`.
response dispatch(const std::vector<route>& routes, const request& req,
                  const failure_handler& on_failure);

}  // namespace corvane::http
