// A start that cannot listen on the port of the run.
#pragma once

#include <boost/system/error_code.hpp>
#include <thread>

namespace corvane::server {

// Says why on the console and in the log. When Corvane itself holds the port, says that its
// page is open; when something else does, says why in a box too to someone who reads no
// console (a start from Explorer or at sign-in). Lets the browser timer fire, then returns
// the exit status 1.
int refuse_start(const boost::system::error_code& code, unsigned short port,
                 std::thread& browser_timer);

}  // namespace corvane::server
