// The request and answer shapes that route handlers see, independent of the HTTP library.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::http {

enum class method { get, post, other };

struct request {
    method verb = method::get;
    std::string_view path;  // the target without its query, still percent-encoded
    std::string_view body;
    // Whether the client has closed or reset its connection, so that a handler with long work
    // ahead can spare it; none outside the listener.
    std::function<bool()> client_gone = nullptr;
};

struct response {
    unsigned status = 200;  // 0: nothing is sent, the client has gone
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // beyond the common ones
    // A body that many answers share (one listing served to every request waiting for it),
    // sent in place of `body` when set.
    std::shared_ptr<const std::string> shared_body = nullptr;
};

// The body an answer sends.
inline std::string_view body_of(const response& answer) {
    return answer.shared_body ? std::string_view(*answer.shared_body)
                              : std::string_view(answer.body);
}

// The answer of a handler whose client has gone: the connection is closed without one.
inline response no_answer() {
    return {.status = 0, .content_type = {}, .body = {}, .headers = {}};
}

using handler = std::function<response(const request&)>;

// One row of the route table. A prefix route takes every path that begins with `path`.
struct route {
    method verb;
    std::string path;
    bool prefix = false;
    handler serve;
};

}  // namespace corvane::http
