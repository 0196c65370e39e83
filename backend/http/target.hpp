// The request target in origin form ("/health?x") or absolute form ("http://host:port/health").
#pragma once

#include <optional>
#include <string_view>

namespace corvane::http {

struct request_target {
    // Absolute form only: the scheme and authority, "http://127.0.0.1:5000", which the guard
    // holds to the same names as an Origin.
    std::optional<std::string_view> origin;
    std::string_view path;   // without the query; "/" for an absolute form without a path
    std::string_view query;  // what follows the first "?"; may be empty
};

// Splits `target` (RFC 9112, 3.2). Anything that is neither form is taken as a path as it
// stands, which no route matches.
request_target split_target(std::string_view target);

}  // namespace corvane::http
