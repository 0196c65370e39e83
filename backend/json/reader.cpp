// The request-body parser: nlohmann's, with a callback that notes every key of every object.
#include "json/reader.hpp"

#include <string>
#include <unordered_set>
#include <vector>

namespace corvane::json {

// Parses with exceptions off while a callback keeps one set of keys for each object still open. A
// key thus repeats only within its own object: {"a": {"a": 1}} passes, {"a": 1, "a": 2} is
// discarded after the parse.
nlohmann::json parse_request_body(std::string_view body) {
    using nlohmann::json;
    if (body.contains('\0')) return json(json::value_t::discarded);
    std::vector<std::unordered_set<std::string>> open_objects;
    bool repeated = false;
    const auto note = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case json::parse_event_t::object_end: open_objects.pop_back(); break;
            case json::parse_event_t::key:
                // insert reports false for a key already seen in the innermost open object.
                repeated =
                    repeated || !open_objects.back().insert(parsed.get<std::string>()).second;
                break;
            case json::parse_event_t::array_start:
            case json::parse_event_t::array_end:
            case json::parse_event_t::value: break;
        }
        // False would drop the element from the result.
        return true;
    };
    json value = json::parse(body, note, false);
    if (repeated) return json(json::value_t::discarded);
    return value;
}

}  // namespace corvane::json
