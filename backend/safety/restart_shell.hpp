// POST /restart-shell: the guarded chain of POST /terminate for the desktop shell, its end,
// and the shell started again when Windows does not start it by itself.
#pragma once

#include "http/message.hpp"

namespace corvane::safety {

http::response restart_shell(const http::request& request);

}  // namespace corvane::safety
