// Request bodies read as JSON, strictly enough that no two readers could take one differently.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace corvane::json {

// The JSON value of `body`, or a discarded value when it is none: a syntax error, a NUL byte
// anywhere (the lexer would take it for the end and leave the rest unread), or an object that
// names one key twice ({"enabled": true, "enabled": false}: which one counts is a guess that
// another reader may make the other way).
nlohmann::json parse_request_body(std::string_view body);

}  // namespace corvane::json
