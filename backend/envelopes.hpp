// The two answer shapes of the JSON routes.
#pragma once

#include <string>
#include <string_view>

#include "http/message.hpp"

namespace corvane {

// A JSON answer with the headers every JSON answer carries.
http::response json_response(unsigned status, std::string body);

// ok envelope, failure side: {"ok": false, "error": ...}
http::response ok_failure(unsigned status, std::string_view error);

// success envelope: {"success": false, "error": ...} and {"success": true, "message": ...}
http::response success_failure(unsigned status, std::string_view error);
http::response success_message(std::string_view message);

}  // namespace corvane
