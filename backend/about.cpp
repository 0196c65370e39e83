// What the page needs to say truly on each system: what ending a program does, whether a
// program can be asked to close, and whether the service can end other accounts' programs.
#include "about.hpp"

#include <cstdint>

#include "account_check.hpp"
#include "config.hpp"
#include "envelopes.hpp"
#include "json/writer.hpp"
#include "platform/host.hpp"
#include "platform/processes.hpp"

namespace corvane {

http::response about(const http::request& /*request*/) {
    const platform::host_traits traits = platform::host();
    std::string body = "{\"os\":";
    json::write_string(body, traits.os);
    body += ",\"termination\":";
    json::write_string(body, traits.termination);
    body += ",\"close\":";
    json::write_bool(body, traits.closes_windows);
    body += ",\"restart_shell\":";
    json::write_bool(body, traits.restarts_shell);
    body += ",\"shell_warning\":";
    json::write_string(body, traits.shell_warning);
    body += ",\"elevated\":";
    json::write_bool(body, platform::running_elevated());
    body += ",\"account_check\":";
    json::write_string(body, account_check::name_of(account_check::current()));
    body += ",\"pid\":";
    json::write_number(body, static_cast<std::int64_t>(platform::current_pid()));
    body += ",\"version\":";
    json::write_string(body, APP_VERSION);
    body += '}';
    return json_response(200, std::move(body));
}

}  // namespace corvane
