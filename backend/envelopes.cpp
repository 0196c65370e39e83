// The ok and success envelopes, and the headers every JSON answer carries.
#include "envelopes.hpp"

#include "json/writer.hpp"

namespace corvane {
namespace {

// The two keys are copied in as they are, so they must need no JSON escaping, as with the literals
// passed below. Only `text` goes through the string writer, which also adds its quotes. A call
// with "ok", false, "error" and "x" builds {"ok":false,"error":"x"}.
http::response envelope(unsigned status, std::string_view key, bool value,
                        std::string_view text_key, std::string_view text) {
    std::string body = "{\"";
    body += key;
    body += "\":";
    json::write_bool(body, value);
    body += ",\"";
    body += text_key;
    body += "\":";
    json::write_string(body, text);
    body += '}';
    return json_response(status, std::move(body));
}

}  // namespace

http::response json_response(unsigned status, std::string body) {
    // no-store keeps a browser from reusing an old answer for state that may have changed since.
    return {.status = status,
            .content_type = "application/json",
            .body = std::move(body),
            .headers = {{"Cache-Control", "no-store"}}};
}

http::response ok_failure(unsigned status, std::string_view error) {
    return envelope(status, "ok", false, "error", error);
}

http::response success_failure(unsigned status, std::string_view error) {
    return envelope(status, "success", false, "error", error);
}

http::response success_message(std::string_view message) {
    return envelope(200, "success", true, "message", message);
}

}  // namespace corvane
