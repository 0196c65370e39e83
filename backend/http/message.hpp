// The request and answer shapes that route handlers see, independent of the HTTP library.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::http {

enum class method { get, post, other };

struct request {
    method verb = method::get;
    std::string_view path;     // the target without its query, still percent-encoded
    std::string_view query{};  // what follows the first "?", still percent-encoded; may be empty
    std::string_view body;
};

struct response {
    unsigned status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // beyond the common ones
};

using handler = std::function<response(const request&)>;

// One row of the route table. A prefix route takes every path that begins with `path`.
struct route {
    method verb;
    std::string path;
    bool prefix = false;
    handler serve;
};

}  // namespace corvane::http
