// Start with Windows as the page sees it; the platform layer owns where it is kept.
#include "autostart.hpp"

#include <nlohmann/json.hpp>

#include "envelopes.hpp"
#include "json/writer.hpp"
#include "log.hpp"
#include "platform/autostart.hpp"

namespace corvane {

http::response autostart(const http::request& /*request*/) {
    const platform::autostart_status status = platform::read_autostart();
    std::string body = "{\"available\":";
    json::write_bool(body, status.available);
    body += ",\"enabled\":";
    json::write_bool(body, status.enabled);
    body += '}';
    return json_response(200, std::move(body));
}

http::response switch_autostart(const http::request& request) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("enabled") || !body["enabled"].is_boolean()) {
        return success_failure(400, "Invalid setting");
    }
    if (!platform::read_autostart().available) {
        return success_failure(409, "Start with Windows is only available on Windows");
    }
    const bool enabled = body["enabled"].get<bool>();
    if (const auto failed = platform::write_autostart(enabled)) {
        log::write_failure(log::level::error, "Start with Windows could not be changed", {},
                           "std::system_error", failed.message());
        return success_failure(500, "Start with Windows could not be changed");
    }
    return success_message(enabled ? "Start with Windows on" : "Start with Windows off");
}

}  // namespace corvane
