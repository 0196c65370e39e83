// Start with Windows as the page sees it; the platform layer owns where it is kept.
#include "autostart.hpp"

#include <atomic>
#include <string_view>

#include "audit.hpp"
#include "envelopes.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "log.hpp"
#include "platform/autostart.hpp"
#include "platform/system.hpp"

namespace corvane {
namespace {

constexpr std::string_view TURNED_OFF_IN_WINDOWS = "Turned off in Windows' Startup apps";
// Serves both as the note beside the switch and as the error of a refused switch, so the page
// shows the same sentence in either case.
constexpr std::string_view PATH_TOO_LONG =
    "Corvane's folder path is too long for Start with Windows: Windows skips a command over 260 "
    "characters at sign-in";

// Why the switch cannot be on as it stands, for the page to show beside it; empty when nothing
// stands in its way.
std::string_view note_for(const platform::autostart_status& status) {
    // Tested first, so a setting that is both unapproved and too long shows only the approval
    // note.
    if (!status.approved) return TURNED_OFF_IN_WINDOWS;
    // The length matters only where the setting is available; elsewhere `fits` is ignored and the
    // note stays empty.
    if (status.available && !status.fits) return PATH_TOO_LONG;
    return {};
}

// Once until a switch replaces the value: the page reads the setting on every visit.
std::atomic<bool> wrong_type_told{false};

platform::autostart_status read_setting() {
    const platform::autostart_status status = platform::read_autostart();
    // The exchange runs only for a wrong type and returns the flag's previous value, so of several
    // requests arriving together just one sees false and writes the warning.
    if (status.wrong_type && !wrong_type_told.exchange(true)) {
        log::write(log::level::warning,
                   "The Run value Corvane holds no text; Start with Windows reads as off until "
                   "it is switched, which replaces the value");
    }
    return status;
}

}  // namespace

http::response autostart(const http::request& /*request*/) {
    const platform::autostart_status status = read_setting();
    std::string body = "{\"available\":";
    json::write_bool(body, status.available);
    body += ",\"enabled\":";
    json::write_bool(body, status.enabled);
    body += ",\"approved\":";
    json::write_bool(body, status.approved);
    body += ",\"note\":";
    json::write_string(body, note_for(status));
    body += '}';
    return json_response(200, std::move(body));
}

http::response switch_autostart(const http::request& request) {
    const auto body = json::parse_request_body(request.body);
    // The order of the tests matters: the key is looked up only in an object, and its type is read
    // only once it is known to be there. A string "true" or a number 1 is refused, not converted.
    if (!body.is_object() || !body.contains("enabled") || !body["enabled"].is_boolean()) {
        return success_failure(400, "Invalid setting");
    }
    // Asked before anything is written, so a system without the setting gets 409 and no audit
    // record.
    if (!read_setting().available) {
        return success_failure(409, "Start with Windows is only available on Windows");
    }
    const bool enabled = body["enabled"].get<bool>();
    const std::error_code failed = platform::write_autostart(enabled);
    constexpr std::string_view SETTING =
        "Start with Windows (the Run value Corvane of this account)";
    // Must come before the general test, which this error would also satisfy: a path that is too
    // long is answered 409 with its own sentence, any other error 500 with an ERROR record.
    if (failed == std::errc::filename_too_long) {
        audit::setting_change(SETTING, "not switched, the program's path is too long");
        return success_failure(409, PATH_TOO_LONG);
    }
    if (failed) {
        audit::setting_change(SETTING, "not switched, the registry write failed");
        log::write_failure(log::level::error, "Start with Windows could not be changed", {},
                           "std::system_error", platform::error_text(failed));
        return success_failure(500, "Start with Windows could not be changed");
    }
    // Reset only after a successful write: the old value is gone, so a wrong type found later is a
    // new case and is warned about again.
    wrong_type_told = false;
    audit::setting_change(SETTING, enabled ? "switched on" : "switched off");
    return success_message(enabled ? "Start with Windows on" : "Start with Windows off");
}

}  // namespace corvane
