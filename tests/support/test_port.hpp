// The loopback port that a test program's own service copies listen on.
#pragma once

namespace corvane::testing {

// One port for the life of this test program, taken on first use: free when taken, and handed
// to no other test program, nor page test file, of this machine's run while this one lives.
// A test that starts the service passes it on (CORVANE_PORT or --port) and talks to it there;
// only a test of the default itself uses DEFAULT_PORT.
unsigned short service_port();

}  // namespace corvane::testing
