// GET and POST /autostart: the page's switch for Start with Windows.
#pragma once

#include "http/message.hpp"

namespace corvane {

// {"available", "enabled", "approved", "note"}; a setting that cannot be read is a failure
// for the app-wide error handler.
http::response autostart(const http::request& request);

// Body {"enabled": true|false}: writes or removes the setting, in the success envelope.
http::response switch_autostart(const http::request& request);

}  // namespace corvane
